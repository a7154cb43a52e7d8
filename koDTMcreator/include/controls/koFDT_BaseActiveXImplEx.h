// The chief header of the control base: `CkoFDT_BaseActiveXImplEx<T, pclsid>`, the composite
// control that is a control's window, over CkoFDT_BaseActiveXImpl: the window made from the
// class's dialog template, its dialog procedure with the private close message, the keyboard
// filter, the window layer's part of the message chain, the hosted status bar, and the window
// layer's part of the state changes and events. It includes the other toolkit templates, so a
// control class includes this header alone.
//
// A final class T derives (among its ATL bases) from CkoFDT_IDtmActiveXControlImpl<T, pclsid>,
// this template and CkoFDT_ActiveXTranslationImpl<T, pclsid>, chains their interface tables into
// its own and its message map to this template's, and supplies:
//
//     enum { IDD = ... };                  // its RT_DIALOG template
//     static CActXParInfo* GetParameterMap(ULONG* count, BOOL copy);
//     static const UINT* GetStatusBarIds(); // optional: the status-bar items, ended by 0 ({107, 0})
//     LRESULT OnCancel(UINT, WPARAM, LPARAM, BOOL&);   // optional: the Escape key's handler
//
// No OLE container exists here (platform/atlctl.h): a host creates the window with Create (a
// host that holds only the object: IInPlaceControl) and hands keyboard messages to
// PreTranslateAccelerator. WM_CLOSE_ACTIVEX acts on the dialog's own
// control only; its lParam is never read.
#pragma once

#include "controls/koFDT_ActiveXTranslationImpl.h"
#include "controls/koFDT_BaseActiveXImpl.h"
#include "controls/koFDT_IDtmActiveXControlImpl.h"

#include "platform/atlctl.h"
#include "platform/display.h"

