// The device DTM's control container as the parameter model and the controls call it: control
// events to every open control, failed device exchanges, user messages and function requests.
#pragma once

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
};
template <>
inline constexpr IID platform::iid_of<IkoFdtActiveXContainer> =
    platform::make_guid("5BB187F6-E852-452E-B82D-2A98B6549F78");
inline constexpr const IID& IID_IkoFdtActiveXContainer = platform::iid_of<IkoFdtActiveXContainer>;
