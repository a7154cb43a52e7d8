// The control base `CkoFDT_BaseActiveXImpl<T, pclsid>` of the three controls: the toolkit
// interfaces through which the DTM talks to a control (IkoFdtActiveX4, IkoFdtActiveXInfo), the
// events of hosted parameter controls (IkoFDTParamGroupDisplayEvent), the attachment to the DTM,
// the helpers through which the control reaches its DTM (events, user messages, reports), the XML
// document handler, and the parameter layer's class virtuals.
//
// T derives from CkoFDT_BaseActiveXImplEx<T, pclsid> (which brings this class) and supplies:
//
//     // Its parameter map (see controls/koFdtActXParInfo.h: kofdt::ParameterMapOf).
//     static CActXParInfo* GetParameterMap(ULONG* count, BOOL copy);
//     IUnknown* GetControllingUnknown();   // the object root's
//
// The class virtuals follow IkoFdtActiveX4's six methods in the control's vtable (slots 13 to 71),
// in the order the parameter layer fixes; the controls and the later layers override them there.
// The window layer's methods it calls (SetModeFlags, EnableApplyButton, the status bar) are
// reached through T.
//
// Every entry point runs on the control's apartment thread; the base holds no locks. The DTM's
// interfaces are reached through the kept parameter handler, queried when needed and released
// after use.
#pragma once

#include "controls/koFdtActXParInfo.h"
#include "controls/koFdtControlInterfaces.h"
#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "param/koParamInterfaces.h"
#include "runtime/koFdtRecords.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTranslationInterfaces.h"
#include "runtime/koFdtVariant.h"
#include "xml/koFdtXmlHandler.h"

#include "platform/atlcom.h"
#include "platform/atlhost.h"
#include "platform/holder.h"
#include "platform/text.h"
#include "platform/ui.h"

#include <string>
#include <vector>

