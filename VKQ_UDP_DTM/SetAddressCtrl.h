// The control that sets the tag and bus address of a HART device DTM below a channel: an apartment-threaded COM class.
#pragma once

#include "VKQ_UDP_DTM_ids.h"
#include "platform/atlcom.h"

// Answers IUnknown and IDispatch only: a frame given the FDT control interface now would call
// methods that the control does not have yet.
class CSetAddressCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CSetAddressCtrl, &CLSID_SetAddressCtrl>,
                     public IDispatchImpl<IDispatch> {
public:
    using interfaces = platform::interface_table<CSetAddressCtrl, platform::entry<IDispatch>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_SETADDRESSCTRL)
};
