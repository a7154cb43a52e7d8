// The one instantiation of the parameter handler for the terminal's DTM.
#include "VKQ_UDP_Dtm.h"

#include "param/handler/koParamHandlerBodies.h"

template class CkoFDT_ParameterHandlerImpl<CVKQ_UDP_Dtm>;
template HRESULT CkoFDT_ParameterHandlerImpl<CVKQ_UDP_Dtm>::GetParametersDocument<CVKQ_UDP_Dtm>(BSTR*);
template HRESULT CkoFDT_ParameterHandlerImpl<CVKQ_UDP_Dtm>::SetParametersDocument<CVKQ_UDP_Dtm>(BSTR, VARIANT_BOOL*);
