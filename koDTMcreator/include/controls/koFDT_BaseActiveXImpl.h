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
#include "param/koParamRecords.h"
#include "runtime/koFdtRecords.h"
#include "runtime/koFdtTypeNames.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTranslationInterfaces.h"
#include "runtime/koFdtVariant.h"
#include "xml/koFdtXmlHandler.h"

#include "platform/atlcom.h"
#include "platform/atlhost.h"
#include "platform/commctrl.h"
#include "platform/holder.h"
#include "platform/text.h"
#include "platform/ui.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

// The shared state is the row array m_pParamMap with its flag words. A value comes from the DTM
// through UpdateParameterInfo or RefreshRows and reaches the dialog item through
// WriteParameterDisplay. A user's entry comes back through OnControlChange and CheckParameter, and
// StoreParameter hands it to the DTM. The steps call one another through the class virtuals, so a
// control that overrides a slot changes the callers of that slot here as well.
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
        // The destructor frees this array with delete[], so GetParameterMap has to answer a call
        // with TRUE with memory from new[]. It must be a static function, because T is not yet
        // constructed here. A null map forces the count to 0, and the loops over the rows rely on
        // that instead of testing the pointer themselves.
        m_pParamMap = T::GetParameterMap(&m_ulParamCount, TRUE);
        if (!m_pParamMap)
            m_ulParamCount = 0;
        // This is just the first brush. PaintRow and OnCtlColorStatic replace it whenever they
        // paint a row or its marker.
        m_hbrBackground.reset(::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE)));
        // A virtual call in a constructor runs this class's own version, so a control's override
        // of slot 68 has no effect here. OnShowWindow calls the method again on a show, and then
        // the override does run.
        InitDisplayStyles();
        m_dwModeFlags = kofdt::kModeFlagsDataSet;
    }
    // The object owns the map and a frame reference through raw pointers. A copy would free the
    // array twice and release the frame once too often.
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
        // The next mode is worked out from the mode kept so far together with the new state, so
        // this must read m_lOnlineMode before it is overwritten. Once the result is
        // kOnlineModeReleased, TakeEvent answers S_FALSE to the events that follow.
        m_lOnlineMode = kofdt::NextOnlineMode(m_lOnlineMode, state);
        // The flags themselves do not change. They are set again so that the window layer can
        // bring its display in line with the state and online mode stored just above, which is why
        // both assignments come first.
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
    virtual HRESULT UpdateParameterInfo(ULONG row);                                           // 13
    virtual HRESULT InitParameterControl(ULONG row);                                          // 14
    virtual HRESULT Reserved15() { return S_OK; }                                             // 15
    virtual HRESULT UpdateEnumerationDisplay(ULONG row);                                      // 16
    // Whether a displayed value was changed.
    virtual HRESULT SetModified(BOOL modified)                                                // 17
    {
        m_bModified = modified;
        return S_OK;
    }
    virtual HRESULT FocusInvalidParameter();                                                  // 18
    virtual HRESULT WriteParameterDisplay(ULONG row, VARIANT value);                          // 19
    virtual HRESULT WriteParameterDisplayByID(LONG id, VARIANT value);                        // 20
    virtual HRESULT WriteEnumDisplay(ULONG row, VARIANT value);                               // 21
    virtual HRESULT WriteBitEnumDisplay(ULONG row, VARIANT value);                            // 22
    virtual HRESULT ReadParameterDisplay(ULONG row, VARIANT* value);                          // 23
    virtual HRESULT ReadEnumDisplay(ULONG row, VARIANT* value);                               // 24
    virtual HRESULT ValidateEnumDisplay(ULONG row, VARIANT* value, BYTE* valid);              // 25
    virtual HRESULT ReadBitEnumDisplay(ULONG row, VARIANT* value);                            // 26
    virtual HRESULT ValidateBitEnumDisplay(ULONG row, VARIANT* value, BYTE* valid);           // 27
    virtual HRESULT ReadParameterDisplayByID(LONG id, VARIANT* value);                        // 28
    virtual HRESULT ValidateParameterAt(ULONG row, VARIANT_BOOL* valid);                      // 29
    virtual HRESULT ValidateEnumParameterAt(ULONG row, VARIANT_BOOL* valid);                  // 30
    virtual HRESULT ValidateBitEnumParameterAt(ULONG row, VARIANT_BOOL* valid);               // 31
    // OnControlChange, ReadValidStoreValue and the hosted controls' events validate through this
    // slot, while ValidateParameterAt calls CheckParameter directly. An override meant to affect
    // both paths therefore belongs in slot 54, not here.
    virtual HRESULT ValidateParameter(LONG id, VARIANT_BOOL* valid) { return CheckParameter(id, valid); }  // 32
    // Stores the flags under the row's state mask and then brings the item, its unit, its label
    // and its marker into line with the result. Changes of state go through here so that the flag
    // word and the look of the dialog do not drift apart.
    virtual HRESULT SetParameterState(ULONG row, DWORD flags);                                // 33
    virtual HRESULT SetParameterStateByID(LONG id, DWORD flags);                              // 34
    // Editing is allowed with an editable data set that is not locked elsewhere, for a user who
    // is no observer.
    virtual HRESULT UpdateEditMode(BOOL editable);                                            // 35
    virtual HRESULT SetPrivateDialogEnabled(BOOL enabled)                                     // 36
    {
        m_bPrivateDialogEnabled = enabled;
        return S_OK;
    }
    virtual HRESULT RefreshParameterByID(LONG id) { return RefreshRows(id, false); }          // 37
    virtual HRESULT RefreshDeviceValueByID(LONG id) { return RefreshRows(id, true); }         // 38
    virtual HRESULT StoreParameter(LONG id);                                                  // 39
    virtual HRESULT StoreDeviceValue(LONG id);                                                // 40
    virtual HRESULT UpdateParameterEnumeration(ULONG row);                                    // 41
    virtual HRESULT GetParameterFlags(LONG id, DWORD* flags);                                 // 42
    virtual HRESULT GetParameterValue(LONG id, VARIANT* value);                               // 43
    virtual HRESULT GetDeviceValue(LONG id, VARIANT* value);                                  // 44
    virtual HRESULT SetParameterValue(LONG id, VARIANT value);                                // 45
    virtual HRESULT GetParameterLimits(LONG id, VARIANT* minValue, VARIANT* maxValue);        // 46
    virtual HRESULT GetParameterType(LONG id, VARTYPE* type);                                 // 47
    virtual HRESULT ReadDeviceParameterByID(LONG id);                                         // 48
    // Every control edits the data set: applying is storing.
    virtual HRESULT ApplyParameter(LONG id)                                                   // 49
    {
        // Without the data-set bit in the mode flags nothing is stored and the answer is still
        // S_OK. With it, StoreParameter's answer passes through unchanged, including S_FALSE for a
        // value that was not taken.
        return (m_dwModeFlags & kofdt::kModeFlagsDataSet) ? StoreParameter(id) : S_OK;
    }
    virtual HRESULT ReadDeviceParameter(ULONG row);                                           // 50
    virtual HRESULT WriteDeviceParameter(ULONG row);                                          // 51
    virtual HRESULT WriteParameterTextByID(LONG id);                                          // 52
    virtual HRESULT GetParameterText(LONG id, BSTR* text);                                    // 53
    virtual HRESULT CheckParameter(LONG id, VARIANT_BOOL* valid);                             // 54
    virtual LRESULT OnControlKillFocus(UINT, WPARAM wParam, LPARAM, BOOL& handled)           // 55
    {
        // An ATL message map hands the flag over as TRUE, so leaving it alone uses the message up.
        // For an item of a row the loss of focus therefore ends here with 0, and for a foreign
        // item the message goes on to the next handler.
        if (FindRowByControlId(LOWORD(wParam)) < 0)
            handled = FALSE;
        return 0;
    }
    virtual LRESULT OnControlChange(UINT, WPARAM wParam, LPARAM, BOOL& handled);              // 56
    virtual LRESULT OnControlSetFocus(UINT, WPARAM, LPARAM lParam, BOOL& handled);            // 57
    virtual LRESULT OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& handled);                 // 58
    virtual LRESULT OnCtlColorEdit(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);        // 59
    virtual LRESULT OnCtlColorListBox(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);     // 60
    virtual LRESULT OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled);      // 61
    // The flag is left as it arrived, so the message counts as handled with the result 0. An
    // override that wants the next handler to see it must set the flag to FALSE.
    virtual LRESULT OnCtlColorDialog(UINT, WPARAM, LPARAM, BOOL&) { return 0; }                             // 62
    virtual LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&) { return 0; }                                   // 63
    virtual LONG GetOnlineMode() { return m_lOnlineMode; }                                    // 64
    // Sets the mode as given, without NextOnlineMode and without setting the mode flags again.
    // OnDtmStateChanged later takes the mode set here as its starting point.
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
    // The base has nothing to do for a notification. An override is called from two places: for
    // the rows one after another after a language event, and for one id when the DTM sends
    // kCtlEventParameterNotify.
    virtual HRESULT OnParameterNotify(LONG) { return S_OK; }                                  // 67
    // The default styles of the eight row states.
    virtual HRESULT InitDisplayStyles()                                                       // 68
    {
        // The table has eight entries because StyleOfRow selects by the low three bits of a row's
        // flags. An override can call this and then change single entries; the work is repeated on
        // each show, so it must give the same result again.
        m_styles = kofdt::kDefaultDisplayStyles;
        return S_OK;
    }
    // Equality of the values (a copy of the first compared).
    virtual BOOL CompareValues(VARIANT a, VARIANT b)                                          // 69
    {
        // The argument is passed by value, and the CFdtVariant gives IsVariantEqual a variant of
        // its own to work on rather than the parameter.
        CFdtVariant copy(a);
        return IsVariantEqual(copy.value(), b) ? TRUE : FALSE;
    }
    virtual LONG GetControlKind(HWND window) { return kofdt::ControlKindOfWindow(window); }  // 70
    virtual LONG GetControlKindByID(UINT controlId)                                          // 71
    {
        // Before the window exists there is no item to look up, and the answer is 0.
        HWND dialog = Final().m_hWnd;
        return dialog ? GetControlKind(::GetDlgItem(dialog, static_cast<int>(controlId))) : 0;
    }

    // Declared after the class virtuals: its table entries follow slot 71.
    ~CkoFDT_BaseActiveXImpl() override
    {
        // T is already destroyed at this point, so nothing here may go through Final(). A null map
        // needs no test, since delete[] does nothing with a null pointer.
        delete[] m_pParamMap;
        // This is the one reference that SetFrameCallback left in m_pFrame. GetFrameCallback hands
        // the pointer out without adding a reference, so its users must be finished before the
        // control goes.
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
        // The address of the member is handed over so that the callee can fill it, and the
        // destructor releases what it finds there. The this-> is required because the method comes
        // from a base that depends on T, which the compiler does not search for a plain name.
        return platform::com_boundary(E_FAIL, [&] { return this->SetControlFrameCallback(frame, &m_pFrame); });
    }

    // -----------------------------------------------------------------------------------------
    // Helpers
    // -----------------------------------------------------------------------------------------
    // A DTM event from the control: E_FAIL without a handler or its IkoFdtDtmEvents; any success S_OK.
    HRESULT SendDtmEvent(ULONG eventId, VARIANT data)
    {
        // A CComQIPtr built from a null pointer is null itself, so the one test below covers both
        // a missing handler and a handler without this interface. The same pattern is used
        // throughout the class.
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
        // A null text or caption is shown as an empty one, so callers may leave out either.
        platform::unique_bstr message = platform::make_bstr(platform::to_utf16(text ? text : ""));
        platform::unique_bstr title = platform::make_bstr(platform::to_utf16(caption ? caption : ""));
        CFdtVariant style(type);
        // The call's own result is dropped. Starting from 0 means that a failing call gives the
        // same answer as a missing container, and callers cannot tell the two apart.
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
        // A parameter may stand on several rows. The methods that write by id go through all of
        // them, while the readers and checks that come through here use the first. With the ids 7,
        // 9, 7 a lookup of 7 gives row 0, and the entry on row 2 is not looked at.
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
        // The item's id is needed beside the parameter's, because one hosted control can serve
        // several rows and one parameter can stand on several items. No test of the map is needed:
        // the count is 0 when there is none.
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
    BOOL IsRefreshing() const noexcept { return m_bRefreshing; }
    BOOL IsWriting() const noexcept { return m_bWriting; }
    DWORD GetModeFlags() const noexcept { return m_dwModeFlags; }
    std::u16string GetTranslationFolder() const { return std::u16string(platform::bstr_view(m_bstrTranslationFolder)); }
    // The pointer is handed out without a reference. It is good until the next AttachDtm,
    // DetachDtm or SetParameterHandler, so a caller that keeps it longer must add its own
    // reference.
    IkoFdtParameterHandler4* GetParameterHandler() const noexcept { return m_spParameterHandler.p; }
    // Init keeps the handler it queried from the DTM (or none) until AttachDtm takes its own.
    void SetParameterHandler(IkoFdtParameterHandler4* handler) { m_spParameterHandler = handler; }
    IFrameContainerCallback* GetFrameCallback() const noexcept { return m_pFrame; }
    ULONG GetParameterCount() const noexcept { return m_ulParamCount; }
    // The row is not checked here. The caller has to keep it below GetParameterCount, which also
    // rules out the case of no map, since the count is then 0.
    const CActXParInfo& GetParameterRow(ULONG row) const noexcept { return m_pParamMap[row]; }
    // The handle belongs to this object and is deleted when the next row is painted, so a caller
    // should use it at once and not store it.
    HBRUSH GetDisplayBrush() const noexcept { return m_hbrBackground.get(); }

    // The parameter layer's part of the message chain: the kill-focus filter of WM_COMMAND and the
    // colour and drawing slots.
    BEGIN_MSG_MAP(CkoFDT_BaseActiveXImpl)
        MESSAGE_HANDLER(WM_COMMAND, OnKillFocusCommand)
        MESSAGE_HANDLER(WM_COMMAND, OnItemCommand)
        MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
        MESSAGE_HANDLER(WM_CTLCOLOREDIT, OnCtlColorEdit)
        MESSAGE_HANDLER(WM_CTLCOLORLISTBOX, OnCtlColorListBox)
        MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColorStatic)
        MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColorDialog)
        MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    END_MSG_MAP()

    // CBN_KILLFOCUS, LBN_KILLFOCUS and EN_KILLFOCUS go to OnControlKillFocus; BN_KILLFOCUS is
    // used up; every other code passes on.
    LRESULT OnKillFocusCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
    {
        // The high word carries the notification code and the low word the item's id. This handler
        // stands before OnItemCommand in the map for the same message, so a code that should reach
        // the second handler must leave here with handled set to FALSE, as the default branch
        // does.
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

    // The changes of the items go to OnControlChange, their focus to OnControlSetFocus; every other
    // code passes on.
    LRESULT OnItemCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
    {
        // LBN_SELCHANGE has the same value as CBN_SELCHANGE, so a new selection in a list box
        // arrives through that case too, and a separate label for it would not compile. Items that
        // belong to no row are sorted out later, in OnControlChange.
        switch (HIWORD(wParam)) {
        case EN_CHANGE:
        case BN_CLICKED:
        case CBN_SELCHANGE:
            return OnControlChange(message, wParam, lParam, handled);
        case EN_SETFOCUS:
        case BN_SETFOCUS:
        case CBN_SETFOCUS:
            return OnControlSetFocus(message, wParam, lParam, handled);
        default:
            handled = FALSE;
            return 0;
        }
    }

    // The colour rule of a row: the four system-colour markers resolved by the row's options.
    COLORREF ResolveColor(ULONG row, COLORREF color) const
    {
        // A row out of range gets no options and so the plain window colours. For the text marker
        // the bit 0x8 is tested before 0x2: options 0xA give the highlight colour, 0x2 the button
        // text colour and 0x0 the window text colour. A colour that is no marker is returned as it
        // is.
        const DWORD options = row < m_ulParamCount ? m_pParamMap[row].m_dwOptions : 0;
        switch (color) {
        case kofdt::kColorText:
            if (options & 0x8)
                return ::GetSysColor(COLOR_HIGHLIGHT);
            return ::GetSysColor((options & 0x2) ? COLOR_BTNTEXT : COLOR_WINDOWTEXT);
        case kofdt::kColorGray:
            return ::GetSysColor(COLOR_GRAYTEXT);
        case kofdt::kColorWindow:
            return ::GetSysColor((options & 0x1) ? COLOR_BTNFACE : COLOR_WINDOW);
        case kofdt::kColorFace:
            return ::GetSysColor(COLOR_BTNFACE);
        default:
            return color;
        }
    }
    // The style that a row's state selects; null when none does.
    const kofdt::DisplayStyle* StyleOfRow(ULONG row) const
    {
        // The state is the low three bits of the flag word, so flags of 0x15 look for the style
        // with state 5. The higher bits have no say in the colours. The row must be in range, and
        // the pointer points into m_styles, which InitDisplayStyles rewrites.
        const DWORD state = m_pParamMap[row].m_dwFlags & 7;
        for (const kofdt::DisplayStyle& style : m_styles)
            if (style.state == state)
                return &style;
        return nullptr;
    }
    // The content kept by OnControlSetFocus and its row's flags.
    const VARIANT& GetFocusContent() const noexcept { return *m_focusContent.get(); }
    // The flags are a snapshot from the moment the focus arrived, not the row's present flags, so
    // a caller can compare the two. They are 0 when the item belongs to no row.
    DWORD GetFocusFlags() const noexcept { return m_dwFocusFlags; }

protected:
    // Takes a DTM event by its id and turns it into calls of the class virtuals. S_FALSE means
    // that the event was not taken, S_OK covers events for parameters without a row, and a failure
    // comes from unpacking the data or from the DTM.
    HRESULT TakeEvent(VARIANT eventId, VARIANT data);
    HRESULT RefreshRows(LONG id, bool device);
    // An entry that cannot be read is not an error of the check: the answer is S_OK with the flag
    // set, and CheckParameter then marks the row invalid. Anything but S_OK counts as unreadable,
    // so a list box without a selection, which reads as S_FALSE, falls under it too. For a row
    // without an item the caller must already have made sure that the handler is there.
    HRESULT ReadValueForCheck(const CActXParInfo& info, VARIANT* value, bool* unreadable);
    // The value a store takes: the item's entry; for a row without an item the stored value, so
    // that storing a watched parameter never empties it.
    HRESULT ReadStoreValue(const CActXParInfo& info, VARIANT* value)
    {
        // The handler is used without a test, because ReadValidStoreValue has checked it before it
        // comes here.
        if (info.m_uControlId == 0)
            return m_spParameterHandler->GetParameterValue(CFdtVariant(static_cast<ULONG>(info.m_lId)), value);
        const HRESULT hr = ReadParameterDisplayByID(info.m_lId, value);
        // S_FALSE, as given for an item with nothing chosen, is turned into S_OK. It is not lost:
        // the validation that follows in ReadValidStoreValue reads the item again, finds it
        // unreadable and stops the store.
        return FAILED(hr) ? hr : S_OK;
    }
    // Both stores: the value of a writable, included row that validates; S_FALSE when there is none.
    HRESULT ReadValidStoreValue(LONG id, VARIANT* value);
    // Both enumeration displays: *valid 1 when the row's parameter takes value; S_FALSE without
    // a validation interface.
    HRESULT ValidateDisplayValue(ULONG row, const VARIANT& value, BYTE* valid);
    // Changing the text of an edit field makes it send EN_CHANGE before SetWindowText returns. The
    // scope makes OnControlChange ignore that, so a value written by the program is not validated
    // and marked as the user's entry. A null window gives E_FAIL, which the callers here drop.
    HRESULT ShowText(HWND item, const std::string& text)
    {
        WritingScope writing(*this);
        return ::SetWindowTextA(item, text.c_str()) ? S_OK : E_FAIL;
    }
    // Asks the DTM for the present list, which may differ from the copy kept in the row's
    // m_vEnumeration. The writing side uses this one, while the reading side works with the kept
    // copy.
    HRESULT ReadEnumList(LONG id, VARIANT* list)
    {
        CComQIPtr<IkoFdtParameterInfo> info(m_spParameterHandler.p);
        if (!info)
            return E_NOINTERFACE;
        return info->GetParameterAttribute(CFdtVariant(static_cast<ULONG>(id)), CFdtVariant(PIF_ENUMERATION), list);
    }
    // The dialog item of a row; null without a window or item.
    HWND ItemOf(const CActXParInfo& info)
    {
        HWND dialog = Final().m_hWnd;
        if (!dialog || info.m_uControlId == 0)
            return nullptr;
        return ::GetDlgItem(dialog, static_cast<int>(info.m_uControlId));
    }
    // The window a row's state is shown on: the one taken at the first show, else the item.
    HWND ControlWindowOf(const CActXParInfo& info) { return info.m_hControl ? info.m_hControl : ItemOf(info); }
    // The id 0 stands for a row without an item, and several rows can have it. Refusing it keeps a
    // notification with the id 0 from being taken for the first such row.
    LONG FindRowByControlId(UINT controlId) const
    {
        if (controlId == 0)
            return -1;
        for (ULONG row = 0; row < m_ulParamCount; ++row)
            if (m_pParamMap[row].m_uControlId == controlId)
                return static_cast<LONG>(row);
        return -1;
    }
    // The row whose control window (or, with option 0x4, an ancestor of the window) is window.
    LONG FindRowByWindow(HWND window, bool parents) const
    {
        if (!window)
            return -1;
        // The window handles are set by CreateRowWindows at the first show, so before that no row
        // is found here and OnControlSetFocus has to fall back on the item's id.
        for (ULONG row = 0; row < m_ulParamCount; ++row) {
            const CActXParInfo& info = m_pParamMap[row];
            if (!info.m_hControl)
                continue;
            if (info.m_hControl == window)
                return static_cast<LONG>(row);
            if (parents && (info.m_dwOptions & 0x4)) {
                // The search goes up two levels and no further. It serves a composite control
                // whose inner edit field paints itself: the field's parent, or the parent of that,
                // is the window the row knows.
                HWND parent = ::GetParent(window);
                if (parent == info.m_hControl || (parent && ::GetParent(parent) == info.m_hControl))
                    return static_cast<LONG>(row);
            }
        }
        return -1;
    }
    LONG FindRowByMarker(HWND window) const
    {
        // Rows without a marker hold a null handle. Without the test of window, a null argument
        // would match the first of them.
        for (ULONG row = 0; row < m_ulParamCount; ++row)
            if (window && m_pParamMap[row].m_hMarker == window)
                return static_cast<LONG>(row);
        return -1;
    }
    LRESULT PaintRow(ULONG row, HDC dc, BOOL& handled, bool select);
    // Looks up the control window of each row and creates the marker windows beside them. It runs
    // once, from the first OnShowWindow, when the dialog and its items exist and can be measured.
    void CreateRowWindows();
    // Sets the writing flag for a scope and restores it after, whatever the outcome.
    class WritingScope {
    public:
        // The former value is kept because the scopes nest. WriteParameterDisplay opens one and
        // calls WriteParameterTextByID, whose ShowText opens another: when the inner one ends it
        // puts back TRUE, and the outer one is still in force.
        explicit WritingScope(CkoFDT_BaseActiveXImpl& base) : m_base(base), m_previous(base.m_bWriting)
        {
            base.m_bWriting = TRUE;
        }
        ~WritingScope() { m_base.m_bWriting = m_previous; }
        WritingScope(const WritingScope&) = delete;
        WritingScope& operator=(const WritingScope&) = delete;

    private:
        CkoFDT_BaseActiveXImpl& m_base;
        BOOL m_previous;
    };
    HRESULT AnswerInfo(VARIANT request, VARIANT* result);
    // The cast holds as long as the T part is alive. It is neither built yet in this class's
    // constructor nor still there in its destructor, so neither of them uses it.
    T& Final() noexcept { return *static_cast<T*>(this); }
    static LRESULT Unhandled(BOOL& handled)
    {
        handled = FALSE;
        return 0;
    }
    // The checks both device transfers of a row open with, each naming an empty map its own way;
    // *proceed true when the row may be transferred, else the answer is the transfer's.
    HRESULT DeviceTransferOpening(ULONG row, const char* emptyMapText, bool* proceed)
    {
        *proceed = false;
        // This answers S_OK although nothing may be transferred, so a caller has to test *proceed
        // and not the result. The callers return the result as it is, and a control without a DTM
        // reports a message but does not fail.
        if (!m_spParameterHandler) {
            ReportMessage("%s", " Could not retrieve private interface of dtm!");
            return S_OK;
        }
        // The constructor sets the count to 0 when there is no map, so this test must stand before
        // the one of the count. Otherwise a missing map would be taken for an empty one and
        // answered with S_FALSE instead of E_UNEXPECTED.
        if (!m_pParamMap) {
            ReportMessage("%s", "No Parameter Map available!");
            return E_UNEXPECTED;
        }
        if (m_ulParamCount == 0) {
            ReportMessage("%s", emptyMapText);
            return S_FALSE;
        }
        if (row >= m_ulParamCount)
            return E_INVALIDARG;
        *proceed = true;
        return S_OK;
    }
    // The opening both enumeration displays share: the row and handler checks, then a hosted
    // control's own display (*handed true, its answer returned).
    HRESULT HandOverEnumDisplay(ULONG row, const VARIANT& value, bool* handed)
    {
        *handed = false;
        // The list gets into the row through UpdateParameterEnumeration, so a display asked for
        // before that has run ends here. The refresh methods keep this order.
        if (row >= m_ulParamCount || m_pParamMap[row].m_vEnumeration.vt != (VT_ARRAY | VT_BSTR))
            return E_INVALIDARG;
        if (!CComQIPtr<IkoFdtParameterInfo>(m_spParameterHandler.p))
            return E_NOINTERFACE;
        const CActXParInfo& info = m_pParamMap[row];
        CComPtr<IkoFDTParamControl> hosted;
        // S_OK with *handed still false tells the caller to show the value on an ordinary dialog
        // item itself. This is the reason the callers test for a failure or for handed, and not
        // for the success code alone.
        if (FAILED(ParameterControl(info.m_uControlId, &hosted)) || !hosted)
            return S_OK;
        *handed = true;
        WritingScope writing(*this);
        return hosted->ShowValue(info.m_lId, value);
    }
    // The hosted control of a dialog item asked for IkoFDTParamControl; E_FAIL without a window.
    HRESULT ParameterControl(UINT controlId, IkoFDTParamControl** control)
    {
        *control = nullptr;
        HWND window = Final().m_hWnd;
        // The id 0 is refused because it marks a row without an item. Callers test the pointer as
        // well as the result, and they hold it in a CComPtr that releases the reference.
        if (!window || controlId == 0)
            return E_FAIL;
        return platform::get_dlg_control(window, static_cast<int>(controlId), IID_IkoFDTParamControl,
                                         reinterpret_cast<void**>(control));
    }
    void Report(size_t limit, std::string text)
    {
        // The cut is made on the narrow text, before the conversion to UTF-16, so the limit counts
        // the units of the std::string and not the characters of the BSTR.
        const std::string cut = kofdt::CutReportText(std::move(text), limit);
        platform::unique_bstr report = platform::make_bstr(platform::to_utf16(cut));
        // The call goes through the interface's table, so a control that overrides ShowErrorText
        // receives the report. The answer is dropped: with the default E_NOTIMPL the text simply
        // goes nowhere, and reporting cannot make the reporting method fail.
        static_cast<void>(static_cast<IkoFdtActiveX4*>(&Final())->ShowErrorText(report.get()));
    }

    // The map (heap copy) and its row count.
    CActXParInfo* m_pParamMap = nullptr;
    // It is 0 whenever m_pParamMap is null. Code that loops up to the count, or checks a row
    // against it, depends on this.
    ULONG m_ulParamCount = 0;
    // It holds the brush last returned from a colour message. The system paints with it after the
    // handler has returned, so it has to live in the object and not in the handler.
    platform::unique_hbrush m_hbrBackground;
    // It is null before AttachDtm and after DetachDtm. The other DTM interfaces are queried from
    // it at each use, so putting in another handler is enough to switch the whole class over.
    CComPtr<IkoFdtParameterHandler4> m_spParameterHandler;
    LONG m_lDtmState = 0;
    // This is a raw pointer that nevertheless owns a reference: SetFrameCallback fills it and the
    // destructor releases it.
    IFrameContainerCallback* m_pFrame = nullptr;
    BOOL m_bModified = FALSE;
    // UpdateEditMode sets it. While it is 0, flags that arrive from the DTM have their writable
    // bit exchanged for kRowShownReadOnly before they reach a row.
    LONG m_lEditAllowed = TRUE;
    BOOL m_bPrivateDialogEnabled = FALSE;
    BOOL m_bDataSetLocked = FALSE;
    // The value applies until a language event brings another one. AttachDtm sends it to the
    // control itself, so that the texts are brought up without waiting for the DTM.
    LCID m_lcid = 1033;
    CComBSTR m_bstrTranslationFolder;
    LONG m_lOnlineMode = kofdt::kOnlineModeNever;
    // It starts as TRUE, and UpdateEditMode refuses editing for an observer. Editing therefore
    // stays off until the control has learned the user's role and cleared this.
    BOOL m_bObserver = TRUE;
    ULONG m_ulUserLevel = 1;
    DWORD m_dwModeFlags = kofdt::kModeFlagsDataSet;
    // Set while RefreshAllParameterInfo runs and while a value is written into an item.
    BOOL m_bRefreshing = FALSE;
    BOOL m_bWriting = FALSE;
    // The hosted control to which the language was handed last.
    UINT m_uLanguageControlId = 0;
    // It is cleared once CreateRowWindows has run. Running that a second time would create a
    // second set of markers over the first.
    BOOL m_bFirstShow = TRUE;
    std::array<kofdt::DisplayStyle, 8> m_styles = kofdt::kDefaultDisplayStyles;
    // What the item that took the focus last held, and its row's flags.
    platform::unique_variant m_focusContent;
    DWORD m_dwFocusFlags = 0;
};

