// The terminal configuration control: an apartment-threaded COM class.
#pragma once

#include "VKQ_UDP_DTM_ids.h"
#include "platform/atlcom.h"

// Answers IUnknown and IDispatch only: a frame given the FDT control interface now would call
// methods that the control does not have yet.
class CConfigAx : public CComObjectRootEx<CComSingleThreadModel>,
               public CComCoClass<CConfigAx, &CLSID_ConfigAx>,
               public IDispatchImpl<IDispatch> {
public:
    using interfaces = platform::interface_table<CConfigAx, platform::entry<IDispatch>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_CONFIGAX)
};