template <class T, const CLSID* pclsid>
class CkoFDT_BaseActiveXImplEx : public CComCompositeControl<T>,
                                 public CkoFDT_BaseActiveXImpl<T, pclsid>,
                                 public IInPlaceControlImpl<T> {
public:
    using composite = CComCompositeControl<T>;
    using parameter_layer = CkoFDT_BaseActiveXImpl<T, pclsid>;
    // The host's way to the window (IInPlaceControl) comes after the parameter layer's table.
    using interfaces = platform::interface_table<CkoFDT_BaseActiveXImplEx, platform::entry_chain<parameter_layer>,
                                                 platform::entry<IInPlaceControl>>;

    CkoFDT_BaseActiveXImplEx() = default;
    ~CkoFDT_BaseActiveXImplEx() override
    {
        // The window goes without reaching an object that is being destroyed.
        if (HWND window = this->m_hWnd) {
            this->unbind(window);
            ::DestroyWindow(window);
        }
    }

    // -----------------------------------------------------------------------------------------
    // Class virtuals after the composite control's
    // -----------------------------------------------------------------------------------------
    // Switches the Apply button; no control of the system has one (id 0), so nothing changes.
    virtual HRESULT EnableApplyButton(BOOL enable)
    {
        if (m_uApplyButtonId != 0 && this->m_hWnd)
            ::EnableWindow(::GetDlgItem(this->m_hWnd, static_cast<int>(m_uApplyButtonId)), enable);
        return S_OK;
    }
    // Keeps the flags; status-bar property 6 to 2, then 3 to 1 (editing allowed) or 2; the
    // answer of the property-3 call.
    virtual HRESULT SetModeFlags(DWORD flags)
    {
        this->m_dwModeFlags = flags;
        static_cast<void>(Final().SetStatusBarProperty(kofdt::kStatusMode, 2));
        return Final().SetStatusBarProperty(kofdt::kStatusEditMode, this->m_lEditAllowed > 0 ? 1 : 2);
    }
    // Hands every hosted status bar the DTM's translation; the last answer (S_OK when none).
    virtual HRESULT InitStatusBar(VARIANT)
    {
        HRESULT answer = S_OK;
        ForEachStatusBar([&](IDisplayStatusBar* bar) {
            CComQIPtr<IkoFdtTranslation> translation(this->m_spParameterHandler.p);
            if (!translation)
                return;
            LONG result = 0;
            answer = bar->SetTranslation(translation, &result);
        });
        return answer;
    }
    // Sets one display property on every hosted status bar; S_OK without a window or a bar,
    // otherwise the last bar's answer.
    virtual HRESULT SetStatusBarProperty(LONG property, LONG value)
    {
        HRESULT answer = S_OK;
        ForEachStatusBar([&](IDisplayStatusBar* bar) { answer = bar->SetProperty(property, value); });
        return answer;
    }

    // The control's refresh list checked (its own GetInfo 32), then property 2 set to 2.
    HRESULT UpdatePendingStatus()
    {
        platform::unique_variant list;
        RETURN_IF_FAILED_EXPECTED(
            static_cast<IkoFdtActiveXInfo*>(&Final())->GetInfo(kofdt::ControlI4(kofdt::kCtlInfoRefreshList), list.get()));
        if (list.vt != (VT_ARRAY | VT_VARIANT))
            return E_UNEXPECTED;
        std::vector<SParamUpdateInfo> entries;
        RETURN_IF_FAILED_EXPECTED(UnpackParamUpdateInfoList(entries, *list.get()));
        return Final().SetStatusBarProperty(kofdt::kStatusPending, 2);
    }
    // OK's apply of the map: nothing is written while a row is invalid (its failure); E_POINTER
    // without the DTM's IkoFdtParameterInfo. The modified rows are stored (or applied to the
    // device) in map order inside one audit-trail batch (DTM event 52, VT_I2 -1 then 0); the batch
    // is closed on every path once it was opened, and the first failure is answered.
    HRESULT ApplyParameters()
    {
        RETURN_IF_FAILED_EXPECTED(this->FocusInvalidParameter());
        CComQIPtr<IkoFdtParameterInfo> info(this->m_spParameterHandler.p);
        if (!info)
            return E_POINTER;
        RETURN_IF_FAILED_EXPECTED(this->SendDtmEvent(kAuditTransactionEvent, AuditBatchMark(-1)));
        const HRESULT applied = ApplyModifiedRows(info);
        const HRESULT closed = this->SendDtmEvent(kAuditTransactionEvent, AuditBatchMark(0));
        RETURN_IF_FAILED_EXPECTED(applied);
        RETURN_IF_FAILED_EXPECTED(closed);
        static_cast<void>(Final().EnableApplyButton(FALSE));
        return S_OK;
    }

    // AttachDtm's step after taking the DTM: hosted controls bound, no Apply, the mode flags again.
    HRESULT PrepareParameterControls()
    {
        const HRESULT hr = this->BindParameterControls();
        static_cast<void>(Final().EnableApplyButton(FALSE));
        static_cast<void>(Final().SetModeFlags(this->m_dwModeFlags));
        return hr;
    }

    // -----------------------------------------------------------------------------------------
    // The window layer's part of the DTM's calls
    // -----------------------------------------------------------------------------------------
    // The base part, then status-bar property 1 by the state and the pending status.
    HRESULT OnDtmStateChanged(LONG state) override
    {
        RETURN_IF_FAILED_EXPECTED(parameter_layer::OnDtmStateChanged(state));
        RETURN_IF_FAILED_EXPECTED(Final().SetStatusBarProperty(kofdt::kStatusDtmState, kofdt::StatusBarStateValue(state)));
        return UpdatePendingStatus();
    }
    // The user level and the data-set state alone; the language and the editable flag after the
    // base part; every other event to the base part.
    HRESULT OnActiveXEvent(VARIANT eventId, VARIANT data) override
    {
        ULONG id = 0;
        RETURN_IF_FAILED_EXPECTED(kofdt::ControlEventId(eventId, &id));
        switch (id) {
        case kofdt::kCtlEventUserLevel: {
            ULONG level = 0;
            RETURN_IF_FAILED_EXPECTED(VariantToUInt(&data, &level));
            this->m_ulUserLevel = level;
            this->m_bObserver = level == 1 ? TRUE : FALSE;
            return S_OK;
        }
        case kofdt::kCtlEventDataSetState:
            if (data.vt != VT_UI2)
                return E_INVALIDARG;
            if (data.uiVal <= 3)
                return Final().SetStatusBarProperty(kofdt::kStatusDataSetState, data.uiVal);
            return S_OK;
        case kofdt::kCtlEventLanguage:
            static_cast<void>(parameter_layer::OnActiveXEvent(eventId, data));
            return Final().InitStatusBar(data);
        case kofdt::kCtlEventDataSetEditable:
            static_cast<void>(parameter_layer::OnActiveXEvent(eventId, data));
            if (data.vt != VT_BOOL)
                return E_INVALIDARG;
            return Final().SetModeFlags(this->m_dwModeFlags);
        default:
            return parameter_layer::OnActiveXEvent(eventId, data);
        }
    }

    // -----------------------------------------------------------------------------------------
    // The window
    // -----------------------------------------------------------------------------------------
    // The control's window from the class's template, a child of the parent, shown without
    // activation; null with the failure as the last error when the hosted controls cannot be
    // made. The position is not used.
    HWND Create(HWND hWndParent, RECT&)
    {
        // The templates host the display library's header and status bar; a frame that opens
        // this control first has registered neither.
        static_cast<void>(platform::register_display_classes());
        m_hrCreateControls = S_OK;
        HWND window = CDialogImpl<T>::Create(hWndParent);
        if (!window)
            return nullptr;
        if (FAILED(m_hrCreateControls)) {
            const HRESULT failure = m_hrCreateControls;
            ::DestroyWindow(window);
            ::SetLastError(static_cast<DWORD>(failure));
            return nullptr;
        }
        SetBackgroundColor();
        ::ShowWindow(window, SW_SHOWNOACTIVATE);
        ForEachStatusBar([&](IDisplayStatusBar* bar) {
            bar->SwitchGroup1((m_dwStatusBarOptions & 0x100) ? TRUE : FALSE);
            bar->SwitchGroup2((m_dwStatusBarOptions & 0x200) ? TRUE : FALSE);
            bar->SwitchGroup3((m_dwStatusBarOptions & 0x400) ? TRUE : FALSE);
        });
        return window;
    }
    // The container's ambient back colour is not used: the dialog keeps the system's face colour.
    void SetBackgroundColor()
    {
        this->RebuildBackgroundBrush(::GetSysColor(COLOR_BTNFACE));
        if (this->m_hWnd)
            ::InvalidateRect(this->m_hWnd, nullptr, TRUE);
    }
    void SetBackgroundColorFromAmbient() { SetBackgroundColor(); }

    DLGPROC GetDialogProc() override { return DialogProc; }

    // The dialog procedure: a trace line, the close message, the hosted controls at
    // WM_INITDIALOG, then the platform's dialog procedure with the message chain.
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* dialog = reinterpret_cast<CDialogImplBaseT<CWindow>*>(hWnd);
        T* self = static_cast<T*>(dialog);
        kofdt::ControlTrace(FormatStdString("%s(%s) : CkoFDT_BaseActiveXImplEx::DialogProc(%d,%d,%d,%d)\n",
                                            "koDTMcreator/include/koFDT_BaseActiveXImplEx", "320",
                                            static_cast<int>(reinterpret_cast<intptr_t>(self)), static_cast<int>(uMsg),
                                            static_cast<int>(wParam), static_cast<int>(lParam)));
        if (uMsg == WM_CLOSE_ACTIVEX) {
            // Only the dialog's own control: the close may drop its last other reference while
            // the request runs, so it holds one of its own meanwhile.
            IUnknown* own = self->GetControllingUnknown();
            own->AddRef();
            static_cast<void>(self->RequestClose());
            own->Release();
            return TRUE;
        }
        if (uMsg == WM_INITDIALOG) {
            const HRESULT hr = self->CreateActiveXControls(static_cast<UINT>(T::IDD));
            if (FAILED(hr)) {
                self->m_hrCreateControls = hr;
                return FALSE;
            }
        }
        return CDialogImplBaseT<CWindow>::DialogProc(hWnd, uMsg, wParam, lParam);
    }

    // The keyboard filter for the messages a host offers the control: TRUE when used up.
    BOOL PreTranslateAccelerator(MSG* pMsg, HRESULT& hRet)
    {
        hRet = S_OK;
        if (!pMsg)
            return FALSE;
        const UINT message = pMsg->message;
        const bool key = message >= WM_KEYFIRST && message <= WM_KEYLAST;
        const bool mouse = message >= WM_MOUSEFIRST && message <= 0x020D;
        if (!key && !mouse)
            return FALSE;
        HWND control = this->m_hWnd;
        HWND focus = ::GetFocus();
        if (control && focus && ::IsChild(control, focus)) {
            while (::GetParent(focus) != control)
                focus = ::GetParent(focus);
        }
        if (::SendMessageA(focus, WM_FORWARDMSG, 0, reinterpret_cast<LPARAM>(pMsg)) == 1)
            return TRUE;
        const LRESULT code = ::SendMessageA(pMsg->hwnd, WM_GETDLGCODE, pMsg->wParam, reinterpret_cast<LPARAM>(pMsg));
        if (message == WM_KEYDOWN) {
            switch (pMsg->wParam) {
            case VK_CANCEL:
            case VK_EXECUTE:
                return FALSE;
            case VK_ESCAPE: {
                BOOL handled = TRUE;
                static_cast<void>(Final().OnCancel(WM_KEYDOWN, pMsg->wParam, pMsg->lParam, handled));
                return TRUE;
            }
            default:
                break;
            }
        } else if (message == WM_CHAR && code == 0) {
            return FALSE;
        }
        return control ? ::IsDialogMessageA(control, pMsg) : FALSE;
    }

    // The window layer's part of the message chain (map 0), then the parameter layer's, then the
    // composite control's.
    BEGIN_MSG_MAP(CkoFDT_BaseActiveXImplEx)
        MESSAGE_HANDLER(WM_MOUSEACTIVATE, OnMouseActivate)
        MESSAGE_HANDLER(WM_HELP, OnHelp)
        CHAIN_MSG_MAP(parameter_layer)
        CHAIN_MSG_MAP(composite)
    END_MSG_MAP()

    // Activation by the mouse: in place through the container's site (none here: nothing is
    // activated); the chain goes on.
    LRESULT OnMouseActivate(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        BOOL userMode = TRUE;
        static_cast<void>(this->GetAmbientUserMode(userMode));
        if (userMode && this->HasClientSite()) {
            RECT place{};
            ::GetWindowRect(this->m_hWnd, &place);
            static_cast<void>(this->InPlaceActivate(OLEIVERB_UIACTIVATE, &place));
            if (HWND top = ::GetParent(::GetParent(this->m_hWnd)))
                ::BringWindowToTop(top);
        }
        bHandled = FALSE;
        return MA_ACTIVATE;
    }
    // F1: answered, no help shown.
    LRESULT OnHelp(UINT, WPARAM, LPARAM, BOOL&) { return TRUE; }
    // Escape: the control asks to be closed, after the key's handler has returned.
    LRESULT OnCancel(UINT, WPARAM, LPARAM, BOOL&)
    {
        ::PostMessageA(this->m_hWnd, WM_CLOSE_ACTIVEX, 0, reinterpret_cast<LPARAM>(Final().GetControllingUnknown()));
        return 0;
    }

    // The status-bar items of every control: 107.
    static const UINT* GetStatusBarIds()
    {
        static constexpr UINT ids[] = {107, 0};
        return ids;
    }

    BOOL IsDataSetChanged() const noexcept { return m_bDataSetChanged; }
    BOOL IsDeviceChanged() const noexcept { return m_bDeviceChanged; }

