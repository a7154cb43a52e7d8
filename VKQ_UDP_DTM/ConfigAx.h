// The terminal configuration control: an apartment-threaded COM class. Its dialog (251) shows the
// identification header, the tree of its three pages with the page selected, OK, Cancel and the
// status bar. It is the pages' host: every page reaches the DTM through its CToolkitConnection.
#pragma once

#include "PageCfg.h"
#include "PageDeviceList.h"
#include "PageTrace.h"
#include "ToolkitConnection.h"
#include "TreeDlg.h"
#include "VKQ_UDP_DTM_ids.h"
#include "controls/koFDT_BaseActiveXImplEx.h"

#include "platform/atlcom.h"

class CConfigAx : public IDispatchImpl<IDispatch>,
                  public CComObjectRootEx<CComSingleThreadModel>,
                  public CComCoClass<CConfigAx, &CLSID_ConfigAx>,
                  public CkoFDT_ActiveXTranslationImpl<CConfigAx, &CLSID_ConfigAx>,
                  public CkoFDT_IDtmActiveXControlImpl<CConfigAx, &CLSID_ConfigAx>,
                  public CToolkitConnection,
                  public CTreeDlg<CConfigAx, &CLSID_ConfigAx> {
public:
    enum { IDD = 251 };
    // The placeholder item whose place the tree and the pages take.
    static constexpr UINT kPlaceholderId = 3059;
    static constexpr int kStatusBarId = 107;
    // The status-bar property of the scan message, and its value while a scan runs.
    static constexpr LONG kScanMessageProperty = 1024;
    static constexpr LONG kScanMessageActive = 12345;

    using control_part = CkoFDT_IDtmActiveXControlImpl<CConfigAx, &CLSID_ConfigAx>;
    using window_part = CkoFDT_BaseActiveXImplEx<CConfigAx, &CLSID_ConfigAx>;
    using tree_part = CTreeDlg<CConfigAx, &CLSID_ConfigAx>;
    using translation_part = CkoFDT_ActiveXTranslationImpl<CConfigAx, &CLSID_ConfigAx>;
    using interfaces = platform::interface_table<CConfigAx, platform::entry_as<IDispatch, IDispatchImpl<IDispatch>>,
                                                 platform::entry_chain<control_part>, platform::entry_chain<window_part>,
                                                 platform::entry_chain<translation_part>>;

    DECLARE_REGISTRY_RESOURCEID(IDR_CONFIGAX)

    // The extent comes from dialog 251; without it the extent stays unset.
    CConfigAx();
    ~CConfigAx() override;

    // Its parameter map (the table lives as long as the library).
    static CActXParInfo* GetParameterMap(ULONG* count, BOOL copy);
    // Its dialog items by the names the translation may give them.
    static const kofdt::SControlName* GetControlNameTable();

    BEGIN_MSG_MAP(CConfigAx)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_HANDLER(IDOK, BN_CLICKED, OnOK)
        COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
        CHAIN_MSG_MAP(tree_part)
    END_MSG_MAP()

    BEGIN_DLGRESIZE_MAP(CConfigAx)
        DLGRESIZE_CONTROL(106, DLSZ_SIZE_X)
        DLGRESIZE_CONTROL(kPlaceholderId, DLSZ_SIZE_X | DLSZ_SIZE_Y)
        DLGRESIZE_CONTROL(IDOK, DLSZ_MOVE_X | DLSZ_MOVE_Y)
        DLGRESIZE_CONTROL(IDCANCEL, DLSZ_MOVE_X | DLSZ_MOVE_Y)
        DLGRESIZE_CONTROL(kStatusBarId, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    END_DLGRESIZE_MAP()

    // The tree, the three pages (hidden) and the status bar's scan message.
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    // The map applied, then the configuration page; only when both succeed the control asks to be
    // closed. A failure leaves the dialog open.
    LRESULT OnOK(WORD, WORD, HWND, BOOL&);
    // Asks to be closed at once; nothing is applied. The second form is the Escape key's.
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    LRESULT OnCancel(UINT, WPARAM, LPARAM, BOOL&);

    // "Configuration", "Trace" and "Device List" at the root, stopping at the first that fails.
    void AddPages();
    // The pages that OK applies after the map: the configuration page alone; false keeps the
    // dialog open.
    virtual bool ApplyPages() { return m_pageCfg.Apply(); }

    // The toolkit's attach, then the pages in order; E_NOINTERFACE without the DTM's parameter
    // handler, E_FAIL when a page refuses (the later pages stay unattached).
    HRESULT AttachDtm(IUnknown* dtm, VARIANT_BOOL* ok) override;
    // The pages in order, then the toolkit's detach.
    HRESULT DetachDtm(VARIANT_BOOL* ok) override;
    // The window layer's state change, then the device list page's buttons and the configuration
    // page's edit state.
    HRESULT OnDtmStateChanged(LONG state) override;
    // The window layer's part of the DTM's events, then the configuration page's edit state.
    HRESULT OnActiveXEvent(VARIANT eventId, VARIANT data) override;
    // The device list page follows the scan parameters; the status bar shows the scan message
    // while a scan runs. Then the base body.
    HRESULT WriteParameterDisplayByID(LONG id, VARIANT value) override;
    // The base part, then the Apply button (none here) for an entry of the user.
    LRESULT OnControlChange(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
    HRESULT SetModified(BOOL modified) override { return window_part::SetModified(modified); }

    // -----------------------------------------------------------------------------------------
    // CToolkitConnection
    // -----------------------------------------------------------------------------------------
    bool GetParameter(ULONG id, VARIANT* value) override;
    bool SetParameter(ULONG id, const VARIANT& value) override;
    void SetModified() override { static_cast<void>(SetModified(TRUE)); }
    std::string SendCommand(const std::string& request) override;
    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override;
    std::string GetUserMessage(UINT resourceId, const std::string& key) override;
    std::string GetEnumText(ULONG id, const VARIANT& value) override;
    LONG GetDtmState() override { return window_part::GetDtmState(); }
    IkoFdtParameterHandler4* GetDtm() override { return GetParameterHandler(); }
    bool IsObserverLevel() override { return IsObserver() != FALSE; }
    // Only with a DTM attached that lets the user edit.
    bool IsEditAllowed() override { return GetParameterHandler() && GetEditAllowed() != 0; }

    // The extent a container reads (HIMETRIC); zero while unset.
    SIZE GetExtent() const noexcept { return m_sizeExtent; }
    CPageCfg& GetPageCfg() noexcept { return m_pageCfg; }
    CPageDeviceList& GetPageDeviceList() noexcept { return m_pageDeviceList; }
    CPageTrace& GetPageTrace() noexcept { return m_pageTrace; }

private:
    // A page dialog as a child of the splitter, hidden; one that cannot be made stays without a
    // window.
    template <class TPage>
    void CreatePage(TPage& page);
    // The status bar's scan message: property 1024, its field, and its texts for 0 and 12345.
    void DeclareScanMessage();

    CPageCfg m_pageCfg;
    CPageDeviceList m_pageDeviceList;
    CPageTrace m_pageTrace;
    SIZE m_sizeExtent{};
};
