/*
 * Reads a VARIANT's integer payload as 32 unsigned bits without sign extension: VT_I2 holding -1
 * gives 65535, 64-bit values keep their low half, other types give 0.
 */
#include "param/koParamDeviceAccess.h"

namespace kofdt {

ULONG VariantPayload32(const VARIANT& value) noexcept
{
    switch (value.vt) {
    case VT_I1:
    case VT_UI1:
        return value.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return value.uiVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return value.ulVal;
    case VT_I8:
    case VT_UI8:
        return static_cast<ULONG>(value.ullVal);
    default:
        return 0;
    }
}

}  // namespace kofdt