protected:
    // The DTM event that opens (VT_I2 -1) and closes (VT_I2 0) an audit-trail batch.
    static constexpr ULONG kAuditTransactionEvent = 52;
    static CFdtVariant AuditBatchMark(SHORT mark)
    {
        CFdtVariant v;
        v.value().vt = VT_I2;
        v.value().iVal = mark;
        return v;
    }
    // ApplyParameters' walk: each modified row stored into the data set when its parameter is
    // kept by the DTM (kind 0) or the control edits the data set, else applied to the device.
    HRESULT ApplyModifiedRows(IkoFdtParameterInfo* info)
    {
        for (ULONG row = 0; row < this->m_ulParamCount; ++row) {
            const CActXParInfo& entry = this->m_pParamMap[row];
            if (!(entry.m_dwFlags & kRowModified))
                continue;
            const LONG id = entry.m_lId;
            platform::unique_variant kind;
            RETURN_IF_FAILED_EXPECTED(info->GetParameterAttribute(CFdtVariant(static_cast<ULONG>(id)), kofdt::ControlI4(1),
                                                                  kind.get()));
            ULONG kindValue = 0;
            RETURN_IF_FAILED_EXPECTED(VariantToUInt(kind.get(), &kindValue));
            const DWORD mode = this->m_dwModeFlags;
            if (kindValue == 0 || (mode & 2) || ((mode & 1) && (entry.m_dwOptions & 0x100))) {
                const HRESULT stored = this->StoreParameter(id);
                RETURN_IF_FAILED_EXPECTED(stored);
                if (stored == S_OK)
                    m_bDataSetChanged = TRUE;
            } else {
                const HRESULT written = this->ApplyParameter(id);
                RETURN_IF_FAILED_EXPECTED(written);
                if (written == S_OK)
                    m_bDeviceChanged = TRUE;
            }
        }
        return S_OK;
    }

    T& Final() noexcept { return *static_cast<T*>(this); }
    // Calls f for each hosted status bar of the table (at most two items); none without a window.
    template <class F>
    void ForEachStatusBar(F&& f)
    {
        HWND window = this->m_hWnd;
        if (!window)
            return;
        const UINT* ids = T::GetStatusBarIds();
        for (int i = 0; ids && i < 2 && ids[i] != 0; ++i) {
            CComPtr<IDisplayStatusBar> bar;
            if (SUCCEEDED(platform::get_dlg_control(window, static_cast<int>(ids[i]), IID_IDisplayStatusBar,
                                                    reinterpret_cast<void**>(&bar.p))) &&
                bar)
                f(bar.p);
        }
    }

    UINT m_uApplyButtonId = 0;
    BOOL m_bDataSetChanged = FALSE;
    BOOL m_bDeviceChanged = FALSE;
    DWORD m_dwStatusBarOptions = 0;
    HRESULT m_hrCreateControls = S_OK;
};
