/*
 * Changes the bus address of a connected device and reports the outcome in the dialog. Init keeps
 * the selected channel and the source address, and ShowInitState displays them once both window
 * and channel exist. OnSetNewAddress reads both fields, calls the channel's ChangeAddress and
 * passes the result to ShowStatus, which looks up its text in a table. UpdateControls applies the
 * rule of MayChangeAddress to the button and both fields, and must run again after each change of
 * DTM state, permission or m_bBusy.
 */
#include "SlaveConfigCtrl.h"

#include "ObjectEntryList.h"
#include "resources/ModuleResources.h"

#include "platform/text.h"

#include <algorithm>

namespace {
ObjectEntryAutoLink<CSlaveConfigCtrl> g_link(&CLSID_SlaveConfigCtrl);

// The item ids of dialog 258.
constexpr int IDC_EditTarget = 2022;
constexpr int IDC_EditSource = 2033;
constexpr int IDC_BtnSetNewAddress = 2035;
constexpr int IDC_StaticStatus = 2037;
// Two characters cover 0 to 63 but also admit 64 to 99; OnSetNewAddress does not test that range
// itself and shows whatever ChangeAddress answers.
constexpr WPARAM kTargetChars = 2;

// The status text of each result of an address change: its string and user-message key.
struct status_row {
    HRESULT result;
    LONG stringId;
    const char16_t* key;
};
// Rows match by exact value, so S_OK stands for itself alone and S_FALSE, for example, gets the
// failure text.
constexpr status_row kStatusRows[] = {
    {S_OK, 2040, u"IDS_ChangeAddressSuccessful"},
    {E_CHADD_TARGET_EXISTS, 2041, u"IDS_Err_ChAdd_TargetExists"},
    {E_CHADD_NO_SOURCE, 2042, u"IDS_Err_ChAdd_NoSource"},
    {E_CHADD_NO_DEV_AT_NEW_ADDR, 2043, u"IDS_Err_ChAdd_NoDevAtNewAdd"},
    {E_CHADD_DEV_HAS_CONNECTION, 2044, u"IDS_Err_ChAdd_DevHasConnection"},
    {E_CHADD_NO_CHANNEL, 2045, u"IDS_Err_NoChannel"},
    {E_CHADD_ADDR_OUT_OF_RANGE, IDS_ErrorDevAddrOutOfRange, kKeyErrorDevAddrOutOfRange},
};
// Every other result, E_CHADD_FAILED and the other success codes among them.
constexpr status_row kStatusFailed{E_CHADD_FAILED, 2046, u"IDS_Err_ChAdd_FAILED"};

// Compares each pair of rows once at compile time. The search in StatusRowOf stops at the first
// match, so a repeated result would make the later row unreachable.
constexpr bool unique_results()
{
    for (size_t i = 0; i < std::size(kStatusRows); ++i)
        for (size_t j = i + 1; j < std::size(kStatusRows); ++j)
            if (kStatusRows[i].result == kStatusRows[j].result)
                return false;
    return true;
}
static_assert(unique_results());

const status_row& StatusRowOf(HRESULT result)
{
    const auto* row = std::find_if(std::begin(kStatusRows), std::end(kStatusRows),
                                   [&](const status_row& r) { return r.result == result; });
    // Both alternatives have static storage, so the returned reference stays valid after the call.
    return row != std::end(kStatusRows) ? *row : kStatusFailed;
}
}  // namespace

CSlaveConfigCtrl::CSlaveConfigCtrl()
{
    RegisterModuleResources();
    m_sizeExtent = kofdt::DialogExtent(IDD);
}

CSlaveConfigCtrl::~CSlaveConfigCtrl()
{
    if (m_pChannel)
        std::exchange(m_pChannel, nullptr)->Release();
}

CActXParInfo* CSlaveConfigCtrl::GetParameterMap(ULONG* count, BOOL copy)
{
    // Four rows are filled; the fifth keeps the zeros of static initialisation.
    static CActXParInfo table[5];
    static const bool filled = [] {
        kofdt::SetParameterRow(table[0], PARAM_SELECTED_DEVICE_ADDRESS, "Selected Device", 2033, "%u");
        table[0].m_dwFlags = 0;
        table[0].m_dwOptions = 0;
        // As a DWORD, -2 is 0xFFFFFFFE: every bit is set except bit 0. These assignments follow
        // SetParameterRow so that they have the last word on the three fields.
        table[0].m_dwStateMask = static_cast<DWORD>(-2);
        kofdt::SetParameterRow(table[1], PARAM_SELECTED_CHANNEL, "Selected Channel", 2039, "%s");
        kofdt::SetParameterRow(table[2], PARAM_DEVICE, "Device", 106, "%s");
        kofdt::SetParameterRow(table[3], PARAM_DEVICE_TYPE, "DeviceType", 106, "%s");
        return true;
    }();
    static_cast<void>(filled);
    return kofdt::ParameterMapOf(table, count, copy);
}