template <class T, const CLSID* pclsid>
class CkoFDT_BaseActiveXImpl : public IDispatchImpl<IkoFdtActiveX4>,
                               public IDispatchImpl<IkoFDTParamGroupDisplayEvent>,
                               public IDispatchImpl<IkoFdtActiveXInfo>,
                               public CkoFDTXMLHandlerImpl<T> {
public:
    using interfaces = platform::interface_table<CkoFDT_BaseActiveXImpl, platform::entry<IkoFdtActiveX4>,
                                                 platform::entry<IkoFdtActiveXInfo>,
                                                 platform::entry<IkoFDTParamGroupDisplayEvent>>;

    // The members of the tables; a heap copy of the class's map; the brush of the colour handlers.
    CkoFDT_BaseActiveXImpl()
    {
        m_pParamMap = T::GetParameterMap(&m_ulParamCount, TRUE);
        if (!m_pParamMap)
            m_ulParamCount = 0;
        m_hbrBackground.reset(::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE)));
        InitDisplayStyles();
        m_dwModeFlags = kofdt::kModeFlagsDataSet;
    }
    CkoFDT_BaseActiveXImpl(const CkoFDT_BaseActiveXImpl&) = delete;
    CkoFDT_BaseActiveXImpl& operator=(const CkoFDT_BaseActiveXImpl&) = delete;

    // What the XML handler needs of its owner.
    static const char* const* GetXmlSchemaTable() { return kControlXmlSchemaTable; }
    void ReportXmlError(const char* text) { ReportError("%s", text); }

    // -----------------------------------------------------------------------------------------
    // IkoFdtActiveX4 (slots 7 to 12)
    // -----------------------------------------------------------------------------------------
    // The base part of a state change: the state kept, the online mode, the mode flags again.
    HRESULT OnDtmStateChanged(LONG state) override
    {
        m_lDtmState = state;
        m_lOnlineMode = kofdt::NextOnlineMode(m_lOnlineMode, state);
        static_cast<void>(Final().SetModeFlags(m_dwModeFlags));
        return S_OK;
    }
    // The sink of the reports; the controls keep this default, so reports are not shown.
    HRESULT ShowErrorText(BSTR) override { return E_NOTIMPL; }
    // The message text is the whole report: a per-cent sign in it is no directive.
    HRESULT OnDtmMessage(VARIANT, BSTR text, VARIANT) override
    {
        return platform::com_boundary(E_FAIL, [&] { ReportMessage("%s", platform::to_utf8(platform::bstr_view(text))); });
    }
    // The base part of the events: each id as TakeEvent's table says.
    HRESULT OnActiveXEvent(VARIANT eventId, VARIANT data) override
    {
        return platform::com_boundary(E_FAIL, [&] { return TakeEvent(eventId, data); });
    }
    HRESULT AttachDtm(IUnknown* dtm, VARIANT_BOOL* ok) override;
    HRESULT DetachDtm(VARIANT_BOOL* ok) override;

    // -----------------------------------------------------------------------------------------
    // The parameter layer's class virtuals (slots 13 to 71, in this order)
    // -----------------------------------------------------------------------------------------
    virtual HRESULT UpdateParameterInfo(ULONG) { return E_NOTIMPL; }                          // 13
    virtual HRESULT InitParameterControl(ULONG) { return S_OK; }                              // 14
    virtual HRESULT Reserved15() { return S_OK; }                                             // 15
    virtual HRESULT UpdateEnumerationDisplay(ULONG) { return S_OK; }                          // 16
    // Whether a displayed value was changed.
    virtual HRESULT SetModified(BOOL modified)                                                // 17
    {
        m_bModified = modified;
        return S_OK;
    }
    virtual HRESULT FocusInvalidParameter() { return S_OK; }                                  // 18
    virtual HRESULT WriteParameterDisplay(ULONG, VARIANT) { return E_NOTIMPL; }               // 19
    virtual HRESULT WriteParameterDisplayByID(LONG, VARIANT) { return E_NOTIMPL; }            // 20
    virtual HRESULT WriteEnumDisplay(ULONG, VARIANT) { return E_NOTIMPL; }                    // 21
    virtual HRESULT WriteBitEnumDisplay(ULONG, VARIANT) { return E_NOTIMPL; }                 // 22
    virtual HRESULT ReadParameterDisplay(ULONG, VARIANT*) { return E_NOTIMPL; }               // 23
    virtual HRESULT ReadEnumDisplay(ULONG, VARIANT*) { return E_NOTIMPL; }                    // 24
    virtual HRESULT ValidateEnumDisplay(ULONG, VARIANT*, BYTE*) { return E_NOTIMPL; }         // 25
    virtual HRESULT ReadBitEnumDisplay(ULONG, VARIANT*) { return E_NOTIMPL; }                 // 26
    virtual HRESULT ValidateBitEnumDisplay(ULONG, VARIANT*, BYTE*) { return E_NOTIMPL; }      // 27
    virtual HRESULT ReadParameterDisplayByID(LONG, VARIANT*) { return E_NOTIMPL; }            // 28
    virtual HRESULT ValidateParameterAt(ULONG, VARIANT_BOOL*) { return E_NOTIMPL; }           // 29
    virtual HRESULT ValidateEnumParameterAt(ULONG, VARIANT_BOOL*) { return E_NOTIMPL; }       // 30
    virtual HRESULT ValidateBitEnumParameterAt(ULONG, VARIANT_BOOL*) { return E_NOTIMPL; }    // 31
    virtual HRESULT ValidateParameter(LONG, VARIANT_BOOL*) { return E_NOTIMPL; }              // 32
    virtual HRESULT SetParameterState(ULONG, DWORD) { return E_NOTIMPL; }                     // 33
    virtual HRESULT SetParameterStateByID(LONG, DWORD) { return E_NOTIMPL; }                  // 34
    // Editing is allowed with an editable data set that is not locked elsewhere, for a user who
    // is no observer.
    virtual HRESULT UpdateEditMode(BOOL editable);                                            // 35
    virtual HRESULT SetPrivateDialogEnabled(BOOL enabled)                                     // 36
    {
        m_bPrivateDialogEnabled = enabled;
        return S_OK;
    }
    virtual HRESULT RefreshParameterByID(LONG) { return E_NOTIMPL; }                          // 37
    virtual HRESULT RefreshDeviceValueByID(LONG) { return E_NOTIMPL; }                        // 38
    virtual HRESULT StoreParameter(LONG) { return E_NOTIMPL; }                                // 39
    virtual HRESULT StoreDeviceValue(LONG) { return E_NOTIMPL; }                              // 40
    virtual HRESULT UpdateParameterEnumeration(ULONG) { return E_NOTIMPL; }                   // 41
    virtual HRESULT GetParameterFlags(LONG, DWORD*) { return E_NOTIMPL; }                     // 42
    virtual HRESULT GetParameterValue(LONG, VARIANT*) { return E_NOTIMPL; }                   // 43
    virtual HRESULT GetDeviceValue(LONG, VARIANT*) { return E_NOTIMPL; }                      // 44
    virtual HRESULT SetParameterValue(LONG, VARIANT) { return E_NOTIMPL; }                    // 45
    virtual HRESULT GetParameterLimits(LONG, VARIANT*, VARIANT*) { return E_NOTIMPL; }        // 46
    virtual HRESULT GetParameterType(LONG, VARTYPE*) { return E_NOTIMPL; }                    // 47
    virtual HRESULT ReadDeviceParameterByID(LONG) { return E_NOTIMPL; }                       // 48
    virtual HRESULT ApplyParameter(LONG) { return E_NOTIMPL; }                                // 49
    virtual HRESULT ReadDeviceParameter(ULONG) { return E_NOTIMPL; }                          // 50
    virtual HRESULT WriteDeviceParameter(ULONG) { return E_NOTIMPL; }                         // 51
    virtual HRESULT WriteParameterTextByID(LONG) { return E_NOTIMPL; }                        // 52
    virtual HRESULT GetParameterText(LONG, BSTR*) { return E_NOTIMPL; }                       // 53
    virtual HRESULT CheckParameter(LONG, VARIANT_BOOL*) { return E_NOTIMPL; }                 // 54
    virtual LRESULT OnControlKillFocus(UINT, WPARAM, LPARAM, BOOL& handled) { return Unhandled(handled); }  // 55
    virtual LRESULT OnControlChange(UINT, WPARAM, LPARAM, BOOL& handled) { return Unhandled(handled); }     // 56
    virtual LRESULT OnControlSetFocus(UINT, WPARAM, LPARAM, BOOL& handled) { return Unhandled(handled); }   // 57
    virtual LRESULT OnShowWindow(UINT, WPARAM, LPARAM, BOOL& handled) { return Unhandled(handled); }        // 58
    virtual LRESULT OnCtlColorEdit(UINT, WPARAM, LPARAM, BOOL& handled) { return Unhandled(handled); }      // 59
    virtual LRESULT OnCtlColorListBox(UINT, WPARAM, LPARAM, BOOL& handled) { return Unhandled(handled); }   // 60
    virtual LRESULT OnCtlColorStatic(UINT, WPARAM, LPARAM, BOOL& handled) { return Unhandled(handled); }    // 61
    virtual LRESULT OnCtlColorDialog(UINT, WPARAM, LPARAM, BOOL&) { return 0; }                             // 62
    virtual LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&) { return 0; }                                   // 63
    virtual LONG GetOnlineMode() { return m_lOnlineMode; }                                    // 64
    virtual HRESULT SetOnlineMode(LONG mode)                                                  // 65
    {
        m_lOnlineMode = mode;
        return S_OK;
    }
    // OnParameterNotify with the id of every row, in map order.
    virtual HRESULT NotifyAllParameters()                                                     // 66
    {
        for (ULONG row = 0; row < m_ulParamCount; ++row)
            static_cast<void>(OnParameterNotify(m_pParamMap[row].m_lId));
        return S_OK;
    }
    virtual HRESULT OnParameterNotify(LONG) { return S_OK; }                                  // 67
    virtual HRESULT InitDisplayStyles() { return S_OK; }                                      // 68
    virtual BOOL CompareValues(VARIANT, VARIANT) { return FALSE; }                            // 69
    virtual LONG GetControlKind(HWND) { return 0; }                                           // 70
    virtual LONG GetControlKindByID(UINT) { return 0; }                                       // 71

    // Declared after the class virtuals: its table entries follow slot 71.
    ~CkoFDT_BaseActiveXImpl() override
    {
        delete[] m_pParamMap;
        if (m_pFrame)
            m_pFrame->Release();
    }

    // -----------------------------------------------------------------------------------------
    // IkoFDTParamGroupDisplayEvent
    // -----------------------------------------------------------------------------------------
    // Kind 2 nothing; 3 validates the row of (item, id); 4 also shows the value handed over.
    HRESULT OnParamGroupDisplayEvent(LONG controlId, LONG kind, VARIANT data) override;

    // -----------------------------------------------------------------------------------------
    // IkoFdtActiveXInfo
    // -----------------------------------------------------------------------------------------
    // 1 the function call, 16 the map's parameter ids, 32 the packed refresh list; S_FALSE for
    // any other code. The array form [code, DTM] replaces the kept IDtm first.
    HRESULT GetInfo(VARIANT request, VARIANT* result) override
    {
        return platform::com_boundary(E_FAIL, [&] { return AnswerInfo(request, result); });
    }
    // Accepts nothing.
    HRESULT SetInfo(VARIANT request, VARIANT) override
    {
        platform::unique_variant code;
        static_cast<void>(VariantChangeType(code.get(), &request, 0, VT_UI4));
        return S_FALSE;
    }
    // Keeps the frame's callback and loads the schema cache from its schema folder: S_FALSE
    // without a callback and on success; the folder query's failure; the cache's failure, reported.
    HRESULT SetFrameCallback(IUnknown* frame) override
    {
        return platform::com_boundary(E_FAIL, [&] { return this->SetControlFrameCallback(frame, &m_pFrame); });
    }

    // -----------------------------------------------------------------------------------------
    // Helpers
    // -----------------------------------------------------------------------------------------
    // A DTM event from the control: E_FAIL without a handler or its IkoFdtDtmEvents; any success S_OK.
    HRESULT SendDtmEvent(ULONG eventId, VARIANT data)
    {
        CComQIPtr<IkoFdtDtmEvents> events(m_spParameterHandler.p);
        if (!events)
            return E_FAIL;
        CFdtVariant id(eventId);
        RETURN_IF_FAILED_EXPECTED(events->OnDtmEvent(id, data));
        return S_OK;
    }
    // A question shown by the frame; the message-box answer (0 without the DTM's container).
    LONG ShowUserMessage(const char* text, const char* caption, ULONG type)
    {
        CComQIPtr<IkoFdtActiveXContainer> container(m_spParameterHandler.p);
        if (!container)
            return 0;
        platform::unique_bstr message = platform::make_bstr(platform::to_utf16(text ? text : ""));
        platform::unique_bstr title = platform::make_bstr(platform::to_utf16(caption ? caption : ""));
        CFdtVariant style(type);
        LONG answer = 0;
        static_cast<void>(container->ShowUserMessage(message.get(), title.get(), style, &answer));
        return answer;
    }
    // The report texts for ShowErrorText: at most 4095 characters, a longer text cut.
    template <typename... A>
    void ReportError(const char* format, const A&... args)
    {
        Report(kofdt::kReportErrorChars, FormatStdString(format, args...));
    }
    // At most 511 characters; an empty text without a format.
    template <typename... A>
    void ReportMessage(const char* format, const A&... args)
    {
        Report(kofdt::kReportMessageChars, format ? FormatStdString(format, args...) : std::string());
    }

    // The index of the first row with the id; -1 for the id -1, no map or no such row.
    LONG FindParameterIndex(LONG id) const
    {
        if (id == -1 || !m_pParamMap)
            return -1;
        for (ULONG row = 0; row < m_ulParamCount; ++row)
            if (m_pParamMap[row].m_lId == id)
                return static_cast<LONG>(row);
        return -1;
    }
    // The row of a hosted control's event: the item's id and the parameter's id; -1 when none.
    LONG FindParameterIndex(UINT controlId, LONG id) const
    {
        for (ULONG row = 0; row < m_ulParamCount; ++row)
            if (m_pParamMap[row].m_uControlId == controlId && m_pParamMap[row].m_lId == id)
                return static_cast<LONG>(row);
        return -1;
    }
    // Every row refreshed from the DTM; a row that fails is hidden. E_INVALIDARG without a DTM.
    HRESULT RefreshAllParameterInfo();
    // Whether the dialog item hosts a control with IkoFDTParamControl.
    bool HasParameterControl(UINT controlId)
    {
        CComPtr<IkoFDTParamControl> control;
        return SUCCEEDED(ParameterControl(controlId, &control)) && control;
    }
    // The hosted parameter controls bound to the attached DTM; the first failing call's answer.
    HRESULT BindParameterControls();
    // The hosted parameter controls detached; S_OK.
    HRESULT ReleaseParameterControls();

    // Members read by the window layer and the final classes.
    LONG GetDtmState() const noexcept { return m_lDtmState; }
    LONG GetLanguage() const noexcept { return static_cast<LONG>(m_lcid); }
    BOOL IsObserver() const noexcept { return m_bObserver; }
    ULONG GetUserLevel() const noexcept { return m_ulUserLevel; }
    BOOL IsModified() const noexcept { return m_bModified; }
    BOOL IsPrivateDialogEnabled() const noexcept { return m_bPrivateDialogEnabled; }
    BOOL IsDataSetLocked() const noexcept { return m_bDataSetLocked; }
    LONG GetEditAllowed() const noexcept { return m_lEditAllowed; }
    DWORD GetModeFlags() const noexcept { return m_dwModeFlags; }
    std::u16string GetTranslationFolder() const { return std::u16string(platform::bstr_view(m_bstrTranslationFolder)); }
    IkoFdtParameterHandler4* GetParameterHandler() const noexcept { return m_spParameterHandler.p; }
    // Init keeps the handler it queried from the DTM (or none) until AttachDtm takes its own.
    void SetParameterHandler(IkoFdtParameterHandler4* handler) { m_spParameterHandler = handler; }
    IFrameContainerCallback* GetFrameCallback() const noexcept { return m_pFrame; }
    ULONG GetParameterCount() const noexcept { return m_ulParamCount; }
    const CActXParInfo& GetParameterRow(ULONG row) const noexcept { return m_pParamMap[row]; }
    HBRUSH GetDisplayBrush() const noexcept { return m_hbrBackground.get(); }

    // The parameter layer's part of the message chain: the kill-focus filter of WM_COMMAND and the
    // colour and drawing slots.
    BEGIN_MSG_MAP(CkoFDT_BaseActiveXImpl)
        MESSAGE_HANDLER(WM_COMMAND, OnKillFocusCommand)
        MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColorDialog)
        MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    END_MSG_MAP()

    // CBN_KILLFOCUS, LBN_KILLFOCUS and EN_KILLFOCUS go to OnControlKillFocus; BN_KILLFOCUS is
    // used up; every other code passes on.
    LRESULT OnKillFocusCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
    {
        switch (HIWORD(wParam)) {
        case CBN_KILLFOCUS:
        case LBN_KILLFOCUS:
        case EN_KILLFOCUS:
            return OnControlKillFocus(message, wParam, lParam, handled);
        case BN_KILLFOCUS:
            return 0;
        default:
            handled = FALSE;
            return 0;
        }
    }

