// The list record, the name equality and array helpers of the named parameter lists, and the
// working copy of the data set built through IkoFDTParamList.
#include "param/koParamList.h"

#include <string>
#include <string_view>

#include "platform/locale.h"
#include "platform/text.h"

namespace kofdt {

// Types must match exactly, so the number 1 and the text "1" are different names. The VT_NULL pair
// is settled first because VarCmp does not report two nulls as equal.
bool ListNamesEqual(const VARIANT& a, const VARIANT& b) noexcept
{
    if (a.vt == VT_NULL && b.vt == VT_NULL)
        return true;
    if (a.vt != b.vt)
        return false;
    VARIANT left = a;   // VarCmp takes non-const pointers; it only reads
    VARIANT right = b;
    return VarCmp(&left, &right, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// Packs copies of the values into a zero-based array of VARIANTs. The result is overwritten
// without being cleared, so it must hold nothing that needs freeing.
HRESULT VariantVectorFrom(const std::vector<const VARIANT*>& values, VARIANT* result)
{
    if (!result)
        return E_INVALIDARG;
    // Without values the result is left untouched, so the caller has to initialise it and test its
    // type before using it as an array.
    if (values.empty())
        return S_OK;
    platform::unique_safearray array(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size())));
    if (!array)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < values.size(); ++i) {
        LONG index = static_cast<LONG>(i);
        // SafeArrayPutElement copies the VARIANT it is given.
        VARIANT element = *values[i];
        // element is a bitwise alias of the caller's value and is not cleared here, which would
        // free the caller's data.
        RETURN_IF_FAILED(SafeArrayPutElement(array.get(), &index, &element));
    }
    // The result is filled only once every element is in. After an earlier failure the holder
    // destroys the array together with the copies made so far.
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = array.release();
    return S_OK;
}

namespace {

std::u16string view_of(LPCOLESTR text) { return text ? std::u16string(text) : std::u16string(); }

// A VT_BSTR VARIANT holding text, owned by the holder.
platform::unique_variant text_variant(std::u16string_view text)
{
    platform::unique_variant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // Allocation failure is thrown, not returned, so callers have to run inside com_boundary, as
    // the two public functions below do.
    if (!v.bstrVal)
        throw _com_error(E_OUTOFMEMORY);
    return v;
}

// A VT_ARRAY|VT_VARIANT of the texts.
platform::unique_variant text_array(std::initializer_list<std::u16string_view> texts)
{
    std::vector<platform::unique_variant> items;
    std::vector<const VARIANT*> pointers;
    for (std::u16string_view text : texts)
        items.push_back(text_variant(text));
    // Addresses are collected in a second loop because growing items can move its elements and
    // leave earlier pointers dangling.
    for (const auto& item : items)
        pointers.push_back(item.get());
    platform::unique_variant result;
    const HRESULT hr = VariantVectorFrom(pointers, result.get());
    if (FAILED(hr))
        throw _com_error(hr);
    return result;
}

// The text of a list name (a VT_BSTR as it is, another type as the platform writes it).
HRESULT name_text(const VARIANT& name, std::u16string& text)
{
    platform::unique_bstr converted;
    RETURN_IF_FAILED(VariantToBstr(name, converted.put()));
    text.assign(platform::bstr_view(converted.get()));
    return S_OK;
}

// Copies one list below copyBase, then calls itself for each list derived from it with the new
// copy as base, so the copies repeat the shape of the source tree. A list that is not wanted ends
// the descent, and its derived lists are not looked at. S_FALSE means that the source could not be
// read or the copy was not created, without a failing HRESULT.
HRESULT copy_list(IkoFDTParamList* lists, const VARIANT& source, const VARIANT& copyBase, std::u16string_view marker,
                  std::u16string_view versionName)
{
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The source's "type", then its three copied attributes, in one read.
    platform::unique_variant keys = text_array({u"type", u"name", u"path", u"treegroup_id"});
    platform::unique_variant values;
    HRESULT hr = lists->GetAttributes(source, keys, values.get(), &ok);
    if (hr != S_OK || ok != VARIANT_TRUE)
        return FAILED(hr) ? hr : S_FALSE;

    std::u16string sourceName;
    RETURN_IF_FAILED(name_text(source, sourceName));
    const std::u16string copyName = sourceName + kCopyListSuffix;

    platform::unique_variant type;
    LONG index = 0;
    // The values come in the order of the keys, so index 0 is "type" and 1 to 3 are the attributes
    // to copy.
    RETURN_IF_FAILED(SafeArrayGetElement(values.parray, &index, type.get()));
    const bool isBase = type.vt == VT_BSTR && platform::bstr_view(type.bstrVal) == u"base";
    // One of three conditions is enough: the marker text contains the dialog marker, the name of
    // the copy contains versionName, or the list has type "base". An empty versionName is found in
    // any name and therefore selects every list.
    const bool wanted = marker.find(kDialogCopyMarker) != std::u16string_view::npos ||
                        copyName.find(versionName) != std::u16string::npos || isBase;
    if (!wanted)
        return S_OK;

    // Attributes of the copy: "name", "path" and "treegroup_id" with the source's values.
    platform::unique_variant copyKeys = text_array({u"name", u"path", u"treegroup_id"});
    platform::unique_safearray copyValues(SafeArrayCreateVector(VT_VARIANT, 0, 3));
    if (!copyValues)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < 3; ++i) {
        platform::unique_variant value;
        // The source values are shifted by one because "type" is not copied: name moves from index
        // 1 to 0, path from 2 to 1 and treegroup_id from 3 to 2.
        LONG from = i + 1;
        RETURN_IF_FAILED(SafeArrayGetElement(values.parray, &from, value.get()));
        LONG to = i;
        RETURN_IF_FAILED(SafeArrayPutElement(copyValues.get(), &to, value.get()));
    }
    platform::unique_variant copyValuesVariant;
    copyValuesVariant.vt = VT_ARRAY | VT_VARIANT;
    // Ownership passes to the VARIANT, whose holder frees the array from here on.
    copyValuesVariant.parray = copyValues.release();

