// The bodies of the parameter handler's operations, one header per part of the model. Included
// only by the one .cpp of each owner that instantiates the handler (see koParamHandler.h); every
// other includer sees the class alone.
#pragma once

#include "param/koParamHandler.h"

#include "param/handler/koParamHandlerValues.h"
#include "param/handler/koParamHandlerSet.h"
#include "param/handler/koParamHandlerValidation.h"
#include "param/handler/koParamHandlerProgress.h"
#include "param/handler/koParamHandlerInfo.h"
#include "param/handler/koParamHandlerTranslation.h"
#include "param/handler/koParamHandlerExport.h"
#include "param/handler/koParamHandlerNotices.h"
#include "param/handler/koParamHandlerDataSet.h"
#include "param/handler/koParamHandlerDocument.h"
#include "param/handler/koParamHandlerDocumentImport.h"
#include "param/handler/koParamHandlerItemInfo.h"
#include "param/handler/koParamHandlerRelations.h"
#include "param/handler/koParamHandlerAccess.h"
#include "param/handler/koParamHandlerDevice.h"
#include "param/handler/koParamHandlerTransfer.h"