protected:
    HRESULT TakeEvent(VARIANT eventId, VARIANT data);
    HRESULT AnswerInfo(VARIANT request, VARIANT* result);
    T& Final() noexcept { return *static_cast<T*>(this); }
    static LRESULT Unhandled(BOOL& handled)
    {
        handled = FALSE;
        return 0;
    }
    // The hosted control of a dialog item asked for IkoFDTParamControl; E_FAIL without a window.
    HRESULT ParameterControl(UINT controlId, IkoFDTParamControl** control)
    {
        *control = nullptr;
        HWND window = Final().m_hWnd;
        if (!window || controlId == 0)
            return E_FAIL;
        return platform::get_dlg_control(window, static_cast<int>(controlId), IID_IkoFDTParamControl,
                                         reinterpret_cast<void**>(control));
    }
    void Report(size_t limit, std::string text)
    {
        const std::string cut = kofdt::CutReportText(std::move(text), limit);
        platform::unique_bstr report = platform::make_bstr(platform::to_utf16(cut));
        static_cast<void>(static_cast<IkoFdtActiveX4*>(&Final())->ShowErrorText(report.get()));
    }

    // The map (heap copy) and its row count.
    CActXParInfo* m_pParamMap = nullptr;
    ULONG m_ulParamCount = 0;
    platform::unique_hbrush m_hbrBackground;
    CComPtr<IkoFdtParameterHandler4> m_spParameterHandler;
    LONG m_lDtmState = 0;
    IFrameContainerCallback* m_pFrame = nullptr;
    BOOL m_bModified = FALSE;
    LONG m_lEditAllowed = TRUE;
    BOOL m_bPrivateDialogEnabled = FALSE;
    BOOL m_bDataSetLocked = FALSE;
    LCID m_lcid = 1033;
    CComBSTR m_bstrTranslationFolder;
    LONG m_lOnlineMode = kofdt::kOnlineModeNever;
    BOOL m_bObserver = TRUE;
    ULONG m_ulUserLevel = 1;
    DWORD m_dwModeFlags = kofdt::kModeFlagsDataSet;
    // Set while RefreshAllParameterInfo runs and while a value is written into an item.
    BOOL m_bRefreshing = FALSE;
    BOOL m_bWriting = FALSE;
    // The hosted control to which the language was handed last.
    UINT m_uLanguageControlId = 0;
    BOOL m_bFirstShow = TRUE;
};

