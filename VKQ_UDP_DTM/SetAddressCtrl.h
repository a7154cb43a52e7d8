// The control that sets the tag and bus address of a HART device DTM below a channel: an
// apartment-threaded COM class.
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "VKQ_UDP_DtmTables.h"
#include "controls/koFDT_BaseActiveXImplEx.h"
#include "dtm/koFdtChannelInterfaces.h"
#include "runtime/koFdtTranslation.h"

#include "platform/atlcom.h"
#include "platform/atlframe.h"

// The user message of an address entry that the control refuses, and the address range that the
// channel's address paths keep.
inline constexpr LONG IDS_ErrorDevAddrOutOfRange = 2048;
inline constexpr char16_t kKeyErrorDevAddrOutOfRange[] = u"IDS_ErrorDevAddrOutOfRange";
inline constexpr LONG kHighestHartAddress = 63;

// The Init steps that both address controls share: the toolkit's Init, the DTM's channel
// collection and the channel that PARAM_SELECTED_CHANNEL names exactly (case counts). S_OK with
// *channel kept and *result TRUE; otherwise the toolkit's answer (S_FALSE when it answered FALSE)
// or E_POINTER (no channel collection), E_NOINTERFACE (no parameter handler, no such channel),
// E_UNEXPECTED (the name is no text) or a failed read, each after the toolkit's Init was undone.
// E_INVALIDARG for a null result.
template <class T>
HRESULT InitForSelectedChannel(T& control, BSTR invokeId, BSTR functionCall, IUnknown* dtm, VARIANT_BOOL* result,
                               IHARTCommChannel** channel);

class CSetAddressCtrl : public IDispatchImpl<IDispatch>,
                        public CComObjectRootEx<CComSingleThreadModel>,
                        public CComCoClass<CSetAddressCtrl, &CLSID_SetAddressCtrl>,
                        public CkoFDT_IDtmActiveXControlImpl<CSetAddressCtrl, &CLSID_SetAddressCtrl>,
                        public CkoFDT_BaseActiveXImplEx<CSetAddressCtrl, &CLSID_SetAddressCtrl>,
                        public CTranslationHelper<CSetAddressCtrl>,
                        public CDialogResize<CSetAddressCtrl>,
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

    CSetAddressCtrl();
    ~CSetAddressCtrl() override;

    // Its parameter map (the table lives as long as the library).
    static CActXParInfo* GetParameterMap(ULONG* count, BOOL copy);
    // Its dialog items by the names the translation may give them.
    static const kofdt::SControlName* GetControlNameTable();

    // The shared steps, then the device DTM's system tag (1010) into the dialog; for function 4
    // the note of a new device DTM is hidden.
    HRESULT Init(BSTR invokeId, BSTR functionCall, IUnknown* dtm, VARIANT_BOOL* result) override;

    // The system tag, and the device DTM's tag and address as the channel knows them.
    void FillDialog();
    // The entries and OK follow the edit permission at the time of Init; known is whether the
    // channel knows the device DTM (the controls stay disabled when it does not).
    void EnableControls(bool known);

    BEGIN_MSG_MAP(CSetAddressCtrl)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_HANDLER(2023, BN_CLICKED, OnOK)
        COMMAND_HANDLER(2024, BN_CLICKED, OnCancelButton)
        CHAIN_MSG_MAP(CDialogResize<CSetAddressCtrl>)
        CHAIN_MSG_MAP(window_part)
    END_MSG_MAP()

    // Keeps the layout for the resizing; the toolkit's handling goes on.
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled);
    // Hands the new tag and address to the channel; an address outside 0 to 63 or no number is
    // refused with user message 2048. On success the device list revision (1004) goes up by one
    // and the control asks to be closed.
    LRESULT OnOK(WORD, WORD, HWND, BOOL&);
    // Asks to be closed; nothing is set.
    LRESULT OnCancelButton(WORD, WORD, HWND, BOOL&);

    // The dialog's size in dialog units; {0, 0} without the template.
    SIZE GetExtent() const noexcept { return m_sizeExtent; }
    BSTR GetSystemTag() const noexcept { return m_bstrSystemTag; }
    IHARTCommChannel* GetChannel() const noexcept { return m_pChannel; }

private:
    // What Init found, shown in the window (now, or when it is made after Init).
    void ShowInitState();

    BSTR m_bstrSystemTag = nullptr;
    bool m_bFill = false;
    IHARTCommChannel* m_pChannel = nullptr;
    SIZE m_sizeExtent{};
};

namespace vkq::detail {
// The dialog's size in dialog units from its template; {0, 0} when the module has none.
SIZE DialogExtent(UINT dialogId);
// Shows a user message of the control's string table (by id, then key) as a warning.
template <class T>
void ShowUserMessageById(T& control, LONG id, const char16_t* key)
{
    CComBSTR text;
    CComBSTR keyText(key);
    if (FAILED(control.GetUserMessage(id, keyText, &text.m_str)))
        return;
    // An OK button with the warning icon.
    constexpr ULONG kWarning = 0x30;
    const std::string caption = platform::to_utf8(platform::bstr_view(control.GetFunctionName()));
    static_cast<void>(
        control.ShowUserMessage(platform::to_utf8(platform::bstr_view(text.m_str)).c_str(), caption.c_str(), kWarning));
}
}  // namespace vkq::detail

// ---------------------------------------------------------------------------------------------
// Implementation
// ---------------------------------------------------------------------------------------------
template <class T>
HRESULT InitForSelectedChannel(T& control, BSTR invokeId, BSTR functionCall, IUnknown* dtm, VARIANT_BOOL* result,
                               IHARTCommChannel** channel)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    if (!channel)
        return E_INVALIDARG;
    *channel = nullptr;
    RETURN_IF_FAILED_EXPECTED(control.T::control_part::Init(invokeId, functionCall, dtm, result));
    if (*result == VARIANT_FALSE)
        return S_FALSE;

    CComQIPtr<IDtmChannel> container(dtm);
    CComPtr<IFdtChannelCollection> channels;
    if (!container || FAILED(container->GetChannels(&channels.p)) || !channels)
        return control.AbandonInit(result, E_POINTER);

    CComQIPtr<IkoFdtParameterHandler4> handler(control.GetDtm());
    if (!handler)
        return control.AbandonInit(result, E_NOINTERFACE);
    CComVariant name;
    if (const HRESULT hr = handler->GetParameterValue(kofdt::ControlI4(static_cast<LONG>(PARAM_SELECTED_CHANNEL)), &name);
        FAILED(hr))
        return control.AbandonInit(result, hr);
    if (name.vt != VT_BSTR)
        return control.AbandonInit(result, E_UNEXPECTED);

    LONG count = 0;
    if (const HRESULT hr = channels->Count(&count); FAILED(hr))
        return control.AbandonInit(result, hr);
    CComPtr<IHARTCommChannel> found;
    for (LONG index = 1; index <= count; ++index) {
        CComPtr<IDispatch> item;
        if (const HRESULT hr = channels->Item(kofdt::ControlI4(index), &item.p); FAILED(hr))
            return control.AbandonInit(result, hr);
        CComQIPtr<IHARTCommChannel> hart(item.p);
        if (!hart)
            continue;
        CComBSTR channelName;
        if (FAILED(hart->GetChannelName(&channelName.m_str)))
            continue;
        if (VarBstrCmp(channelName, name.bstrVal, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ) {
            found = hart;
            break;
        }
    }
    if (!found)
        return control.AbandonInit(result, E_NOINTERFACE);
    *channel = found.Detach();
    return S_OK;
}