const kofdt::SControlName* CSlaveConfigCtrl::GetControlNameTable()
{
    // Item 2036 here is not the one that ShowStatus writes, which is 2037. The two address fields
    // have no row either.
    static constexpr kofdt::SControlName names[] = {
        {2031, "IDC_Frame_PollAddress"},
        {2032, "IDC_Static_Source"},
        {2034, "IDC_Static_Target"},
        {2035, "IDC_BtnSetNewAddress"},
        {2036, "IDC_Static_Status"},
        {2038, "IDC_Static_Channel"},
        {2024, "IDC_BtnCancel"},
        {106, "IDC_KOFDTPARAMIDENTCTRL"},
        {0, nullptr},
    };
    return names;
}

HRESULT CSlaveConfigCtrl::Init(BSTR invokeId, BSTR functionCall, IUnknown* dtm, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IHARTCommChannel> channel;
        const HRESULT hr = InitForSelectedChannel(*this, invokeId, functionCall, dtm, result, &channel.p);
        if (hr != S_OK)
            return hr;

        CComQIPtr<IkoFdtParameterHandler4> handler(GetDtm());
        CComVariant address;
        const HRESULT read = handler ? handler->GetParameterValue(
                                           kofdt::ControlI4(static_cast<LONG>(PARAM_SELECTED_DEVICE_ADDRESS)), &address)
                                     : E_NOINTERFACE;
        // The address is read before any member changes, so a failure here leaves an earlier
        // channel and source as they were, and the smart pointer releases the new channel.
        if (FAILED(read))
            return AbandonInit(result, read);
        if (m_pChannel)
            m_pChannel->Release();
        m_pChannel = channel.Detach();
        // A value that does not convert to a number becomes -1. The mask limits real addresses to
        // 0 to 255, so they cannot be mistaken for that mark.
        m_iSource = SUCCEEDED(address.ChangeType(VT_UI4)) ? static_cast<int>(address.ulVal & 0xFF) : -1;
        ShowInitState();
        return S_OK;
    });
}

void CSlaveConfigCtrl::ShowInitState()
{
    if (!m_hWnd || !m_pChannel)
        return;
    // Address 0 is a valid source and is shown; only the mark -1 leaves the field untouched.
    if (m_iSource >= 0)
        ::SetDlgItemInt(m_hWnd, IDC_EditSource, static_cast<UINT>(m_iSource), FALSE);
    ::SendDlgItemMessageA(m_hWnd, IDC_EditTarget, EM_LIMITTEXT, kTargetChars, 0);
    UpdateControls(GetDtmState());
}

HRESULT CSlaveConfigCtrl::OnDtmStateChanged(LONG state)
{
    // The pending status is refreshed only after the base layer and the status bar have both
    // accepted the state. The controls below are updated in either case, and the caller gets S_OK.
    if (SUCCEEDED(window_part::parameter_layer::OnDtmStateChanged(state)) &&
        SUCCEEDED(SetStatusBarProperty(kofdt::kStatusDtmState, kofdt::StatusBarStateValue(state))))
        static_cast<void>(UpdatePendingStatus());
    UpdateControls(state);
    return S_OK;
}

HRESULT CSlaveConfigCtrl::OnActiveXEvent(VARIANT eventId, VARIANT data)
{
    // The base class handles the event first, so that the controls are set afterwards and its own
    // changes to them do not remain. Its answer is returned whatever happens here.
    const HRESULT answer = window_part::OnActiveXEvent(eventId, data);
    ULONG id = 0;
    if (FAILED(kofdt::ControlEventId(eventId, &id)))
        return answer;
    switch (id) {
    case kofdt::kCtlEventUserLevel:
    case kofdt::kCtlEventDataSetEditable:
    // A refreshed row of 1012 enables the read-only source again: the rule of UpdateControls holds.
    case kofdt::kCtlEventParameterValue:
    case kofdt::kCtlEventParameterFlags:
        UpdateControls(GetDtmState());
        break;
    default:
        break;
    }
    return answer;
}

