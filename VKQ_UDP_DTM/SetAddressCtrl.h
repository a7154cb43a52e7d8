// The control that sets the tag and bus address of a HART device DTM below a channel: an
// apartment-threaded COM class.
#pragma once

#include "VKQ_UDP_DTM_ids.h"
#include "controls/koFDT_BaseActiveXImplEx.h"
#include "runtime/koFdtTranslation.h"
#include "platform/atlcom.h"

class CSetAddressCtrl : public IDispatchImpl<IDispatch>,
                        public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<CSetAddressCtrl, &CLSID_SetAddressCtrl>,
                        public CkoFDT_IDtmActiveXControlImpl<CSetAddressCtrl, &CLSID_SetAddressCtrl>,
                        public CkoFDT_BaseActiveXImplEx<CSetAddressCtrl, &CLSID_SetAddressCtrl>,
                        public CTranslationHelper<CSetAddressCtrl>,
                        public CkoFDT_ActiveXTranslationImpl<CSetAddressCtrl, &CLSID_SetAddressCtrl> {
public:
    enum { IDD = 257 };

    using control_part = CkoFDT_IDtmActiveXControlImpl<CSetAddressCtrl, &CLSID_SetAddressCtrl>;
    using window_part = CkoFDT_BaseActiveXImplEx<CSetAddressCtrl, &CLSID_SetAddressCtrl>;
    using translation_part = CkoFDT_ActiveXTranslationImpl<CSetAddressCtrl, &CLSID_SetAddressCtrl>;
    using interfaces = platform::interface_table<CSetAddressCtrl, platform::entry_as<IDispatch, IDispatchImpl<IDispatch>>,
                                                 platform::entry_chain<control_part>, platform::entry_chain<window_part>,
                                                 platform::entry_chain<translation_part>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_SETADDRESSCTRL)

    // Its parameter map (the table lives as long as the library).
    static CActXParInfo* GetParameterMap(ULONG* count, BOOL copy);
    // Its dialog items by the names the translation may give them.
    static const kofdt::SControlName* GetControlNameTable();
};
