// The conversion matrix and VariantChangeType(Ex). Every scalar conversion, the VarXxxFromYyy
// functions included, runs through convert_value: the matrix below picks the route for a pair of
// type kinds, and the type table gives each VARTYPE its kind and width.
#include "varconv_internal.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace platform::detail {
namespace {

// The order matters: the enumerators index the rows and columns of k_routes, and is_value_kind
// treats sint through text as one contiguous range. A new kind needs a new k_kind_count, row and
// column.
enum class kind : uint8_t { empty, null, sint, uint, real, date, cy, dec, boolean, text, error, unknown, dispatch, other };
inline constexpr size_t k_kind_count = 14;

// bits is 0 for all but the integer kinds; store_integer and parse_text derive their limits from
// it.
struct type_info {
    VARTYPE vt;
    kind k;
    uint8_t bits;  // width of the integer types
};

// Every VARTYPE that a VARIANT may hold as a scalar; sorted by vt.
constexpr std::array<type_info, 23> k_types{{
    {VT_EMPTY, kind::empty, 0},     {VT_NULL, kind::null, 0},       {VT_I2, kind::sint, 16},
    {VT_I4, kind::sint, 32},        {VT_R4, kind::real, 0},         {VT_R8, kind::real, 0},
    {VT_CY, kind::cy, 0},           {VT_DATE, kind::date, 0},       {VT_BSTR, kind::text, 0},
    {VT_DISPATCH, kind::dispatch, 0}, {VT_ERROR, kind::error, 0},   {VT_BOOL, kind::boolean, 0},
    {VT_UNKNOWN, kind::unknown, 0}, {VT_DECIMAL, kind::dec, 0},     {VT_I1, kind::sint, 8},
    {VT_UI1, kind::uint, 8},        {VT_UI2, kind::uint, 16},       {VT_UI4, kind::uint, 32},
    {VT_I8, kind::sint, 64},        {VT_UI8, kind::uint, 64},       {VT_INT, kind::sint, 32},
    {VT_UINT, kind::uint, 32},      {VT_RECORD, kind::other, 0},
}};

// find_type searches by halving, so an entry out of order could be missed. The >= also rejects
// duplicates. The second loop keeps a zero width from reaching the shift by bits - 1 in
// store_integer.
constexpr bool types_sorted()
{
    for (size_t i = 1; i < k_types.size(); ++i)
        if (k_types[i - 1].vt >= k_types[i].vt)
            return false;
    for (const type_info& t : k_types)
        if ((t.k == kind::sint || t.k == kind::uint) != (t.bits != 0))
            return false;
    return true;
}
static_assert(types_sorted(), "type table: sorted by vt, widths exactly on the integer types");

// Returns null for a type without a table entry, such as VT_VARIANT or one that still carries
// VT_BYREF or VT_ARRAY.
const type_info* find_type(VARTYPE vt)
{
    auto it = std::lower_bound(k_types.begin(), k_types.end(), vt,
                               [](const type_info& t, VARTYPE v) { return t.vt < v; });
    return it != k_types.end() && it->vt == vt ? &*it : nullptr;
}

enum class route : uint8_t {
    no,  // DISP_E_TYPEMISMATCH
    cl,  // to VT_EMPTY
    nl,  // to VT_NULL
    nm,  // number to number (VT_EMPTY as 0)
    pa,  // text read as the target
    fo,  // value written as text
    cp,  // same kind: text, error code or object (AddRef'd) copied
    qi,  // VT_UNKNOWN <-> VT_DISPATCH through QueryInterface
};

// k_routes[source kind][target kind]. A number becomes VT_NULL; VT_EMPTY becomes no object and an
// error code no VT_EMPTY.
constexpr route no = route::no, cl = route::cl, nl = route::nl, nm = route::nm, pa = route::pa, fo = route::fo,
                cp = route::cp, qi = route::qi;
// Read a cell as source row, target column: text to sint is pa, so parse_text runs, while sint to
// text is fo and runs format_value. The order of both axes must follow kind.
constexpr route k_routes[k_kind_count][k_kind_count] = {
    //           empty null sint uint real date cy  dec bool text err unk disp other
    /* empty  */ {cl, nl, nm, nm, nm, nm, nm, nm, nm, fo, no, no, no, no},
    /* null   */ {no, nl, no, no, no, no, no, no, no, no, no, no, no, no},
    /* sint   */ {cl, nl, nm, nm, nm, nm, nm, nm, nm, fo, no, no, no, no},
    /* uint   */ {cl, nl, nm, nm, nm, nm, nm, nm, nm, fo, no, no, no, no},
    /* real   */ {cl, nl, nm, nm, nm, nm, nm, nm, nm, fo, no, no, no, no},
    /* date   */ {cl, no, nm, nm, nm, nm, nm, nm, nm, fo, no, no, no, no},
    /* cy     */ {cl, nl, nm, nm, nm, nm, nm, nm, nm, fo, no, no, no, no},
    /* dec    */ {cl, nl, nm, nm, nm, nm, nm, nm, nm, fo, no, no, no, no},
    /* bool   */ {cl, no, nm, nm, nm, nm, nm, nm, nm, fo, no, no, no, no},
    /* text   */ {cl, no, pa, pa, pa, pa, pa, pa, pa, cp, no, no, no, no},
    /* error  */ {no, no, no, no, no, no, no, no, no, no, cp, no, no, no},
    /* unk    */ {cl, no, no, no, no, no, no, no, no, no, no, cp, qi, no},
    /* disp   */ {cl, no, no, no, no, no, no, no, no, no, no, qi, cp, no},
    /* other  */ {no, no, no, no, no, no, no, no, no, no, no, no, no, no},
};

constexpr bool is_value_kind(size_t k) { return k >= size_t(kind::sint) && k <= size_t(kind::text); }
// Runs at compile time through the static_assert below, so an edited cell that breaks one of these
// rules stops the build.
constexpr bool routes_keep_the_rules()
{
    for (size_t s = 0; s < k_kind_count; ++s)
        for (size_t t = 0; t < k_kind_count; ++t) {
            const route r = k_routes[s][t];
            if (s == size_t(kind::null) && t != size_t(kind::null) && r != no)
                return false;  // VT_NULL converts to nothing else
            if ((s == size_t(kind::unknown) || s == size_t(kind::dispatch)) && is_value_kind(t) && r != no)
                return false;  // objects are never asked for a value
            if (r == pa && s != size_t(kind::text))
                return false;
            if ((t == size_t(kind::unknown) || t == size_t(kind::dispatch)) && r != no && r != cp && r != qi)
                return false;  // only an object becomes an object
        }
    return true;
}
static_assert(routes_keep_the_rules(), "conversion matrix: VT_NULL and objects convert to no value, only objects to objects");

// Widening before the negation matters for the lowest int64_t: its magnitude, 2^63, does not fit
// in 64 signed bits.
u128 magnitude(int64_t v) { return v < 0 ? static_cast<u128>(-static_cast<i128>(v)) : static_cast<u128>(v); }

// Stores without a range check, so callers settle the range first. The exception is VT_BOOL to a
// one-byte type in convert_value, which wants the truncation.
void write_integer(VARIANT& out, VARTYPE vt, i128 v)
{
    switch (vt) {
    case VT_I1: out.cVal = static_cast<CHAR>(static_cast<int8_t>(v)); break;
    case VT_UI1: out.bVal = static_cast<BYTE>(v); break;
    case VT_I2: out.iVal = static_cast<SHORT>(v); break;
    case VT_UI2: out.uiVal = static_cast<USHORT>(v); break;
    case VT_I4: out.lVal = static_cast<LONG>(v); break;
    case VT_UI4: out.ulVal = static_cast<ULONG>(v); break;
    case VT_INT: out.intVal = static_cast<INT>(v); break;
    case VT_UINT: out.uintVal = static_cast<UINT>(v); break;
    case VT_I8: out.llVal = static_cast<LONGLONG>(v); break;
    case VT_UI8: out.ullVal = static_cast<ULONGLONG>(v); break;
    default: break;
    }
    out.vt = vt;
}

HRESULT store_integer(const number& n, const type_info& to, VARIANT& out)
{
    const bool is_signed = to.k == kind::sint;
    // Limits are computed in 128 bits, so even a shift by 64 is defined. With bits at 8 they are
    // -128..127 for a signed target and 0..255 for an unsigned one.
    const i128 lo = is_signed ? -(i128(1) << (to.bits - 1)) : 0;
    const i128 hi = is_signed ? (i128(1) << (to.bits - 1)) - 1 : (i128(1) << to.bits) - 1;
    i128 v = 0;
    // VARIANT_TRUE is -1 and would fall below an unsigned target's lower limit. It becomes all
    // bits set instead, 65535 for VT_UI2.
    if (!is_signed && n.all_ones) {
        v = hi;
    } else if (n.real) {
        // The range is tested after rounding, so a value that rounds up past the limit overflows.
        // The upper test is f < hi + 1 because 2^63 - 1 has no exact double: it would round to
        // 2^63 and let that value through.
        double f = 0;
        // lo and hi + 1 are powers of two, exact as doubles.
        if (!round_half_even(n.r, f) || f < static_cast<double>(lo) || f >= static_cast<double>(hi + 1))
            return DISP_E_OVERFLOW;
        v = static_cast<i128>(f);
    } else {
        v = round_to_integer(n.x);
        if (v < lo || v > hi)
            return DISP_E_OVERFLOW;
    }
    write_integer(out, to.vt, v);
    return S_OK;
}

// n holds its value in r when real is set and in x otherwise, so each case handles both. source_vt
// matters only for a DECIMAL target. out.vt is written last, after the checks have passed.
HRESULT store_number(const number& n, VARTYPE source_vt, const type_info& to, VARIANT& out)
{
    switch (to.k) {
    case kind::sint:
    case kind::uint: return store_integer(n, to, out);
    case kind::real: {
        const double d = n.real ? n.r : to_double(n.x);
        if (to.vt == VT_R4) {
            // Only finite values can overflow here; an infinity or NaN passes into the float as it
            // is.
            if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
                return DISP_E_OVERFLOW;
            out.fltVal = static_cast<float>(d);
        } else {
            out.dblVal = d;
        }
        out.vt = to.vt;
        return S_OK;
    }
    case kind::date: {
        const double d = n.real ? n.r : to_double(n.x);
        // Keeps out doubles that date_to_systemtime and date_to_text could not turn into a
        // calendar day, NaN included.
        if (!date_is_valid(d))
            return DISP_E_OVERFLOW;
        out.date = d;
        out.vt = VT_DATE;
        return S_OK;
    }
    case kind::cy: {
        i128 v = 0;
        if (n.real) {
            double f = 0;
            // A CY is a 64-bit count of ten-thousandths, so 1.5 is stored as 15000. The upper
            // bound is exclusive because 2^63 itself does not fit.
            if (!std::isfinite(n.r) || !round_half_even(n.r * 10000.0, f) || f < -0x1p63 || f >= 0x1p63)
                return DISP_E_OVERFLOW;
            v = static_cast<i128>(f);
        } else {
            exact y = n.x;
            // Fewer than four places are scaled up, which loses nothing: 1.5 as mantissa 15 with
            // scale 1 becomes 15000 with scale 4. More than four are left to round_to_scale.
            if (y.scale < 4) {
                y.mant *= pow10(4 - y.scale);
                y.scale = 4;
            }
            round_to_scale(y, 4);
            v = y.neg ? -static_cast<i128>(y.mant) : static_cast<i128>(y.mant);
            // mant carries no sign, so the range is tested after the sign is applied; -2^63 is
            // allowed and +2^63 is not.
            if (v < -(i128(1) << 63) || v >= (i128(1) << 63))
                return DISP_E_OVERFLOW;
        }
        out.cyVal.int64 = static_cast<LONGLONG>(v);
        out.vt = VT_CY;
        return S_OK;
    }
    case kind::dec: {
        exact y = n.x;
        // number keeps a VT_R4 and a VT_R8 in the same double, so source_vt has to tell them
        // apart. format_value uses the same pair, 7 and 15, when it writes them as text.
        if (n.real && !double_to_exact(n.r, source_vt == VT_R4 ? 7 : 15, y))
            return DISP_E_OVERFLOW;
        // y is a local copy, so n stays unchanged whatever fit_decimal does to y. exact_to_decimal
        // narrows without checks and depends on this step.
        if (!fit_decimal(y))
            return DISP_E_OVERFLOW;
        out.decVal = exact_to_decimal(y);
        out.vt = VT_DECIMAL;  // after the DECIMAL, whose first field it shares
        return S_OK;
    }
    case kind::boolean:
        // Tests for zero without rounding, so 0.4 is true.
        out.boolVal = (n.real ? n.r != 0 : n.x.mant != 0) ? VARIANT_TRUE : VARIANT_FALSE;
        out.vt = VT_BOOL;
        return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT status_to_hresult(parse_status s)
{
    switch (s) {
    case parse_status::ok: return S_OK;
    case parse_status::overflow: return DISP_E_OVERFLOW;
    default: return DISP_E_TYPEMISMATCH;
    }
}

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds A-Z and U+00C0..U+00DE by adding 0x20, so U+00C9 matches U+00E9. U+00D7 is left
        // out because it is the multiplication sign, not a letter. Other characters must match
        // exactly.
        auto fold = [](char16_t c) {
            if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
                return static_cast<char16_t>(c + 0x20);
            return c;
        };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

std::u16string_view trimmed(std::u16string_view s)
{
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t'))
        s.remove_suffix(1);
    return s;
}

HRESULT parse_text(const value& in, const type_info& to, const conv_options& options, VARIANT& out)
{
    // The locale is looked up before the target is considered, so an unknown lcid fails even for a
    // date, whose reader does not use it.
    const locale_info* locale = find_locale(options.lcid);
    if (locale == nullptr)
        return E_INVALIDARG;
    if (to.k == kind::date) {
        double d = 0;
        const HRESULT hr = status_to_hresult(text_to_date(in.text, d));
        if (FAILED(hr))
            return hr;
        out.date = d;
        out.vt = VT_DATE;
        return S_OK;
    }
    if (to.k == kind::boolean) {
        // Names are tried before numbers. Text that matches none of them falls through to
        // parse_number, so "5" still becomes true and "0" false.
        const std::u16string_view t = trimmed(in.text);
        bool named = false, truth = false;
        if (equal_ignoring_case(t, u"True") || equal_ignoring_case(t, u"False")) {
            named = true;
            truth = equal_ignoring_case(t, u"True");
        } else if (t == u"#TRUE#" || t == u"#FALSE#") {  // these in capitals only
            named = true;
            truth = t == u"#TRUE#";
        } else if (options.local_bool_names &&
                   (equal_ignoring_case(t, locale->true_name) || equal_ignoring_case(t, locale->false_name))) {
            named = true;
            truth = equal_ignoring_case(t, locale->true_name);
        }
        if (named) {
            out.boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
            out.vt = VT_BOOL;
            return S_OK;
        }
    }
    parsed_number p;
    HRESULT hr = status_to_hresult(parse_number(in.text, *locale, p));
    if (FAILED(hr))
        return hr;
    if (p.radix && (to.k == kind::sint || to.k == kind::uint)) {
        // The bit pattern of the target's width: "&HFFFF" is -1 as VT_I2.
        const u128 limit = u128(1) << to.bits;
        // This check comes before the sign is applied: for VT_I1 limit is 256, so 255 is accepted
        // and turned into 255 - 256 = -1, while 256 overflows. Other target kinds skip this block
        // and take the value as an ordinary number.
        if (p.radix_value >= limit)
            return DISP_E_OVERFLOW;
        i128 v = static_cast<i128>(p.radix_value);
        if (to.k == kind::sint && p.radix_value >= (limit >> 1))
            v -= static_cast<i128>(limit);
        write_integer(out, to.vt, v);
        return S_OK;
    }
    number n;
    // CY, DECIMAL and the integers are read as exact values, so a decimal fraction does not pass
    // through a binary double on its way to them.
    if (to.k == kind::real || to.k == kind::boolean) {
        n.real = true;
        hr = status_to_hresult(parsed_to_double(p, n.r));
    } else {
        hr = status_to_hresult(parsed_to_exact(p, n.x));
    }
    if (FAILED(hr))
        return hr;
    return store_number(n, VT_BSTR, to, out);
}

HRESULT format_value(const value& in, const conv_options& options, VARIANT& out)
{
    const locale_info* locale = find_locale(options.lcid);
    if (locale == nullptr)
        return E_INVALIDARG;
    std::u16string text;
    // The lookup needs no null test because convert_value has already found this type before
    // choosing the route.
    switch (find_type(in.vt)->k) {
    case kind::empty: break;
    case kind::sint: text = integer_to_text(in.i); break;
    case kind::uint: text = integer_to_text(in.u); break;
    case kind::real: text = double_to_text(in.r, in.vt == VT_R4 ? 7 : 15, locale->decimal); break;
    case kind::date:
        if (!date_to_text(in.r, options.date_text, text))
            return DISP_E_OVERFLOW;
        break;
    // int64 counts ten-thousandths, so it becomes a mantissa with scale 4: 15000 stands for 1.5.
    case kind::cy: text = exact_to_text(exact{magnitude(in.cy.int64), 4, in.cy.int64 < 0}, locale->decimal); break;
    case kind::dec: {
        exact x;
        const HRESULT hr = decimal_to_exact(in.dec, x);
        if (FAILED(hr))
            return hr;
        text = exact_to_text(x, locale->decimal);
        break;
    }
    case kind::boolean:
        switch (options.bool_to_text) {
        // The numeric form prints the stored value, so VARIANT_TRUE gives "-1".
        case bool_text::numeric: text = integer_to_text(in.i); break;
        case bool_text::english: text = in.i != 0 ? u"True" : u"False"; break;
        case bool_text::localized: text = in.i != 0 ? locale->true_name : locale->false_name; break;
        }
        break;
    default: return DISP_E_TYPEMISMATCH;
    }
    // out owns the new string. vt is set only once the allocation has succeeded, so a failure does
    // not leave a VT_BSTR behind.
    out.bstrVal = alloc_bstr(text);
    if (out.bstrVal == nullptr)
        return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    return S_OK;
}

HRESULT copy_same(const value& in, VARTYPE target, VARIANT& out)
{
    switch (target) {
    case VT_BSTR:
        // A null BSTR stays null instead of turning into an allocated empty string; null_text
        // carries that difference, which the text view alone cannot show.
        out.bstrVal = nullptr;
        if (!in.null_text) {
            out.bstrVal = alloc_bstr(in.text);
            if (out.bstrVal == nullptr)
                return E_OUTOFMEMORY;
        }
        break;
    case VT_ERROR: out.scode = static_cast<SCODE>(in.i); break;
    case VT_UNKNOWN:
        out.punkVal = in.unk;
        // in only borrows the pointer from the source VARIANT. out becomes a further owner, and
        // clearing it will release one reference.
        if (in.unk != nullptr)
            in.unk->AddRef();
        break;
    case VT_DISPATCH:
        // The downcast holds because the matrix sends only dispatch to dispatch here; between the
        // two object types it picks query.
        out.pdispVal = static_cast<IDispatch*>(in.unk);  // read from a VT_DISPATCH
        if (in.unk != nullptr)
            in.unk->AddRef();
        break;
    default: return DISP_E_TYPEMISMATCH;
    }
    out.vt = target;
    return S_OK;
}

HRESULT query(const value& in, VARTYPE target, VARIANT& out)
{
    void* p = nullptr;
    // A null object converts to a null pointer of the other type and succeeds.
    if (in.unk != nullptr) {
        // QueryInterface hands back a pointer that already carries its own reference, so unlike
        // copy_same there is no AddRef here.
        const HRESULT hr = in.unk->QueryInterface(target == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
        // A missing interface means the types do not match. Other failures are passed on
        // unchanged.
        if (hr == E_NOINTERFACE || (SUCCEEDED(hr) && p == nullptr))
            return DISP_E_TYPEMISMATCH;
        if (FAILED(hr))
            return hr;
    }
    if (target == VT_DISPATCH)
        out.pdispVal = static_cast<IDispatch*>(p);
    else
        out.punkVal = static_cast<IUnknown*>(p);
    out.vt = target;
    return S_OK;
}

}  // namespace

HRESULT decimal_to_exact(const DECIMAL& d, exact& out)
{
    // A scale above k_dec_max_scale or a sign byte with bits other than DECIMAL_NEG is refused
    // before any field is used.
    if (d.scale > k_dec_max_scale || (d.sign & ~DECIMAL_NEG) != 0)
        return E_INVALIDARG;
    out.mant = (static_cast<u128>(d.Hi32) << 64) | d.Lo64;
    out.scale = d.scale;
    // Zero drops its sign, so there is one form of zero; exact_to_decimal applies the same rule on
    // the way back.
    out.neg = (d.sign & DECIMAL_NEG) != 0 && out.mant != 0;
    return S_OK;
}

DECIMAL exact_to_decimal(const exact& x)
{
    DECIMAL d{};
    // The casts drop whatever does not fit, so the mantissa must be below 2^96 and the scale
    // within a DECIMAL's range.
    d.scale = static_cast<BYTE>(x.scale);
    d.sign = x.neg && x.mant != 0 ? DECIMAL_NEG : 0;
    d.Hi32 = static_cast<ULONG>(x.mant >> 64);
    d.Lo64 = static_cast<ULONGLONG>(x.mant);
    return d;
}

// The length comes from the BSTR's own prefix, so embedded zero characters are kept. The view does
// not own the string and must not outlive it.
std::u16string_view bstr_view(BSTR b) { return b == nullptr ? std::u16string_view{} : std::u16string_view(b, SysStringLen(b)); }

BSTR alloc_bstr(std::u16string_view text)
{
    // An empty view can have a null data pointer, so a literal takes its place.
    return SysAllocStringLen(text.empty() ? u"" : text.data(), static_cast<UINT>(text.size()));
}

HRESULT to_number(const value& in, number& out)
{
    // Starting from a fresh number clears what a reused object held; VT_EMPTY returns it as it is
    // and so counts as 0.
    out = number{};
    const type_info* t = find_type(in.vt);
    switch (t != nullptr ? t->k : kind::other) {
    case kind::empty: return S_OK;
    case kind::sint: out.x = exact{magnitude(in.i), 0, in.i < 0}; return S_OK;
    case kind::uint: out.x = exact{in.u, 0, false}; return S_OK;
    case kind::real:
    case kind::date:
        out.real = true;
        out.r = in.r;
        return S_OK;
    case kind::cy: out.x = exact{magnitude(in.cy.int64), 4, in.cy.int64 < 0}; return S_OK;
    case kind::dec: return decimal_to_exact(in.dec, out.x);
    case kind::boolean:
        out.x = exact{magnitude(in.i), 0, in.i < 0};
        // Only exactly -1 sets the flag. Any other stored value, such as 5, goes on as an ordinary
        // integer.
        out.all_ones = in.i == VARIANT_TRUE;
        return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT read_variant(const VARIANT& v, value& out)
{
    const VARTYPE vt = v.vt;
    if ((vt & (VT_VECTOR | VT_RESERVED)) != 0)
        return DISP_E_BADVARTYPE;
    if ((vt & VT_ARRAY) != 0)
        return DISP_E_TYPEMISMATCH;
    const bool ref = (vt & VT_BYREF) != 0;
    const VARTYPE base = vt & VT_TYPEMASK;
    // Tested before the switch, since each reference branch below dereferences its pointer.
    if (ref && v.byref == nullptr)
        return base == VT_VARIANT ? DISP_E_TYPEMISMATCH : E_INVALIDARG;
    out = value{};
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
        if (ref)
            return DISP_E_BADVARTYPE;
        break;
    // CHAR may be unsigned on a platform, so the cast makes 0xFF read as -1 everywhere.
    case VT_I1: out.i = static_cast<int8_t>(ref ? *v.pcVal : v.cVal); break;
    case VT_UI1: out.u = ref ? *v.pbVal : v.bVal; break;
    case VT_I2: out.i = ref ? *v.piVal : v.iVal; break;
    case VT_UI2: out.u = ref ? *v.puiVal : v.uiVal; break;
    case VT_I4: out.i = ref ? *v.plVal : v.lVal; break;
    case VT_UI4: out.u = ref ? *v.pulVal : v.ulVal; break;
    case VT_INT: out.i = ref ? *v.pintVal : v.intVal; break;
    case VT_UINT: out.u = ref ? *v.puintVal : v.uintVal; break;
    case VT_I8: out.i = ref ? *v.pllVal : v.llVal; break;
    case VT_UI8: out.u = ref ? *v.pullVal : v.ullVal; break;
    case VT_R4: out.r = ref ? *v.pfltVal : v.fltVal; break;
    case VT_R8: out.r = ref ? *v.pdblVal : v.dblVal; break;
    case VT_DATE: out.r = ref ? *v.pdate : v.date; break;
    case VT_CY: out.cy = ref ? *v.pcyVal : v.cyVal; break;
    case VT_DECIMAL: out.dec = ref ? *v.pdecVal : v.decVal; break;
    case VT_BOOL: out.i = ref ? *v.pboolVal : v.boolVal; break;
    case VT_ERROR: out.i = ref ? *v.pscode : v.scode; break;
    case VT_BSTR: {
        const BSTR b = ref ? *v.pbstrVal : v.bstrVal;
        // text borrows the characters, as unk below borrows its pointer without an AddRef. The
        // source VARIANT must therefore stay unchanged until the conversion has finished.
        out.text = bstr_view(b);
        out.null_text = b == nullptr;
        break;
    }
    case VT_UNKNOWN: out.unk = ref ? *v.ppunkVal : v.punkVal; break;
    case VT_DISPATCH: out.unk = ref ? *v.ppdispVal : v.pdispVal; break;
    case VT_VARIANT:
        // One level only: a VARIANT reached by reference must hold its value itself or by a
        // plain reference, never another VT_BYREF|VT_VARIANT.
        if (!ref || v.pvarVal->vt == (VT_BYREF | VT_VARIANT))
            return DISP_E_BADVARTYPE;
        // The test above limits this to one nested call, so a VARIANT that refers to itself cannot
        // loop.
        return read_variant(*v.pvarVal, out);
    case VT_RECORD: break;
    default: return DISP_E_BADVARTYPE;
    }
    // Stored without VT_BYREF: from here on a value read through a reference looks the same as one
    // held directly.
    out.vt = base;
    return S_OK;
}

HRESULT convert_value(const value& in, VARTYPE target, const conv_options& options, VARIANT& out)
{
    const type_info* from = find_type(in.vt);
    const type_info* to = find_type(target);
    // A successful read_variant does not guarantee a table entry for the target, so both lookups
    // are tested before their kinds index the matrix.
    if (from == nullptr || to == nullptr)
        return DISP_E_BADVARTYPE;
    switch (k_routes[size_t(from->k)][size_t(to->k)]) {
    case route::no: return DISP_E_TYPEMISMATCH;
    case route::cl: out.vt = VT_EMPTY; return S_OK;
    case route::nl: out.vt = VT_NULL; return S_OK;
    case route::cp: return copy_same(in, target, out);
    case route::qi: return query(in, target, out);
    case route::pa: return parse_text(in, *to, options, out);
    case route::fo: return format_value(in, options, out);
    case route::nm: {
        // Handled ahead of store_integer, whose range check would refuse a stored value such as
        // 256. VARIANT_TRUE gives -1 as VT_I1 and 255 as VT_UI1.
        if (in.vt == VT_BOOL && (target == VT_I1 || target == VT_UI1)) {
            write_integer(out, target, in.i);  // the low byte, as a cast keeps it
            return S_OK;
        }
        number n;
        // A stored 5 would otherwise reach the DECIMAL as 5, because to_number keeps the boolean's
        // integer value.
        if (in.vt == VT_BOOL && target == VT_DECIMAL) {
            n.x = exact{in.i != 0 ? 1u : 0u, 0, in.i != 0};  // any true value is -1
            return store_number(n, in.vt, *to, out);
        }
        const HRESULT hr = to_number(in, n);
        if (FAILED(hr))
            return hr;
        return store_number(n, in.vt, *to, out);
    }
    }
    return DISP_E_TYPEMISMATCH;
}

namespace {

// Hands made over to dest, clearing dest first; when dest cannot be cleared, made is freed and the
// failure returned.
HRESULT move_into(VARIANT* dest, VARIANT& made)
{
    // The assignment below copies the bytes only, so ownership passes to dest and made must not be
    // cleared afterwards. Clearing dest first releases what it held.
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
        VariantClear(&made);
        return cleared;
    }
    *dest = made;
    return S_OK;
}

}  // namespace

}  // namespace platform::detail

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt)
{
    using namespace platform::detail;
    if (pvargDest == nullptr || pvarSrc == nullptr)
        return E_INVALIDARG;
    // An equal type needs no conversion, by-reference types included. Converting a VARIANT onto
    // itself then leaves it untouched.
    if (pvarSrc->vt == vt)
        return pvargDest == pvarSrc ? S_OK : VariantCopy(pvargDest, pvarSrc);

    // Arrays are only copied, to their own type (a source by reference included).
    if ((vt & VT_VECTOR) != 0)
        return DISP_E_BADVARTYPE;
    const VARIANT* shown = pvarSrc;
    // Looks through one level of VARIANT reference, so an array behind it is recognised too.
    if (shown->vt == (VT_BYREF | VT_VARIANT)) {
        if (shown->pvarVal == nullptr)
            return DISP_E_TYPEMISMATCH;
        shown = shown->pvarVal;
    }
    // Only VT_BYREF is removed: a source of VT_BYREF | VT_ARRAY | VT_I4 matches the target
    // VT_ARRAY | VT_I4, but an array of another element type does not.
    const VARTYPE shown_type = static_cast<VARTYPE>(shown->vt & ~VT_BYREF);
    if ((shown_type & VT_ARRAY) != 0 || (vt & VT_ARRAY) != 0) {
        if (shown_type != vt)
            return DISP_E_TYPEMISMATCH;
        // The copy is complete before the destination is cleared, so source and destination may be
        // the same VARIANT.
        VARIANT copy;
        VariantInit(&copy);
        const HRESULT hr = VariantCopyInd(&copy, shown);
        if (FAILED(hr))
            return hr;
        return move_into(pvargDest, copy);
    }
    if ((vt & (VT_VECTOR | VT_RESERVED)) != 0)
        return DISP_E_BADVARTYPE;
    if ((vt & VT_BYREF) != 0)
        return DISP_E_TYPEMISMATCH;

    // in still points into the source's string or object, so nothing may clear pvargDest before
    // convert_value returns.
    value in;
    HRESULT hr = read_variant(*pvarSrc, in);
    if (FAILED(hr))
        return hr;
    conv_options options;
    options.lcid = lcid;
    // VARIANT_LOCALBOOL wins when both flags are set. It also lets parse_text accept the locale's
    // own names, which VARIANT_ALPHABOOL does not.
    options.bool_to_text = (wFlags & VARIANT_LOCALBOOL) != 0   ? bool_text::localized
                           : (wFlags & VARIANT_ALPHABOOL) != 0 ? bool_text::english
                                                               : bool_text::numeric;
    options.local_bool_names = (wFlags & VARIANT_LOCALBOOL) != 0;
    VARIANT result;
    VariantInit(&result);
    // The result is built aside, so a failed conversion leaves the destination as it was. The
    // early return needs no clearing, because the failing paths return before they store anything
    // owned in result.
    hr = convert_value(in, vt, options, result);
    if (FAILED(hr))
        return hr;
    // The source has been read completely: clearing it now (when it is the destination) is safe.
    return move_into(pvargDest, result);
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
