// Stand-in for the OLE Automation conversions (VariantChangeType, VarXxxFromYyy, VarCmp) and the
// locale settings they read.
#pragma once

#include "platform/oleauto.h"
