// Stand-in for ATL's control hosting (atlhost.h subset): the control query and CAxDialogImpl.
//
// A window that hosts a control object answers the registered message "WM_ATLGETCONTROL" with the
// object's IUnknown (a reference added for the caller), or 0 when it has none; any other window
// answers 0 through DefWindowProc.
//
// Differences from the platform: there is no ActiveX host window that creates controls from
// their CLSID. A hosted control is a window class of its own (the display library's stand-ins,
// display.h, or a class of a test) placed in the dialog template like any control, so a dialog's
// hosted controls exist once the dialog does and there are no RT_DLGINIT initialisation data.
#pragma once

#include "platform/atlwin.h"
#include "platform/unknwn.h"

namespace platform {

// The number of the registered message "WM_ATLGETCONTROL".
UINT control_query_message();
// A window procedure's answer to the control query for its object: the IUnknown with a reference
// added for the caller, 0 for a null object.
LRESULT answer_control_query(IUnknown* object);
// The interface riid of the control hosted by the dialog's item nID; E_POINTER for a null out
// pointer, E_FAIL when there is no such item or it hosts nothing, else the QueryInterface answer.
HRESULT get_dlg_control(HWND hDlg, int nID, REFIID riid, void** ppv);

}  // namespace platform

// The IUnknown of the control that the window hosts, with a reference for the caller. E_POINTER
// for a null out pointer; E_FAIL (and null) when the window is not there or hosts nothing.
HRESULT AtlAxGetControl(HWND h, IUnknown** pp);

// A dialog whose template may place hosted controls (see the banner).
template <class T, class TBase = CWindow>
class CAxDialogImpl : public CDialogImpl<T, TBase> {
public:
    // The hosted controls are the template's own items here: nothing is left to create.
    virtual HRESULT CreateActiveXControls(UINT) { return S_OK; }
    HRESULT GetDlgControl(int nID, REFIID iid, void** ppCtrl)
    {
        return platform::get_dlg_control(this->m_hWnd, nID, iid, ppCtrl);
    }
};
