// The frame application's container callback as the generic DTM layer calls it. Methods that
// carry no name in the system are named after what they do; their positions count the three
// IUnknown and the four IDispatch methods first, so the first own method is position 7.
#pragma once

#include "platform/oleauto.h"
#include "platform/unknwn.h"

struct IFrameContainerCallback : IDispatch {
    // Position 7: the DTM's data changed (system tag; out: the frame accepted it).
    virtual HRESULT DataModified(BSTR systemTag, VARIANT_BOOL* accepted) = 0;
    // Position 8: lock the DTM's data set (system tag; out: locked).
    virtual HRESULT LockDataSet(BSTR systemTag, VARIANT_BOOL* locked) = 0;
    // Position 9: unlock it (system tag; out: unlocked).
    virtual HRESULT UnlockDataSet(BSTR systemTag, VARIANT_BOOL* unlocked) = 0;
    // Position 10: the frame's folder of the FDT schema files (a new BSTR).
    virtual HRESULT GetSchemaPath(BSTR* path) = 0;
};

template <>
inline constexpr IID platform::iid_of<IFrameContainerCallback> =
    platform::make_guid("036D1487-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IFrameContainerCallback = platform::iid_of<IFrameContainerCallback>;