    platform::unique_variant copy = text_variant(copyName);
    // The copy must exist before the members and derived lists are handled, since both calls name
    // it as their target or base.
    hr = lists->CreateList(copy, copyBase, copyKeys, copyValuesVariant, &ok);
    if (hr != S_OK || ok != VARIANT_TRUE)
        return FAILED(hr) ? hr : S_FALSE;

    platform::unique_variant members;
    RETURN_IF_FAILED(lists->GetMembers(source, members.get(), &ok));
    // A source without members yields no array; its copy stays empty and the derived lists are
    // still visited.
    if (members.vt == (VT_ARRAY | VT_VARIANT)) {
        RETURN_IF_FAILED(lists->AddMembers(copy, members, &ok));
    }

    platform::unique_variant derived;
    RETURN_IF_FAILED(lists->GetDerivedListNames(source, derived.get(), &ok));
    if (derived.vt != (VT_ARRAY | VT_VARIANT))
        return S_OK;
    return ForEachVariantElement(derived, [&](const VARIANT& child) -> HRESULT {
        std::u16string childName;
        RETURN_IF_FAILED(name_text(child, childName));
        // The child is judged by its own name plus the copy suffix, so a marker given for the
        // parent does not carry over to it.
        HRESULT step = copy_list(lists, child, copy, childName + kCopyListSuffix, versionName);
        // S_FALSE from one child is turned into S_OK so that its siblings are still copied; a real
        // failure stops the walk.
        return FAILED(step) ? step : S_OK;
    });
}

}  // namespace

HRESULT CopyParameterList(IkoFDTParamList* lists, const VARIANT& source, const VARIANT& copyBase, LPCOLESTR marker,
                          LPCOLESTR versionName)
{
    if (!lists)
        return E_POINTER;
    // The helpers throw when memory runs out, while this function reports by HRESULT, hence the
    // boundary.
    return platform::com_boundary(
        E_FAIL, [&] { return copy_list(lists, source, copyBase, view_of(marker), view_of(versionName)); });
}

