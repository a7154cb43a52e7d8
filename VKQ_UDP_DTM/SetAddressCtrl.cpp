/*
 * Lets the user edit the tag and bus address of one device below a channel and hands both to that
 * channel. Init keeps the channel and the device's system tag, and ShowInitState moves them into
 * the dialog, called from Init and from OnInitDialog because either may come first. FillDialog
 * asks the channel what it knows of the device and passes the answer to EnableControls. OnOK
 * checks the entries, writes them through the same channel, raises the device list revision and
 * posts the close request.
 */
#include "SetAddressCtrl.h"

#include "ObjectEntryList.h"
#include "resources/ModuleResources.h"

#include "platform/text.h"

#include <algorithm>
#include <string>

namespace {
ObjectEntryAutoLink<CSetAddressCtrl> g_link(&CLSID_SetAddressCtrl);

void SetRow(CActXParInfo& row, ULONG id, const char* name, UINT controlId, const char* format)
{
    row.m_lId = static_cast<LONG>(id);
    row.m_pszName = name;
    row.m_uControlId = controlId;
    row.m_pszFormat = format;
}

// The item ids of dialog 257.
constexpr int IDC_EditDtmTag = 2021;
constexpr int IDC_EditAddress = 2022;
constexpr int IDC_BtnApply = 2023;
constexpr int IDC_StaticSystemTag = 2027;
constexpr int IDC_StaticInfoText = 2030;
}  // namespace

SIZE vkq::detail::DialogExtent(UINT dialogId)
{
    // The lookup uses the module that contains this function, so the template is found in the
    // library itself and not in the program that loaded it.
    HMODULE module = platform::module_of_address(reinterpret_cast<const void*>(&DialogExtent));
    HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(dialogId), MAKEINTRESOURCEA(platform::resource_type_dialog));
    // The size test comes before cx and cy are read, so a resource shorter than the template
    // header yields {0, 0}.
    if (!found || ::SizeofResource(module, found) < sizeof(platform::dialog_template))
        return {};
    const auto* tmpl = static_cast<const platform::dialog_template*>(::LockResource(::LoadResource(module, found)));
    if (!tmpl)
        return {};
    return SIZE{tmpl->cx, tmpl->cy};
}

CSetAddressCtrl::CSetAddressCtrl()
{
    RegisterModuleResources();
    m_sizeExtent = vkq::detail::DialogExtent(IDD);
}

CSetAddressCtrl::~CSetAddressCtrl()
{
    // The member is cleared before Release runs, so code reached from that call finds no
    // half-released channel here.
    if (m_pChannel)
        std::exchange(m_pChannel, nullptr)->Release();
    SysFreeString(std::exchange(m_bstrSystemTag, nullptr));
}

CActXParInfo* CSetAddressCtrl::GetParameterMap(ULONG* count, BOOL copy)
{
    static CActXParInfo table[4];
    // The initialiser of a function-local static runs once, even with concurrent callers, so the
    // rows are complete before the table is first handed out.
    static const bool filled = [] {
        SetRow(table[0], PARAM_NEW_DEVICE_SYSTEM_TAG, "SystemTag of new deviceDTM", 0, "%s");
        SetRow(table[1], PARAM_DEVICE, "Device", 106, "%s");
        SetRow(table[2], PARAM_DEVICE_TYPE, "DeviceType", 106, "%s");
        return true;
    }();
    static_cast<void>(filled);
    return kofdt::ParameterMapOf(table, count, copy);
}

const kofdt::SControlName* CSetAddressCtrl::GetControlNameTable()
{
    // The row with id 0 ends the table. Items 2021, 2022 and 2027 have no row; their text is
    // device data written by FillDialog.
    static constexpr kofdt::SControlName names[] = {
        {2030, "IDC_StaticInfoText"},
        {2025, "IDC_STATIC_DeviceDtmInformation"},
        {2026, "IDC_STATIC_DeviceDtm"},
        {2028, "IDC_STATIC_DeviceDtmTag"},
        {2029, "IDC_STATIC_SlaveAddress"},
        {2023, "IDC_BtnApply"},
        {2024, "IDC_BtnCancel"},
        {106, "IDC_KOFDTPARAMIDENTCTRL"},
        {0, nullptr},
    };
    return names;
}

HRESULT CSetAddressCtrl::Init(BSTR invokeId, BSTR functionCall, IUnknown* dtm, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IHARTCommChannel> channel;
        const HRESULT hr = InitForSelectedChannel(*this, invokeId, functionCall, dtm, result, &channel.p);
        // S_FALSE must stop here too: it comes with no channel, and a FAILED test would let it
        // through.
        if (hr != S_OK)
            return hr;
        if (m_pChannel)
            m_pChannel->Release();
        // Detach hands over the reference already held, so no AddRef is needed; the channel of an
        // earlier Init was released just before.
        m_pChannel = channel.Detach();

        CComVariant systemTag;
        // The tag is optional: if the read fails or gives no text, Init still succeeds and m_bFill
        // stays unchanged. The text is copied because the variant frees its own string at the end
        // of this block.
        if (SUCCEEDED(GetParameterValue(static_cast<LONG>(PARAM_NEW_DEVICE_SYSTEM_TAG), &systemTag)) &&
            systemTag.vt == VT_BSTR) {
            SysFreeString(m_bstrSystemTag);
            m_bstrSystemTag = SysAllocStringLen(systemTag.bstrVal, SysStringLen(systemTag.bstrVal));
            m_bFill = true;
        }
        ShowInitState();
        return S_OK;
    });
}

