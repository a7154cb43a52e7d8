// The interfaces and numbers of the controls beside those the DTM's container declares
// (dtm/koFdtActiveXContainer.h): the FDT control interface the frame calls, the events of the
// display library's hosted parameter controls and their own interface, the control events the
// base takes, the private close message, and the helpers the base's templates share.
//
// Methods are in slot order (0 to 2 IUnknown, 3 to 6 IDispatch).
#pragma once

#include "dtm/koFdtActiveXContainer.h"
#include "runtime/koFdtVariant.h"
#include "platform/oleauto.h"
#include "platform/ui.h"
#include "platform/user.h"
#include "platform/xml.h"

#include <array>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------
// The FDT interface through which the frame initialises and releases a control.
struct IDtmActiveXControl : IDispatch {
    // 7: the invoke id, the FDTFunctionCall document and the DTM; *result TRUE when ready.
    virtual HRESULT Init(BSTR invokeId, BSTR functionCall, IUnknown* dtm, VARIANT_BOOL* result) = 0;
    // 8: *result TRUE when the control may be released.
    virtual HRESULT PrepareToRelease(VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmActiveXControl> = platform::make_guid("036D1486-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtmActiveXControl = platform::iid_of<IDtmActiveXControl>;

// What a hosted parameter control reports to its control: the item id, a kind and data.
struct IkoFDTParamGroupDisplayEvent : IDispatch {
    virtual HRESULT OnParamGroupDisplayEvent(LONG controlId, LONG kind, VARIANT data) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFDTParamGroupDisplayEvent> =
    platform::make_guid("877BA40F-8054-4F9C-B0B8-3BC7B5C55750");
inline constexpr const IID& IID_IkoFDTParamGroupDisplayEvent = platform::iid_of<IkoFDTParamGroupDisplayEvent>;

// A hosted parameter control of the display library, by the methods the controls call.
struct IkoFDTParamControl : IDispatch {
    virtual HRESULT AttachDtm(IUnknown* handler, VARIANT_BOOL* ok) = 0;                           // 1
    virtual HRESULT BindParameter(LONG id, BSTR name, BSTR format, VARIANT_BOOL* ok) = 0;         // 2
    virtual HRESULT Method3() = 0;                                                                // 3
    virtual HRESULT Method4() = 0;                                                                // 4
    virtual HRESULT ShowValue(LONG id, VARIANT value) = 0;                                        // 5
    virtual HRESULT ShowState(LONG id, LONG flags) = 0;                                           // 6
    virtual HRESULT GetEnteredValue(LONG id, VARIANT* value) = 0;                                 // 7
    virtual HRESULT SetHost(LONG controlId, IUnknown* host, VARIANT_BOOL* ok) = 0;                // 8
    virtual HRESULT HasInvalidEntry(LONG kind, VARIANT id, VARIANT_BOOL* invalid) = 0;           // 9
    virtual HRESULT Method10() = 0;                                                               // 10
    virtual HRESULT DetachDtm(VARIANT_BOOL* ok) = 0;                                              // 11
};
template <>
inline constexpr IID platform::iid_of<IkoFDTParamControl> = platform::make_guid("D72D37EA-C244-4045-A3C8-E847B980845A");
inline constexpr const IID& IID_IkoFDTParamControl = platform::iid_of<IkoFDTParamControl>;

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------
// Posted to a control's own window: close the function it shows.
inline constexpr UINT WM_CLOSE_ACTIVEX = WM_USER + 0x1200;
static_assert(WM_CLOSE_ACTIVEX == 0x1600);

namespace kofdt {

// Events a control takes (IkoFdtActiveX4::OnActiveXEvent).
inline constexpr ULONG kCtlEventLanguage = 9984;
inline constexpr ULONG kCtlEventParameterValue = 9985;
inline constexpr ULONG kCtlEventUserLevel = 9988;
inline constexpr ULONG kCtlEventSchemaPath = 9992;
inline constexpr ULONG kCtlEventDataSetEditable = 9993;
inline constexpr ULONG kCtlEventParameterFlags = 9994;
inline constexpr ULONG kCtlEventTranslationPath = 9995;
inline constexpr ULONG kCtlEventDeviceValue = 9997;
inline constexpr ULONG kCtlEventPrivateDialogEnabled = 9998;
inline constexpr ULONG kCtlEventDataSetState = 9999;
inline constexpr ULONG kCtlEventEnumerationChanged = 10002;
inline constexpr ULONG kCtlEventActiveXMessage = 10003;
inline constexpr ULONG kCtlEventParameterNotify = 10010;

// Information requests of IkoFdtActiveXInfo::GetInfo.
inline constexpr ULONG kCtlInfoFunctionCall = 1;
inline constexpr ULONG kCtlInfoParameterIds = 16;
inline constexpr ULONG kCtlInfoRefreshList = 32;

// Online modes of a control.
inline constexpr LONG kOnlineModeNever = 0;
inline constexpr LONG kOnlineModeReleased = 4;
inline constexpr LONG kOnlineModeWasOnline = 8;
inline constexpr LONG kOnlineModeOnline = 9;

// The editing mode of every control: values are edited in the DTM's data set.
inline constexpr DWORD kModeFlagsDataSet = 2;

// Status-bar properties the base sets.
inline constexpr LONG kStatusDtmState = 1;
inline constexpr LONG kStatusPending = 2;
inline constexpr LONG kStatusEditMode = 3;
inline constexpr LONG kStatusDataSetState = 4;
inline constexpr LONG kStatusMode = 6;

// The question type of PrepareToRelease: Yes, No and Cancel, a question, the second button default.
inline constexpr ULONG kTransferQuestionType = 0x123;

// Report limits: characters of an error report and of a message report.
inline constexpr size_t kReportErrorChars = 4095;
inline constexpr size_t kReportMessageChars = 511;

// The status-bar value of property 1 for a DTM state: 1 going online, 3 going offline, 2 online,
// 4 any other state.
constexpr LONG StatusBarStateValue(LONG state) noexcept
{
    switch (state) {
    case 10:
        return 1;
    case 11:
        return 3;
    case 12:
        return 2;
    default:
        return 4;
    }
}

// The online mode after a state change: 9 for state 12; 8 after the DTM was online; unchanged
// otherwise.
constexpr LONG NextOnlineMode(LONG mode, LONG state) noexcept
{
    if (state == 12)
        return kOnlineModeOnline;
    return mode >= kOnlineModeWasOnline ? kOnlineModeWasOnline : mode;
}

// A VT_I4 value.
inline CFdtVariant ControlI4(LONG value)
{
    CFdtVariant v;
    v.value().vt = VT_I4;
    v.value().lVal = value;
    return v;
}

// The text cut to at most maxChars bytes, at a character boundary.
std::string CutReportText(std::string text, size_t maxChars);

// A control event id changed to VT_UI4: the change's failure, E_FAIL when it does not become one.
HRESULT ControlEventId(const VARIANT& eventId, ULONG* id);

// The two elements of event data [parameter id, value]: E_UNEXPECTED for data that is not a
// non-null VT_ARRAY|VT_VARIANT, a failing read's answer; *id the first element as a 32-bit id.
HRESULT UnpackEventPair(const VARIANT& data, LONG* id, VARIANT* value);

// The function id of an FDTFunctionCall document ("FDT/FDTFunctionCall/@func:functionId").
HRESULT ReadFunctionCallId(IXMLDOMNode* functionCall, LONG* functionId);

// The function's entry in a DTMFunctionsSchema document: its application id (0 when none or an
// unknown name) and its name ("@fdt:name"; null when the function is not listed). S_OK, S_FALSE
// for a failing look-up or a listed function without a name.
HRESULT FindFunctionEntry(IXMLDOMNode* functions, LONG functionId, ULONG* applicationId, BSTR* name);

// The operation phase of an FDTFunctionCall document (0 when absent or unknown); S_FALSE when
// the read fails.
HRESULT ReadOperationPhase(IXMLDOMNode* functionCall, ULONG* phase);

// The operation-phase document with which a control asks the DTM for its function list.
inline constexpr const char16_t* kFunctionListRequest =
    u"<?xml version=\"1.0\" ?><FDT xmlns=\"x-schema:FDTOperationPhaseSchema.xml\"\t\toperationPhase=\"notSupported\"/>";

// ---------------------------------------------------------------------------------------------
// The parameter layer's rules that need no control
// ---------------------------------------------------------------------------------------------
// One display style of a row state: marker text, text, background and marker colours (colours
// 0x10000000, 0x209C9C9C, 0x30FFFFFF and 0x40A0A0A0 stand for system colours).
struct DisplayStyle {
    DWORD state;
    const char* marker;
    COLORREF text;
    COLORREF background;
    COLORREF markerColor;
};
inline constexpr COLORREF kColorText = 0x10000000;
inline constexpr COLORREF kColorGray = 0x209C9C9C;
inline constexpr COLORREF kColorWindow = 0x30FFFFFF;
inline constexpr COLORREF kColorFace = 0x40A0A0A0;
inline constexpr std::array<DisplayStyle, 8> kDefaultDisplayStyles{{
    {0, "", kColorText, kColorFace, kColorGray},
    {4, "!", kColorText, kColorFace, 0x000000FF},
    {2, "*", kColorText, kColorFace, 0x00FF0000},
    {6, "!", kColorText, kColorFace, 0x000000FF},
    {1, "", kColorText, kColorWindow, kColorText},
    {5, "!", 0x000000FF, kColorWindow, 0x000000FF},
    {3, "*", 0x00FF0000, kColorWindow, 0x00FF0000},
    {7, "!", 0x000000FF, kColorWindow, 0x000000FF},
}};

// Control kinds by window class.
inline constexpr LONG kKindStatic = 1;
inline constexpr LONG kKindEdit = 2;
inline constexpr LONG kKindRichEdit = 3;
inline constexpr LONG kKindComboBox = 4;
inline constexpr LONG kKindListBox = 5;
inline constexpr LONG kKindButton = 6;
// The kind of a window class name, compared without regard to case; 0 for a null or unknown name.
LONG ControlKindOfClass(const char* className) noexcept;
// The kind of a window; 0 for a null window or a class name that cannot be read.
LONG ControlKindOfWindow(HWND window) noexcept;

// The decimal separator of the system's default locale ("." when it cannot be read).
std::string SystemDecimalSeparator();
// The first "." of text replaced by separator when that is one character.
std::string WithDecimalSeparator(std::string text, std::string_view separator);
// A shown text bounded as the 256-character buffers of the display are.
std::string BoundedDisplayText(std::string text);

// The number entry rule: text read as a float carrying the precision format shows. E_INVALIDARG
// for null arguments, E_FAIL for a text without a number.
HRESULT ReadNumberEntry(const char* text, const char* format, float* value);
// A byte-array entry: separators removed, upper case, an odd count padded with "0".
std::string NormalizeHexEntry(std::string_view text);
// Reads the one integer conversion of format from text (the literal text before it matched);
// false when format holds no integer conversion or the text does not match.
bool ScanIntegerEntry(const char* text, const char* format, LONG* value);

// A control's extent from its dialog template in the module that holds the toolkit: the
// template's size in dialog units mapped to pixels as the dialog manager maps it, then to
// HIMETRIC (0.01 mm) at 96 pixels per inch; {0, 0} when the template cannot be found or read.
SIZE DialogExtent(UINT dialogId);

// The control's trace sink: takes the dialog procedure's trace lines and shows nothing.
void ControlTrace(const std::string& line) noexcept;

}  // namespace kofdt
