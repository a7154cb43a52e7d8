// VarCmp and VarBstrCmp.
#include "varconv_internal.h"

#include <array>
#include <cmath>
#include <vector>

namespace platform::detail {
namespace {

// One character as the text comparison sees it: its letter, its accent and its case, in the
// order of their weight.
struct char_key {
    char16_t base;
    uint8_t accent;
    uint8_t upper;
    bool symbol;
};

// Letters of U+00C0..U+00DF (the lower-case ones are 0x20 above) as base letter and accent.
struct latin1_letter {
    char base;
    uint8_t accent;
};
constexpr latin1_letter k_latin1[32] = {
    {'a', 1}, {'a', 2}, {'a', 3}, {'a', 4}, {'a', 5}, {'a', 6}, {'a', 7}, {'c', 1},  // C0-C7
    {'e', 1}, {'e', 2}, {'e', 3}, {'e', 5}, {'i', 1}, {'i', 2}, {'i', 3}, {'i', 5},  // C8-CF
    {'d', 7}, {'n', 4}, {'o', 1}, {'o', 2}, {'o', 3}, {'o', 4}, {'o', 5}, {0, 0},    // D0-D7 (D7: x sign)
    {'o', 7}, {'u', 1}, {'u', 2}, {'u', 3}, {'u', 5}, {'y', 2}, {'t', 7}, {'s', 7},  // D8-DF
};

char_key key_of(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return {static_cast<char16_t>(c + 0x20), 0, 1, false};
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return {c, 0, 0, false};
    if (c < 0xC0)
        return {c, 0, 0, true};
    if (c <= 0xFF) {
        const bool lower = c >= 0xE0 && c != 0xFF;
        const latin1_letter l = c == 0xFF ? latin1_letter{'y', 5} : k_latin1[(c - 0xC0) & 0x1F];
        if (l.base == 0)
            return {c, 0, 0, true};  // multiplication and division signs
        return {static_cast<char16_t>(l.base), l.accent, static_cast<uint8_t>(lower || c == 0xDF ? 0 : 1), false};
    }
    return {c, 0, 0, false};
}

HRESULT order(int diff) { return diff < 0 ? VARCMP_LT : diff > 0 ? VARCMP_GT : VARCMP_EQ; }

HRESULT compare_text(std::u16string_view a, std::u16string_view b, ULONG flags)
{
    auto keys = [flags](std::u16string_view s) {
        std::vector<char_key> k;
        k.reserve(s.size());
        for (char16_t c : s) {
            const char_key key = key_of(c);
            if (!(key.symbol && (flags & NORM_IGNORESYMBOLS) != 0))
                k.push_back(key);
        }
        return k;
    };
    const std::vector<char_key> ka = keys(a);
    const std::vector<char_key> kb = keys(b);
    // Lexicographic per level: the first level that differs decides.
    auto level = [&](auto weight) {
        const size_t n = std::min(ka.size(), kb.size());
        for (size_t i = 0; i < n; ++i)
            if (weight(ka[i]) != weight(kb[i]))
                return weight(ka[i]) < weight(kb[i]) ? -1 : 1;
        return ka.size() < kb.size() ? -1 : ka.size() > kb.size() ? 1 : 0;
    };
    int diff = level([](const char_key& k) { return static_cast<int>(k.base); });
    if (diff == 0 && (flags & NORM_IGNORENONSPACE) == 0)
        diff = level([](const char_key& k) { return static_cast<int>(k.accent); });
    if (diff == 0 && (flags & NORM_IGNORECASE) == 0)
        diff = level([](const char_key& k) { return static_cast<int>(k.upper); });
    return order(diff);
}

int sign_of(const exact& x) { return x.mant == 0 ? 0 : x.neg ? -1 : 1; }

// An unsigned integer of 320 bits, enough to compare an exact value with a double exactly: the
// exact side is below 2^96 and at least 10^-28, so only doubles between 2^-94 and 2^97 need it,
// and then both sides stay below 2^250.
class wide {
public:
    explicit wide(u128 v) : m_limbs{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64), 0, 0, 0} {}
    void shift_left(unsigned bits)
    {
        for (; bits >= 64; bits -= 64) {
            for (size_t i = m_limbs.size() - 1; i > 0; --i)
                m_limbs[i] = m_limbs[i - 1];
            m_limbs[0] = 0;
        }
        if (bits == 0)
            return;
        for (size_t i = m_limbs.size() - 1; i > 0; --i)
            m_limbs[i] = (m_limbs[i] << bits) | (m_limbs[i - 1] >> (64 - bits));
        m_limbs[0] <<= bits;
    }
    void multiply(uint32_t factor)
    {
        u128 carry = 0;
        for (uint64_t& limb : m_limbs) {
            const u128 p = static_cast<u128>(limb) * factor + carry;
            limb = static_cast<uint64_t>(p);
            carry = p >> 64;
        }
    }
    friend int compare(const wide& a, const wide& b)
    {
        for (size_t i = a.m_limbs.size(); i-- > 0;)
            if (a.m_limbs[i] != b.m_limbs[i])
                return a.m_limbs[i] < b.m_limbs[i] ? -1 : 1;
        return 0;
    }

private:
    std::array<uint64_t, 5> m_limbs;
};

// Orders x against the finite or infinite, not NaN, double d by their exact values.
int compare_exact_with_double(const exact& x, double d)
{
    const int sx = sign_of(x);
    const int sd = d < 0 ? -1 : d > 0 ? 1 : 0;
    if (sx != sd)
        return sx < sd ? -1 : 1;
    if (sx == 0)
        return 0;
    const double a = std::fabs(d);
    int magnitude = 0;  // |x| against |d|
    int e = 0;
    const double f = std::frexp(a, &e);  // a = f * 2^e, f in [0.5, 1)
    if (std::isinf(a) || e > 97) {
        magnitude = -1;
    } else if (e <= -94) {
        magnitude = 1;
    } else {
        // a = m * 2^(e - 53) exactly; |x| = mant / 10^scale.
        const auto m = static_cast<uint64_t>(std::ldexp(f, 53));
        const int e2 = e - 53;
        wide left(x.mant);
        wide right(m);
        if (e2 < 0)
            left.shift_left(static_cast<unsigned>(-e2));
        else
            right.shift_left(static_cast<unsigned>(e2));
        for (int i = 0; i < x.scale; ++i)
            right.multiply(10);
        magnitude = compare(left, right);
    }
    return sx > 0 ? magnitude : -magnitude;
}

HRESULT compare_numbers(const number& a, const number& b)
{
    if (a.real && b.real) {
        if (std::isnan(a.r) || std::isnan(b.r))
            return VARCMP_NULL;
        return a.r < b.r ? VARCMP_LT : a.r > b.r ? VARCMP_GT : VARCMP_EQ;
    }
    if (a.real || b.real) {
        // Exact against a double by their exact values: a long double between them would round
        // the DECIMAL side.
        const double r = a.real ? a.r : b.r;
        if (std::isnan(r))
            return VARCMP_NULL;
        const int diff = compare_exact_with_double(a.real ? b.x : a.x, r);
        return order(a.real ? -diff : diff);
    }
    const int sa = sign_of(a.x), sb = sign_of(b.x);
    if (sa != sb)
        return order(sa - sb);
    // Same sign: compare magnitudes by whole part, then by fraction brought to 28 places.
    const u128 wa = a.x.mant / pow10(a.x.scale), wb = b.x.mant / pow10(b.x.scale);
    int diff = wa < wb ? -1 : wa > wb ? 1 : 0;
    if (diff == 0) {
        const u128 fa = a.x.mant % pow10(a.x.scale) * pow10(k_dec_max_scale - a.x.scale);
        const u128 fb = b.x.mant % pow10(b.x.scale) * pow10(k_dec_max_scale - b.x.scale);
        diff = fa < fb ? -1 : fa > fb ? 1 : 0;
    }
    return order(sa < 0 ? -diff : diff);
}

bool is_number(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_DATE: case VT_CY: case VT_DECIMAL:
    case VT_BOOL: return true;
    default: return false;
    }
}

