// Named parameter lists (data sets) of the device DTM: `CkoFDT_ParameterListImpl<T>` gives the DTM
// object a store of lists (`CParamListEntry` records) and its dual interface `IkoFDTParamList`. A
// list has a name, may be derived from a base list, holds members (parameter ids, duplicates
// allowed, in order of addition) and attributes (key and value pairs, a key once, in order of
// first addition).
//
// The owner T supplies IUnknown (its object root) and lists IkoFDTParamList in its interface
// table. The parameter handler and the generic device DTM reach the store only by asking the DTM
// object for IkoFDTParamList; a HART channel has no store.
//
// Name equality (list names, base names, attribute keys): two VT_NULL values are equal; otherwise
// both must have one VARTYPE and compare equal with VarCmp under LOCALE_USER_DEFAULT without flags
// (texts with case distinctions). The text "5" is not VT_UI4 5. Member equality is IsVariantEqual.
//
// The store is guarded by a lock: the DTM is free-threaded and the frame threads, the DTM thread
// and the transfer engines reach the lists at the same time. Every method runs as one step under
// the lock (a recursive delete removes its whole subtree at once); nothing calls out while holding
// it.
//
// Besides the interface: the working copy of the data set (PrepareWorkingCopy, CopyParameterList),
// built from the interface alone, for the device DTM's data-set preparation.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/com.h"
#include "runtime/koFdtVariant.h"
#include "param/koParamRecords.h"
#include "platform/holder.h"
#include "platform/oleauto.h"
#include "platform/varconv.h"

// ---------------------------------------------------------------------------------------------
// IkoFDTParamList
// ---------------------------------------------------------------------------------------------
// Every method sets its VARIANT_BOOL flag to FALSE on entry and to TRUE only on full success; a
// null flag gives E_INVALIDARG before anything else. A list that is not found gives S_FALSE.
struct IkoFDTParamList : IDispatch {
    // 7: a new list with optional base (VT_EMPTY: none) and attributes (two VT_ARRAY|VT_VARIANT of
    // equal length; keys that are not such an array: none). S_FALSE when the name exists or the
    // base does not.
    virtual HRESULT CreateList(VARIANT name, VARIANT baseName, VARIANT attributeKeys, VARIANT attributeValues,
                               VARIANT_BOOL* ok) = 0;
    // 8: deletes the list and every list derived from it, down the whole subtree.
    virtual HRESULT DeleteList(VARIANT name, VARIANT_BOOL* ok) = 0;
    // 9: *exists TRUE when the list exists; always S_OK with *ok TRUE. E_INVALIDARG for null.
    virtual HRESULT ListExists(VARIANT name, VARIANT_BOOL* exists, VARIANT_BOOL* ok) = 0;
    // 10: the names of the lists whose base is baseName (VT_EMPTY: the lists without base), in
    // order of creation, as VT_ARRAY|VT_VARIANT; VT_EMPTY when there are none.
    virtual HRESULT GetDerivedListNames(VARIANT baseName, VARIANT* names, VARIANT_BOOL* ok) = 0;
    // 11: appends copies of the elements of a VT_ARRAY|VT_VARIANT (E_INVALIDARG otherwise).
    virtual HRESULT AddMembers(VARIANT name, VARIANT members, VARIANT_BOOL* ok) = 0;
    // 12: removes every member equal to an element; *removed TRUE once one was removed.
    virtual HRESULT RemoveMembers(VARIANT name, VARIANT members, VARIANT_BOOL* removed) = 0;
    // 13: copies of the members as VT_ARRAY|VT_VARIANT; VT_EMPTY when there are none.
    virtual HRESULT GetMembers(VARIANT name, VARIANT* members, VARIANT_BOOL* ok) = 0;
    // 14: sets attributes as CreateList does; an existing key keeps its place and takes the value.
    virtual HRESULT SetAttributes(VARIANT name, VARIANT keys, VARIANT values, VARIANT_BOOL* ok) = 0;
    // 15: one value per key of a VT_ARRAY|VT_VARIANT, in key order; VT_EMPTY for a missing key.
    virtual HRESULT GetAttributes(VARIANT name, VARIANT keys, VARIANT* values, VARIANT_BOOL* ok) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFDTParamList> = platform::make_guid("684766E4-6DBE-45D4-ABD6-74C4DFD05B26");
inline constexpr const IID& IID_IkoFDTParamList = platform::iid_of<IkoFDTParamList>;

// ---------------------------------------------------------------------------------------------
// CParamListEntry
// ---------------------------------------------------------------------------------------------
// One named parameter list: its name, its base list's name, its members (parameter ids) and its
// attributes (name and value pairs). Copies are deep and raise _com_error when a VARIANT cannot be
// copied.
class CParamListEntry {
public:
    // One attribute; clears both VARIANTs when it ends.
    struct Attribute {
        VARIANT name{};
        VARIANT value{};