// ---------------------------------------------------------------------------------------------
// Implementation
// ---------------------------------------------------------------------------------------------
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::TakeEvent(VARIANT eventId, VARIANT data)
{
    // The id may arrive in more than one variant form, which ControlEventId sorts out. The check
    // of the released mode comes after that, so an id that cannot be read is a failure even then.
    ULONG id = 0;
    RETURN_IF_FAILED_EXPECTED(kofdt::ControlEventId(eventId, &id));
    if (m_lOnlineMode == kofdt::kOnlineModeReleased)
        return S_FALSE;
    switch (id) {
    case kofdt::kCtlEventLanguage: {
        ULONG lcid = 0;
        RETURN_IF_FAILED_EXPECTED(VariantToUInt(&data, &lcid));
        // The language is kept before it is passed on, because InitParameterControl hands m_lcid
        // to the hosted controls and should already find the new one.
        m_lcid = lcid;
        // The query goes to the object's root rather than to this, so it finds the interface
        // wherever in the whole object it is implemented.
        CComQIPtr<IkoFdtTranslationEvent> translation(Final().GetControllingUnknown());
        if (translation)
            static_cast<void>(translation->OnTranslationChanged(lcid));
        static_cast<void>(NotifyAllParameters());
        return S_OK;
    }
    case kofdt::kCtlEventParameterValue: {
        LONG parameter = 0;
        platform::unique_variant value;
        // The pair carries the id and a value, but just the id is used. RefreshParameterByID asks
        // the DTM again, so the row gets the value, the flags and the state from one source.
        RETURN_IF_FAILED_EXPECTED(kofdt::UnpackEventPair(data, &parameter, value.get()));
        CComQIPtr<IkoFdtParameterInfo> info(m_spParameterHandler.p);
        if (!info)
            return E_FAIL;
        platform::unique_variant kind;
        CFdtVariant parameterId(static_cast<ULONG>(parameter));
        CFdtVariant attribute = kofdt::ControlI4(1);
        // The attribute's content is not looked at. The question serves as a test: a parameter for
        // which the DTM has no answer ends the event with that failure before a row is touched.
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
        // The lock is the reverse of the event's value and has to be stored first, since
        // UpdateEditMode reads it. With VARIANT_FALSE the lock becomes TRUE, and a later
        // UpdateEditMode(TRUE) from another place is still refused until an event with
        // VARIANT_TRUE has arrived.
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
        // The DTM may call a parameter writable while this control must not edit. The row then
        // gets kRowShownReadOnly in place of the writable bit, and that mark is what
        // UpdateEditMode looks for when it gives the right back. Clearing the bit alone would
        // leave the row read-only for good.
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
        // The list must be in the row before InitParameterControl fills the item from it, and
        // filling clears the selection. This is why the value event follows at the end and selects
        // the present value again.
        static_cast<void>(UpdateParameterEnumeration(static_cast<ULONG>(row)));
        static_cast<void>(InitParameterControl(static_cast<ULONG>(row)));
        CFdtVariant valueEvent = kofdt::ControlI4(static_cast<LONG>(kofdt::kCtlEventParameterValue));
        // The event goes through the interface and not straight to TakeEvent, so a control that
        // overrides OnActiveXEvent sees the value event as if the DTM had sent it. The data can be
        // reused because both events carry the same pair.
        return static_cast<IkoFdtActiveX4*>(&Final())->OnActiveXEvent(valueEvent, data);
    }
    case kofdt::kCtlEventActiveXMessage:
        return S_OK;
    case kofdt::kCtlEventParameterNotify:
        if (data.vt != VT_UI4)
            return E_INVALIDARG;
        // The number travels unsigned while the rows keep their ids as LONG. The cast keeps the
        // bits, so the id is the same one that the casts to ULONG send to the DTM elsewhere.
        static_cast<void>(OnParameterNotify(static_cast<LONG>(data.ulVal)));
        return S_OK;
    default:
        return S_FALSE;
    }
}

