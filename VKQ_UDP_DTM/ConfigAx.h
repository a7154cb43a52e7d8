// The terminal configuration control: an apartment-threaded COM class.
#pragma once

#include "VKQ_UDP_DTM_ids.h"
#include "controls/koFDT_BaseActiveXImplEx.h"

#include "platform/atlcom.h"

class CConfigAx : public IDispatchImpl<IDispatch>,
                  public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CConfigAx, &CLSID_ConfigAx>,
                  public CkoFDT_IDtmActiveXControlImpl<CConfigAx, &CLSID_ConfigAx>,
                  public CkoFDT_BaseActiveXImplEx<CConfigAx, &CLSID_ConfigAx>,
                  public CkoFDT_ActiveXTranslationImpl<CConfigAx, &CLSID_ConfigAx> {
public:
    enum { IDD = 251 };

    using control_part = CkoFDT_IDtmActiveXControlImpl<CConfigAx, &CLSID_ConfigAx>;
    using window_part = CkoFDT_BaseActiveXImplEx<CConfigAx, &CLSID_ConfigAx>;
    using translation_part = CkoFDT_ActiveXTranslationImpl<CConfigAx, &CLSID_ConfigAx>;
    using interfaces = platform::interface_table<CConfigAx, platform::entry_as<IDispatch, IDispatchImpl<IDispatch>>,
                                                 platform::entry_chain<control_part>, platform::entry_chain<window_part>,
                                                 platform::entry_chain<translation_part>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_CONFIGAX)

    // Its parameter map (the table lives as long as the library).
    static CActXParInfo* GetParameterMap(ULONG* count, BOOL copy);
    // Its dialog items by the names the translation may give them.
    static const kofdt::SControlName* GetControlNameTable();
};
