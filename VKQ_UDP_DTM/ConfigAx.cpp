/*
 * Hosts the terminal's configuration dialog as an ActiveX control and stands between its three
 * pages and the DTM. OnInitDialog builds the tree, the hidden pages under its splitter and the
 * status bar's scan message; AttachDtm then connects the pages, which make their reads, writes and
 * commands through this object. Changes come back from the DTM through WriteParameterDisplayByID,
 * OnDtmStateChanged and OnActiveXEvent, and are passed to the pages that depend on them. The calls
 * to the DTM need its parameter handler, so without one they return false or an empty text.
 */
#include "ConfigAx.h"

#include "ObjectEntryList.h"
#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DtmTables.h"
#include "resources/ModuleResources.h"

#include "runtime/koFdtText.h"
#include "runtime/koFdtTypeNames.h"

#include "platform/display.h"
#include "platform/resource.h"

namespace {
ObjectEntryAutoLink<CConfigAx> g_link(&CLSID_ConfigAx);

// A translation entry's text; empty when the entry is missing or the read fails.
std::u16string TranslatedText(IkoFdtTranslation* translation, BSTR xpath)
{
    platform::unique_bstr text;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (FAILED(translation->GetText(xpath, text.put(), &found)) || found == VARIANT_FALSE || !text)
        return {};
    return std::u16string(platform::bstr_view(text.get()));
}
}  // namespace

CConfigAx::CConfigAx() : tree_part(kPlaceholderId)
{
    RegisterModuleResources();
    m_sizeExtent = kofdt::DialogExtent(IDD);
}

CConfigAx::~CConfigAx()
{
    // The pages are members: their windows go while they still exist.
    DestroyTreeWindow();
}

CActXParInfo* CConfigAx::GetParameterMap(ULONG* count, BOOL copy)
{
    // The rows without an item only watch their parameters: the device list page follows them.
    static CActXParInfo table[8];
    // The initializer runs once, on the first call, and the language makes concurrent first calls
    // wait for it. Later calls reuse the filled rows. Rows 0 to 6 are set; an added row must stay
    // inside the eight places of the array.
    static const bool filled = [] {
        // Device and DeviceType share item 106, so one control shows both parameters.
        kofdt::SetParameterRow(table[0], PARAM_DEVICE, "Device", 106, "%s");
        kofdt::SetParameterRow(table[1], PARAM_DEVICE_TYPE, "DeviceType", 106, "%s");
        kofdt::SetParameterRow(table[2], PARAM_LAST_SCAN_TIME, "", 0, "");
        kofdt::SetParameterRow(table[3], PARAM_DEVICE_LIST_REVISION, "", 0, "");
        kofdt::SetParameterRow(table[4], PARAM_CHANNEL_SCAN_ACTIVE, "", 0, "");
        kofdt::SetParameterRow(table[5], PARAM_SCAN_PROGRESS_TEXT, "", 0, "");
        // The end of a scan of all channels changes only this flag: without its row the page would
        // keep showing "Stop Scan" with its list disabled.
        kofdt::SetParameterRow(table[6], PARAM_OVERALL_SCAN_ACTIVE, "", 0, "");
        return true;
    }();
    static_cast<void>(filled);
    return kofdt::ParameterMapOf(table, count, copy);
}

const kofdt::SControlName* CConfigAx::GetControlNameTable()
{
    // Only a pointer is returned, without a count, so the closing pair with id 0 and no name must
    // stay last.
    static constexpr kofdt::SControlName names[] = {
        {106, "IDC_KOFDTPARAMIDENTCTRL"},
        {0, nullptr},
    };
    return names;
}

// ---------------------------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------------------------
LRESULT CConfigAx::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    // The hosted controls were made by the dialog procedure before this handler runs.
    static_cast<void>(CreateTree());
    // The pages become children of the splitter, so the tree has to be made first. Without a
    // splitter window CreatePage returns at once and the dialog still opens, only without these
    // pages.
    CreatePage(m_pageCfg);
    CreatePage(m_pageDeviceList);
    CreatePage(m_pageTrace);
    DeclareScanMessage();
    return TRUE;
}

template <class TPage>
void CConfigAx::CreatePage(TPage& page)
{
    if (!m_wndSplitter.m_hWnd)
        return;
    if (HWND window = page.Create(m_wndSplitter.m_hWnd))
        ::ShowWindow(window, SW_HIDE);
}

void CConfigAx::DeclareScanMessage()
{
    CComPtr<IDisplayStatusBar> bar;
    // A dialog without a usable status bar is accepted: the message is then not declared and no
    // error is reported.
    if (FAILED(platform::get_dlg_control(m_hWnd, kStatusBarId, IID_IDisplayStatusBar, reinterpret_cast<void**>(&bar.p))) ||
        !bar)
        return;
    platform::unique_bstr empty = platform::make_bstr(u"");
    platform::unique_bstr scanning = platform::make_bstr(u"scanning");
    platform::unique_bstr wait = platform::make_bstr(u"scan active - please wait");
    static_cast<void>(bar->DeclareProperty(kScanMessageProperty, 7));
    static_cast<void>(bar->SetPropertyField(kScanMessageProperty, 2, 250, 0));
    // Two values get texts, 0 and kScanMessageActive. WriteParameterDisplayByID sets exactly these
    // two, so both places must change together.
    static_cast<void>(bar->SetValueTexts(kScanMessageProperty, 0, 0, 0, empty.get(), empty.get()));
    static_cast<void>(bar->SetValueTexts(kScanMessageProperty, kScanMessageActive, 0, 0, scanning.get(), wait.get()));
}

