// The control that sets the tag and bus address of a HART device DTM below a channel: an apartment-threaded COM class.
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "platform/atlcom.h"

class CSetAddressCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                     public CComCoClass<CSetAddressCtrl, &CLSID_SetAddressCtrl>,
                     public IDispatchImpl<IDtmActiveXControl> {
public:
    using interfaces = platform::interface_table<CSetAddressCtrl, platform::entry<IDtmActiveXControl>,
                                                               platform::entry_as<IDispatch, IDtmActiveXControl>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_SETADDRESSCTRL)
};