// Rebuilds the working copy from nothing: delete the old one, note the lists without a base,
// create the working list and copy each noted list below it. A failure on the way leaves the part
// built so far in place.
HRESULT PrepareWorkingCopy(IkoFDTParamList* lists, LPCOLESTR versionName)
{
    if (!lists)
        return E_POINTER;
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        VARIANT_BOOL ok = VARIANT_FALSE;
        platform::unique_variant working = text_variant(kWorkingCopyListName);
        // ok is not tested, so a refused deletion without a failing HRESULT does not stop the
        // rebuild.
        RETURN_IF_FAILED(lists->DeleteList(working, &ok));
        platform::unique_variant roots;
        const VARIANT none{};
        // The roots are read after the deletion and before the creation. The working list has no
        // base either, so read at another moment it could appear among the roots and be copied
        // into itself.
        RETURN_IF_FAILED(lists->GetDerivedListNames(none, roots.get(), &ok));
        if (roots.vt != (VT_ARRAY | VT_VARIANT))
            return S_OK;
        HRESULT hr = lists->CreateList(working, none, none, none, &ok);
        if (hr != S_OK || ok != VARIANT_TRUE)
            return FAILED(hr) ? hr : E_FAIL;
        const std::u16string version = view_of(versionName);
        return ForEachVariantElement(roots, [&](const VARIANT& root) -> HRESULT {
            std::u16string rootName;
            RETURN_IF_FAILED(name_text(root, rootName));
            // The dialog marker in this text makes every root qualify, whatever its name or type.
            HRESULT step = copy_list(lists, root, working, rootName + kDialogCopyMarker, version);
            return FAILED(step) ? step : S_OK;
        });
    });
}

}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// CParamListEntry
// ---------------------------------------------------------------------------------------------

namespace {

// Turns a failing HRESULT into a _com_error; success codes such as S_FALSE pass.
void check(HRESULT hr)
{
    if (FAILED(hr))
        _com_issue_error(hr);
}

}  // namespace

CParamListEntry::Attribute::~Attribute()
{
    VariantClear(&name);
    VariantClear(&value);
}

// A constructor that throws gets no destructor call, so the catch block has to free what was
// copied up to then.
CParamListEntry::CParamListEntry(const CParamListEntry& other)
{
    try {
        check(VariantCopy(&listName, &other.listName));
        check(VariantCopy(&baseName, &other.baseName));
        members.reserve(other.members.size());
        for (const VARIANT& member : other.members) {
            // The empty element is added first and filled afterwards: VariantCopy clears its
            // target and so needs an initialised one, and a copy made directly in the vector is
            // already covered by Release.
            members.emplace_back();
            check(VariantCopy(&members.back(), &member));
        }
        attributes.reserve(other.attributes.size());
        for (const auto& attribute : other.attributes) {
            // Until push_back takes it, the unique_ptr owns the half-filled attribute and frees it
            // if a copy fails.
            auto copy = std::make_unique<Attribute>();
            check(VariantCopy(&copy->name, &attribute->name));
            check(VariantCopy(&copy->value, &attribute->value));
            attributes.push_back(std::move(copy));
        }
    } catch (...) {
        Release();
        throw;
    }
}

CParamListEntry& CParamListEntry::operator=(const CParamListEntry& other)
{
    if (this != &other) {
        // The copy is finished before anything of this entry is released, so an exception leaves
        // the entry unchanged.
        CParamListEntry copy(other);
        Release();
        listName = copy.listName;
        baseName = copy.baseName;
        // The names were taken over bit by bit. VariantInit resets the copy without freeing,
        // otherwise its destructor would free the strings now held here.
        VariantInit(&copy.listName);
        VariantInit(&copy.baseName);
        members.swap(copy.members);
        attributes.swap(copy.attributes);
    }
    return *this;
}

CParamListEntry::~CParamListEntry() { Release(); }

// Members are plain VARIANTs without a destructor and are cleared by hand, whereas the attributes
// free themselves. Everything ends empty, so the destructor can run this again after an earlier
// call.
void CParamListEntry::Release() noexcept
{
    for (VARIANT& member : members)
        VariantClear(&member);
    members.clear();
    attributes.clear();
    VariantClear(&listName);
    VariantClear(&baseName);
}