bool holds_array(const VARIANT& v)
{
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr)
        return (v.pvarVal->vt & VT_ARRAY) != 0;
    return (v.vt & VT_ARRAY) != 0;
}

}  // namespace
}  // namespace platform::detail

HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags)
{
    using namespace platform::detail;
    if (platform::find_locale(lcid) == nullptr)
        return E_INVALIDARG;
    return compare_text(bstr_view(bstrLeft), bstr_view(bstrRight), dwFlags);
}

HRESULT VarCmp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LCID lcid, ULONG dwFlags)
{
    using namespace platform::detail;
    if (pvarLeft == nullptr || pvarRight == nullptr)
        return E_INVALIDARG;
    if (holds_array(*pvarLeft) || holds_array(*pvarRight))
        return DISP_E_TYPEMISMATCH;
    value a, b;
    HRESULT hr = read_variant(*pvarLeft, a);
    if (FAILED(hr))
        return hr;
    hr = read_variant(*pvarRight, b);
    if (FAILED(hr))
        return hr;
    if (a.vt == VT_NULL || b.vt == VT_NULL)
        return VARCMP_NULL;
    const bool text_a = a.vt == VT_BSTR, text_b = b.vt == VT_BSTR;
    if ((text_a && (text_b || b.vt == VT_EMPTY)) || (text_b && a.vt == VT_EMPTY)) {
        if (platform::find_locale(lcid) == nullptr)
            return E_INVALIDARG;
        return compare_text(a.text, b.text, dwFlags);  // VT_EMPTY's text is empty
    }
    if (is_number(a.vt) && is_number(b.vt)) {
        number na, nb;
        hr = to_number(a, na);
        if (FAILED(hr))
            return hr;
        hr = to_number(b, nb);
        if (FAILED(hr))
            return hr;
        return compare_numbers(na, nb);
    }
    // A number is less than a text.
    if (is_number(a.vt) && text_b)
        return VARCMP_LT;
    if (text_a && is_number(b.vt))
        return VARCMP_GT;
    if (a.vt == VT_ERROR && b.vt == VT_ERROR)
        return order(a.i < b.i ? -1 : a.i > b.i ? 1 : 0);
    return DISP_E_TYPEMISMATCH;
}