void CSetAddressCtrl::ShowInitState()
{
    // Whichever of Init and window creation comes first returns here; the later one finds both
    // members set and does the work.
    if (!m_hWnd || !m_pChannel)
        return;
    if (m_bFill)
        FillDialog();
    if (GetFunctionId() == FUNCTION_CHANGE_DEVICE_ADDRESS)
        ::ShowWindow(::GetDlgItem(m_hWnd, IDC_StaticInfoText), SW_HIDE);
}

void CSetAddressCtrl::FillDialog()
{
    if (!m_hWnd)
        return;
    ::SetDlgItemTextA(m_hWnd, IDC_StaticSystemTag, platform::to_utf8(platform::bstr_view(m_bstrSystemTag)).c_str());
    if (!m_pChannel)
        return;
    CComBSTR dtmTag;
    // 255 lies outside the range 0 to 63 and is not displayed, since the address is written only
    // when the channel knows the device.
    BYTE address = 255;
    const bool known = SUCCEEDED(m_pChannel->GetChildDtmInfoBySysTag(m_bstrSystemTag, &dtmTag.m_str, &address));
    if (known) {
        ::SetDlgItemTextA(m_hWnd, IDC_EditDtmTag, platform::to_utf8(platform::bstr_view(dtmTag.m_str)).c_str());
        ::SetDlgItemInt(m_hWnd, IDC_EditAddress, address, TRUE);
    }
    EnableControls(known);
}

void CSetAddressCtrl::EnableControls(bool known)
{
    if (!m_hWnd)
        return;
    const BOOL enable = known && GetEditAllowed() > 0 ? TRUE : FALSE;
    for (const int item : {IDC_EditDtmTag, IDC_EditAddress, IDC_BtnApply})
        ::EnableWindow(::GetDlgItem(m_hWnd, item), enable);
}

LRESULT CSetAddressCtrl::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    DlgResize_Init(false, true, 0);
    // A frame may make the window only after Init.
    ShowInitState();
    // Leaving the message unhandled lets the message map go on to the chained resize and window
    // maps.
    bHandled = FALSE;
    return TRUE;
}

LRESULT CSetAddressCtrl::OnOK(WORD, WORD, HWND, BOOL&)
{
    if (!m_pChannel || !m_hWnd)
        return 0;
    BOOL translated = FALSE;
    // The signed read keeps a typed -1 negative, so the range test refuses it. An entry of 300 is
    // refused as well, where a cast to BYTE would have made it 44.
    const auto address = static_cast<int>(::GetDlgItemInt(m_hWnd, IDC_EditAddress, &translated, TRUE));
    // The channel keeps addresses 0 to 63; a byte cut from a larger entry would move the device
    // somewhere the user never typed.
    if (!translated || address < 0 || address > kHighestHartAddress) {
        vkq::detail::ShowUserMessageById(*this, IDS_ErrorDevAddrOutOfRange, kKeyErrorDevAddrOutOfRange);
        return 0;
    }
    HWND tagItem = ::GetDlgItem(m_hWnd, IDC_EditDtmTag);
    // One extra character makes room for the terminating null: a tag of 4 characters gets a buffer
    // of 5, and the resize to the returned count of 4 drops the null again.
    std::string tag(static_cast<size_t>(std::max(0, ::GetWindowTextLengthA(tagItem))) + 1, '\0');
    tag.resize(static_cast<size_t>(std::max(0, ::GetWindowTextA(tagItem, tag.data(), static_cast<int>(tag.size())))));
    CComBSTR tagText(platform::to_utf16(tag).c_str());
    // If the channel refuses, the control stays open with the entries in place and the revision is
    // not raised.
    if (FAILED(m_pChannel->SetDeviceDtmInfo(m_bstrSystemTag, static_cast<BYTE>(address), tagText)))
        return 0;

    CComVariant revision;
    // The new address is already set at this point, so a revision that is missing or not numeric
    // only skips the count, and the control still closes.
    if (SUCCEEDED(GetParameterValue(static_cast<LONG>(PARAM_DEVICE_LIST_REVISION), &revision)) &&
        SUCCEEDED(revision.ChangeType(VT_UI4))) {
        revision.ulVal += 1;
        static_cast<void>(SetParameterValue(static_cast<LONG>(PARAM_DEVICE_LIST_REVISION), revision));
    }
    ::PostMessageA(m_hWnd, WM_CLOSE_ACTIVEX, 0, reinterpret_cast<LPARAM>(GetControllingUnknown()));
    return 0;
}

LRESULT CSetAddressCtrl::OnCancelButton(WORD, WORD, HWND, BOOL&)
{
    if (m_hWnd)
        ::PostMessageA(m_hWnd, WM_CLOSE_ACTIVEX, 0, reinterpret_cast<LPARAM>(GetControllingUnknown()));
    return 0;
}