// Takes the handler, prepares the hosted controls, fills the rows from the DTM and then applies
// the language. *ok turns true at the very end, so after a failing refresh the caller sees
// VARIANT_FALSE together with the failure, while the new handler stays kept.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::AttachDtm(IUnknown* dtm, VARIANT_BOOL* ok)
{
    if (!ok)
        return E_POINTER;
    *ok = VARIANT_FALSE;
    if (!dtm)
        return E_POINTER;
    // The old handler goes first. If the new object has no IkoFdtParameterHandler4, the control is
    // left without a DTM and not tied to the former one.
    m_spParameterHandler.Release();
    CComPtr<IkoFdtParameterHandler4> handler;
    RETURN_IF_FAILED_EXPECTED(dtm->QueryInterface(IID_IkoFdtParameterHandler4, reinterpret_cast<void**>(&handler.p)));
    if (!handler)
        return E_FAIL;
    m_spParameterHandler = handler;
    // This has to come before the refresh, because the refresh already writes values, states and
    // the language into the hosted controls.
    static_cast<void>(Final().PrepareParameterControls());
    RETURN_IF_FAILED_EXPECTED(RefreshAllParameterInfo());
    CFdtVariant languageEvent(kofdt::kCtlEventLanguage);
    CFdtVariant language = kofdt::ControlI4(static_cast<LONG>(m_lcid));
    // The control sends the event to itself through the interface, so an override in the control
    // takes part. The result is dropped: a language that cannot be applied does not undo the
    // attachment.
    static_cast<void>(static_cast<IkoFdtActiveX4*>(&Final())->OnActiveXEvent(languageEvent, language));
    *ok = VARIANT_TRUE;
    return S_OK;
}

// The translation part is told 0 before ok is checked, so this happens even when the call then
// ends with E_POINTER. The hosted controls are detached while the handler is still held, and the
// handler is given up last. The rows keep their flags and enumerations.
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

// Switches the rows between two marks: a writable row becomes one shown read-only, and such a row
// becomes writable again. Rows that carry neither mark are left alone, so a parameter that the DTM
// had declared read-only does not turn editable on the way back. Writing the states by id reaches
// rows that share a parameter at the first of them, and the later ones then no longer match the
// test.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::UpdateEditMode(BOOL editable)
{
    // The argument alone does not decide. A call with TRUE still ends in the read-only branch
    // while the data set is locked or the user is an observer.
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
    // Without a DTM nothing is switched, and m_lEditAllowed keeps its value too. The flags that
    // come with the next attachment are then judged by that old value.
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

// Takes the report of a hosted control about one of its parameters. Kinds 3 and 4 find the row by
// the item and the parameter together, validate it and note a change. Kinds not listed are
// accepted with S_OK, while a listed kind with data of the wrong type is E_UNEXPECTED.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::OnParamGroupDisplayEvent(LONG controlId, LONG kind, VARIANT data)
{
    const auto validate = [&](LONG parameter) -> HRESULT {
        const LONG row = FindParameterIndex(static_cast<UINT>(controlId), parameter);
        if (row < 0)
            return E_FAIL;
        VARIANT_BOOL valid = VARIANT_FALSE;
        // The modified mark is read from the row after the validation, since CheckParameter has
        // just set or cleared it there. A validation that fails leaves the control's modified mark
        // alone and is not passed on; an unknown row does give E_FAIL.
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
        // The array holds the parameter id at index 0 and the value at index 1.
        // SafeArrayGetElement copies the elements, and the two unique_variants free the copies on
        // each way out.
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(data.parray, &index, first.get()));
        index = 1;
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(data.parray, &index, value.get()));
        if (first.vt != VT_UI4)
            return E_UNEXPECTED;
        const LONG parameter = static_cast<LONG>(first.ulVal);
        // The check comes before the display is written, so a value for a parameter that has no
        // row on this item ends here and changes nothing. The write then reaches the other rows of
        // the same parameter too.
        RETURN_IF_FAILED_EXPECTED(validate(parameter));
        static_cast<void>(WriteParameterDisplayByID(parameter, *value.get()));
        return S_OK;
    }
    default:
        return S_OK;
    }
}

