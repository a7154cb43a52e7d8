// The device DTM's control container as the parameter model and the controls call it: control
// events to every open control, failed device exchanges, user messages and function requests;
// and the interfaces of the controls themselves, through which the DTM reaches them.
//
// Controls live in their user-interface thread's single-threaded apartment. The DTM keeps a
// control only marshalled (see RegisterActiveXControlProxies), so that a call from the DTM thread,
// a channel worker or a one-shot worker reaches the control on its own thread.
#pragma once

#include "dtm/koFdtFunctionTable.h"
#include "platform/oleauto.h"

struct IkoFdtActiveXContainer : IDispatch {
    // 7: the concatenated function-list elements of the DTM's functions.
    virtual HRESULT GetFunctionInfo(BSTR* entries) = 0;
    // 8: registers (control given) or unregisters (null) the control opened for name.
    virtual HRESULT SetActiveXControl(BSTR name, IUnknown* control) = 0;
    // 9: tells every open control the DTM state.
    virtual HRESULT NotifyStateToActiveX(LONG state) = 0;
    // 10: hands a failed device exchange (id, error text, value) to every open control.
    virtual HRESULT BroadcastToActiveX(VARIANT id, BSTR text, VARIANT value) = 0;
    // 11: hands a control event to every open control; S_OK when none is open, else the last failure.
    virtual HRESULT FireActiveXEvent(VARIANT eventId, VARIANT data) = 0;
    // 12: asks the frame to close the function opened for name.
    virtual HRESULT CloseFunctionRequest(BSTR name, VARIANT_BOOL* result) = 0;
    // 13: asks the frame to open a function.
    virtual HRESULT OpenFunctionRequest(LONG functionId, VARIANT_BOOL* result) = 0;
    // 14: enables or disables a function.
    virtual HRESULT SetFunctionEnabled(LONG functionId, VARIANT_BOOL enabled) = 0;
    // 15: a user message shown by the frame; *result the message-box answer.
    virtual HRESULT ShowUserMessage(BSTR text, BSTR title, VARIANT style, LONG* result) = 0;
    // 16: keeps its place for the slot behind it; answers E_NOTIMPL.
    virtual HRESULT Reserved16() = 0;
    // 17: a function's text (item "Name", "Label", "Help", "IconName") from the translation, else
    // the default (a string resource or the 8-bit text itself).
    virtual HRESULT GetFunctionText(const kofdt::ResourceText& defaultText, LONG functionId, const char* itemName,
                                    BSTR* text) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtActiveXContainer> =
    platform::make_guid("5BB187F6-E852-452E-B82D-2A98B6549F78");
inline constexpr const IID& IID_IkoFdtActiveXContainer = platform::iid_of<IkoFdtActiveXContainer>;

// What an open control does for its DTM: state changes, failed device exchanges and events.
struct IkoFdtActiveX4 : IDispatch {
    // 7: the DTM's new state.
    virtual HRESULT OnDtmStateChanged(LONG state) = 0;
    // 8: a report text of the control itself.
    virtual HRESULT ShowErrorText(BSTR text) = 0;
    // 9: a failed device exchange (id, error text, value).
    virtual HRESULT OnDtmMessage(VARIANT id, BSTR text, VARIANT value) = 0;
    // 10: a DTM event.
    virtual HRESULT OnActiveXEvent(VARIANT eventId, VARIANT data) = 0;
    // 11, 12: the control attaches to its DTM and detaches from it.
    virtual HRESULT AttachDtm(IUnknown* dtm, VARIANT_BOOL* ok) = 0;
    virtual HRESULT DetachDtm(VARIANT_BOOL* ok) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtActiveX4> = platform::make_guid("12E5FE80-4B26-43C5-8DC8-DCEED2916149");
inline constexpr const IID& IID_IkoFdtActiveX4 = platform::iid_of<IkoFdtActiveX4>;

// What the DTM asks an open control.
struct IkoFdtActiveXInfo : IDispatch {
    // 7: information by request code (1 the FDTFunctionCall document, 16 the parameter ids,
    // 32 the packed refresh list).
    virtual HRESULT GetInfo(VARIANT request, VARIANT* result) = 0;
    // 8: accepts nothing (S_FALSE).
    virtual HRESULT SetInfo(VARIANT request, VARIANT value) = 0;
    // 9: the frame's callback, handed on when the control registers.
    virtual HRESULT SetFrameCallback(IUnknown* frame) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtActiveXInfo> = platform::make_guid("1AADB901-C6A7-11D7-90C7-00105AD83182");
inline constexpr const IID& IID_IkoFdtActiveXInfo = platform::iid_of<IkoFdtActiveXInfo>;

// How a control registers with its DTM (and goes again).
struct IkoFdtActiveXManagement : IDispatch {
    // 7: name (the invoke id), the control's IUnknown, flags (bit 0: not an open function).
    virtual HRESULT RegisterActiveX(BSTR name, IUnknown* control, LONG flags) = 0;
    // 8: E_FAIL for a name that is not registered.
    virtual HRESULT UnregisterActiveX(BSTR name) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtActiveXManagement> =
    platform::make_guid("0599B4C8-561B-4D6A-9F95-A4FD233E0254");
inline constexpr const IID& IID_IkoFdtActiveXManagement = platform::iid_of<IkoFdtActiveXManagement>;

// Registers the proxies of IkoFdtActiveX4 and IkoFdtActiveXInfo (once per process): a control's
// interface unmarshalled on another thread than the control's then carries each call to it.
void RegisterActiveXControlProxies();