        Attribute() = default;
        Attribute(const Attribute&) = delete;
        Attribute& operator=(const Attribute&) = delete;
        ~Attribute();
    };

    CParamListEntry() = default;
    CParamListEntry(const CParamListEntry& other);
    CParamListEntry& operator=(const CParamListEntry& other);
    virtual ~CParamListEntry();

    VARIANT listName{};
    VARIANT baseName{};
    std::vector<VARIANT> members;
    std::vector<std::unique_ptr<Attribute>> attributes;

private:
    void Release() noexcept;
};

// The list names of the working copy.
inline constexpr char16_t kWorkingCopyListName[] = u"WORKING_COPY";
inline constexpr char16_t kCopyListSuffix[] = u"_COPY";
inline constexpr char16_t kDialogCopyMarker[] = u"_DIALOG_COPY";

namespace kofdt {

// The name equality of the store (see the banner).
bool ListNamesEqual(const VARIANT& a, const VARIANT& b) noexcept;

// A new VT_ARRAY|VT_VARIANT (lower bound 0) with copies of values in *result (initialised by the
// caller); VT_EMPTY when values is empty. E_OUTOFMEMORY when the array cannot be had.
HRESULT VariantVectorFrom(const std::vector<const VARIANT*>& values, VARIANT* result);

// The elements of a VT_ARRAY|VT_VARIANT from its lower bound on, each through f(const VARIANT&)
// (returning HRESULT; a failure ends the walk and is returned). E_INVALIDARG for another VARIANT or
// a null array; a failure to read an element is returned.
template <typename F>
HRESULT ForEachVariantElement(const VARIANT& array, F&& f)
{
    if (array.vt != (VT_ARRAY | VT_VARIANT) || !array.parray)
        return E_INVALIDARG;
    ULONG count = 0;
    LONG lower = 0;
    RETURN_IF_FAILED(GetVariantArrayBounds(&count, &lower, array));
    for (ULONG i = 0; i < count; ++i) {
        platform::unique_variant element;
        LONG index = lower + static_cast<LONG>(i);
        RETURN_IF_FAILED(SafeArrayGetElement(array.parray, &index, element.get()));
        RETURN_IF_FAILED(f(static_cast<const VARIANT&>(element)));
    }
    return S_OK;
}

// The working copy of the data set: deletes an existing "WORKING_COPY" (with its subtree); when
// there is at least one list without base, creates "WORKING_COPY" (no base, no attributes) and
// copies each such list L below it with the marker L + "_DIALOG_COPY" (CopyParameterList).
// versionName is the version name of the DTM's device type. E_POINTER for null lists; the first
// failure of a step is returned.
HRESULT PrepareWorkingCopy(IkoFDTParamList* lists, LPCOLESTR versionName);

// Copies source (a list name) as source + "_COPY" with base copyBase when marker contains
// "_DIALOG_COPY", or source + "_COPY" contains versionName, or the source's attribute "type" is the
// text "base"; the copy takes the source's attributes "name", "path" and "treegroup_id" (VT_EMPTY
// for one it lacks) and its members in order, and each list D derived from the source follows with
// the copy as base and the marker D + "_COPY". A list that is not copied leaves its subtree out.
// S_OK, S_FALSE when the source is missing or its copy's name is taken (nothing of that subtree is
// copied), or the first failure.
HRESULT CopyParameterList(IkoFDTParamList* lists, const VARIANT& source, const VARIANT& copyBase, LPCOLESTR marker,
                          LPCOLESTR versionName);

}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// CkoFDT_ParameterListImpl
// ---------------------------------------------------------------------------------------------
template <class T>
class CkoFDT_ParameterListImpl : public IkoFDTParamList {
public:
    CkoFDT_ParameterListImpl() = default;
    CkoFDT_ParameterListImpl(const CkoFDT_ParameterListImpl&) = delete;
    CkoFDT_ParameterListImpl& operator=(const CkoFDT_ParameterListImpl&) = delete;
    virtual ~CkoFDT_ParameterListImpl() = default;

