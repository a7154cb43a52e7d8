// The parameter handler's value access and raw record operations, and the channel's device-access
// stubs. Included by koParamHandlerBodies.h.
#pragma once

#include "param/koParamHandler.h"

// ---------------------------------------------------------------------------------------------
// IDispatch
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    // A count of zero with S_OK tells a caller that no type information exists, which is not an
    // error.
    return S_OK;
}

// Matches the count of zero above: whatever the index, the out pointer is set to null when there
// is one and the answer is E_NOTIMPL.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// Value access
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParameterValue(VARIANT id, VARIANT* value)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!value)
            return E_INVALIDARG;
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        // An id can convert cleanly and still be the reserved "no parameter" number, so it is
        // refused separately from a conversion failure.
        if (number == PARAM_ID_NONE)
            return E_INVALIDARG;
        const HRESULT read = GetValueRaw(number, value);
        // Any success code of the copy is reduced to S_OK; only failures pass through unchanged.
        return FAILED(read) ? read : S_OK;
    });
}

// A null value or null flags leaves that part of the record as it is. The parameter's type and the
// write itself are left to SetValueAndFlags.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetParameterValueAndFlags(VARIANT id, VARIANT* value, VARIANT* flags)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        ULONG number = 0;
        RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
        // The flag word is the first 32 bits of the data, whatever the VARTYPE says.
        DWORD word = 0;
        if (flags)
            word = flags->ulVal;
        return SetValueAndFlags(number, value, flags ? &word : nullptr);
    });
}

// Does no work and reports success; a null result pointer is accepted.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::PersistDataHook(VARIANT_BOOL* result)
{
    if (result)
        *result = VARIANT_TRUE;
    return S_OK;
}

// Converts the value to the parameter's own type, then stores value and flags in a single
// SetParInfoFields call, so no reader sees the new value with the old flags. A text "12" given to
// a VT_I4 parameter is stored as the number 12.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetValueAndFlags(ULONG id, VARIANT* value, DWORD* flags)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (id == PARAM_ID_NONE)
            return E_INVALIDARG;
        ParInfo record;
        // Fetches only the type, the conversion target below. It also stops an absent id here,
        // before any conversion. The lock is not held from here to the write, so a parameter
        // removed in between makes SetParInfoFields fail instead.
        RETURN_IF_FAILED(GetParInfoFields(id, PIF_VARTYPE, &record));
        DWORD mask = 0;
        if (value) {
            // Converted outside the lock: a VT_DISPATCH value may call out.
            RETURN_IF_FAILED_EXPECTED(VariantChangeType(&record.value, value, 0, record.varType));
            mask |= PIF_VALUE;
        }
        if (flags) {
            record.flags = *flags;
            mask |= PIF_FLAGS;
        }
        // The mask names just what was supplied: a value alone gives PIF_VALUE, both give
        // PIF_VALUE | PIF_FLAGS. The other fields of the local record are unset and must not be
        // selected.
        HRESULT hr = SetParInfoFields(id, mask, record);
        return FAILED(hr) ? hr : S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Raw record operations
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetValueRaw(DWORD id, VARIANT value)
{
    // Stores the value exactly as given: unlike SetValueAndFlags it neither converts to the
    // parameter's type nor touches the flags.
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // The copy is made before the lock, so the lock covers only the exchange.
        platform::unique_variant copy;
        RETURN_IF_FAILED(VariantCopy(copy.get(), &value));
        bool found = false;
        WriteParams([&](CParamCollection& params) {
            if (ParInfo* stored = params.Find(id)) {
                std::swap(stored->value, static_cast<VARIANT&>(copy));
                found = true;
            }
        });
        return found ? S_OK : E_INVALIDARG;  // the old value leaves with copy, outside the lock
    });
}

// The copy is made inside the read access because the pointer from Find is only good while the
// collection cannot change. VariantCopy clears the destination first, so the caller must pass an
// initialised VARIANT.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetValueRaw(DWORD id, VARIANT* value)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!value)
            return E_INVALIDARG;
        return ReadParams([&](const CParamCollection& params) -> HRESULT {
            const ParInfo* stored = params.Find(id);
            return stored ? VariantCopy(value, &stored->value) : E_INVALIDARG;
        });
    });
}

// Only the fields selected by mask are taken from record, so a caller fills in just those, as
// ValidateAndSet does with flags and PIF_FLAGS.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SetParInfoFields(DWORD id, DWORD mask, const ParInfo& record)
{
    return platform::com_boundary(
        E_FAIL, [&] { return WriteParams([&](CParamCollection& params) { return params.SetFields(id, mask, record); }); });
}

// Copies straight into the caller's record, so after a failing copy the fields before it have
// already changed. GetParInfo, in contrast, hands over a whole record or nothing.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParInfoFields(DWORD id, DWORD mask, ParInfo* record)
{
    return platform::com_boundary(E_FAIL, [&] {
        return ReadParams([&](const CParamCollection& params) { return params.GetFields(id, mask, record); });
    });
}

