// Stand-ins for the display-control library whose identification header and status bar the
// controls' dialogs host. The library itself lies outside the system; these two window classes
// take its place in the dialog templates (items 106 and 107) and answer its calls.
//
// - "DisplayIdentHeader": a framed window that shows its text (WM_SETTEXT); it answers the control
//   query (atlhost.h) with nothing, so the controls write it like a plain window.
// - "DisplayStatusBar": answers the control query with an object offering IDisplayStatusBar. The
//   object records every call in order and shows, as the window's text, the DTM state (property 1)
//   and, for each property given texts through SetValueTexts, the texts of its current value,
//   joined by " | ". The object outlives its window while someone holds it; it then only records.
//
// The interface has the slot numbers the controls call: the IDispatch methods take slots 0 to 6;
// slots 11 to 14, 16 and 18 are not used by anyone here: they are recorded and answer E_NOTIMPL.
#pragma once

#include "platform/oleauto.h"
#include "platform/user.h"

#include <string>
#include <vector>

inline constexpr CLSID CLSID_DisplayIdentHeader = platform::make_guid("793DE791-E17D-47C1-8D08-88CA6F8E168D");
inline constexpr CLSID CLSID_DisplayStatusBar = platform::make_guid("0B53A1FA-A4F0-41E2-87CA-D310C439F236");
inline constexpr const char* WC_DISPLAY_IDENT_HEADERA = "DisplayIdentHeader";
inline constexpr const char* WC_DISPLAY_STATUS_BARA = "DisplayStatusBar";

// The status bar's interface, by slot.
struct IDisplayStatusBar : IDispatch {
    // 7: declares a property and its kind.
    virtual HRESULT DeclareProperty(LONG property, LONG kind) = 0;
    // 8: the texts shown while the property has the value (empty texts show nothing).
    virtual HRESULT SetValueTexts(LONG property, LONG value, LONG reserved1, LONG reserved2, BSTR text, BSTR detail) = 0;
    // 9: the property's current value.
    virtual HRESULT SetProperty(LONG property, LONG value) = 0;
    // 10: how the property's field is laid out (kept and recorded).
    virtual HRESULT SetPropertyField(LONG property, LONG kind, LONG width, LONG flags) = 0;
    virtual HRESULT Unused11() = 0;
    virtual HRESULT Unused12() = 0;
    virtual HRESULT Unused13() = 0;
    virtual HRESULT Unused14() = 0;
    // 15, 17, 19: switch the three display groups on or off.
    virtual HRESULT SwitchGroup1(BOOL on) = 0;
    virtual HRESULT Unused16() = 0;
    virtual HRESULT SwitchGroup2(BOOL on) = 0;
    virtual HRESULT Unused18() = 0;
    virtual HRESULT SwitchGroup3(BOOL on) = 0;
    // 20: the DTM's translation interface for the bar's own texts (kept until the window goes);
    // *result TRUE when one was given.
    virtual HRESULT SetTranslation(IUnknown* translation, LONG* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDisplayStatusBar> = platform::make_guid("36E19C13-A38D-4717-8C9E-CD327CEBCC78");
inline constexpr const IID& IID_IDisplayStatusBar = platform::iid_of<IDisplayStatusBar>;

namespace platform {

// Registers the two classes (once; the standard classes too). false when they cannot be.
bool register_display_classes();
// Every call the status bar window has had, in order, one line each, for example
// "SetProperty(1, 2)" or "SetValueTexts(1024, 12345, 0, 0, \"scanning\", \"scan active\")".
// Empty for any other window.
std::vector<std::string> status_bar_calls(HWND status_bar);

}  // namespace platform