    // IDispatch: no type information.
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT CreateList(VARIANT name, VARIANT baseName, VARIANT attributeKeys, VARIANT attributeValues,
                       VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_INVALIDARG;
        *ok = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::lock_guard lock(m_lock);
            if (FindList(name) != m_lists.end())
                return S_FALSE;
            if (baseName.vt != VT_EMPTY && FindList(baseName) == m_lists.end())
                return S_FALSE;
            // Filled before it joins the store, so that a failure leaves the store as it was.
            auto record = std::make_unique<CParamListEntry>();
            RETURN_IF_FAILED(SetListAttributes(*record, attributeKeys, attributeValues));
            RETURN_IF_FAILED(VariantCopy(&record->listName, &name));
            RETURN_IF_FAILED(VariantCopy(&record->baseName, &baseName));
            m_lists.push_back(std::move(record));
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }

    HRESULT DeleteList(VARIANT name, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_INVALIDARG;
        *ok = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::vector<std::unique_ptr<CParamListEntry>> removed;  // freed after the lock
            std::lock_guard lock(m_lock);
            auto found = FindList(name);
            if (found == m_lists.end())
                return S_FALSE;
            // The subtree: the list, then every list whose base is a name already taken. Derived
            // lists stand after their base, so one pass in sequence order finds them all.
            std::vector<const VARIANT*> doomed{&(*found)->listName};
            std::vector<bool> take(m_lists.size(), false);
            take[static_cast<size_t>(found - m_lists.begin())] = true;
            for (size_t i = static_cast<size_t>(found - m_lists.begin()) + 1; i < m_lists.size(); ++i) {
                for (const VARIANT* gone : doomed) {
                    if (m_lists[i]->baseName.vt != VT_EMPTY && kofdt::ListNamesEqual(m_lists[i]->baseName, *gone)) {
                        take[i] = true;
                        doomed.push_back(&m_lists[i]->listName);
                        break;
                    }
                }
            }
            removed.reserve(doomed.size());
            std::vector<std::unique_ptr<CParamListEntry>> kept;
            kept.reserve(m_lists.size() - doomed.size());
            for (size_t i = 0; i < m_lists.size(); ++i)
                (take[i] ? removed : kept).push_back(std::move(m_lists[i]));
            m_lists.swap(kept);
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }

    HRESULT ListExists(VARIANT name, VARIANT_BOOL* exists, VARIANT_BOOL* ok) override
    {
        if (!ok || !exists)
            return E_INVALIDARG;
        *ok = VARIANT_FALSE;
        *exists = VARIANT_FALSE;
        *ok = VARIANT_TRUE;
        std::lock_guard lock(m_lock);
        if (FindList(name) != m_lists.end())
            *exists = VARIANT_TRUE;
        return S_OK;
    }