void CConfigAx::AddPages()
{
    if (!AddPage(&m_pageCfg, u"Configuration"))
        return;
    if (!AddPage(&m_pageTrace, u"Trace"))
        return;
    static_cast<void>(AddPage(&m_pageDeviceList, u"Device List"));
}

// The close request is posted, not sent, so this handler returns before the request is handled.
// Its lParam names the control by its controlling IUnknown and carries no added reference.
// Parameters already applied are not taken back here when ApplyPages then returns false.
LRESULT CConfigAx::OnOK(WORD, WORD, HWND, BOOL&)
{
    if (FAILED(ApplyParameters()))
        return 0;
    if (!ApplyPages())
        return 0;
    ::PostMessageA(m_hWnd, WM_CLOSE_ACTIVEX, 0, reinterpret_cast<LPARAM>(GetControllingUnknown()));
    return 0;
}

LRESULT CConfigAx::OnCancel(WORD, WORD, HWND, BOOL&)
{
    ::PostMessageA(m_hWnd, WM_CLOSE_ACTIVEX, 0, reinterpret_cast<LPARAM>(GetControllingUnknown()));
    return 0;
}

LRESULT CConfigAx::OnCancel(UINT, WPARAM, LPARAM, BOOL&)
{
    ::PostMessageA(m_hWnd, WM_CLOSE_ACTIVEX, 0, reinterpret_cast<LPARAM>(GetControllingUnknown()));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The toolkit's calls
// ---------------------------------------------------------------------------------------------
HRESULT CConfigAx::AttachDtm(IUnknown* dtm, VARIANT_BOOL* ok)
{
    // The toolkit's attach comes first because the pages need the parameter handler it brings. The
    // ok pointer must be valid, as the failure paths write through it. A failure after the first
    // step undoes nothing here: the toolkit's attach and the pages that accepted stay until
    // DetachDtm.
    RETURN_IF_FAILED_EXPECTED(window_part::AttachDtm(dtm, ok));
    if (!GetParameterHandler()) {
        *ok = VARIANT_FALSE;
        return E_NOINTERFACE;
    }
    if (!m_pageCfg.Attach(this) || !m_pageDeviceList.Attach(this) || !m_pageTrace.Attach(this)) {
        *ok = VARIANT_FALSE;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CConfigAx::DetachDtm(VARIANT_BOOL* ok)
{
    // The pages reach the DTM through this object, so they let go before the toolkit's detach ends
    // the connection.
    m_pageCfg.Detach();
    m_pageDeviceList.Detach();
    m_pageTrace.Detach();
    return window_part::DetachDtm(ok);
}

HRESULT CConfigAx::OnDtmStateChanged(LONG state)
{
    // A failure of the window layer returns here and leaves both pages as they were.
    RETURN_IF_FAILED_EXPECTED(window_part::OnDtmStateChanged(state));
    m_pageDeviceList.Update();
    m_pageCfg.Update();
    return S_OK;
}

HRESULT CConfigAx::OnActiveXEvent(VARIANT eventId, VARIANT data)
{
    // Unlike in OnDtmStateChanged, a failure here does not stop the page update; it is only kept
    // for the caller.
    const HRESULT hr = window_part::OnActiveXEvent(eventId, data);
    // The user level or the edit mode may have changed: the configuration page follows.
    m_pageCfg.Update();
    return hr;
}

HRESULT CConfigAx::WriteParameterDisplayByID(LONG id, VARIANT value)
{
    switch (static_cast<ULONG>(id)) {
    case PARAM_CHANNEL_SCAN_ACTIVE: {
        // Only a true VT_BOOL counts as a running scan. VARIANT_TRUE sets the property to 12345,
        // while a VT_I4 of 1 or an empty variant sets it to 0.
        const bool scanning = value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE;
        static_cast<void>(SetStatusBarProperty(kScanMessageProperty, scanning ? kScanMessageActive : 0));
        m_pageDeviceList.Refresh();
        break;
    }
    // Each of these ids also has a row in GetParameterMap. A further parameter for the device list
    // needs both the row and a case here.
    case PARAM_DEVICE_LIST_REVISION:
    case PARAM_LAST_SCAN_TIME:
    case PARAM_SCAN_PROGRESS_TEXT:
    case PARAM_OVERALL_SCAN_ACTIVE:
        m_pageDeviceList.Refresh();
        break;
    default:
        break;
    }
    return window_part::WriteParameterDisplayByID(id, value);
}

LRESULT CConfigAx::OnControlChange(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    const LRESULT answer = window_part::OnControlChange(message, wParam, lParam, handled);
    // Filling the controls from the DTM or writing them back can raise the same change message as
    // typing does. The two flags keep such changes from counting as an entry of the user.
    if (!IsRefreshing() && !IsWriting())
        static_cast<void>(EnableApplyButton(TRUE));
    return answer;
}

// ---------------------------------------------------------------------------------------------
// CToolkitConnection
// ---------------------------------------------------------------------------------------------
bool CConfigAx::GetParameter(ULONG id, VARIANT* value)
{
    IkoFdtParameterHandler4* handler = GetParameterHandler();
    if (!handler || !value)
        return false;
    // False stands for a missing DTM as well as for a failed read; the caller cannot tell them
    // apart.
    return SUCCEEDED(handler->GetParameterValue(CFdtVariant(id), value));
}

bool CConfigAx::SetParameter(ULONG id, const VARIANT& value)
{
    IkoFdtParameterHandler4* handler = GetParameterHandler();
    if (!handler)
        return false;
    return SUCCEEDED(handler->SetParameterValue(CFdtVariant(id), value));
}

std::string CConfigAx::SendCommand(const std::string& request)
{
    // A null handler, or one without the interface, leaves this pointer null and gives an empty
    // answer. The request is UTF-8 and goes out as a UTF-16 BSTR; the reply takes the way back.
    CComQIPtr<IVKQ_UDP_Dtm> terminal(GetParameterHandler());
    if (!terminal)
        return {};
    platform::unique_bstr text = platform::make_bstr(platform::to_utf16(request));
    platform::unique_bstr reply;
    // The answer is not looked at: a failed call leaves its text, as a rule none.
    static_cast<void>(terminal->UDP(text.get(), reply.put()));
    return platform::to_utf8(platform::bstr_view(reply.get()));
}

int CConfigAx::ShowMessage(const std::string& text, const std::string& caption, UINT type)
{
    return static_cast<int>(ShowUserMessage(text.c_str(), caption.c_str(), type));
}

// Tries three sources and takes the first text that is not empty. With resourceId 5 and key
// "NoReply" it looks for the translation entry "NoReply", then for entry "5", then for string 5 in
// the module's resources. If all fail the result is empty.
std::string CConfigAx::GetUserMessage(UINT resourceId, const std::string& key)
{
    std::u16string text;
    CComPtr<IkoFdtTranslation> translation;
    if (SUCCEEDED(QueryTranslation(IID_IkoFdtTranslation, reinterpret_cast<void**>(&translation.p))) && translation) {
        // A key is a name of the code; one with a quote would not name one entry.
        if (!key.empty() && key.find('"') == std::string::npos) {
            platform::unique_bstr xpath;
            VARIANT_BOOL exists = VARIANT_FALSE;
            if (SUCCEEDED(FormatBstr(xpath.put(), u"localization/UserMessages/Message[@resId=\"%s\"]",
                                     platform::to_utf16(key))) &&
                SUCCEEDED(translation->HasEntry(xpath.get(), &exists)) && exists != VARIANT_FALSE)
                text = TranslatedText(translation, xpath.get());
        }
        if (text.empty()) {
            platform::unique_bstr xpath;
            if (SUCCEEDED(FormatBstr(xpath.put(), u"localization/UserMessages/Message[@resId=\"%d\"]",
                                     static_cast<int>(resourceId))))
                text = TranslatedText(translation, xpath.get());
        }
    }
    if (text.empty()) {
        // The address of a function in this module finds the library that holds the strings, which
        // need not be the module of the running program.
        HMODULE module = platform::module_of_address(reinterpret_cast<const void*>(&TranslatedText));
        const char16_t* resource = nullptr;
        // With a buffer size of 0, LoadStringW stores a pointer to the resource itself instead of
        // copying. That text is read-only and not zero-terminated, so the returned length must
        // bound the copy.
        const int length = ::LoadStringW(module, resourceId, reinterpret_cast<LPWSTR>(&resource), 0);
        if (length > 0 && resource)
            text.assign(resource, static_cast<size_t>(length));
    }
    return platform::to_utf8(text);
}

std::string CConfigAx::GetEnumText(ULONG id, const VARIANT& value)
{
    CComQIPtr<IkoFdtParameterInfo> info(GetParameterHandler());
    if (!info)
        return {};
    platform::unique_variant list;
    if (FAILED(info->GetParameterAttribute(CFdtVariant(id), kofdt::ControlI4(static_cast<LONG>(PIF_ENUMERATION)),
                                           list.get())))
        return {};
    platform::unique_variant code;
    // Entries are compared as LONG, so a VT_UI1 of 3 and a VT_I4 of 3 find the same entry. The
    // converted value goes to its own variant and leaves the caller's untouched; one that cannot
    // be converted gives an empty text.
    if (FAILED(VariantChangeType(code.get(), &value, 0, VT_I4)))
        return {};
    ULONG index = 0;
    platform::unique_bstr text;
    if (!FindEnumEntryByValue(*list.get(), code.get()->lVal, &index, text.put()))
        return {};
    return platform::to_utf8(platform::bstr_view(text.get()));
}
