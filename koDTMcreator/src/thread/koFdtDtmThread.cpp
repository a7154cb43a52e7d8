// The non-template helpers of the DTM thread object, and CDtmThread's instantiation.
#include "thread/koFdtDtmThread.h"

#include "thread/koFdtDtmThreadBodies.h"

// Packs and unpacks the arguments of synchronous DTM thread calls, and instantiates the thread
// template for CDtmThread so that its members are compiled here. MakeDtmThreadSyncArgument puts an
// event handle and an object into a two-element array, and ReadDtmThreadSyncArgument takes them
// out by the same indexes, so the two must change together. VariantToUnknown recovers the object
// with a reference that the caller owns. SignalEventFromVariant sets an event that arrives as a
// number.
template class CkoFDT_DtmThreadImpl<CDtmThread>;

HRESULT VariantToUnknown(const VARIANT& value, IUnknown** unknown)
{
    if (!unknown)
        return E_POINTER;
    *unknown = nullptr;
    // A null object is a valid value and gives S_OK with a null result.
    if (value.vt == VT_UNKNOWN) {
        if (value.punkVal)
            value.punkVal->AddRef();
        *unknown = value.punkVal;
        return S_OK;
    }
    platform::unique_variant converted;
    RETURN_IF_FAILED(VariantChangeType(&converted, &value, 0, VT_UNKNOWN));
    if (converted.vt != VT_UNKNOWN)
        return E_FAIL;
    *unknown = std::exchange(converted.punkVal, nullptr);
    // The reference now belongs to the caller, so the variant is marked empty and its destructor
    // has nothing to release.
    converted.vt = VT_EMPTY;
    return S_OK;
}

HRESULT MakeDtmThreadSyncArgument(HANDLE event, IUnknown* object, VARIANT* argument)
{
    if (!argument)
        return E_POINTER;
    platform::unique_safearray array(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    if (!array)
        return E_OUTOFMEMORY;
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_UI4;
    element.ulVal = platform::handle_value(event);
    LONG index = 0;
    RETURN_IF_FAILED(SafeArrayPutElement(array.get(), &index, &element));
    element.vt = VT_UNKNOWN;
    element.punkVal = object;  // SafeArrayPutElement adds its own reference
    index = 1;
    RETURN_IF_FAILED(SafeArrayPutElement(array.get(), &index, &element));
    // The output is written only after both puts succeeded. VariantInit does not free old
    // contents, so the caller must pass an empty variant.
    VariantInit(argument);
    argument->vt = VT_ARRAY | VT_VARIANT;
    argument->parray = array.release();
    return S_OK;
}

HRESULT ReadDtmThreadSyncArgument(const VARIANT& argument, HANDLE* event, IUnknown** object)
{
    if (!event || !object)
        return E_POINTER;
    *event = nullptr;
    *object = nullptr;
    if (argument.vt != (VT_ARRAY | VT_VARIANT))
        return E_FAIL;
    if (!argument.parray)
        return E_POINTER;
    platform::unique_variant element;
    LONG index = 0;
    RETURN_IF_FAILED(SafeArrayGetElement(argument.parray, &index, &element));
    ULONG handle = 0;
    // The event is handed out before the object is read, so the caller has it even when the second
    // element fails.
    RETURN_IF_FAILED(VariantToUInt(&element, &handle));
    *event = platform::handle_from_value(handle);
    platform::unique_variant second;
    index = 1;
    RETURN_IF_FAILED(SafeArrayGetElement(argument.parray, &index, &second));
    return VariantToUnknown(second, object);
}

void SignalEventFromVariant(const VARIANT& handle)
{
    // Zero and values that do not convert to a number are ignored.
    ULONG value = 0;
    if (SUCCEEDED(VariantToUInt(&handle, &value)) && value != 0)
        SetEvent(platform::handle_from_value(value));
}

HRESULT CreateDtmThreadInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    return CDtmThread::_CreatorClass::CreateInstance(outer, riid, ppv);
}
