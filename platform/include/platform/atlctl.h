// Stand-in for ATL's composite control (atlctl.h subset): CComCompositeControl, a dialog that is
// an ActiveX control's window, with its background brush and its part of the message chain.
//
// Differences from the platform: there is no OLE container. A host creates the control's window
// through CreateControlWindow (or the class's own Create) and hands it keyboard messages itself;
// the control has no client site, so the ambient properties answer their defaults (user mode,
// no back colour) and in-place activation does nothing (E_FAIL). The OLE-control interfaces of
// ATL's implementation classes (view object, in-place object, persistence, quick activation, data
// object, property pages, class information) are not offered.
#pragma once

#include "platform/atlhost.h"
#include "platform/holder.h"
#include "platform/oleauto.h"
#include "platform/ui.h"

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------
// Answers to WM_MOUSEACTIVATE.
inline constexpr LRESULT MA_ACTIVATE = 1;
inline constexpr LRESULT MA_ACTIVATEANDEAT = 2;
inline constexpr LRESULT MA_NOACTIVATE = 3;
inline constexpr LRESULT MA_NOACTIVATEANDEAT = 4;

// Ambient properties a container announces.
inline constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;

// The OLE verb of UI activation.
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;

// ---------------------------------------------------------------------------------------------
// In-place activation, as a container asks for it here
// ---------------------------------------------------------------------------------------------
// What a container needs of a control it shows, in place of IOleObject::DoVerb's in-place
// activation, IOleWindow::GetWindow, IOleInPlaceActiveObject::TranslateAccelerator and
// IOleInPlaceObject::InPlaceDeactivate: there is no client site to negotiate through.
struct IInPlaceControl : IUnknown {
    // 3: the control's window as a child of parent (place is its rectangle there); a control that
    // has its window answers it again. E_INVALIDARG for a parent that is not a window, E_POINTER
    // for a null out pointer, the failure of the window's creation.
    virtual HRESULT CreateInPlaceWindow(HWND parent, const RECT* place, HWND* window) = 0;
    // 4: the window; E_FAIL (and null) while there is none.
    virtual HRESULT GetWindow(HWND* window) = 0;
    // 5: a keyboard or mouse message of the container's loop offered to the control: S_OK when
    // the control used it up, S_FALSE when the container should dispatch it.
    virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
    // 6: the window goes (S_OK also when there was none).
    virtual HRESULT InPlaceDeactivate() = 0;
};
template <>
inline constexpr IID platform::iid_of<IInPlaceControl> = platform::make_guid("790DDF53-0CDF-4F50-8FEF-44FA2F5F2B0E");
inline constexpr const IID& IID_IInPlaceControl = platform::iid_of<IInPlaceControl>;

// IInPlaceControl for a control class T with CreateControlWindow (CComCompositeControl), its
// window in m_hWnd and BOOL PreTranslateAccelerator(MSG*, HRESULT&).
template <class T>
class IInPlaceControlImpl : public IInPlaceControl {
public:
    HRESULT CreateInPlaceWindow(HWND parent, const RECT* place, HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = nullptr;
        T* self = static_cast<T*>(this);
        if (self->m_hWnd) {
            *window = self->m_hWnd;
            return S_OK;
        }
        if (!::IsWindow(parent))
            return E_INVALIDARG;
        RECT rect = place ? *place : RECT{};
        HWND made = self->CreateControlWindow(parent, rect);
        if (!made) {
            const DWORD error = ::GetLastError();
            return error == 0 ? E_FAIL
                              : (static_cast<HRESULT>(error) < 0 ? static_cast<HRESULT>(error) : HRESULT_FROM_WIN32(error));
        }
        if (place)
            ::SetWindowPos(made, nullptr, place->left, place->top, place->right - place->left,
                           place->bottom - place->top, SWP_NOZORDER | SWP_NOACTIVATE);
        *window = made;
        return S_OK;
    }
    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = static_cast<T*>(this)->m_hWnd;
        return *window ? S_OK : E_FAIL;
    }
    HRESULT TranslateAccelerator(MSG* msg) override
    {
        HRESULT hr = S_OK;
        return static_cast<T*>(this)->PreTranslateAccelerator(msg, hr) ? S_OK : S_FALSE;
    }
    HRESULT InPlaceDeactivate() override
    {
        if (HWND window = static_cast<T*>(this)->m_hWnd)
            ::DestroyWindow(window);
        return S_OK;
    }
};

// ---------------------------------------------------------------------------------------------
// CComCompositeControl
// ---------------------------------------------------------------------------------------------
template <class T>
class CComCompositeControl : public CAxDialogImpl<T> {
public:
    CComCompositeControl() = default;
    CComCompositeControl(const CComCompositeControl&) = delete;
    CComCompositeControl& operator=(const CComCompositeControl&) = delete;
    ~CComCompositeControl() override = default;

    // The container asks for the control's window: the class's Create with the parent and place.
    virtual HWND CreateControlWindow(HWND hWndParent, RECT& rcPos) { return static_cast<T*>(this)->Create(hWndParent, rcPos); }
    // A container's ambient property changed; the back colour reaches SetBackgroundColorFromAmbient.
    virtual HRESULT OnAmbientPropertyChange(DISPID dispid)
    {
        if (dispid == DISPID_AMBIENT_BACKCOLOR)
            static_cast<T*>(this)->SetBackgroundColorFromAmbient();
        return S_OK;
    }

    // The default: the brush from the system's dialog colour.
    void SetBackgroundColorFromAmbient() { RebuildBackgroundBrush(::GetSysColor(COLOR_BTNFACE)); }
    // Replaces the background brush by a solid brush of the colour.
    void RebuildBackgroundBrush(COLORREF color) { m_hbrBackground.reset(::CreateSolidBrush(color)); }
    HBRUSH GetBackgroundBrush() const { return m_hbrBackground.get(); }

    // The container's user mode; without a container the control runs (TRUE).
    HRESULT GetAmbientUserMode(BOOL& bUserMode) const
    {
        bUserMode = TRUE;
        return S_FALSE;
    }
    // Whether a container site was given; none here.
    bool HasClientSite() const { return false; }
    // In-place activation by the container; without a site nothing is activated.
    HRESULT InPlaceActivate(LONG, const RECT* = nullptr) { return E_FAIL; }

    // The composite control's part of the message chain: the dialog's background.
    BEGIN_MSG_MAP(CComCompositeControl)
        MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColorDlg)
    END_MSG_MAP()

    LRESULT OnCtlColorDlg(UINT, WPARAM, LPARAM, BOOL& bHandled)
    {
        if (!m_hbrBackground) {
            bHandled = FALSE;
            return 0;
        }
        return reinterpret_cast<LRESULT>(m_hbrBackground.get());
    }

protected:
    platform::unique_hbrush m_hbrBackground;
};
