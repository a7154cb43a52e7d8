// The frame application's event interfaces as the DTM thread calls them. Methods that carry no
// name in the system are named after what they do, or after their position where even that is the
// frame's own business (positions count the three IUnknown and the four IDispatch methods first,
// so the first own method is position 7). Every method but 10 to 12 takes the DTM's system tag first.
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"

struct IFrameDtmEvents : IDispatch {
    // Position 7: the DTM's parameters changed (an OnParameterChanged document).
    virtual HRESULT OnParameterChanged(BSTR systemTag, BSTR document) = 0;
    // Position 8: an error text for the user.
    virtual HRESULT OnErrorMessage(BSTR systemTag, BSTR text) = 0;
    // Position 9: progress of a long operation.
    virtual HRESULT OnProgress(BSTR systemTag, BSTR title, SHORT percent, VARIANT_BOOL show) = 0;
    // Position 10: an upload request has ended.
    virtual HRESULT OnUploadFinished(BSTR invokeId, VARIANT_BOOL success) = 0;
    // Position 11: a download request has ended.
    virtual HRESULT OnDownloadFinished(BSTR invokeId, VARIANT_BOOL success) = 0;
    // Position 12: an invoked function has closed.
    virtual HRESULT OnFunctionClosed(BSTR invokeId) = 0;
    // Position 13: the DTM's function list changed.
    virtual HRESULT OnFunctionsChanged(BSTR systemTag) = 0;
    // Positions 14 to 16: the frame's own; only their arguments are fixed.
    virtual HRESULT Method14(BSTR systemTag, BSTR text) = 0;
    virtual HRESULT Method15(BSTR systemTag, BSTR text) = 0;
    virtual HRESULT Method16(BSTR systemTag) = 0;
    // Position 17: the DTM went online (TRUE) or left online (FALSE).
    virtual HRESULT OnOnlineStateChanged(BSTR systemTag, VARIANT_BOOL online) = 0;
    // Position 18: the DTM is prepared to be released.
    virtual HRESULT OnReleasePrepared(BSTR systemTag) = 0;
    // Position 19: the DTM is prepared to release its communication.
    virtual HRESULT OnCommunicationReleasePrepared(BSTR systemTag) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameDtmEvents> = platform::make_guid("F15BA42E-BBF1-42ED-8009-7F664A002CFB");
inline constexpr const IID& IID_IFrameDtmEvents = platform::iid_of<IFrameDtmEvents>;

// A further frame interface; the DTM thread uses its first method only.
struct IFrameAuxEvents : IDispatch {
    // Position 7: system tag and a text.
    virtual HRESULT Method7(BSTR systemTag, BSTR text) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFrameAuxEvents> = platform::make_guid("494FFD2B-6E58-4E42-80DB-85EBDF6E2CF5");
inline constexpr const IID& IID_IFrameAuxEvents = platform::iid_of<IFrameAuxEvents>;
