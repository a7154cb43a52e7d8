// Access subscriptions and the transfer lists of the parameter handler: the subscription step of
// NotifyDeviceAccess (phases 1 to 4) and "DownloadList" / "UploadList" built from the parameters'
// kinds and flags. Included by koParamHandlerBodies.h.
//
// The subscriptions are copied out under their lock and matched outside it: matching asks the
// object's list store, and a callback may call back into the handler.
#pragma once

#include <vector>

#include "param/koParamHandler.h"
#include "param/koParamList.h"
#include "runtime/koFdtText.h"
#include "platform/atlbase.h"
#include "platform/holder.h"

namespace kofdt {
// Routes a device access to at most one subscriber and names the parameters that take part in a
// transfer, with the object's own list store as the source of membership in both cases. For a
// subscription, DispatchAccessSubscriptions lets MatchAccessSubscriptions narrow the candidates by
// phase code, then by list name, then by id, and runs the callback of the first that fits. For a
// transfer, the two public builders differ only in the name and flags they hand to
// BuildTransferList, which fills the list on first use and returns its name. The subscriptions and
// their one base list name share m_accessLock.
inline constexpr char16_t kDownloadListName[] = u"DownloadList";
inline constexpr char16_t kUploadListName[] = u"UploadList";
}  // namespace kofdt

namespace kofdt::detail {
// A VT_BSTR VARIANT of a list name.
inline CFdtVariant ListNameVariant(const char16_t* name)
{
    return CFdtVariant(static_cast<LPCOLESTR>(name));
}

// Builds one transfer list: every record of kind 1 with all of the required flags, in ascending id
// order. The list is created once; an existing one is answered unchanged.
template <class Handler>
HRESULT BuildTransferList(Handler& handler, const char16_t* name, DWORD requiredFlags, VARIANT* listName)
{
    if (!listName)
        return E_INVALIDARG;
    CComPtr<IkoFDTParamList> lists;
    if (FAILED(handler.QueryOwnerInterface(&lists)) || !lists)
        return E_NOINTERFACE;
    const CFdtVariant nameVariant = ListNameVariant(name);
    VARIANT_BOOL exists = VARIANT_FALSE;
    VARIANT_BOOL ok = VARIANT_FALSE;
    RETURN_IF_FAILED(lists->ListExists(nameVariant, &exists, &ok));
    if (exists == VARIANT_FALSE) {
        RETURN_IF_FAILED(lists->CreateList(nameVariant, kEmptyVariant, kEmptyVariant, kEmptyVariant, &ok));
        // The store reports refusal through the flag as well as through the HRESULT, so both are
        // checked before the list is filled.
        if (ok == VARIANT_FALSE)
            return E_FAIL;
        ULONG count = 0;
        RETURN_IF_FAILED(handler.GetParInfoCount(&count));
        for (ULONG i = 0; i < count; ++i) {
            ParInfo record;
            RETURN_IF_FAILED(handler.GetParInfoByIndex(static_cast<LONG>(i), &record));
            // All required bits must be present, so the masked value is compared with the mask and
            // not with zero: for required bits 6, flags 2 give 2 and are skipped, flags 7 give 6
            // and pass.
            if (record.kind != PK_DEVICE || (record.flags & requiredFlags) != requiredFlags)
                continue;
            platform::unique_variant member;
            RETURN_IF_FAILED(MakeUInt32Array(record.id, member.get()));
            RETURN_IF_FAILED(lists->AddMembers(nameVariant, *member.get(), &ok));
            if (ok == VARIANT_FALSE)
                return E_FAIL;
        }
    }
    // The caller's VARIANT must be initialised, since its old content is freed here. Every earlier
    // failure leaves it untouched.
    VariantClear(listName);
    listName->vt = VT_BSTR;
    listName->bstrVal = SysAllocString(name);
    return listName->bstrVal ? S_OK : E_OUTOFMEMORY;
}
}  // namespace kofdt::detail

// ---------------------------------------------------------------------------------------------
// Subscriptions
// ---------------------------------------------------------------------------------------------
template <class Owner>
void CkoFDT_ParameterHandlerImpl<Owner>::AddAccessSubscription(const SParamAccessSubscription& subscription)
{
    // Copied before the lock is taken, so that duplicating the VARIANTs does not hold up a match
    // on another thread.
    SParamAccessSubscription copy = subscription;
    std::lock_guard lock(m_accessLock);
    m_accessSubscriptions.push_back(std::move(copy));
}

