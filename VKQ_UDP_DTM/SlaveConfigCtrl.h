// The control that changes the polling address of a HART field device: an apartment-threaded COM class.
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "platform/atlcom.h"

class CSlaveConfigCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>,
                      public IDispatchImpl<IDtmActiveXControl> {
public:
    using interfaces = platform::interface_table<CSlaveConfigCtrl, platform::entry<IDtmActiveXControl>,
                                                                platform::entry_as<IDispatch, IDtmActiveXControl>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_SLAVECONFIGCTRL)
};