// Adds a record but never replaces one: an id already present gives S_OK and the stored record
// stays.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::PutParInfo(const ParInfo& record)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // This early look only saves a needless copy. If another thread adds the id before the
        // insert below, Insert drops the duplicate itself.
        if (ParameterExists(record.id))
            return S_OK;
        ParInfo copy(record);  // copied before the lock
        return WriteParams([&](CParamCollection& params) { return params.Insert(std::move(copy)); });
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::RemoveParameter(DWORD id)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CParamCollection removed;  // the record is freed outside the lock
        return WriteParams([&](CParamCollection& params) -> HRESULT {
            ParInfo* stored = params.Find(id);
            if (!stored)
                return E_INVALIDARG;
            // The content must be moved out before Erase, which destroys the map entry that stored
            // points to.
            ParInfo taken(std::move(*stored));
            params.Erase(id);
            return removed.Insert(std::move(taken));
        });
    });
}

// Trades the handler's collection for an empty one; the old records are freed when removed goes
// out of scope on return.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::RemoveAllParameters()
{
    CParamCollection removed;
    SwapParamCollection(removed);
    return S_OK;
}

// The count holds only for the moment of the call. A loop over GetParInfoByIndex must expect
// E_INVALIDARG when parameters are removed meanwhile.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParInfoCount(ULONG* count)
{
    if (!count)
        return E_INVALIDARG;
    *count = ReadParams([](const CParamCollection& params) { return params.Count(); });
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParInfo(DWORD id, ParInfo* record)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!record)
            return E_INVALIDARG;
        // The record is built in a local copy and swapped out only on success, so a failure leaves
        // the caller's record untouched.
        ParInfo copy;
        const HRESULT hr = ReadParams([&](const CParamCollection& params) -> HRESULT {
            const ParInfo* stored = params.Find(id);
            if (!stored)
                return E_INVALIDARG;
            copy = *stored;
            return S_OK;
        });
        if (SUCCEEDED(hr))
            record->swap(copy);  // the caller's old content leaves with copy
        return hr;
    });
}

// The index is a position in ascending id order, not an id: with ids 5, 9 and 20, index 1 gives 9,
// while -1 and 3 give E_INVALIDARG. Adding or removing a parameter shifts the positions behind it.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::GetParInfoByIndex(LONG index, ParInfo* record)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!record)
            return E_INVALIDARG;
        ParInfo copy;
        const HRESULT hr =
            ReadParams([&](const CParamCollection& params) { return params.GetAt(index, &copy); });
        if (SUCCEEDED(hr))
            record->swap(copy);
        return hr;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::CallParameterCallback(DWORD id, DWORD phase,
                                                                  IkoFdtParameterHandler4* context)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (phase < PCB_BEFORE_DEVICE_READ || phase > PCB_AFTER_SET)
            return E_INVALIDARG;
        // A null callback alone could mean an absent id or a phase without a callback; found
        // separates them, giving E_INVALIDARG for the first and S_FALSE for the second.
        bool found = false;
        const ParamCallback callback = ReadParams([&](const CParamCollection& params) -> ParamCallback {
            const ParInfo* stored = params.Find(id);
            found = stored != nullptr;
            return stored ? stored->CallbackOf(phase) : nullptr;
        });
        if (!found)
            return E_INVALIDARG;
        // Called without the lock: the callback reads and writes parameters itself.
        return callback ? callback(context, id) : S_FALSE;
    });
}

// Gives the position that GetParInfoByIndex takes, or -1 for an absent id.
template <class Owner>
LONG CkoFDT_ParameterHandlerImpl<Owner>::GetParameterIndex(DWORD id)
{
    return ReadParams([&](const CParamCollection& params) { return params.IndexOf(id); });
}

// The answer may be outdated once the lock is released, so a later step must still handle the
// other case.
template <class Owner>
bool CkoFDT_ParameterHandlerImpl<Owner>::ParameterExists(DWORD id)
{
    return ReadParams([&](const CParamCollection& params) { return params.Find(id) != nullptr; });
}

// ---------------------------------------------------------------------------------------------
// Channel stubs
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ChannelReadStub(VARIANT id, VARIANT_BOOL* result)
{
    ULONG number = 0;
    // The id is converted before the result pointer is checked, so a bad id is reported with its
    // own error code even when result is null.
    RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
    if (!result || number == PARAM_ID_NONE)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    return S_OK;
}

// Checks its arguments like the read stub, but answers VARIANT_TRUE; the value is ignored and no
// stored parameter changes.
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ChannelWriteStub(VARIANT id, VARIANT, VARIANT_BOOL* result)
{
    ULONG number = 0;
    RETURN_IF_FAILED(ParamIdFromVariant(id, &number));
    if (!result || number == PARAM_ID_NONE)
        return E_INVALIDARG;
    *result = VARIANT_TRUE;
    return S_OK;
}