    HRESULT GetDerivedListNames(VARIANT baseName, VARIANT* names, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_INVALIDARG;
        *ok = VARIANT_FALSE;
        if (!names)
            return E_INVALIDARG;
        VariantInit(names);
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::lock_guard lock(m_lock);
            std::vector<const VARIANT*> found;
            for (const auto& list : m_lists) {
                const bool bothEmpty = list->baseName.vt == VT_EMPTY && baseName.vt == VT_EMPTY;
                if (bothEmpty || kofdt::ListNamesEqual(list->baseName, baseName))
                    found.push_back(&list->listName);
            }
            RETURN_IF_FAILED(kofdt::VariantVectorFrom(found, names));
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }

    HRESULT AddMembers(VARIANT name, VARIANT members, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_INVALIDARG;
        *ok = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::lock_guard lock(m_lock);
            auto found = FindList(name);
            if (found == m_lists.end())
                return S_FALSE;
            std::vector<VARIANT>& target = (*found)->members;
            const HRESULT hr = kofdt::ForEachVariantElement(members, [&](const VARIANT& element) -> HRESULT {
                VARIANT copy;
                VariantInit(&copy);
                RETURN_IF_FAILED(VariantCopy(&copy, &element));
                try {
                    target.push_back(copy);
                } catch (...) {
                    VariantClear(&copy);
                    throw;
                }
                return S_OK;
            });
            RETURN_IF_FAILED(hr);
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }

    HRESULT RemoveMembers(VARIANT name, VARIANT members, VARIANT_BOOL* removed) override
    {
        if (!removed)
            return E_INVALIDARG;
        *removed = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::lock_guard lock(m_lock);
            auto found = FindList(name);
            if (found == m_lists.end())
                return S_FALSE;
            std::vector<VARIANT>& target = (*found)->members;
            return kofdt::ForEachVariantElement(members, [&](const VARIANT& element) -> HRESULT {
                for (auto it = target.begin(); it != target.end();) {
                    if (IsVariantEqual(*it, element)) {
                        VariantClear(&*it);
                        it = target.erase(it);
                        *removed = VARIANT_TRUE;
                    } else {
                        ++it;
                    }
                }
                return S_OK;
            });
        });
    }

    HRESULT GetMembers(VARIANT name, VARIANT* members, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_INVALIDARG;
        *ok = VARIANT_FALSE;
        if (!members)
            return E_INVALIDARG;
        VariantInit(members);
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::lock_guard lock(m_lock);
            auto found = FindList(name);
            if (found == m_lists.end())
                return S_FALSE;
            std::vector<const VARIANT*> values;
            values.reserve((*found)->members.size());
            for (const VARIANT& member : (*found)->members)
                values.push_back(&member);
            RETURN_IF_FAILED(kofdt::VariantVectorFrom(values, members));
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }

    HRESULT SetAttributes(VARIANT name, VARIANT keys, VARIANT values, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_INVALIDARG;
        *ok = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::lock_guard lock(m_lock);
            auto found = FindList(name);
            if (found == m_lists.end())
                return S_FALSE;
            RETURN_IF_FAILED(SetListAttributes(**found, keys, values));
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }

    HRESULT GetAttributes(VARIANT name, VARIANT keys, VARIANT* values, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_INVALIDARG;
        *ok = VARIANT_FALSE;
        if (!values)
            return E_INVALIDARG;
        VariantInit(values);
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::lock_guard lock(m_lock);
            auto found = FindList(name);
            if (found == m_lists.end())
                return S_FALSE;
            if (keys.vt != (VT_ARRAY | VT_VARIANT) || !keys.parray)
                return E_INVALIDARG;
            static const VARIANT kMissing{};
            std::vector<const VARIANT*> result;
            HRESULT hr = kofdt::ForEachVariantElement(keys, [&](const VARIANT& key) -> HRESULT {
                const VARIANT* value = &kMissing;
                for (const auto& attribute : (*found)->attributes) {
                    if (kofdt::ListNamesEqual(attribute->name, key)) {
                        value = &attribute->value;
                        break;
                    }
                }
                result.push_back(value);
                return S_OK;
            });
            RETURN_IF_FAILED(hr);
            // An empty key array still answers an (empty) array, one element per key.
            if (result.empty()) {
                SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 0, 0);
                if (!empty)
                    return E_OUTOFMEMORY;
                values->vt = VT_ARRAY | VT_VARIANT;
                values->parray = empty;
            } else {
                RETURN_IF_FAILED(kofdt::VariantVectorFrom(result, values));
            }
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }

