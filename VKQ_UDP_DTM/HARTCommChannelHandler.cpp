// The one instantiation of the parameter handler for the HART channel.
#include "HARTCommChannel.h"

#include "param/handler/koParamHandlerBodies.h"

template class CkoFDT_ParameterHandlerImpl<CHARTCommChannel>;
