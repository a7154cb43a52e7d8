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
