// The control that changes the polling address of a HART field device: an apartment-threaded
// COM class.
#pragma once

#include "VKQ_UDP_DTM_ids.h"
#include "controls/koFDT_BaseActiveXImplEx.h"
#include "runtime/koFdtTranslation.h"
#include "platform/atlcom.h"

class CSlaveConfigCtrl : public IDispatchImpl<IDispatch>,
                         public CComObjectRootEx<CComSingleThreadModel>,
                         public CComCoClass<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>,
                         public CkoFDT_IDtmActiveXControlImpl<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>,
                         public CkoFDT_BaseActiveXImplEx<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>,
                         public CTranslationHelper<CSlaveConfigCtrl>,
                         public CkoFDT_ActiveXTranslationImpl<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl> {
public:
    enum { IDD = 258 };

    using control_part = CkoFDT_IDtmActiveXControlImpl<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>;
    using window_part = CkoFDT_BaseActiveXImplEx<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>;
    using translation_part = CkoFDT_ActiveXTranslationImpl<CSlaveConfigCtrl, &CLSID_SlaveConfigCtrl>;
    using interfaces = platform::interface_table<CSlaveConfigCtrl, platform::entry_as<IDispatch, IDispatchImpl<IDispatch>>,
                                                 platform::entry_chain<control_part>, platform::entry_chain<window_part>,
                                                 platform::entry_chain<translation_part>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_SLAVECONFIGCTRL)

    // Its parameter map (the table lives as long as the library).
    static CActXParInfo* GetParameterMap(ULONG* count, BOOL copy);
    // Its dialog items by the names the translation may give them.
    static const kofdt::SControlName* GetControlNameTable();
};