// One base serves all subscriptions. A match already running keeps the base it copied.
template <class Owner>
void CkoFDT_ParameterHandlerImpl<Owner>::SetAccessSubscriptionBase(const VARIANT& baseListName)
{
    CFdtVariant copy(baseListName);
    std::lock_guard lock(m_accessLock);
    m_accessSubscriptionBase = std::move(copy);
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::DispatchAccessSubscriptions(VARIANT id, ULONG code, ULONG* proceed)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        CComPtr<IkoFdtParameterHandler4> handler;
        CComPtr<IDeviceParameterAccess> access;
        // Both interfaces are callback arguments, so they are obtained before any matching. The
        // smart pointers hold them until the callback has returned.
        if (FAILED(QueryOwnerInterface(&handler)) || !handler || FAILED(QueryOwnerInterface(&access)) || !access)
            return E_POINTER;
        SParamAccessSubscription found;
        const HRESULT hr = MatchAccessSubscriptions(id, code, &found);
        // The callback, not hr, tells whether something matched, because a search without a hit
        // also ends in S_OK. Without a callback, proceed keeps the caller's value.
        if (found.callback)
            return found.callback(handler, access, id, proceed);
        return hr;
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::MatchAccessSubscriptions(VARIANT id, ULONG code,
                                                                     SParamAccessSubscription* found)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!found)
            return E_INVALIDARG;
        // Cleared first, so that a return before a match leaves no stale callback for the caller
        // to run.
        found->callback = nullptr;
        CComPtr<IkoFDTParamList> lists;
        if (FAILED(QueryOwnerInterface(&lists)) || !lists)
            return S_FALSE;

        std::vector<SParamAccessSubscription> subscriptions;
        CFdtVariant base;
        {
            std::lock_guard lock(m_accessLock);
            subscriptions = m_accessSubscriptions;
            base = m_accessSubscriptionBase;
        }
        const ULONG wanted = kofdt::VariantPayload32(id);
        for (const SParamAccessSubscription& subscription : subscriptions) {
            // The code must share a bit with both masks. Code 4 passes masks 6 and 12, but not 6
            // and 8, since 8 & 4 is 0; a zero mask matches nothing.
            if ((kofdt::VariantPayload32(subscription.firstMask) & code) == 0 ||
                (kofdt::VariantPayload32(subscription.secondMask) & code) == 0)
                continue;
            platform::unique_variant names;
            VARIANT_BOOL ok = VARIANT_FALSE;
            HRESULT hr = lists->GetDerivedListNames(base, names.get(), &ok);
            RETURN_IF_FAILED(hr);
            if (ok == VARIANT_FALSE)
                return E_FAIL;
            ULONG count = 0;
            LONG lower = 0;
            RETURN_IF_FAILED(GetVariantArrayBounds(&count, &lower, *names.get()));
            // Tested before the type, so an empty answer skips this subscription instead of
            // failing the whole match.
            if (count == 0)
                continue;
            // SafeArrayGetElement below writes a whole VARIANT into name, which is right only for
            // an array whose elements are VARIANTs.
            if (names.get()->vt != (VT_ARRAY | VT_VARIANT) || !names.get()->parray)
                return E_INVALIDARG;
            for (ULONG i = 0; i < count; ++i) {
                platform::unique_variant name;
                // SAFEARRAY indexes start at the array's lower bound: with lower 1 and count 3,
                // the elements read are 1, 2 and 3.
                LONG index = lower + static_cast<LONG>(i);
                RETURN_IF_FAILED(SafeArrayGetElement(names.get()->parray, &index, name.get()));
                // The types must agree before the values are compared, so a numeric 5 does not
                // match the text "5".
                if (name.get()->vt != subscription.listName.vt() || !IsVariantEqual(*name.get(), subscription.listName))
                    continue;
                platform::unique_variant members;
                RETURN_IF_FAILED(lists->GetMembers(*name.get(), members.get(), &ok));
                bool match = false;
                // Any other type counts as a list without members and is passed over without an
                // error.
                if (members.get()->vt == (VT_ARRAY | VT_VARIANT)) {
                    hr = kofdt::ForEachVariantElement(*members.get(), [&](const VARIANT& member) -> HRESULT {
                        match = match || kofdt::VariantPayload32(member) == wanted;
                        return S_OK;
                    });
                    RETURN_IF_FAILED(hr);
                }
                // The first hit in the order of registration wins. The copy in found outlives the
                // local vector.
                if (match) {
                    *found = subscription;
                    return S_OK;
                }
            }
        }
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// Transfer lists
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::BuildDownloadList(VARIANT* listName)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        // A record needs both flags to be listed.
        return kofdt::detail::BuildTransferList(*this, kofdt::kDownloadListName, PF_DEVICE_WRITE | PF_DATA_SET,
                                                listName);
    });
}

template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::BuildUploadList(VARIANT* listName)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        return kofdt::detail::BuildTransferList(*this, kofdt::kUploadListName, PF_DEVICE_READ | PF_DATA_SET,
                                                listName);
    });
}
