// The parameter part of the stored data set: SaveParameters and LoadParameters (slots 19 and 18),
// the merge of what was read, AddMissingParameters and the replacement of every definition on a
// rebuild. Included by koParamHandlerBodies.h.
//
// Layout, in the variant stream form: the count (VT_I4), then per persistent parameter in id order
// its id (VT_UI4), its value converted to its type (arrays allowed), three discarded values with
// legacyExtraValues, its flag word without PF_CHANGED (VT_UI4), and its private properties with
// storePrivateProperties.
//
// A load reads everything into a collection of its own first; only a part read whole is merged,
// and the merge exchanges the records in one step under the handler's lock, so that a reader on
// another thread sees every parameter either as it was or as loaded, never absent. A stream that
// ends early or holds a value that does not read changes nothing.
#pragma once

#include <vector>

#include "param/koParamHandler.h"
#include "runtime/koFdtVariant.h"
#include "runtime/koFdtVariantStream.h"
#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/stream.h"

namespace kofdt::detail {
// The 32 bits of a stored flag word: a 4-byte integer as it lies, anything else converted.
inline HRESULT flag_word_of(const CFdtVariant& value, ULONG* word)
{
    switch (value.vt()) {
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        *word = value.get()->ulVal;
        return S_OK;
    default:
        break;
    }
    platform::unique_variant converted;
    RETURN_IF_FAILED(VariantChangeType(converted.get(), value.get(), 0, VT_UI4));
    *word = converted.get()->ulVal;
    return S_OK;
}
}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// SaveParameters
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::SaveParameters(IUnknown* stream, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_TRUE;
        CComQIPtr<IStream> target(stream);
        if (!target)
            return E_INVALIDARG;

        // What is written, taken in one step so that count and records agree.
        struct Saved {
            ULONG id;
            VARTYPE vt;
            CFdtVariant value;
            ULONG flags;
            CFdtVariant privateProperties;
        };
        std::vector<Saved> saved;
        ReadParams([&](const CParamCollection& params) {
            for (const auto& [id, record] : params)
                if (record.persistent)
                    saved.push_back({id, record.varType, CFdtVariant(record.value), record.flags,
                                     CFdtVariant(record.privateProperties)});
        });

        platform::unique_variant count;
        count.get()->vt = VT_I4;
        count.get()->lVal = static_cast<LONG>(saved.size());
        HRESULT hr = WriteVariantToStream(target, *count.get());
        RETURN_IF_FAILED(hr);
        const bool storePrivate = m_storePrivateProperties.load();
        for (const Saved& entry : saved) {
            RETURN_IF_FAILED(CFdtVariant(entry.id).WriteToStream(target));
            // The value in its declared type; one that does not convert is written as held.
            platform::unique_variant converted;
            const VARIANT* value = entry.value.get();
            if (SUCCEEDED(VariantChangeType(converted.get(), entry.value.get(), 0, entry.vt)))
                value = converted.get();
            RETURN_IF_FAILED(WriteVariantToStream(target, *value));
            hr = CFdtVariant(entry.flags & ~ULONG{PF_CHANGED}).WriteToStream(target);
            RETURN_IF_FAILED(hr);
            if (storePrivate) {
                RETURN_IF_FAILED(WriteVariantToStream(target, entry.privateProperties));
            }
        }
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// LoadParameters
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::LoadParameters(IUnknown* stream, VARIANT_BOOL* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_TRUE;
        CComQIPtr<IStream> source(stream);
        if (!source)
            return E_INVALIDARG;
        CParamCollection loaded;
        RETURN_IF_FAILED(ReadParameterPart(source, &loaded));
        return MergeLoadedParameters(&loaded);
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ReadParameterPart(IStream* source, CParamCollection* loaded)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!source || !loaded)
            return E_INVALIDARG;
        platform::unique_variant countValue;
        RETURN_IF_FAILED(ReadVariantFromStream(source, countValue.get()));
        RETURN_IF_FAILED(VariantChangeType(countValue.get(), countValue.get(), 0, VT_I4));
        const LONG count = countValue.get()->lVal;

        const bool legacy = m_legacyExtraValues.load();
        const bool storePrivate = m_storePrivateProperties.load();
        // Records are added as they are read, so a count larger than the stream ends in a failed
        // read, not in a large allocation.
        for (LONG index = 0; index < count; ++index) {
            CFdtVariant id;
            RETURN_IF_FAILED(id.ReadFromStream(source));
            RETURN_IF_FAILED(id.ChangeType(VT_UI4));
            ParInfo current;
            const bool known = SUCCEEDED(GetParInfo(id.get()->ulVal, &current));

            platform::unique_variant value;
            RETURN_IF_FAILED(ReadVariantFromStream(source, value.get()));
            if (legacy) {
                for (int extra = 0; extra < 3; ++extra) {
                    CFdtVariant dropped;
                    RETURN_IF_FAILED(dropped.ReadFromStream(source));
                }
            }
            CFdtVariant flags;
            RETURN_IF_FAILED(flags.ReadFromStream(source));
            ULONG flagWord = 0;
            RETURN_IF_FAILED(kofdt::detail::flag_word_of(flags, &flagWord));
            platform::unique_variant privateProperties;
            if (storePrivate) {
                RETURN_IF_FAILED(ReadVariantFromStream(source, privateProperties.get()));
            }
            if (!known)
                continue;  // read whole and dropped

            // The value is taken as read: no conversion to the parameter's type.
            std::swap(current.value, *value.get());
            current.flags = flagWord & ~ULONG{PF_CHANGED};
            if (storePrivate)
                std::swap(current.privateProperties, *privateProperties.get());
            loaded->Insert(std::move(current));
        }
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Merge, additions, replacement
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::MergeLoadedParameters(CParamCollection* loaded)
{
    if (!loaded)
        return E_INVALIDARG;
    // One exchange per record, all under one hold of the lock; the records replaced end up in
    // loaded and are freed by its owner, outside the lock.
    WriteParams([&](CParamCollection& params) {
        for (auto& [id, record] : *loaded)
            if (ParInfo* stored = params.Find(id))
                stored->swap(record);
    });
    return S_OK;
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::AddMissingParameters(CParamCollection* definitions)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!definitions)
            return E_INVALIDARG;
        for (const auto& [id, record] : *definitions) {
            if (GetParameterIndex(id) != -1)
                continue;
            RETURN_IF_FAILED(PutParInfo(record));
        }
        return S_OK;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::ReplaceAllParameters(CParamCollection* definitions)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!definitions)
            return E_INVALIDARG;
        // RemoveAllParameters and AddMissingParameters in one step: built aside, swapped in.
        CParamCollection fresh;
        for (const auto& [id, record] : *definitions)
            fresh.Insert(record);
        SwapParamCollection(fresh);
        return S_OK;  // the old records leave with fresh
    });
}
