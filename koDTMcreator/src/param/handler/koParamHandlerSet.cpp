// The pair builder of the parameter handler's control events.
#include "param/koParamHandler.h"

HRESULT MakeVariantPair(VARIANT first, VARIANT second, VARIANT* out)
{
    if (!out)
        return E_POINTER;
    platform::unique_safearray array(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    if (!array)
        return E_OUTOFMEMORY;
    LONG index = 0;
    RETURN_IF_FAILED(SafeArrayPutElement(array.get(), &index, &first));
    index = 1;
    RETURN_IF_FAILED(SafeArrayPutElement(array.get(), &index, &second));
    // The caller's VARIANT is an out value: whatever it held is its own to clear.
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array.release();
    return S_OK;
}