bool CSlaveConfigCtrl::MayChangeAddress(LONG state) const
{
    // All four conditions must hold. m_bBusy is among them because an event arriving during a
    // change also calls UpdateControls, which would otherwise enable the button again.
    return (state == 9 || state == 12) && !m_bBusy && GetEditAllowed() > 0 && !IsObserver();
}

void CSlaveConfigCtrl::UpdateControls(LONG state)
{
    if (!m_hWnd)
        return;
    const BOOL enable = MayChangeAddress(state) ? TRUE : FALSE;
    for (const int item : {IDC_BtnSetNewAddress, IDC_EditSource, IDC_EditTarget})
        ::EnableWindow(::GetDlgItem(m_hWnd, item), enable);
}

void CSlaveConfigCtrl::OnSetNewAddress()
{
    // The rule is tested again because messages are dispatched during a change: a second click
    // handled then finds m_bBusy set and ends here.
    if (!m_hWnd || !MayChangeAddress(GetDtmState()))
        return;
    if (!m_pChannel) {
        ShowStatus(E_CHADD_NO_CHANNEL);
        return;
    }
    // Set before UpdateControls, which thereby disables the items, and before ChangeAddress starts
    // to dispatch messages.
    m_bBusy = true;
    UpdateControls(GetDtmState());
    ::SetDlgItemTextA(m_hWnd, IDC_StaticStatus, " ");
    BOOL sourceRead = FALSE;
    BOOL targetRead = FALSE;
    const auto source = static_cast<BYTE>(::GetDlgItemInt(m_hWnd, IDC_EditSource, &sourceRead, FALSE) & 0xFF);
    const auto target = static_cast<BYTE>(::GetDlgItemInt(m_hWnd, IDC_EditTarget, &targetRead, FALSE) & 0xFF);
    // An empty field reads as 0, which would move the device at address 0, or a device to it:
    // only numbers reach the device, an unreadable source failing as one above 63 does.
    HRESULT result = E_CHADD_FAILED;
    // With 5 as source and an empty target the user sees the out-of-range text 2048; with an
    // unreadable source the result stays E_CHADD_FAILED, text 2046. The channel is called only
    // when both fields hold numbers.
    if (sourceRead && !targetRead) {
        result = E_CHADD_ADDR_OUT_OF_RANGE;
    } else if (sourceRead) {
        // The change dispatches messages while it waits: the frame may drop the control meanwhile.
        CComPtr<IUnknown> self(GetControllingUnknown());
        // A reference of its own keeps the channel alive through the call, since an Init run from
        // a dispatched message would release m_pChannel.
        CComPtr<IHARTCommChannel> channel(m_pChannel);
        result = channel->ChangeAddress(source, target);
    }
    ShowStatus(result);
    // After a change from 5 to 12 the source field shows 12, so the next change starts from the
    // device's new address. The window is tested again because it may have gone during the wait.
    if (result == S_OK && m_hWnd)
        ::SetDlgItemInt(m_hWnd, IDC_EditSource, target, FALSE);
    // Cleared before UpdateControls, or the items would stay disabled.
    m_bBusy = false;
    UpdateControls(GetDtmState());
}

void CSlaveConfigCtrl::ShowStatus(HRESULT result)
{
    const status_row& row = StatusRowOf(result);
    CComBSTR key(row.key);
    CComBSTR text;
    // Without a text the field keeps the blank that OnSetNewAddress put there, so no earlier
    // result remains visible.
    if (FAILED(GetUserMessage(row.stringId, key, &text.m_str)) || !m_hWnd)
        return;
    ::SetDlgItemTextA(m_hWnd, IDC_StaticStatus, platform::to_utf8(platform::bstr_view(text.m_str)).c_str());
}

LRESULT CSlaveConfigCtrl::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    DlgResize_Init(false, true, 0);
    // A frame may make the window only after Init.
    ShowInitState();
    bHandled = FALSE;
    return TRUE;
}

LRESULT CSlaveConfigCtrl::OnCloseButton(WORD, WORD, HWND, BOOL&)
{
    // The request is posted, not sent, so this handler returns before the close is processed.
    if (m_hWnd)
        ::PostMessageA(m_hWnd, WM_CLOSE_ACTIVEX, 0, reinterpret_cast<LPARAM>(GetControllingUnknown()));
    return 0;
}