// ---------------------------------------------------------------------------------------------
// Implementation
// ---------------------------------------------------------------------------------------------
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::TakeEvent(VARIANT eventId, VARIANT data)
{
    ULONG id = 0;
    RETURN_IF_FAILED_EXPECTED(kofdt::ControlEventId(eventId, &id));
    if (m_lOnlineMode == kofdt::kOnlineModeReleased)
        return S_FALSE;
    switch (id) {
    case kofdt::kCtlEventLanguage: {
        ULONG lcid = 0;
        RETURN_IF_FAILED_EXPECTED(VariantToUInt(&data, &lcid));
        m_lcid = lcid;
        CComQIPtr<IkoFdtTranslationEvent> translation(Final().GetControllingUnknown());
        if (translation)
            static_cast<void>(translation->OnTranslationChanged(lcid));
        static_cast<void>(NotifyAllParameters());
        return S_OK;
    }
    case kofdt::kCtlEventParameterValue: {
        LONG parameter = 0;
        platform::unique_variant value;
        RETURN_IF_FAILED_EXPECTED(kofdt::UnpackEventPair(data, &parameter, value.get()));
        CComQIPtr<IkoFdtParameterInfo> info(m_spParameterHandler.p);
        if (!info)
            return E_FAIL;
        platform::unique_variant kind;
        CFdtVariant parameterId(static_cast<ULONG>(parameter));
        CFdtVariant attribute = kofdt::ControlI4(1);
        RETURN_IF_FAILED_EXPECTED(info->GetParameterAttribute(parameterId, attribute, kind.get()));
        if (FindParameterIndex(parameter) >= 0)
            RETURN_IF_FAILED_EXPECTED(RefreshParameterByID(parameter));
        return S_OK;
    }
    case kofdt::kCtlEventSchemaPath: {
        if (data.vt != VT_BSTR)
            return S_FALSE;
        const HRESULT hr = this->InitializeSchemaCache(data.bstrVal);
        if (FAILED(hr)) {
            ReportError("InitializeSchemaCache returned 0x%X, maybe there is a problem with MSXML.", static_cast<ULONG>(hr));
            return hr;
        }
        return S_OK;
    }
    case kofdt::kCtlEventDataSetEditable:
        if (data.vt != VT_BOOL)
            return E_INVALIDARG;
        m_bDataSetLocked = data.boolVal == VARIANT_FALSE ? TRUE : FALSE;
        static_cast<void>(UpdateEditMode(data.boolVal != VARIANT_FALSE ? TRUE : FALSE));
        return S_OK;
    case kofdt::kCtlEventParameterFlags: {
        LONG parameter = 0;
        platform::unique_variant value;
        RETURN_IF_FAILED_EXPECTED(kofdt::UnpackEventPair(data, &parameter, value.get()));
        if (FindParameterIndex(parameter) < 0)
            return S_OK;
        DWORD flags = 0;
        RETURN_IF_FAILED_EXPECTED(GetParameterFlags(parameter, &flags));
        if (m_lEditAllowed == 0 && (flags & kRowWritable)) {
            flags &= ~kRowWritable;
            flags |= kRowShownReadOnly;
        }
        RETURN_IF_FAILED_EXPECTED(SetParameterStateByID(parameter, flags));
        return S_OK;
    }
    case kofdt::kCtlEventTranslationPath:
        if (data.vt != VT_BSTR)
            return S_FALSE;
        m_bstrTranslationFolder = data.bstrVal;
        return S_OK;
    case kofdt::kCtlEventDeviceValue:
        // The controls show data-set values.
        return S_OK;
    case kofdt::kCtlEventPrivateDialogEnabled:
        if (data.vt != VT_BOOL)
            return E_INVALIDARG;
        static_cast<void>(SetPrivateDialogEnabled(data.boolVal != VARIANT_FALSE ? TRUE : FALSE));
        return S_OK;
    case kofdt::kCtlEventEnumerationChanged: {
        LONG parameter = 0;
        platform::unique_variant value;
        RETURN_IF_FAILED_EXPECTED(kofdt::UnpackEventPair(data, &parameter, value.get()));
        const LONG row = FindParameterIndex(parameter);
        if (row < 0)
            return S_OK;
        static_cast<void>(UpdateParameterEnumeration(static_cast<ULONG>(row)));
        static_cast<void>(InitParameterControl(static_cast<ULONG>(row)));
        CFdtVariant valueEvent = kofdt::ControlI4(static_cast<LONG>(kofdt::kCtlEventParameterValue));
        return static_cast<IkoFdtActiveX4*>(&Final())->OnActiveXEvent(valueEvent, data);
    }
    case kofdt::kCtlEventActiveXMessage:
        return S_OK;
    case kofdt::kCtlEventParameterNotify:
        if (data.vt != VT_UI4)
            return E_INVALIDARG;
        static_cast<void>(OnParameterNotify(static_cast<LONG>(data.ulVal)));
        return S_OK;
    default:
        return S_FALSE;
    }
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::AttachDtm(IUnknown* dtm, VARIANT_BOOL* ok)
{
    if (!ok)
        return E_POINTER;
    *ok = VARIANT_FALSE;
    if (!dtm)
        return E_POINTER;
    m_spParameterHandler.Release();
    CComPtr<IkoFdtParameterHandler4> handler;
    RETURN_IF_FAILED_EXPECTED(dtm->QueryInterface(IID_IkoFdtParameterHandler4, reinterpret_cast<void**>(&handler.p)));
    if (!handler)
        return E_FAIL;
    m_spParameterHandler = handler;
    static_cast<void>(Final().PrepareParameterControls());
    RETURN_IF_FAILED_EXPECTED(RefreshAllParameterInfo());
    CFdtVariant languageEvent(kofdt::kCtlEventLanguage);
    CFdtVariant language = kofdt::ControlI4(static_cast<LONG>(m_lcid));
    static_cast<void>(static_cast<IkoFdtActiveX4*>(&Final())->OnActiveXEvent(languageEvent, language));
    *ok = VARIANT_TRUE;
    return S_OK;
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::DetachDtm(VARIANT_BOOL* ok)
{
    CComQIPtr<IkoFdtTranslationEvent> translation(Final().GetControllingUnknown());
    if (translation)
        static_cast<void>(translation->OnTranslationChanged(0));
    if (!ok)
        return E_POINTER;
    *ok = VARIANT_FALSE;
    const HRESULT hr = ReleaseParameterControls();
    m_spParameterHandler.Release();
    *ok = VARIANT_TRUE;
    return hr;
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::UpdateEditMode(BOOL editable)
{
    const bool allowed = editable && !m_bDataSetLocked && !m_bObserver;
    if (allowed) {
        m_lEditAllowed = TRUE;
        for (ULONG row = 0; row < m_ulParamCount; ++row) {
            const CActXParInfo& info = m_pParamMap[row];
            if (info.m_dwFlags & kRowShownReadOnly)
                static_cast<void>(SetParameterStateByID(info.m_lId, (info.m_dwFlags & ~kRowShownReadOnly) | kRowWritable));
        }
        return S_OK;
    }
    CComQIPtr<IkoFdtParameterInfo> parameters(m_spParameterHandler.p);
    if (!parameters)
        return S_OK;
    m_lEditAllowed = FALSE;
    for (ULONG row = 0; row < m_ulParamCount; ++row) {
        const CActXParInfo& info = m_pParamMap[row];
        platform::unique_variant kind;
        CFdtVariant parameterId(static_cast<ULONG>(info.m_lId));
        CFdtVariant attribute = kofdt::ControlI4(1);
        RETURN_IF_FAILED_EXPECTED(parameters->GetParameterAttribute(parameterId, attribute, kind.get()));
        if (info.m_dwFlags & kRowWritable)
            static_cast<void>(SetParameterStateByID(info.m_lId, (info.m_dwFlags & ~kRowWritable) | kRowShownReadOnly));
    }
    return S_OK;
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::OnParamGroupDisplayEvent(LONG controlId, LONG kind, VARIANT data)
{
    const auto validate = [&](LONG parameter) -> HRESULT {
        const LONG row = FindParameterIndex(static_cast<UINT>(controlId), parameter);
        if (row < 0)
            return E_FAIL;
        VARIANT_BOOL valid = VARIANT_FALSE;
        if (SUCCEEDED(ValidateParameter(parameter, &valid)) && (m_pParamMap[row].m_dwFlags & kRowModified))
            static_cast<void>(SetModified(TRUE));
        return S_OK;
    };
    switch (kind) {
    case 2:
        if (data.vt == (VT_ARRAY | VT_VARIANT) || data.vt == (VT_ARRAY | VT_UI4))
            return S_OK;
        return E_UNEXPECTED;
    case 3:
        if (data.vt != VT_UI4)
            return E_UNEXPECTED;
        return validate(static_cast<LONG>(data.ulVal));
    case 4: {
        if (data.vt != (VT_ARRAY | VT_VARIANT))
            return E_UNEXPECTED;
        if (!data.parray)
            return E_POINTER;
        platform::unique_variant first;
        platform::unique_variant value;
        LONG index = 0;
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(data.parray, &index, first.get()));
        index = 1;
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(data.parray, &index, value.get()));
        if (first.vt != VT_UI4)
            return E_UNEXPECTED;
        const LONG parameter = static_cast<LONG>(first.ulVal);
        RETURN_IF_FAILED_EXPECTED(validate(parameter));
        static_cast<void>(WriteParameterDisplayByID(parameter, *value.get()));
        return S_OK;
    }
    default:
        return S_OK;
    }
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::AnswerInfo(VARIANT request, VARIANT* result)
{
    if (!result)
        return E_POINTER;
    ULONG code = 0;
    if (request.vt & VT_ARRAY) {
        if (request.vt != (VT_ARRAY | VT_VARIANT) || !request.parray)
            return E_INVALIDARG;
        platform::unique_variant first;
        LONG index = 0;
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(request.parray, &index, first.get()));
        if (first.vt == VT_EMPTY)
            return S_OK;
        platform::unique_variant number;
        RETURN_IF_FAILED_EXPECTED(VariantChangeType(number.get(), first.get(), 0, VT_UI4));
        code = number.ulVal;
        platform::unique_variant second;
        index = 1;
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(request.parray, &index, second.get()));
        if (second.vt != VT_UNKNOWN)
            return S_OK;
        CComPtr<IDtm> dtm;
        if (!second.punkVal || FAILED(second.punkVal->QueryInterface(IID_IDtm, reinterpret_cast<void**>(&dtm.p))) || !dtm)
            return E_POINTER;
        Final().ReplaceDtm(dtm);
    } else {
        RETURN_IF_FAILED_EXPECTED(VariantToUInt(&request, &code));
    }
    switch (code) {
    case kofdt::kCtlInfoFunctionCall: {
        BSTR copy = nullptr;
        BSTR call = Final().GetFunctionCall();
        if (call) {
            copy = SysAllocStringLen(call, SysStringLen(call));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        VariantInit(result);
        result->vt = VT_BSTR;
        result->bstrVal = copy;
        return S_OK;
    }
    case kofdt::kCtlInfoParameterIds: {
        SAFEARRAY* ids = SafeArrayCreateVector(VT_UI4, 0, m_ulParamCount);
        if (!ids)
            return E_OUTOFMEMORY;
        for (ULONG row = 0; row < m_ulParamCount; ++row) {
            LONG index = static_cast<LONG>(row);
            ULONG id = static_cast<ULONG>(m_pParamMap[row].m_lId);
            const HRESULT hr = SafeArrayPutElement(ids, &index, &id);
            if (FAILED(hr)) {
                SafeArrayDestroy(ids);
                return hr;
            }
        }
        VariantInit(result);
        result->vt = VT_ARRAY | VT_UI4;
        result->parray = ids;
        return S_OK;
    }
    case kofdt::kCtlInfoRefreshList: {
        std::vector<SParamUpdateInfo> list;
        for (ULONG row = 0; row < m_ulParamCount; ++row)
            if (m_pParamMap[row].m_ulRefreshInterval != 0)
                list.emplace_back(static_cast<ULONG>(m_pParamMap[row].m_lId), m_pParamMap[row].m_ulRefreshInterval);
        VariantInit(result);
        return PackParamUpdateInfoList(list, result);
    }
    default:
        return S_FALSE;
    }
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::RefreshAllParameterInfo()
{
    if (!m_spParameterHandler)
        return E_INVALIDARG;
    m_bRefreshing = TRUE;
    m_uLanguageControlId = 0;
    HRESULT hr = S_OK;
    for (ULONG row = 0; row < m_ulParamCount && SUCCEEDED(hr); ++row) {
        if (SUCCEEDED(UpdateParameterInfo(row)))
            continue;
        CActXParInfo& info = m_pParamMap[row];
        info.m_dwFlags = (info.m_dwFlags | kRowInvalid | kRowWritable | kRowExcluded) & ~kRowModified;
        hr = SetParameterStateByID(info.m_lId, info.m_dwFlags);
    }
    m_bRefreshing = FALSE;
    return FAILED(hr) ? hr : S_OK;
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::BindParameterControls()
{
    if (!m_pParamMap)
        return S_OK;
    for (ULONG row = 0; row < m_ulParamCount; ++row) {
        const CActXParInfo& info = m_pParamMap[row];
        CComPtr<IkoFDTParamControl> control;
        if (FAILED(ParameterControl(info.m_uControlId, &control)) || !control)
            continue;
        VARIANT_BOOL ok = VARIANT_FALSE;
        HRESULT hr = control->AttachDtm(m_spParameterHandler.p, &ok);
        if (FAILED(hr) || ok == VARIANT_FALSE)
            return hr;
        ok = VARIANT_FALSE;
        hr = control->SetHost(static_cast<LONG>(info.m_uControlId), Final().GetControllingUnknown(), &ok);
        if (FAILED(hr) || ok == VARIANT_FALSE)
            return hr;
        ok = VARIANT_FALSE;
        platform::unique_bstr name = platform::make_bstr(platform::to_utf16(info.m_pszName ? info.m_pszName : ""));
        platform::unique_bstr format = platform::make_bstr(platform::to_utf16(info.m_pszFormat ? info.m_pszFormat : ""));
        hr = control->BindParameter(info.m_lId, name.get(), format.get(), &ok);
        if (FAILED(hr) || ok == VARIANT_FALSE)
            return hr;
    }
    return S_OK;
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ReleaseParameterControls()
{
    for (ULONG row = 0; row < m_ulParamCount; ++row) {
        CComPtr<IkoFDTParamControl> control;
        if (FAILED(ParameterControl(m_pParamMap[row].m_uControlId, &control)) || !control)
            continue;
        VARIANT_BOOL ok = VARIANT_FALSE;
        static_cast<void>(control->DetachDtm(&ok));
    }
    return S_OK;
}
