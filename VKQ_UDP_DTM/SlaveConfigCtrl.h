// The control that changes the polling address of a HART field device: an apartment-threaded COM class.
#pragma once

#include "VKQ_UDP_DTM_ids.h"
#include "platform/atlcom.h"

// Answers IUnknown and IDispatch only: a frame given the FDT control interface now would call
// methods that the control does not have yet.
class CSlaveConfigCtrl : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>,
                      public IDispatchImpl<IDispatch> {
public:
    using interfaces = platform::interface_table<CSlaveConfigCtrl, platform::entry<IDispatch>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_SLAVECONFIGCTRL)
};