// Reads a code, alone or as the first element of an array, and answers it into *result. For an
// empty code, or a second element that is no VT_UNKNOWN, the answer is S_OK with *result
// untouched, so a caller should initialise it beforehand.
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
        // The new DTM is put in place before the code is looked at, so that the function call
        // asked for in the same request is answered with this DTM in place. A second element that
        // is null or has no IDtm is refused, and the kept one stays.
        Final().ReplaceDtm(dtm);
    } else {
        RETURN_IF_FAILED_EXPECTED(VariantToUInt(&request, &code));
    }
    switch (code) {
    case kofdt::kCtlInfoFunctionCall: {
        BSTR copy = nullptr;
        BSTR call = Final().GetFunctionCall();
        if (call) {
            // The copy is made by length, so a text with zero characters inside is kept whole. It
            // belongs to the caller from here on. Without a function call the answer is a VT_BSTR
            // with a null string, which in COM counts as an empty text.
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
        // Without rows this still gives a valid array with no elements, so the caller need not
        // expect a null pointer. The array belongs to the caller once it is in *result, and up to
        // then a failure must destroy it here.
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
        // Rows with the interval 0 are left out. Three rows with the intervals 0, 500 and 0 give a
        // list with the one entry for the second row.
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

// Runs UpdateParameterInfo over the rows with m_bRefreshing set, so that OnControlChange does not
// take the written values for entries. A row that fails is marked and skipped; the loop ends early
// just when marking itself fails.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::RefreshAllParameterInfo()
{
    if (!m_spParameterHandler)
        return E_INVALIDARG;
    m_bRefreshing = TRUE;
    // Forgetting the last hosted control makes InitParameterControl hand the language over again
    // to the first one it meets.
    m_uLanguageControlId = 0;
    HRESULT hr = S_OK;
    for (ULONG row = 0; row < m_ulParamCount && SUCCEEDED(hr); ++row) {
        if (SUCCEEDED(UpdateParameterInfo(row)))
            continue;
        CActXParInfo& info = m_pParamMap[row];
        // The flags are written into the row directly because SetParameterState keeps the bits
        // outside the row's state mask as they are. With both words equal the marks get through
        // whatever the mask is. kRowExcluded then hides the row's windows and keeps it from being
        // validated or stored.
        info.m_dwFlags = (info.m_dwFlags | kRowInvalid | kRowWritable | kRowExcluded) & ~kRowModified;
        hr = SetParameterStateByID(info.m_lId, info.m_dwFlags);
    }
    m_bRefreshing = FALSE;
    return FAILED(hr) ? hr : S_OK;
}

// Goes through three steps for each row with a hosted control: attach to the DTM, name the host,
// bind the parameter. A control that serves three rows gets the first two calls three times and is
// bound to three ids. A refusal by ok ends the loop as well, and the answer is then that call's
// own code, which can be a success code.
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
        // The item id handed over is the one with which a hosted control names itself in
        // OnParamGroupDisplayEvent, where it is looked up together with the parameter id.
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

// The answers are dropped so that a control that refuses does not keep the following ones
// attached. A control on several rows is detached once for each of them.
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

// ---------------------------------------------------------------------------------------------
// The parameter layer: rows from the DTM
// ---------------------------------------------------------------------------------------------
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::UpdateParameterInfo(ULONG row)
{
    // The order below is fixed by what each step needs: the enumeration must be in the row before
    // the item is filled, the item must be filled before a value can be selected in it, and the
    // state comes last. A failure on the way leaves the row to RefreshAllParameterInfo, which
    // hides it.
    if (row >= m_ulParamCount)
        return E_INVALIDARG;
    CComQIPtr<IkoFdtParameterInfo> info(m_spParameterHandler.p);
    if (!info)
        return E_POINTER;
    const LONG id = m_pParamMap[row].m_lId;
    CFdtVariant parameterId(static_cast<ULONG>(id));
    platform::unique_variant exists;
    RETURN_IF_FAILED_EXPECTED(info->GetParameterAttribute(parameterId, CFdtVariant(PIF_EXISTS), exists.get()));
    ULONG present = 0;
    // A parameter that the DTM does not have is answered with a failure, as is an answer that is
    // no number. A full refresh thereby hides the rows that the present device does not support.
    if (FAILED(VariantToUInt(exists.get(), &present)) || present == 0)
        return E_FAIL;
    platform::unique_variant kind;
    RETURN_IF_FAILED_EXPECTED(info->GetParameterAttribute(parameterId, CFdtVariant(PIF_KIND), kind.get()));
    platform::unique_variant value;
    // The value is read before the item is touched, so a parameter without a readable value does
    // not lose what the item shows. It is written further down, when the item has its new list.
    RETURN_IF_FAILED_EXPECTED(GetParameterValue(id, value.get()));
    RETURN_IF_FAILED_EXPECTED(UpdateParameterEnumeration(row));
    DWORD flags = 0;
    RETURN_IF_FAILED_EXPECTED(GetParameterFlags(id, &flags));
    RETURN_IF_FAILED_EXPECTED(InitParameterControl(row));
    RETURN_IF_FAILED_EXPECTED(WriteParameterDisplayByID(id, *value.get()));
    // A parameter without a value is shown as an empty item. It gets both marks here whatever the
    // DTM's flags say, so that the state agrees with the empty display.
    if (value.vt == VT_EMPTY)
        flags |= kRowInvalid | kRowUnconfirmed;
    // Data-set editing keeps no modified mark after a refresh.
    flags &= ~kRowModified;
    static_cast<void>(SetParameterStateByID(id, flags));
    return S_OK;
}

// Prepares the item for its values: a hosted control gets the language, and a combo box or list
// box gets the entries of the enumeration. Items of other kinds need nothing. Most conditions that
// prevent filling answer S_OK, since the row can still be shown without a list.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::InitParameterControl(ULONG row)
{
    if (row >= m_ulParamCount)
        return E_INVALIDARG;
    CActXParInfo& info = m_pParamMap[row];
    if (info.m_uControlId == 0)
        return S_OK;
    CComPtr<IkoFDTParamControl> hosted;
    if (SUCCEEDED(ParameterControl(info.m_uControlId, &hosted)) && hosted) {
        // Just the last control is remembered, which saves repeated calls for neighbouring rows of
        // one control. Rows on the items A, A, B hand the language over twice, and the order A, B,
        // A does it three times.
        if (info.m_uControlId != m_uLanguageControlId) {
            m_uLanguageControlId = info.m_uControlId;
            CComQIPtr<IkoFdtTranslationEvent> translation(hosted.p);
            if (translation)
                static_cast<void>(translation->OnTranslationChanged(m_lcid));
        }
        return S_OK;
    }
    // The kept enumeration is used merely as a sign that the parameter has one. The entries
    // themselves are read anew from the DTM below.
    if (info.m_vEnumeration.vt == VT_EMPTY)
        return S_OK;
    if (!CComQIPtr<IkoFdtParameterInfo>(m_spParameterHandler.p))
        return S_OK;
    UINT reset = 0;
    UINT add = 0;
    UINT setData = 0;
    switch (GetControlKindByID(info.m_uControlId)) {
    case kofdt::kKindComboBox:
        reset = CB_RESETCONTENT;
        add = CB_ADDSTRING;
        setData = CB_SETITEMDATA;
        break;
    case kofdt::kKindListBox:
        reset = LB_RESETCONTENT;
        add = LB_ADDSTRING;
        setData = LB_SETITEMDATA;
        break;
    default:
        return S_OK;
    }
    HWND item = ItemOf(info);
    platform::unique_variant list;
    ULONG count = 0;
    // The list is read completely before the item is emptied, so a failure here leaves the old
    // entries standing.
    if (FAILED(ReadEnumList(info.m_lId, list.get())) || FAILED(GetEnumEntryCount(*list.get(), &count)))
        return S_OK;
    WritingScope writing(*this);
    ::SendMessageA(item, reset, 0, 0);
    for (ULONG entry = 0; entry < count; ++entry) {
        LONG code = 0;
        platform::unique_bstr text;
        if (FAILED(GetEnumEntry(*list.get(), entry, &code, text.put())))
            break;
        // A bit enumeration offers no "nothing set" entry.
        if (info.m_usCheckKind == PCK_BIT_ENUMERATION && code == 0)
            continue;
        const std::string narrow = platform::to_utf8(platform::bstr_view(text.get()));
        // The code goes into the item data, because an entry's position need not match its code or
        // its place in the list. A bit enumeration with the codes 0, 1 and 2 skips the first, so
        // the positions 0 and 1 carry the data 1 and 2. The reading methods go by these data. A
        // negative index means that the entry was not added.
        const LRESULT index = ::SendMessageA(item, add, 0, reinterpret_cast<LPARAM>(narrow.c_str()));
        if (index >= 0)
            ::SendMessageA(item, setData, static_cast<WPARAM>(index), static_cast<LPARAM>(code));
    }
    return S_OK;
}

// Refills an item whose list has changed without losing what the user has set. The displayed value
// is read first, then the list is renewed and the item refilled, and the value is written back.
// The check kind tested here is the one from the last update, so a row that was never updated is
// passed over.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::UpdateEnumerationDisplay(ULONG row)
{
    if (row >= m_ulParamCount)
        return E_INVALIDARG;
    const CActXParInfo& info = m_pParamMap[row];
    if (info.m_usCheckKind != PCK_ENUMERATION && info.m_usCheckKind != PCK_BIT_ENUMERATION)
        return S_OK;
    const LONG id = info.m_lId;
    platform::unique_variant shown;
    // The result is kept for the end: S_FALSE stands for an item with nothing chosen, and then
    // there is nothing to put back. A choice that the new list no longer contains shows as no
    // selection in a combo box.
    const HRESULT read = ReadParameterDisplayByID(id, shown.get());
    static_cast<void>(UpdateParameterEnumeration(row));
    static_cast<void>(InitParameterControl(row));
    // The user's choice survives a new list.
    if (read == S_OK)
        static_cast<void>(WriteParameterDisplayByID(id, *shown.get()));
    return S_OK;
}

// Renews the row's check kind and its kept enumeration. A parameter with the kind 0 returns early,
// and an answer that is no array of strings changes nothing, so in both cases an older list stays
// in the row.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::UpdateParameterEnumeration(ULONG row)
{
    CComQIPtr<IkoFdtParameterInfo> info(m_spParameterHandler.p);
    if (!info)
        return E_POINTER;
    if (row >= m_ulParamCount)
        return E_INVALIDARG;
    CActXParInfo& target = m_pParamMap[row];
    CFdtVariant parameterId(static_cast<ULONG>(target.m_lId));
    platform::unique_variant kind;
    RETURN_IF_FAILED_EXPECTED(info->GetParameterAttribute(parameterId, CFdtVariant(PIF_CHECK_KIND), kind.get()));
    RETURN_IF_FAILED_EXPECTED(VariantChangeType(kind.get(), kind.get(), 0, VT_UI2));
    target.m_usCheckKind = kind.uiVal;
    if (target.m_usCheckKind == 0)
        return S_OK;
    platform::unique_variant list;
    RETURN_IF_FAILED_EXPECTED(info->GetParameterAttribute(parameterId, CFdtVariant(PIF_ENUMERATION), list.get()));
    if (list.vt == (VT_ARRAY | VT_BSTR)) {
        VARIANT copy;
        VariantInit(&copy);
        // The copy is made before the old list is cleared, so a failure leaves the row with the
        // list it had. The plain assignment afterwards moves the ownership into the row, and copy
        // must therefore not be cleared here.
        RETURN_IF_FAILED_EXPECTED(VariantCopy(&copy, list.get()));
        VariantClear(&target.m_vEnumeration);
        target.m_vEnumeration = copy;
    }
    return S_OK;
}

// The value, the kind and the flags are asked for before the first row is written, so a DTM that
// cannot answer leaves the display as it was. For device the value comes from the device attribute
// instead of the data set, while the flags come from the same place in both cases.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::RefreshRows(LONG id, bool device)
{
    platform::unique_variant value;
    RETURN_IF_FAILED_EXPECTED(device ? GetDeviceValue(id, value.get()) : GetParameterValue(id, value.get()));
    CComQIPtr<IkoFdtParameterInfo> info(m_spParameterHandler.p);
    if (!info)
        return E_FAIL;
    platform::unique_variant kind;
    RETURN_IF_FAILED_EXPECTED(
        info->GetParameterAttribute(CFdtVariant(static_cast<ULONG>(id)), CFdtVariant(PIF_KIND), kind.get()));
    DWORD flags = 0;
    RETURN_IF_FAILED_EXPECTED(GetParameterFlags(id, &flags));
    for (ULONG row = 0; row < m_ulParamCount; ++row) {
        if (m_pParamMap[row].m_lId != id)
            continue;
        RETURN_IF_FAILED_EXPECTED(WriteParameterDisplayByID(id, *value.get()));
        if (value.vt == VT_EMPTY)
            flags |= kRowInvalid | kRowUnconfirmed;
        // The writable bit is exchanged as for the flag event, since the DTM's flags do not know
        // that this control must not edit at the moment.
        if (m_lEditAllowed == 0 && (flags & kRowWritable))
            flags = (flags & ~kRowWritable) | kRowShownReadOnly;
        // A refresh from the data set clears the modified mark; one from the device clears the
        // invalid mark as well. An empty data-set value thus stays invalid and unconfirmed, and an
        // empty device value keeps just the unconfirmed mark.
        flags &= device ? ~(kRowModified | kRowInvalid) : ~kRowModified;
        static_cast<void>(SetParameterStateByID(id, flags));
    }
    return S_OK;
}

// The flag word is the eighth argument of GetParameterInfo, and the outputs that are not wanted
// are passed as null. The DTM's word uses the same bits as a row's flags, so callers pass it on to
// SetParameterState after small changes. *flags is 0 on failure.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::GetParameterFlags(LONG id, DWORD* flags)
{
    if (!flags)
        return E_POINTER;
    *flags = 0;
    if (!m_spParameterHandler)
        return E_FAIL;
    platform::unique_variant word;
    RETURN_IF_FAILED_EXPECTED(m_spParameterHandler->GetParameterInfo(CFdtVariant(static_cast<ULONG>(id)), nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                     word.get()));
    ULONG value = 0;
    RETURN_IF_FAILED_EXPECTED(VariantToUInt(word.get(), &value));
    *flags = value;
    return S_OK;
}

// Reads the data-set value straight from the handler and leaves the rows alone, so it works for
// ids that have no row in the map too.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::GetParameterValue(LONG id, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    if (!m_spParameterHandler)
        return E_FAIL;
    return m_spParameterHandler->GetParameterValue(CFdtVariant(static_cast<ULONG>(id)), value);
}

// The device value is an attribute of the parameter, so it needs IkoFdtParameterInfo and not
// merely the handler. StoreDeviceValue writes the same attribute.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::GetDeviceValue(LONG id, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    CComQIPtr<IkoFdtParameterInfo> info(m_spParameterHandler.p);
    if (!info)
        return E_FAIL;
    return info->GetParameterAttribute(CFdtVariant(static_cast<ULONG>(id)), CFdtVariant(PIF_DEVICE_VALUE), value);
}

// An empty variant is refused, so a parameter cannot be emptied by this way. The value goes to the
// handler without the checks of StoreParameter, and neither the display nor the row's state
// follows it.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::SetParameterValue(LONG id, VARIANT value)
{
    if (value.vt == VT_EMPTY)
        return E_INVALIDARG;
    if (!m_spParameterHandler)
        return E_FAIL;
    return m_spParameterHandler->SetParameterValue(CFdtVariant(static_cast<ULONG>(id)), value);
}

// The limits are the fifth and sixth arguments of GetParameterInfo. They come in one call, so both
// belong to the same state of the parameter.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::GetParameterLimits(LONG id, VARIANT* minValue, VARIANT* maxValue)
{
    if (!minValue || !maxValue)
        return E_POINTER;
    if (!m_spParameterHandler)
        return E_FAIL;
    RETURN_IF_FAILED_EXPECTED(m_spParameterHandler->GetParameterInfo(CFdtVariant(static_cast<ULONG>(id)), nullptr,
                                                                     nullptr, nullptr, minValue, maxValue, nullptr,
                                                                     nullptr));
    return S_OK;
}

// The type is the fourth argument of GetParameterInfo. The reading methods convert an entry to
// this type, so that the DTM gets a value of the kind it keeps.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::GetParameterType(LONG id, VARTYPE* type)
{
    if (!type)
        return E_POINTER;
    if (!m_spParameterHandler)
        return E_FAIL;
    RETURN_IF_FAILED_EXPECTED(m_spParameterHandler->GetParameterInfo(CFdtVariant(static_cast<ULONG>(id)), nullptr,
                                                                     nullptr, type, nullptr, nullptr, nullptr, nullptr));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The parameter layer: display and entry
// ---------------------------------------------------------------------------------------------
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::WriteParameterDisplay(ULONG row, VARIANT value)
{
    // The way is chosen in this order: an enumeration without a format, a hosted control, a check
    // box, then formatted text. The unit beside the item is renewed beforehand whichever way is
    // taken, since the unit can depend on another parameter. A row without an item has nothing to
    // show.
    if (row >= m_ulParamCount)
        return E_INVALIDARG;
    const CActXParInfo& info = m_pParamMap[row];
    if (info.m_uControlId == 0)
        return S_OK;
    {
        WritingScope writing(*this);
        static_cast<void>(WriteParameterTextByID(info.m_lId));
    }
    // A format makes an enumeration appear as its number. The code 3 with the format "%d" is shown
    // as "3", and without a format as the text of its entry. The reading methods make the same
    // distinction, so what is shown can be read back.
    const bool noFormat = !info.m_pszFormat || !*info.m_pszFormat;
    if (info.m_usCheckKind == PCK_ENUMERATION && noFormat)
        return WriteEnumDisplay(row, value);
    if (info.m_usCheckKind == PCK_BIT_ENUMERATION && noFormat)
        return WriteBitEnumDisplay(row, value);
    CComPtr<IkoFDTParamControl> hosted;
    if (SUCCEEDED(ParameterControl(info.m_uControlId, &hosted)) && hosted) {
        WritingScope writing(*this);
        return hosted->ShowValue(info.m_lId, value);
    }
    HWND item = ItemOf(info);
    if (!item)
        return S_OK;
    const char* format = info.m_pszFormat ? info.m_pszFormat : "";
    // BS_CHECKBOX and BS_AUTOCHECKBOX both contain the bit 0x2 and a plain push button does not,
    // so a push button goes on to the text branch. ReadParameterDisplay uses the same test.
    if (GetControlKind(item) == kofdt::kKindButton && (::GetWindowLongA(item, GWL_STYLE) & 0x2)) {
        platform::unique_variant checked;
        // A value that cannot be turned into a Boolean is shown as not checked.
        const bool on = SUCCEEDED(VariantChangeType(checked.get(), &value, 0, VT_BOOL)) && checked.boolVal != VARIANT_FALSE;
        WritingScope writing(*this);
        ::SendMessageA(item, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
        return S_OK;
    }
    std::string text;
    switch (value.vt) {
    case VT_EMPTY:
        break;
    case VT_I1:
        // The small integer types are widened to LONG, so one integer directive in the row's
        // format serves them all, and the map needs no format for each width.
        text = platform::format(format, static_cast<LONG>(value.cVal));
        break;
    case VT_UI1:
        text = platform::format(format, static_cast<LONG>(value.bVal));
        break;
    case VT_I2:
        text = platform::format(format, static_cast<LONG>(value.iVal));
        break;
    case VT_UI2:
        text = platform::format(format, static_cast<LONG>(value.uiVal));
        break;
    case VT_BOOL:
        // TRUE becomes -1, which is the number VARIANT_TRUE has in a variant, so the text agrees
        // with what a conversion of the value to an integer gives.
        text = platform::format(format, static_cast<LONG>(value.boolVal != VARIANT_FALSE ? -1 : 0));
        break;
    case VT_I4:
        text = platform::format(format, value.lVal);
        break;
    case VT_UI4:
        text = platform::format(format, static_cast<LONG>(value.ulVal));
        break;
    case VT_R4:
    case VT_R8: {
        const double number = value.vt == VT_R4 ? static_cast<double>(value.fltVal) : value.dblVal;
        // The number is shown with the system's decimal separator. Reading a VT_R8 entry puts that
        // separator in again and converts under the system's locale, so a text written here can be
        // read back.
        text = kofdt::WithDecimalSeparator(kofdt::BoundedDisplayText(platform::format(format, number)),
                                           kofdt::SystemDecimalSeparator());
        break;
    }
    case VT_BSTR: {
        platform::unique_bstr shown;
        const std::u16string wideFormat = platform::to_utf16(format);
        if (FAILED(FormatBstr(shown.put(), wideFormat.c_str(), value.bstrVal)))
            return S_OK;
        text = platform::to_utf8(platform::bstr_view(shown.get()));
        break;
    }
    case VT_ARRAY | VT_UI1: {
        ULONG count = 0;
        LONG lower = 0;
        if (!value.parray || FAILED(GetVariantArrayBounds(&count, &lower, value)))
            return S_OK;
        for (ULONG i = 0; i < count; ++i) {
            // An array need not start at 0, so the index runs from its lower bound. The bytes 0x0A
            // and 0xFF become "0A FF " with a blank after each; reading goes through
            // NormalizeHexEntry before the text is turned into bytes again.
            LONG index = lower + static_cast<LONG>(i);
            BYTE byte = 0;
            if (FAILED(SafeArrayGetElement(value.parray, &index, &byte)))
                return S_OK;
            text += platform::format("%02X ", static_cast<ULONG>(byte));
        }
        break;
    }
    default:
        // Dates, currencies, 64-bit integers and other arrays have no display here.
        return S_OK;
    }
    // Strings and byte arrays are shown at their full length, because cutting them would change
    // the value when the item is read back. The numeric texts are bounded.
    if (value.vt != VT_BSTR && value.vt != (VT_ARRAY | VT_UI1))
        text = kofdt::BoundedDisplayText(std::move(text));
    static_cast<void>(ShowText(item, text));
    return S_OK;
}

// Shows the value on the rows of the parameter in map order and stops at the first failure, so the
// rows after it keep their old display. An id without a row is S_OK.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::WriteParameterDisplayByID(LONG id, VARIANT value)
{
    HRESULT answer = S_OK;
    for (ULONG row = 0; row < m_ulParamCount; ++row) {
        if (m_pParamMap[row].m_lId != id)
            continue;
        answer = WriteParameterDisplay(row, value);
        if (FAILED(answer))
            return answer;
    }
    return answer;
}

// Shows the entry that belongs to the code. The opening step checks the row and may hand the value
// to a hosted control; otherwise the item's kind decides between a text, a selection and a check
// mark. The row must have no format, which WriteParameterDisplay has checked before it comes here.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::WriteEnumDisplay(ULONG row, VARIANT value)
{
    bool handed = false;
    const HRESULT opening = HandOverEnumDisplay(row, value, &handed);
    if (FAILED(opening) || handed)
        return opening;
    const CActXParInfo& info = m_pParamMap[row];
    WritingScope writing(*this);
    platform::unique_variant list;
    if (FAILED(ReadEnumList(info.m_lId, list.get())))
        return S_OK;
    platform::unique_variant code;
    RETURN_IF_FAILED_EXPECTED(VariantChangeType(code.get(), &value, 0, VT_I4));
    HWND item = ItemOf(info);
    ULONG index = 0;
    switch (GetControlKind(item)) {
    case kofdt::kKindStatic:
    case kofdt::kKindEdit: {
        ULONG count = 0;
        RETURN_IF_FAILED_EXPECTED(GetEnumEntryCount(*list.get(), &count));
        platform::unique_bstr text;
        std::string shown = "<Out of Range>";
        // With the entries 0 "Off" and 1 "On", the value 1 shows "On" in an edit field or static
        // text. The value 5 has no entry and shows "<Out of Range>", while a combo box or list box
        // loses its selection for it.
        if (FindEnumEntryByValue(*list.get(), code.lVal, &index, text.put()))
            shown = platform::to_utf8(platform::bstr_view(text.get()));
        ::SetWindowTextA(item, shown.c_str());
        return S_OK;
    }
    case kofdt::kKindComboBox:
    case kofdt::kKindListBox: {
        const bool combo = GetControlKind(item) == kofdt::kKindComboBox;
        if (::SendMessageA(item, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0) == -1)
            return S_OK;
        platform::unique_bstr text;
        // The index is a place in the DTM's list and is used as a place in the item. That holds
        // because InitParameterControl adds the entries of a plain enumeration in the list's
        // order, so the item must not have a style that sorts them.
        const bool found = FindEnumEntryByValue(*list.get(), code.lVal, &index, text.put());
        ::SendMessageA(item, combo ? CB_SETCURSEL : LB_SETCURSEL, found ? static_cast<WPARAM>(index) : static_cast<WPARAM>(-1), 0);
        return S_OK;
    }
    case kofdt::kKindButton:
        ::SendMessageA(item, BM_SETCHECK, code.lVal != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
        return S_OK;
    default:
        return S_OK;
    }
}

// Shows which entries are contained in the value. A text item lists their names, a list box
// selects them, and a button shows the lowest bit. ReadBitEnumDisplay turns each of these forms
// back into a number.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::WriteBitEnumDisplay(ULONG row, VARIANT value)
{
    bool handed = false;
    const HRESULT opening = HandOverEnumDisplay(row, value, &handed);
    if (FAILED(opening) || handed)
        return opening;
    const CActXParInfo& info = m_pParamMap[row];
    WritingScope writing(*this);
    platform::unique_variant list;
    // The result is kept and not tested yet, because just the text items need the list. A list box
    // works with the codes in its item data and a button with the value alone.
    const HRESULT listRead = ReadEnumList(info.m_lId, list.get());
    platform::unique_variant bits;
    RETURN_IF_FAILED_EXPECTED(VariantChangeType(bits.get(), &value, 0, VT_UI4));
    const ULONG set = bits.ulVal;
    HWND item = ItemOf(info);
    switch (GetControlKind(item)) {
    case kofdt::kKindStatic:
    case kofdt::kKindEdit: {
        RETURN_IF_FAILED_EXPECTED(listRead);
        ULONG count = 0;
        RETURN_IF_FAILED_EXPECTED(GetEnumEntryCount(*list.get(), &count));
        std::string shown;
        for (ULONG entry = 0; entry < count; ++entry) {
            LONG code = 0;
            platform::unique_bstr text;
            RETURN_IF_FAILED_EXPECTED(GetEnumEntry(*list.get(), entry, &code, text.put()));
            const ULONG mask = static_cast<ULONG>(code);
            // An entry counts when all its bits are set, so one that spans several bits is not
            // shown for a part of them. The value 5 with the entries 1 "A", 2 "B" and 4 "C" gives
            // "A | C". An entry with the code 0 would fit each value and is left out.
            if (mask == 0 || (set & mask) != mask)
                continue;
            if (!shown.empty())
                shown += " | ";
            shown += platform::to_utf8(platform::bstr_view(text.get()));
        }
        ::SetWindowTextA(item, shown.c_str());
        return S_OK;
    }
    case kofdt::kKindListBox: {
        ::SendMessageA(item, LB_SETSEL, FALSE, -1);
        const LRESULT count = ::SendMessageA(item, LB_GETCOUNT, 0, 0);
        // LB_GETCOUNT answers -1 on an error, and the loop then does not run. The selection was
        // cleared above, so that entries of the former value do not stay selected beside the new
        // ones.
        for (LRESULT i = 0; i < count; ++i) {
            const ULONG mask = static_cast<ULONG>(::SendMessageA(item, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
            if (mask != 0 && (set & mask) == mask)
                ::SendMessageA(item, LB_SETSEL, TRUE, i);
        }
        return S_OK;
    }
    case kofdt::kKindButton:
        ::SendMessageA(item, BM_SETCHECK, (set & 0x1) ? BST_CHECKED : BST_UNCHECKED, 0);
        return S_OK;
    default:
        return S_OK;
    }
}

// Shows the unit text of a parameter on the unit item of its first row. The text is fetched before
// the row is looked up, so a failure from the DTM is reported even for an id without a row. A
// parameter without a unit gives a null text, and the item then keeps what it shows.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::WriteParameterTextByID(LONG id)
{
    platform::unique_bstr unit;
    RETURN_IF_FAILED_EXPECTED(GetParameterText(id, unit.put()));
    const LONG row = FindParameterIndex(id);
    if (row < 0)
        return S_OK;
    const CActXParInfo& info = m_pParamMap[row];
    HWND dialog = Final().m_hWnd;
    if (info.m_uUnitItemId != 0 && unit.get() && dialog) {
        const std::string text = platform::to_utf8(platform::bstr_view(unit.get()));
        static_cast<void>(ShowText(::GetDlgItem(dialog, static_cast<int>(info.m_uUnitItemId)), text));
    }
    return S_OK;
}

// Gives the unit of a parameter as a new string that the caller must free. S_FALSE with a null
// text means that there is no unit. A unit of an unexpected type also leaves the text null, but
// with S_OK, so callers have to test the pointer.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::GetParameterText(LONG id, BSTR* text)
{
    if (!text)
        return E_INVALIDARG;
    *text = nullptr;
    CComQIPtr<IkoFdtParameterInfo> info(m_spParameterHandler.p);
    if (!info)
        return E_NOINTERFACE;
    platform::unique_variant unit;
    RETURN_IF_FAILED_EXPECTED(info->GetParameterAttribute(CFdtVariant(static_cast<ULONG>(id)), CFdtVariant(PIF_UNIT), unit.get()));
    switch (unit.vt) {
    case VT_EMPTY:
        return S_FALSE;
    case VT_BSTR: {
        BSTR copy = SysAllocStringLen(unit.bstrVal, SysStringLen(unit.bstrVal));
        if (!copy && unit.bstrVal)
            return E_OUTOFMEMORY;
        *text = copy;
        return S_OK;
    }
    case VT_UI4: {
        // The unit is another parameter's value (or its enumeration text).
        if (FindParameterIndex(id) < 0)
            return E_INVALIDARG;
        // Here the attribute holds the id of the parameter that decides the unit. If it is 120 and
        // parameter 120 has the value 2, the answer is the text of entry 2 in that parameter's
        // enumeration, such as "mm". Without an enumeration, or without such an entry, it is the
        // value itself as the text "2".
        CFdtVariant unitId(unit.ulVal);
        platform::unique_variant value;
        RETURN_IF_FAILED_EXPECTED(m_spParameterHandler->GetParameterValue(unitId, value.get()));
        platform::unique_variant shown;
        RETURN_IF_FAILED_EXPECTED(VariantChangeType(shown.get(), value.get(), 0, VT_BSTR));
        platform::unique_variant kind;
        RETURN_IF_FAILED_EXPECTED(info->GetParameterAttribute(unitId, CFdtVariant(PIF_CHECK_KIND), kind.get()));
        ULONG checkKind = 0;
        RETURN_IF_FAILED_EXPECTED(VariantToUInt(kind.get(), &checkKind));
        if (checkKind == PCK_ENUMERATION) {
            platform::unique_variant list;
            RETURN_IF_FAILED_EXPECTED(info->GetParameterAttribute(unitId, CFdtVariant(PIF_ENUMERATION), list.get()));
            platform::unique_variant code;
            RETURN_IF_FAILED_EXPECTED(VariantChangeType(code.get(), value.get(), 0, VT_I4));
            ULONG index = 0;
            platform::unique_bstr entry;
            if (FindEnumEntryByValue(*list.get(), code.lVal, &index, entry.put())) {
                *text = entry.release();
                return S_OK;
            }
        }
        *text = shown.bstrVal;
        // The string now belongs to the caller. Setting the type to VT_EMPTY keeps the destructor
        // of shown from freeing it.
        shown.vt = VT_EMPTY;
        return S_OK;
    }
    default:
        return S_OK;
    }
}

// Reads the entry of an item and gives it the type the DTM keeps for the parameter. A hosted
// control is asked first, then the enumerations go their own ways, and the rest is read as a check
// box or as text. A row without an item answers S_OK and leaves *value alone, so callers that need
// a value treat such rows apart.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ReadParameterDisplay(ULONG row, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    if (row >= m_ulParamCount)
        return S_FALSE;
    const CActXParInfo& info = m_pParamMap[row];
    if (info.m_uControlId == 0)
        return S_OK;
    CComPtr<IkoFDTParamControl> hosted;
    if (SUCCEEDED(ParameterControl(info.m_uControlId, &hosted)) && hosted)
        return hosted->GetEnteredValue(info.m_lId, value);
    if (info.m_usCheckKind == PCK_ENUMERATION)
        return ReadEnumDisplay(row, value);
    if (info.m_usCheckKind == PCK_BIT_ENUMERATION)
        return ReadBitEnumDisplay(row, value);
    HWND item = ItemOf(info);
    // The buffer takes 255 characters and the closing zero; a longer text is read in part.
    char buffer[256] = {};
    if (item)
        ::GetWindowTextA(item, buffer, static_cast<int>(sizeof(buffer)));
    // This frees the former content, so the caller has to pass an initialised variant. From here
    // on a failure leaves *value empty and not with an old value.
    VariantClear(value);
    VARTYPE type = VT_EMPTY;
    if (!m_spParameterHandler)
        return E_FAIL;
    RETURN_IF_FAILED_EXPECTED(GetParameterType(info.m_lId, &type));
    if (item && GetControlKind(item) == kofdt::kKindButton && (::GetWindowLongA(item, GWL_STYLE) & 0x2)) {
        CFdtVariant checked;
        checked.value().vt = VT_BOOL;
        checked.value().boolVal = ::SendMessageA(item, BM_GETCHECK, 0, 0) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        RETURN_IF_FAILED_EXPECTED(ChangeVariantType(value, &checked.value(), type, 0, 0));
        return S_OK;
    }
    const char* format = info.m_pszFormat ? info.m_pszFormat : "";
    switch (type) {
    case VT_R4: {
        float number = 0;
        RETURN_IF_FAILED_EXPECTED(kofdt::ReadNumberEntry(buffer, format, &number));
        value->vt = VT_R4;
        value->fltVal = number;
        return S_OK;
    }
    case VT_R8: {
        std::string text = buffer;
        // The user may type a point or a comma. The first point, or the first comma when there is
        // no point, is replaced by the system's separator: with a comma as separator "1.5" becomes
        // "1,5", and the conversion below uses the system's locale and reads one and a half. A
        // separator of more than one character is not put in.
        size_t at = text.find('.');
        if (at == std::string::npos)
            at = text.find(',');
        const std::string separator = kofdt::SystemDecimalSeparator();
        if (at != std::string::npos && separator.size() == 1)
            text[at] = separator[0];
        CFdtVariant entry(platform::to_utf16(text).c_str());
        return ChangeVariantType(value, &entry.value(), VT_R8, GetSystemDefaultLCID(), 0);
    }
    case VT_ARRAY | VT_UI1: {
        // An empty field answers S_OK and leaves the variant empty, unlike the numeric types,
        // where the empty text goes on to the conversion.
        if (!buffer[0])
            return S_OK;
        platform::unique_bstr hex = platform::make_bstr(platform::to_utf16(kofdt::NormalizeHexEntry(buffer)));
        return HexTextToByteArray(value, hex.get(), FALSE);
    }
    default: {
        CFdtVariant entry(platform::to_utf16(buffer).c_str());
        // A text that does not fit the type fails here, and CheckParameter turns that failure into
        // the invalid mark. This is how letters in a number field are caught before the DTM is
        // asked.
        return ChangeVariantType(value, &entry.value(), type, 0, 0);
    }
    }
}

// Of several rows with the id the first one is read, while writing by id reaches them all.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ReadParameterDisplayByID(LONG id, VARIANT* value)
{
    const LONG row = FindParameterIndex(id);
    if (row < 0)
        return E_INVALIDARG;
    return ReadParameterDisplay(static_cast<ULONG>(row), value);
}

// Finds the code of the displayed entry, the reverse of WriteEnumDisplay. S_FALSE says that
// nothing usable is chosen, and E_FAIL that a formatted entry is no number. Texts are looked up in
// the list kept in the row, so this works without asking the DTM for the list again.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ReadEnumDisplay(ULONG row, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    if (row >= m_ulParamCount)
        return S_FALSE;
    const CActXParInfo& info = m_pParamMap[row];
    if (info.m_usCheckKind != PCK_ENUMERATION || info.m_vEnumeration.vt != (VT_ARRAY | VT_BSTR))
        return S_FALSE;
    HWND item = ItemOf(info);
    char buffer[256] = {};
    if (item)
        ::GetWindowTextA(item, buffer, static_cast<int>(sizeof(buffer)));
    LONG code = 0;
    if (info.m_pszFormat && *info.m_pszFormat) {
        if (!kofdt::ScanIntegerEntry(buffer, info.m_pszFormat, &code))
            return E_FAIL;
    } else {
        const LONG kind = GetControlKind(item);
        if (kind == kofdt::kKindStatic || kind == kofdt::kKindEdit) {
            ULONG index = 0;
            // The text must belong to an entry. A field that shows "<Out of Range>" matches none
            // in an ordinary list and so reads as S_FALSE, which the check then counts as
            // unreadable.
            if (!FindEnumEntryByText(info.m_vEnumeration, platform::to_utf16(buffer).c_str(), &index, &code))
                return S_FALSE;
        } else if (kind == kofdt::kKindComboBox || kind == kofdt::kKindListBox) {
            const bool combo = kind == kofdt::kKindComboBox;
            const LRESULT selected = ::SendMessageA(item, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
            if (selected < 0)
                return S_FALSE;
            // The code is taken from the item data that InitParameterControl stored, not from the
            // position, so it is right even where the codes have gaps.
            code = static_cast<LONG>(::SendMessageA(item, combo ? CB_GETITEMDATA : LB_GETITEMDATA, static_cast<WPARAM>(selected), 0));
        } else if (kind == kofdt::kKindButton) {
            code = ::SendMessageA(item, BM_GETCHECK, 0, 0) != 0 ? 1 : 0;
        } else {
            return S_FALSE;
        }
    }
    VARTYPE type = VT_EMPTY;
    RETURN_IF_FAILED_EXPECTED(GetParameterType(info.m_lId, &type));
    CFdtVariant read = kofdt::ControlI4(code);
    // The code is converted to the parameter's own type, so the DTM receives a byte for a byte
    // parameter and not a LONG. A code that the type cannot hold fails here.
    RETURN_IF_FAILED_EXPECTED(ChangeVariantType(value, &read.value(), type, 0, 0));
    return S_OK;
}

// Builds the value out of the chosen entries, the reverse of WriteBitEnumDisplay. Nothing selected
// in a list box is the valid value 0 and not S_FALSE, in contrast to the plain enumeration.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ReadBitEnumDisplay(ULONG row, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    if (row >= m_ulParamCount)
        return S_FALSE;
    const CActXParInfo& info = m_pParamMap[row];
    if (info.m_usCheckKind != PCK_BIT_ENUMERATION || info.m_vEnumeration.vt != (VT_ARRAY | VT_BSTR))
        return S_FALSE;
    HWND item = ItemOf(info);
    char buffer[256] = {};
    if (item)
        ::GetWindowTextA(item, buffer, static_cast<int>(sizeof(buffer)));
    CFdtVariant read;
    if (info.m_pszFormat && *info.m_pszFormat) {
        LONG code = 0;
        if (!kofdt::ScanIntegerEntry(buffer, info.m_pszFormat, &code))
            return E_FAIL;
        read = kofdt::ControlI4(code);
    } else {
        ULONG bits = 0;
        const LONG kind = GetControlKind(item);
        if (kind == kofdt::kKindListBox) {
            const LRESULT count = ::SendMessageA(item, LB_GETCOUNT, 0, 0);
            if (count == -1)
                return S_FALSE;
            for (LRESULT i = 0; i < count; ++i) {
                const LRESULT selected = ::SendMessageA(item, LB_GETSEL, static_cast<WPARAM>(i), 0);
                if (selected == -1)
                    return S_FALSE;
                // The codes of the selected entries are added up. For entries that each stand for
                // a bit of their own this gives the combined value: the data 1 and 4 selected make
                // 5.
                if (selected > 0)
                    bits += static_cast<ULONG>(::SendMessageA(item, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
            }
        } else if (kind == kofdt::kKindStatic || kind == kofdt::kKindEdit) {
            ULONG count = 0;
            if (FAILED(GetEnumEntryCount(info.m_vEnumeration, &count)))
                return S_FALSE;
            // The names are looked for anywhere in the text, so neither their order nor the " | "
            // between them matters. "A | C" with the entries 1 "A", 2 "B" and 4 "C" gives 1 and 4,
            // together 5.
            const std::string shown = buffer;
            for (ULONG entry = 0; entry < count; ++entry) {
                LONG code = 0;
                platform::unique_bstr text;
                if (FAILED(GetEnumEntry(info.m_vEnumeration, entry, &code, text.put())))
                    continue;
                const std::string name = platform::to_utf8(platform::bstr_view(text.get()));
                // An entry without a text would be found in every text.
                if (!name.empty() && shown.find(name) != std::string::npos)
                    bits |= static_cast<ULONG>(code);
            }
        } else if (kind == kofdt::kKindButton) {
            bits = ::SendMessageA(item, BM_GETCHECK, 0, 0) != 0 ? 1 : 0;
        } else {
            return S_FALSE;
        }
        read = CFdtVariant(bits);
    }
    VARTYPE type = VT_EMPTY;
    RETURN_IF_FAILED_EXPECTED(GetParameterType(info.m_lId, &type));
    RETURN_IF_FAILED_EXPECTED(ChangeVariantType(value, &read.value(), type, 0, 0));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The parameter layer: checks, stores and device access
// ---------------------------------------------------------------------------------------------
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ReadValueForCheck(const CActXParInfo& info, VARIANT* value, bool* unreadable)
{
    *unreadable = false;
    if (info.m_uControlId != 0) {
        if (ReadParameterDisplayByID(info.m_lId, value) != S_OK)
            *unreadable = true;
        return S_OK;
    }
    // A row that only watches its parameter checks the stored value.
    return m_spParameterHandler->GetParameterValue(CFdtVariant(static_cast<ULONG>(info.m_lId)), value);
}

// Reads the entry, has the DTM judge it and records the verdict in the row's state. S_OK means
// that the check was carried out, and the outcome is in *valid. An excluded row also answers S_OK,
// with VARIANT_FALSE and without a look at its value.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::CheckParameter(LONG id, VARIANT_BOOL* valid)
{
    if (!valid)
        return E_FAIL;
    *valid = VARIANT_FALSE;
    const LONG row = FindParameterIndex(id);
    if (row < 0)
        return E_INVALIDARG;
    const CActXParInfo& info = m_pParamMap[row];
    if (info.m_dwFlags & kRowExcluded)
        return S_OK;
    if (!m_spParameterHandler)
        return E_FAIL;
    platform::unique_variant value;
    bool unreadable = false;
    RETURN_IF_FAILED_EXPECTED(ReadValueForCheck(info, value.get(), &unreadable));
    if (unreadable) {
        // The other flags stay, and the modified mark is not touched, because an entry that could
        // not be read was not compared with the stored value.
        static_cast<void>(SetParameterStateByID(id, info.m_dwFlags | kRowInvalid));
        return S_OK;
    }
    // The status starts as invalid, so without a validation interface a writable row counts as
    // invalid and is not taken as correct unchecked.
    DWORD status = kRowInvalid;
    CComQIPtr<IkoFdtParameterValidation> validation(m_spParameterHandler.p);
    if (validation)
        RETURN_IF_FAILED_EXPECTED(validation->Validate(CFdtVariant(static_cast<ULONG>(id)), *value.get(), &status));
    DWORD flags = info.m_dwFlags;
    // Only a writable row takes the verdict; a read-only one keeps what it shows.
    if (flags & kRowWritable)
        flags = (flags & ~(kRowModified | kRowInvalid)) | (status & (kRowModified | kRowInvalid));
    if (!CComQIPtr<IkoFdtParameterInfo>(m_spParameterHandler.p))
        return E_POINTER;
    // The verdict goes through SetParameterStateByID and is then read back from the row, so *valid
    // follows the flags as they stand after the row's state mask. For a read-only row these are
    // the marks it had before the check.
    static_cast<void>(SetParameterStateByID(id, flags));
    *valid = (m_pParamMap[row].m_dwFlags & kRowInvalid) ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

// The row just supplies the id, and the check then works on the first row with that id.
// ValidateEnumParameterAt and ValidateBitEnumParameterAt come through here as well.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ValidateParameterAt(ULONG row, VARIANT_BOOL* valid)
{
    if (row >= m_ulParamCount)
        return E_INVALIDARG;
    if (!valid)
        return E_POINTER;
    *valid = VARIANT_FALSE;
    return CheckParameter(m_pParamMap[row].m_lId, valid);
}

// Adds the condition that the row is a plain enumeration. The check kind comes from
// UpdateParameterEnumeration, so a row that was never updated is refused.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ValidateEnumParameterAt(ULONG row, VARIANT_BOOL* valid)
{
    if (!valid)
        return E_POINTER;
    if (row >= m_ulParamCount || m_pParamMap[row].m_usCheckKind != PCK_ENUMERATION)
        return E_INVALIDARG;
    return ValidateParameterAt(row, valid);
}

template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ValidateBitEnumParameterAt(ULONG row, VARIANT_BOOL* valid)
{
    if (!valid)
        return E_POINTER;
    if (row >= m_ulParamCount || m_pParamMap[row].m_usCheckKind != PCK_BIT_ENUMERATION)
        return E_INVALIDARG;
    return ValidateParameterAt(row, valid);
}

// Sets *valid to 1 or leaves it alone, so the caller has to set it to 0 first. A validation call
// that fails counts as not valid and still answers S_OK.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ValidateDisplayValue(ULONG row, const VARIANT& value, BYTE* valid)
{
    CComQIPtr<IkoFdtParameterValidation> validation(m_spParameterHandler.p);
    if (!validation)
        return S_FALSE;
    DWORD status = 0;
    if (SUCCEEDED(validation->Validate(CFdtVariant(static_cast<ULONG>(m_pParamMap[row].m_lId)), value, &status)) &&
        !(status & kRowInvalid))
        *valid = 1;
    return S_OK;
}

// Reads and judges the shown entry without changing the row's flags or colours, which
// CheckParameter does. It suits a caller that merely wants to know. *valid is cleared before the
// reading, so an unreadable entry answers S_FALSE with 0.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ValidateEnumDisplay(ULONG row, VARIANT* value, BYTE* valid)
{
    if (!value || !valid)
        return E_POINTER;
    if (row >= m_ulParamCount)
        return E_INVALIDARG;
    *valid = 0;
    if (ReadEnumDisplay(row, value) != S_OK)
        return S_FALSE;
    return ValidateDisplayValue(row, *value, valid);
}

// Goes the same way as ValidateEnumDisplay with the combined value of the chosen entries.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ValidateBitEnumDisplay(ULONG row, VARIANT* value, BYTE* valid)
{
    if (!value || !valid)
        return E_POINTER;
    if (row >= m_ulParamCount)
        return E_INVALIDARG;
    *valid = 0;
    if (ReadBitEnumDisplay(row, value) != S_OK)
        return S_FALSE;
    return ValidateDisplayValue(row, *value, valid);
}

// Gathers the conditions both stores share, so S_OK is the one answer with which a value may be
// written. Callers must compare with S_OK: S_FALSE stands for an excluded, read-only or invalid
// row and would pass a test with SUCCEEDED.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ReadValidStoreValue(LONG id, VARIANT* value)
{
    const LONG row = FindParameterIndex(id);
    if (row < 0)
        return E_INVALIDARG;
    if (m_pParamMap[row].m_dwFlags & kRowExcluded)
        return S_FALSE;
    if (!m_spParameterHandler)
        return E_POINTER;
    DWORD flags = 0;
    RETURN_IF_FAILED_EXPECTED(GetParameterFlags(id, &flags));
    // Both words have to allow it. The DTM's is fresh and shows a parameter that has been locked
    // since the last refresh, and the row's shows that UpdateEditMode has taken the right away in
    // this control.
    if (!(flags & kRowWritable) || !(m_pParamMap[row].m_dwFlags & kRowWritable))
        return S_FALSE;
    RETURN_IF_FAILED_EXPECTED(ReadStoreValue(m_pParamMap[row], value));
    VARIANT_BOOL valid = VARIANT_FALSE;
    // The validation reads the item once more by itself and updates the row's state, so a refused
    // store leaves the row marked. The value that is handed out is the one read just before.
    RETURN_IF_FAILED_EXPECTED(ValidateParameter(id, &valid));
    return valid == VARIANT_FALSE ? S_FALSE : S_OK;
}

// Writes a valid entry into the data set through the DTM's own validation. A row that is not ready
// passes its S_FALSE on without a change.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::StoreParameter(LONG id)
{
    platform::unique_variant value;
    if (const HRESULT ready = ReadValidStoreValue(id, value.get()); ready != S_OK)
        return ready;
    CComQIPtr<IkoFdtParameterValidation> validation(m_spParameterHandler.p);
    if (!validation)
        return S_FALSE;
    VARIANT_BOOL taken = VARIANT_FALSE;
    RETURN_IF_FAILED_EXPECTED(validation->ValidateAndSet(CFdtVariant(static_cast<ULONG>(id)), *value.get(), &taken));
    // The flags are fetched again because storing can change them in the DTM. The modified mark is
    // removed, since the item and the data set now hold the same value.
    DWORD flags = 0;
    RETURN_IF_FAILED_EXPECTED(GetParameterFlags(id, &flags));
    RETURN_IF_FAILED_EXPECTED(SetParameterStateByID(id, flags & ~kRowModified));
    return S_OK;
}

// Differs from StoreParameter in the target: the value goes into the device attribute. The row's
// flags are not fetched again afterwards, so the state stays as the validation left it.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::StoreDeviceValue(LONG id)
{
    platform::unique_variant value;
    if (const HRESULT ready = ReadValidStoreValue(id, value.get()); ready != S_OK)
        return ready;
    CComQIPtr<IkoFdtParameterInfo> info(m_spParameterHandler.p);
    if (!info)
        return S_FALSE;
    return info->SetParameterAttribute(CFdtVariant(static_cast<ULONG>(id)), CFdtVariant(PIF_DEVICE_VALUE), *value.get());
}

// Asks for a transfer from the device and shows nothing itself. A success code with a false ok is
// also turned into E_FAIL, so S_OK means that the device was read.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ReadDeviceParameterByID(LONG id)
{
    if (!m_spParameterHandler)
        return E_POINTER;
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = m_spParameterHandler->ReadParameterFromDevice(CFdtVariant(static_cast<ULONG>(id)), &ok);
    return SUCCEEDED(hr) && ok != VARIANT_FALSE ? S_OK : E_FAIL;
}

// Transfers one row from the device and reports a problem through ShowErrorText. S_FALSE is
// treated like a failure: it is reported and handed back, so a caller should test for S_OK.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::ReadDeviceParameter(ULONG row)
{
    bool proceed = false;
    const HRESULT opening = DeviceTransferOpening(row, "No Parameter in Paramter Map!", &proceed);
    if (!proceed)
        return opening;
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr =
        m_spParameterHandler->ReadDeviceParameter(CFdtVariant(static_cast<ULONG>(m_pParamMap[row].m_lId)), &ok);
    if (FAILED(hr) || hr == S_FALSE) {
        ReportMessage("ReadDeviceParameter failed (hRes = %08X)!", static_cast<ULONG>(hr));
        return hr;
    }
    return S_OK;
}

// Sends what the item shows, not the stored value, and does so without a validation of its own. An
// entry that cannot be converted is reported and stops the transfer before the device is
// addressed.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::WriteDeviceParameter(ULONG row)
{
    bool proceed = false;
    const HRESULT opening = DeviceTransferOpening(row, "No Parameter Map in Parameter Map!", &proceed);
    if (!proceed)
        return opening;
    const LONG id = m_pParamMap[row].m_lId;
    platform::unique_variant value;
    HRESULT hr = ReadParameterDisplayByID(id, value.get());
    if (FAILED(hr)) {
        ReportMessage("ReadParameterDisplayByID failed (hRes = %08X)!", static_cast<ULONG>(hr));
        return hr;
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    hr = m_spParameterHandler->WriteDeviceParameter(CFdtVariant(static_cast<ULONG>(id)), *value.get(), &ok);
    if (FAILED(hr) || hr == S_FALSE) {
        ReportMessage("WriteDeviceParameter failed (hRes = %08X)!", static_cast<ULONG>(hr));
        return hr;
    }
    return S_OK;
}

// Each change of an item is checked at once: the notification comes through OnItemCommand, the
// item's id gives the row, and ValidateParameter sets the invalid and modified marks and with them
// the colours. The entry stays in the item until it is applied.
template <class T, const CLSID* pclsid>
LRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::OnControlChange(UINT, WPARAM wParam, LPARAM, BOOL& handled)
{
    // The system's own writing notifies too: that is no entry of the user.
    if (m_bRefreshing || m_bWriting)
        return 0;
    const LONG row = FindRowByControlId(LOWORD(wParam));
    if (row < 0) {
        handled = FALSE;
        return 0;
    }
    VARIANT_BOOL valid = VARIANT_FALSE;
    if (FAILED(ValidateParameter(m_pParamMap[row].m_lId, &valid)))
        return 0;
    // The validation has just renewed this mark, so an entry that was changed back to the stored
    // value does not set the control's mark. The control's mark is not taken back here when it was
    // set earlier.
    if (m_pParamMap[row].m_dwFlags & kRowModified)
        static_cast<void>(SetModified(TRUE));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The parameter layer: states, colours, focus and layout
// ---------------------------------------------------------------------------------------------
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::SetParameterState(ULONG row, DWORD flags)
{
    if (row >= m_ulParamCount)
        return E_INVALIDARG;
    CActXParInfo& info = m_pParamMap[row];
    // Just the bits in the row's mask are taken over, and the others keep their old value. With
    // the mask 0x3, old flags of 0x5 and new ones of 0x2 the row ends with 0x6. Code that needs
    // the state afterwards must read it from the row and not use the flags it passed.
    info.m_dwFlags = (info.m_dwStateMask & flags) | (~info.m_dwStateMask & info.m_dwFlags);
    if (info.m_uControlId == 0)
        return S_OK;
    CComPtr<IkoFDTParamControl> hosted;
    if (SUCCEEDED(ParameterControl(info.m_uControlId, &hosted)) && hosted) {
        // A hosted control gets the whole flag word and shows its state itself, so nothing is
        // enabled or hidden from here. The marker belongs to this dialog: redrawing it brings a
        // WM_CTLCOLORSTATIC, in which OnCtlColorStatic gives it the text and colour of the new
        // state.
        const HRESULT hr = hosted->ShowState(info.m_lId, static_cast<LONG>(info.m_dwFlags));
        if (info.m_hMarker)
            ::RedrawWindow(info.m_hMarker, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        return FAILED(hr) ? hr : S_OK;
    }
    HWND control = ControlWindowOf(info);
    HWND dialog = Final().m_hWnd;
    // The item, its unit, its label and its marker are shown or hidden together, so an excluded
    // parameter leaves no lone text behind.
    const int show = (info.m_dwFlags & kRowExcluded) ? SW_HIDE : SW_SHOW;
    if (control)
        ::ShowWindow(control, show);
    if (dialog && info.m_uUnitItemId)
        ::ShowWindow(::GetDlgItem(dialog, static_cast<int>(info.m_uUnitItemId)), show);
    if (dialog && info.m_uLabelItemId)
        ::ShowWindow(::GetDlgItem(dialog, static_cast<int>(info.m_uLabelItemId)), show);
    if (info.m_hMarker)
        ::ShowWindow(info.m_hMarker, show);
    if (!control)
        return S_OK;
    const LONG kind = GetControlKind(control);
    const bool edit = kind == kofdt::kKindEdit || kind == kofdt::kKindRichEdit;
    if (info.m_dwFlags & kRowWritable) {
        ::EnableWindow(control, TRUE);
        if (edit)
            ::SendMessageA(control, EM_SETREADONLY, FALSE, 0);
    } else if (edit) {
        // A read-only edit keeps its text selectable.
        ::EnableWindow(control, TRUE);
        ::SendMessageA(control, EM_SETREADONLY, TRUE, 0);
    } else {
        ::EnableWindow(control, FALSE);
    }
    if (kind == kofdt::kKindComboBox) {
        // A combo box with an edit field has it as its child window. When the box is disabled the
        // field is enabled again but made read-only, so its text can still be selected and copied.
        // A box without such a field has no child here and is left alone.
        if (HWND field = ::GetWindow(control, GW_CHILD)) {
            const bool disabled = !::IsWindowEnabled(control);
            if (disabled)
                ::EnableWindow(field, TRUE);
            ::SendMessageA(field, EM_SETREADONLY, disabled ? TRUE : FALSE, 0);
        }
    }
    ::RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    if (info.m_hMarker)
        ::RedrawWindow(info.m_hMarker, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    return S_OK;
}

// Applies the flags to the rows of the parameter, each under its own mask, and goes on after a
// failure. The answer is that of the last matching row, or S_OK when there is none.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::SetParameterStateByID(LONG id, DWORD flags)
{
    HRESULT answer = S_OK;
    for (ULONG row = 0; row < m_ulParamCount; ++row)
        if (m_pParamMap[row].m_lId == id)
            answer = SetParameterState(row, flags);
    return answer;
}

// Moves the focus to the first row that is invalid, writable and not excluded. E_FAIL tells the
// caller that such a row exists, whether or not it could take the focus; S_OK says that nothing
// stands in the way. It relies on the marks from earlier checks and does not validate again.
template <class T, const CLSID* pclsid>
HRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::FocusInvalidParameter()
{
    for (ULONG row = 0; row < m_ulParamCount; ++row) {
        const CActXParInfo& info = m_pParamMap[row];
        const DWORD flags = info.m_dwFlags;
        if (!(flags & kRowInvalid) || !(flags & kRowWritable) || (flags & kRowExcluded))
            continue;
        if (info.m_uControlId == 0)
            return E_FAIL;
        CComPtr<IkoFDTParamControl> hosted;
        if (SUCCEEDED(ParameterControl(info.m_uControlId, &hosted)) && hosted) {
            VARIANT_BOOL invalid = VARIANT_FALSE;
            // A hosted control looks through its own entries and is expected to move its focus
            // itself. Its answer ends the search, also when it finds nothing invalid.
            RETURN_IF_FAILED_EXPECTED(hosted->HasInvalidEntry(1, CFdtVariant(static_cast<ULONG>(info.m_lId)), &invalid));
            return invalid != VARIANT_FALSE ? E_FAIL : S_OK;
        }
        if (HWND control = ControlWindowOf(info)) {
            ::SetFocus(control);
            ::SendMessageA(control, EM_SETSEL, 0, -1);
        }
        return E_FAIL;
    }
    return S_OK;
}

// Remembers what an item holds when it gets the focus, so that it can be compared later. Items of
// other kinds leave the former content standing. The flag for handled is not touched, so the
// message ends here.
template <class T, const CLSID* pclsid>
LRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::OnControlSetFocus(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    HWND window = reinterpret_cast<HWND>(lParam);
    const LONG kind = GetControlKind(window);
    if (kind != kofdt::kKindEdit && kind != kofdt::kKindComboBox && kind != kofdt::kKindListBox &&
        kind != kofdt::kKindButton)
        return 0;
    // The old content may be a string. It has to be freed before the type and the value are
    // overwritten below.
    VariantClear(m_focusContent.get());
    // The control windows are noted in the rows at the first show. Before that, or for an item
    // that no row has noted, the item's id is tried.
    const LONG row = FindRowByWindow(window, false) >= 0 ? FindRowByWindow(window, false)
                                                         : FindRowByControlId(static_cast<UINT>(::GetDlgCtrlID(window)));
    m_dwFocusFlags = row >= 0 ? m_pParamMap[row].m_dwFlags : 0;
    VARIANT& content = *m_focusContent.get();
    switch (kind) {
    case kofdt::kKindEdit: {
        char buffer[256] = {};
        ::GetWindowTextA(window, buffer, static_cast<int>(sizeof(buffer)));
        content.vt = VT_BSTR;
        // The string passes to m_focusContent, which frees it at the next change of focus or with
        // the object.
        content.bstrVal = platform::make_bstr(platform::to_utf16(buffer)).release();
        break;
    }
    case kofdt::kKindComboBox:
    case kofdt::kKindListBox:
        content.vt = VT_I4;
        content.lVal = static_cast<LONG>(
            ::SendMessageA(window, kind == kofdt::kKindComboBox ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
        break;
    default:
        content.vt = VT_UI1;
        content.bVal = static_cast<BYTE>(::SendMessageA(window, BM_GETCHECK, 0, 0));
        break;
    }
    return 0;
}

template <class T, const CLSID* pclsid>
void CkoFDT_BaseActiveXImpl<T, pclsid>::CreateRowWindows()
{
    HWND dialog = Final().m_hWnd;
    for (ULONG row = 0; row < m_ulParamCount; ++row) {
        CActXParInfo& info = m_pParamMap[row];
        // The handle is noted for the colour messages, which name their window and not the item's
        // id. A row without an item, or whose item is missing, keeps null and gets no marker.
        info.m_hControl = info.m_uControlId ? ::GetDlgItem(dialog, static_cast<int>(info.m_uControlId)) : nullptr;
        if (!info.m_bHasMarker || !info.m_hControl)
            continue;
        TEXTMETRICA metrics{};
        HDC dc = ::GetDC(info.m_hControl);
        // The item's own font is selected to measure the text height. The former font must be put
        // back before the device context is released.
        HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(info.m_hControl, WM_GETFONT, 0, 0)));
        ::GetTextMetricsA(dc, &metrics);
        ::SelectObject(dc, old);
        ::ReleaseDC(info.m_hControl, dc);
        const int height = metrics.tmHeight;
        RECT place{};
        ::GetWindowRect(info.m_hControl, &place);
        POINT topLeft{place.left, place.top};
        POINT bottomRight{place.right, place.bottom};
        ::ScreenToClient(dialog, &topLeft);
        ::ScreenToClient(dialog, &bottomRight);
        // The marker stands a quarter of the text height to the right of the item and is centred
        // beside it. An item from (100, 50) to (200, 70) with a text height of 16 gets a marker at
        // (204, 52), 8 wide and 16 high.
        const int left = bottomRight.x + height / 4;
        const int top = topLeft.y + (bottomRight.y - topLeft.y - height) / 2;
        // It is created empty and without WS_VISIBLE, and is shown once it has the dialog's font.
        // Its text comes from OnCtlColorStatic when it is painted.
        info.m_hMarker = ::CreateWindowExA(0, "STATIC", "", WS_CHILD, left, top, height / 2, height, dialog, nullptr,
                                           nullptr, nullptr);
        if (!info.m_hMarker)
            continue;
        ::SendMessageA(info.m_hMarker, WM_SETFONT, static_cast<WPARAM>(::SendMessageA(dialog, WM_GETFONT, 0, 0)), FALSE);
        ::ShowWindow(info.m_hMarker, SW_SHOW);
    }
}

// A hide, with wParam 0, changes nothing. On a show the styles are set anew, which here reaches an
// override in the control, while the row windows are made just once. Without a window they wait
// for a later show.
template <class T, const CLSID* pclsid>
LRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    if (!wParam)
        return 0;
    static_cast<void>(InitDisplayStyles());
    if (m_bFirstShow && Final().m_hWnd) {
        CreateRowWindows();
        m_bFirstShow = FALSE;
    }
    return 0;
}

// Sets the colours of the row's state on the device context and returns the brush for the
// background. A state without a style gets the stock white brush, which needs no deletion. A row
// with the default options sets handled to FALSE, so that the system's colours apply.
template <class T, const CLSID* pclsid>
LRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::PaintRow(ULONG row, HDC dc, BOOL& handled, bool select)
{
    const kofdt::DisplayStyle* style = StyleOfRow(row);
    if (!style)
        return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
    if (m_pParamMap[row].m_dwOptions & kRowDefaultOptions) {
        handled = FALSE;
        return 0;
    }
    const COLORREF background = ResolveColor(row, style->background);
    ::SetTextColor(dc, ResolveColor(row, style->text));
    ::SetBkColor(dc, background);
    // This deletes the brush of the previous painting, which the system no longer needs at that
    // point. The new one must outlive the return, because the window is filled with it afterwards.
    m_hbrBackground.reset(::CreateSolidBrush(background));
    if (select)
        ::SelectObject(dc, m_hbrBackground.get());
    return reinterpret_cast<LRESULT>(m_hbrBackground.get());
}

// An edit field that is disabled or read-only sends WM_CTLCOLORSTATIC instead, so the marker can
// be enabled here without a test. The search includes the parents, because the field can lie
// inside the row's control.
template <class T, const CLSID* pclsid>
LRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::OnCtlColorEdit(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    const LONG row = FindRowByWindow(reinterpret_cast<HWND>(lParam), true);
    if (row < 0) {
        handled = FALSE;
        return 0;
    }
    if (m_pParamMap[row].m_hMarker)
        ::EnableWindow(m_pParamMap[row].m_hMarker, TRUE);
    return PaintRow(static_cast<ULONG>(row), reinterpret_cast<HDC>(wParam), handled, false);
}

// A disabled list box takes its marker along and returns 0 without colours of its own. An enabled
// one is painted by its row's state. The search looks for the window itself and not for its
// parents.
template <class T, const CLSID* pclsid>
LRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::OnCtlColorListBox(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    HWND window = reinterpret_cast<HWND>(lParam);
    const LONG row = FindRowByWindow(window, false);
    if (row < 0) {
        handled = FALSE;
        return 0;
    }
    HWND marker = m_pParamMap[row].m_hMarker;
    if (!::IsWindowEnabled(window)) {
        if (marker)
            ::EnableWindow(marker, FALSE);
        return 0;
    }
    if (marker)
        ::EnableWindow(marker, TRUE);
    return PaintRow(static_cast<ULONG>(row), reinterpret_cast<HDC>(wParam), handled, false);
}

// Serves two sorts of windows. A row's own control arrives here when it is a static text or a
// disabled or read-only edit field, and it is painted like the others. Otherwise the window may be
// a marker, which gets its text and colour from the row's style on the dialog's face colour.
template <class T, const CLSID* pclsid>
LRESULT CkoFDT_BaseActiveXImpl<T, pclsid>::OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    HWND window = reinterpret_cast<HWND>(lParam);
    HDC dc = reinterpret_cast<HDC>(wParam);
    if (const LONG row = FindRowByWindow(window, false); row >= 0) {
        HWND marker = m_pParamMap[row].m_hMarker;
        if (!::IsWindowEnabled(window)) {
            if (marker)
                ::EnableWindow(marker, FALSE);
            return 0;
        }
        if (marker)
            ::EnableWindow(marker, TRUE);
        // The row's brush is also selected into the device context here, which the other two
        // colour handlers do not ask for.
        return PaintRow(static_cast<ULONG>(row), dc, handled, true);
    }
    const LONG row = FindRowByMarker(window);
    if (row < 0) {
        handled = FALSE;
        return 0;
    }
    const CActXParInfo& info = m_pParamMap[row];
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    ::SetBkColor(dc, face);
    const kofdt::DisplayStyle* style = StyleOfRow(static_cast<ULONG>(row));
    if (!style)
        return 0;
    char shown[65] = {};
    ::GetWindowTextA(window, shown, static_cast<int>(sizeof(shown)));
    // The text is set just when it differs. Setting it makes the marker repaint, which brings this
    // same message again, and the comparison is what ends that circle.
    if (std::strcmp(shown, style->marker) != 0)
        ::SetWindowTextA(window, style->marker);
    if (info.m_dwOptions & kRowDefaultOptions) {
        handled = FALSE;
        return 0;
    }
    ::SetTextColor(dc, ResolveColor(static_cast<ULONG>(row), style->markerColor));
    m_hbrBackground.reset(::CreateSolidBrush(face));
    // A progress bar sends no colour message of its own, so the row's colours are passed to it as
    // messages when its marker is painted. The same option bit makes ResolveColor turn the text
    // marker into the highlight colour, which then becomes the colour of the bar.
    if ((info.m_dwOptions & 0x8) && info.m_hControl) {
        // A progress bar takes its colours from the marker beside it.
        if (!::IsWindowEnabled(window))
            return 0;
        ::SendMessageA(info.m_hControl, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(ResolveColor(static_cast<ULONG>(row), style->text)));
        ::SendMessageA(info.m_hControl, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(ResolveColor(static_cast<ULONG>(row), style->background)));
    }
    return reinterpret_cast<LRESULT>(m_hbrBackground.get());
}
