// Helpers of the named-list tests: a bare COM object with the list store and VARIANT builders.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "fake_unknown.h"
#include "param/koParamList.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace param_list_fixture {

using platform::unique_variant;

// A bare COM object with the list store.
class TestLists final : public vkq::test::counted<TestLists, CkoFDT_ParameterListImpl<TestLists>> {
public:
    using interfaces = platform::interface_table<TestLists, platform::entry<IkoFDTParamList>,
                                                 platform::entry_as<IDispatch, IkoFDTParamList>>;
};

// SysAllocString copies the text into a BSTR of its own, so the caller's buffer may end right
// after the call, as it does for a c_str() of a temporary string.
inline unique_variant str(const char16_t* t)
{
    unique_variant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(t);
    return v;
}
inline unique_variant ui4(ULONG n)
{
    unique_variant v;
    v.vt = VT_UI4;
    v.ulVal = n;
    return v;
}
// A VT_ARRAY|VT_VARIANT of the given values (copied).
inline unique_variant array_of(std::initializer_list<const VARIANT*> values)
{
    unique_variant v;
    // An empty value list still gives a VT_ARRAY|VT_VARIANT, with zero elements, so array_of({})
    // passes as a valid array of nothing.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    LONG i = 0;
    for (const VARIANT* value : values) {
        // SafeArrayPutElement makes its own deep copy of the element, BSTR included. This plain
        // struct copy only provides a non-const argument; it owns nothing and must not be cleared.
        VARIANT copy = *value;
        SafeArrayPutElement(sa, &i, &copy);
        ++i;
    }
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = sa;
    return v;
}
// Any type other than VT_ARRAY|VT_VARIANT, VT_EMPTY included, gives an empty vector, so callers
// that must tell "no array" from "no elements" check vt themselves.
inline std::vector<unique_variant> elements(const VARIANT& array)
{
    std::vector<unique_variant> out;
    if (array.vt != (VT_ARRAY | VT_VARIANT))
        return out;
    kofdt::ForEachVariantElement(array, [&](const VARIANT& e) {
        unique_variant copy;
        VariantCopy(copy.get(), &e);
        out.push_back(std::move(copy));
        return S_OK;
    });
    return out;
}
// A value that is no string reads as "?", so a wrong type shows up as a failed comparison.
inline std::u16string text(const VARIANT& v) { return v.vt == VT_BSTR ? std::u16string(platform::bstr_view(v.bstrVal)) : u"?"; }
inline std::vector<std::u16string> names(const VARIANT& array)
{
    std::vector<std::u16string> out;
    for (const auto& e : elements(array))
        out.push_back(text(e));
    return out;
}

}  // namespace param_list_fixture
