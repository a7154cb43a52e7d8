// The control query of hosting windows.
#include "platform/atlhost.h"

// Fetches the COM object hosted in a window through a registered message. answer_control_query
// adds a reference and returns the pointer as the message result, so the caller of AtlAxGetControl
// has a reference to release. get_dlg_control finds the window by its dialog item and swaps that
// reference for the requested interface.
UINT platform::control_query_message()
{
    static const UINT message = RegisterWindowMessageA("WM_ATLGETCONTROL");
    return message;
}

LRESULT platform::answer_control_query(IUnknown* object)
{
    if (!object)
        return 0;
    object->AddRef();
    return reinterpret_cast<LRESULT>(object);
}

HRESULT AtlAxGetControl(HWND h, IUnknown** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    if (!h || !IsWindow(h))
        return E_FAIL;
    const LRESULT answer = SendMessageW(h, platform::control_query_message(), 0, 0);
    if (!answer)
        return E_FAIL;
    *pp = reinterpret_cast<IUnknown*>(answer);
    return S_OK;
}

HRESULT platform::get_dlg_control(HWND hDlg, int nID, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    HWND item = GetDlgItem(hDlg, nID);
    if (!item)
        return E_FAIL;
    IUnknown* control = nullptr;
    const HRESULT hr = AtlAxGetControl(item, &control);
    if (FAILED(hr))
        return hr;
    const HRESULT qi = control->QueryInterface(riid, ppv);
    // Drops the reference that came with the answer; ppv has its own from QueryInterface.
    control->Release();
    return qi;
}