private:
    using list_vector = std::vector<std::unique_ptr<CParamListEntry>>;

    // The first list of that name; called under the lock.
    typename list_vector::iterator FindList(const VARIANT& name)
    {
        for (auto it = m_lists.begin(); it != m_lists.end(); ++it)
            if (kofdt::ListNamesEqual((*it)->listName, name))
                return it;
        return m_lists.end();
    }

    // Keys that are not VT_ARRAY|VT_VARIANT: no attributes, S_OK. Otherwise values must be one too,
    // both arrays present and of one length (E_INVALIDARG); the pairs go in order through
    // SetListAttribute and the first failure is returned (the pairs before it stay applied).
    static HRESULT SetListAttributes(CParamListEntry& record, const VARIANT& keys, const VARIANT& values)
    {
        if (keys.vt != (VT_ARRAY | VT_VARIANT))
            return S_OK;
        if (values.vt != (VT_ARRAY | VT_VARIANT) || !keys.parray || !values.parray)
            return E_INVALIDARG;
        ULONG keyCount = 0;
        ULONG valueCount = 0;
        LONG keyLower = 0;
        LONG valueLower = 0;
        RETURN_IF_FAILED(GetVariantArrayBounds(&keyCount, &keyLower, keys));
        RETURN_IF_FAILED(GetVariantArrayBounds(&valueCount, &valueLower, values));
        if (keyCount != valueCount)
            return E_INVALIDARG;
        for (ULONG i = 0; i < keyCount; ++i) {
            platform::unique_variant key;
            platform::unique_variant value;
            LONG keyIndex = keyLower + static_cast<LONG>(i);
            LONG valueIndex = valueLower + static_cast<LONG>(i);
            RETURN_IF_FAILED(SafeArrayGetElement(keys.parray, &keyIndex, key.get()));
            RETURN_IF_FAILED(SafeArrayGetElement(values.parray, &valueIndex, value.get()));
            RETURN_IF_FAILED(SetListAttribute(record, *key.get(), *value.get()));
        }
        return S_OK;
    }

    // E_UNEXPECTED for a VT_EMPTY key; an existing key takes a copy of value (S_FALSE), a new key is
    // appended (S_OK).
    static HRESULT SetListAttribute(CParamListEntry& record, const VARIANT& key, const VARIANT& value)
    {
        if (key.vt == VT_EMPTY)
            return E_UNEXPECTED;
        for (const auto& attribute : record.attributes) {
            if (kofdt::ListNamesEqual(attribute->name, key)) {
                platform::unique_variant copy;
                RETURN_IF_FAILED(VariantCopy(copy.get(), &value));
                std::swap(attribute->value, static_cast<VARIANT&>(copy));
                return S_FALSE;
            }
        }
        auto pair = std::make_unique<CParamListEntry::Attribute>();
        RETURN_IF_FAILED(VariantCopy(&pair->name, &key));
        RETURN_IF_FAILED(VariantCopy(&pair->value, &value));
        record.attributes.push_back(std::move(pair));
        return S_OK;
    }

    std::mutex m_lock;
    list_vector m_lists;  // guarded by m_lock, in order of creation
};
