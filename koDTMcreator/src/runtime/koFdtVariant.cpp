// CFdtVariant and the extended VARIANT conversions.
#include "runtime/koFdtVariant.h"

#include "runtime/koFdtInternal.h"
#include "runtime/koFdtText.h"
#include "platform/com.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace kofdt::detail;

namespace {

constexpr ULONG kAlphaBool = 0x2;        // VARIANT_ALPHABOOL
constexpr ULONG kNoValueProp = 0x1;      // VARIANT_NOVALUEPROP
constexpr LCID kUserDefaultLocale = 0x400;

// ---------------------------------------------------------------------------------------------
// Raw element storage
// ---------------------------------------------------------------------------------------------
// Storage size of one element of a scalar type; 0 for types that have no plain element form.
constexpr size_t element_size(VARTYPE vt)
{
    // Also serves as the list of supported element types: callers take 0 as a refusal. A size
    // given here must match the array's own element size, because the conversions compare the two
    // before they copy into fixed buffers.
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: case VT_INT: case VT_UINT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// Where a VARIANT of type vt keeps its value: the union, or the whole VARIANT for a decimal.
void* value_slot(VARIANT* v, VARTYPE vt) { return vt == VT_DECIMAL ? static_cast<void*>(&v->decVal) : &v->llVal; }
// A DECIMAL lies over the whole VARIANT, including the bytes of vt. Code that fills this slot must
// therefore set vt afterwards, and the order may not be turned round.
const void* value_slot(const VARIANT* v, VARTYPE vt)
{
    return vt == VT_DECIMAL ? static_cast<const void*>(&v->decVal) : &v->llVal;
}

// A VARIANT that borrows one raw element (not to be cleared).
VARIANT borrow_element(const void* source, VARTYPE vt)
{
    // The type needs a nonzero element_size that fits the slot. ConvertArrayElement ensures this
    // by testing is_scalar_source first, which leaves out VT_VARIANT.
    VARIANT v;
    VariantInit(&v);
    std::memcpy(value_slot(&v, vt), source, element_size(vt));
    // Set after the copy, because copying a decimal overwrites vt.
    v.vt = vt;
    return v;
}

// Releases what one raw element owns (a copy read out of an array or made by a conversion).
void release_element(void* element, VARTYPE vt)
{
    // Types without a case own nothing beyond their bytes. The element must not be used again, as
    // its pointer is left in place after the release.
    switch (vt) {
    case VT_BSTR:
        SysFreeString(*static_cast<BSTR*>(element));
        break;
    case VT_VARIANT:
        VariantClear(static_cast<VARIANT*>(element));
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (IUnknown* p = *static_cast<IUnknown**>(element))
            p->Release();
        break;
    default:
        break;
    }
}

// The argument SafeArrayPutElement expects for an element of type vt.
void* put_argument(void* element, VARTYPE vt)
{
    // SafeArrayPutElement takes texts and interfaces as the pointer itself, and other types as the
    // address of the value. It stores its own copy, so the caller still has to release the element
    // it passed.
    if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH)
        return *static_cast<void**>(element);
    return element;
}

// A whole copy of one element: texts duplicated, VARIANTs copied, interfaces AddRef'd.
HRESULT copy_element(const void* source, void* destination, VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: {
        BSTR s = *static_cast<const BSTR*>(source);
        BSTR copy = nullptr;
        if (s) {
            // Copies by stored length, so embedded zero characters survive. A null BSTR stays null
            // and is not turned into an empty one.
            copy = SysAllocStringLen(s, SysStringLen(s));
            if (!copy)
                return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(destination) = copy;
        return S_OK;
    }
    case VT_VARIANT: {
        VARIANT* d = static_cast<VARIANT*>(destination);
        // VariantCopy clears its destination first, so the raw bytes must be made a valid VARIANT
        // before the call.
        VariantInit(d);
        return VariantCopy(d, static_cast<const VARIANT*>(source));
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown* p = *static_cast<IUnknown* const*>(source);
        if (p)
            p->AddRef();
        *static_cast<IUnknown**>(destination) = p;
        return S_OK;
    }
    default:
        // Plain values are copied byte for byte. A type of size 0 is refused here, since nothing
        // is known about what it owns.
        if (element_size(vt) == 0)
            return DISP_E_TYPEMISMATCH;
        std::memcpy(destination, source, element_size(vt));
        return S_OK;
    }
}

// Replaces *destination by value (which is moved in).
void replace(VARIANT* destination, VARIANT& value)
{
    // The old content is released before the new one is stored. The destination may be the source
    // of a conversion, so value must be complete and independent of it by the time this runs.
    // Emptying value afterwards leaves a single owner.
    VariantClear(destination);
    *destination = value;
    VariantInit(&value);
}

// ---------------------------------------------------------------------------------------------
// The element conversion table
// ---------------------------------------------------------------------------------------------
// Sources of the scalar element conversions: VT_I2 to VT_DISPATCH, VT_BOOL, VT_DECIMAL, VT_I1 to VT_UI4.
constexpr bool is_scalar_source(VARTYPE vt)
{
    // The ranges follow the numeric order of the VARTYPE constants. VT_ERROR, VT_VARIANT and
    // VT_UNKNOWN fall between them, and VT_I8, VT_UI8, VT_INT and VT_UINT lie above, so none of
    // these takes part.
    return (vt >= VT_I2 && vt <= VT_DISPATCH) || vt == VT_BOOL || vt == VT_DECIMAL || (vt >= VT_I1 && vt <= VT_UI4);
}

// Targets of the scalar element conversions.
constexpr bool is_scalar_target(VARTYPE vt)
{
    // Same as the sources but without VT_DISPATCH: an object can be read for its value, yet no
    // scalar can be turned into an object.
    return (vt >= VT_I2 && vt <= VT_BSTR) || vt == VT_BOOL || vt == VT_DECIMAL || (vt >= VT_I1 && vt <= VT_UI4);
}

// Element types that ride inside a VT_VARIANT element as a VARIANT of their own type.
constexpr bool wraps_into_variant(VARTYPE vt)
{
    return (vt >= VT_I2 && vt <= VT_BOOL) || vt == VT_UNKNOWN || vt == VT_DECIMAL || (vt >= VT_I1 && vt <= VT_UI4);
}

// Scalar sources that become a one-element array, and first elements that become a scalar.
constexpr bool is_array_fallback_type(VARTYPE vt)
{
    // Accepts VT_DISPATCH as well, although it is no scalar target. Such a request succeeds when
    // the array already holds VT_DISPATCH elements, because equal types are copied before the
    // conversion table is consulted.
    return (vt >= VT_I2 && vt <= VT_DISPATCH) || vt == VT_BOOL || vt == VT_DECIMAL || (vt >= VT_I1 && vt <= VT_UI4);
}

// Guards the range ends in the predicates above: VT_DISPATCH and VT_ERROR directly follow VT_BSTR
// in number, so a range widened by one would let them in.
static_assert(is_scalar_target(VT_BSTR) && !is_scalar_target(VT_DISPATCH) && !is_scalar_target(VT_ERROR));
static_assert(wraps_into_variant(VT_ERROR) && wraps_into_variant(VT_UNKNOWN) && !wraps_into_variant(VT_VARIANT));

// The flags a text conversion receives: the low three bits removed, except that "no user override"
// stays; the platform conversion maps it to the locale flag as the scalar functions expect it.
constexpr ULONG text_conversion_flags(ULONG flags) { return flags & 0x1C; }

// ---------------------------------------------------------------------------------------------
// 64-bit integers and decimals
// ---------------------------------------------------------------------------------------------
using uint128 = unsigned __int128;

HRESULT decimal_to_int64(const DECIMAL& d, VARTYPE target, VARIANT* out)
{
    // A DECIMAL has at most 28 decimal places. The check also keeps the power of ten below within
    // 128 bits.
    if (d.scale > 28)
        return E_INVALIDARG;
    // The magnitude has 96 bits, the upper 32 of them in Hi32, so 64-bit arithmetic would lose
    // digits.
    uint128 magnitude = (static_cast<uint128>(d.Hi32) << 64) | d.Lo64;
    if (d.scale > 0) {
        uint128 divisor = 1;
        for (BYTE i = 0; i < d.scale; ++i)
            divisor *= 10;
        // For 2.5 the magnitude is 25 and the divisor 10: the quotient is 2 and twice the rest
        // equals 10, a tie, and 2 is even, so it stays 2. For 3.5 the quotient 3 is odd and
        // becomes 4.
        const uint128 quotient = magnitude / divisor;
        const uint128 twice_rest = (magnitude % divisor) * 2;
        // Half to even, as the platform's conversions round.
        magnitude = quotient + ((twice_rest > divisor || (twice_rest == divisor && (quotient & 1))) ? 1 : 0);
    }
    // Decided after rounding, so -0.4 becomes a plain 0 and is accepted for VT_UI8 instead of
    // failing as negative.
    const bool negative = (d.sign & DECIMAL_NEG) != 0 && magnitude != 0;
    VariantInit(out);
    if (target == VT_I8) {
        // The negative range reaches one further than the positive one: a magnitude of 2^63 is
        // valid with a minus sign and overflows without it.
        const uint128 limit = negative ? (static_cast<uint128>(1) << 63) : (static_cast<uint128>(1) << 63) - 1;
        if (magnitude > limit)
            return DISP_E_OVERFLOW;
        const uint64_t bits = static_cast<uint64_t>(magnitude);
        out->vt = VT_I8;
        out->llVal = static_cast<LONGLONG>(negative ? 0 - bits : bits);
        return S_OK;
    }
    if (negative || magnitude > UINT64_MAX)
        return DISP_E_OVERFLOW;
    out->vt = VT_UI8;
    out->ullVal = static_cast<ULONGLONG>(magnitude);
    return S_OK;
}

void int64_to_decimal(const VARIANT& source, VARIANT* out)
{
    VariantInit(out);
    DECIMAL d{};
    if (source.vt == VT_I8 && source.llVal < 0) {
        d.sign = DECIMAL_NEG;
        // Negated as an unsigned number, because the smallest 64-bit value has no positive signed
        // counterpart. Its magnitude 2^63 fits Lo64.
        d.Lo64 = 0 - static_cast<ULONGLONG>(source.llVal);
    } else {
        d.Lo64 = source.ullVal;
    }
    // The decimal goes in before the type, as it would otherwise overwrite vt.
    out->decVal = d;
    out->vt = VT_DECIMAL;
}

// ---------------------------------------------------------------------------------------------
// Array fallbacks
// ---------------------------------------------------------------------------------------------
// The first element of an array (the lower bound of every dimension) converted to a scalar.
HRESULT first_element_to_scalar(const VARIANT* source, VARTYPE target, LCID locale, ULONG flags, VARIANT* out)
{
    if (!is_array_fallback_type(target))
        return DISP_E_TYPEMISMATCH;
    SAFEARRAY* psa = source->parray;
    if (!psa)
        return E_POINTER;
    const UINT dims = SafeArrayGetDim(psa);
    if (dims == 0)
        return E_INVALIDARG;
    const VARTYPE elementType = static_cast<VARTYPE>(source->vt & VT_TYPEMASK);
    // The array's real element size must agree with its declared type. Without this test
    // SafeArrayGetElement could write more bytes than the local buffer holds.
    if (element_size(elementType) == 0 || SafeArrayGetElemsize(psa) != element_size(elementType))
        return DISP_E_TYPEMISMATCH;
    std::vector<LONG> index(dims);
    // The array functions number dimensions from 1, the vector from 0. Starting at the lower
    // bounds makes arrays that do not begin at 0 work as well.
    for (UINT d = 0; d < dims; ++d) {
        RETURN_IF_FAILED(SafeArrayGetLBound(psa, d + 1, &index[d]));
    }
    // Large enough for the biggest supported element. The zero bytes also form a VT_EMPTY VARIANT,
    // so a VARIANT element is received by an initialised one.
    alignas(VARIANT) unsigned char element[sizeof(VARIANT)] = {};
    RETURN_IF_FAILED(SafeArrayGetElement(psa, index.data(), element));
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = ConvertArrayElement(element, value_slot(&converted, target), elementType, target, locale, flags);
    // SafeArrayGetElement delivered a copy, which is released whether or not the conversion
    // succeeded, hence before the result is tested.
    release_element(element, elementType);
    RETURN_IF_FAILED_EXPECTED(hr);
    converted.vt = target;
    *out = converted;
    return S_OK;
}

// A scalar as a one-element array (lower bound 0) of elementType.
HRESULT scalar_to_array(const VARIANT* source, VARTYPE elementType, LCID locale, ULONG flags, VARIANT* out)
{
    if (!is_array_fallback_type(source->vt))
        return DISP_E_TYPEMISMATCH;
    if (element_size(elementType) == 0)
        return DISP_E_TYPEMISMATCH;
    alignas(VARIANT) unsigned char element[sizeof(VARIANT)] = {};
    // Converts before the array is created, so an impossible conversion leaves nothing to clean
    // up. A VT_I4 of 5 with elementType VT_R8 ends as a one-element array holding 5.0.
    HRESULT hr = ConvertArrayElement(value_slot(source, source->vt), element, source->vt, elementType, locale, flags);
    RETURN_IF_FAILED_EXPECTED(hr);
    SAFEARRAY* psa = SafeArrayCreateVector(elementType, 0, 1);
    if (!psa) {
        release_element(element, elementType);
        return E_OUTOFMEMORY;
    }
    LONG index = 0;
    hr = SafeArrayPutElement(psa, &index, put_argument(element, elementType));
    // The array has its own copy by now, or the call failed; in both cases the local element is
    // still ours to release.
    release_element(element, elementType);
    if (FAILED(hr)) {
        SafeArrayDestroy(psa);
        return hr;
    }
    VariantInit(out);
    out->vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
    out->parray = psa;
    return S_OK;
}

HRESULT empty_array(VARTYPE elementType, VARIANT* out)
{
    // A length of 0 gives a real array without elements, not a null array pointer, so callers can
    // ask it for its bounds.
    SAFEARRAY* psa = SafeArrayCreateVector(elementType, 0, 0);
    if (!psa)
        return E_OUTOFMEMORY;
    VariantInit(out);
    out->vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
    out->parray = psa;
    return S_OK;
}

bool is_by_value_array(VARTYPE vt) { return (vt & VT_ARRAY) != 0 && (vt & VT_BYREF) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CFdtVariant
// ---------------------------------------------------------------------------------------------
CFdtVariant::CFdtVariant(const VARIANT& value)
{
    // VariantCopy clears its destination first, so m_value must be initialised before it.
    VariantInit(&m_value);
    const HRESULT hr = VariantCopy(&m_value, &value);
    if (FAILED(hr)) {
        m_value.vt = VT_ERROR;
        m_value.scode = hr;
        _com_issue_error(hr);
    }
}

CFdtVariant::CFdtVariant(LPCOLESTR text)
{
    VariantInit(&m_value);
    // A null text becomes an empty VT_BSTR, not a VT_EMPTY value.
    BSTR copy = SysAllocString(text ? text : u"");
    if (!copy) {
        m_value.vt = VT_ERROR;
        m_value.scode = E_OUTOFMEMORY;
        _com_issue_error(E_OUTOFMEMORY);
    }
    m_value.vt = VT_BSTR;
    m_value.bstrVal = copy;
}

CFdtVariant::CFdtVariant(const CFdtVariant& other) : CFdtVariant(other.m_value) {}

CFdtVariant& CFdtVariant::operator=(const CFdtVariant& other)
{
    if (this != &other) {
        // The copy is made first and may throw; *this is untouched until the swap. The old value
        // then leaves with the local object.
        CFdtVariant copy(other);
        std::swap(m_value, copy.m_value);
    }
    return *this;
}

CFdtVariant& CFdtVariant::operator=(CFdtVariant&& other) noexcept
{
    if (this != &other) {
        // Releases the old value, takes over the other's bytes and empties the other, so one
        // object owns the content. The self test is needed because the first step would destroy
        // the value being moved.
        VariantClear(&m_value);
        m_value = other.m_value;
        VariantInit(&other.m_value);
    }
    return *this;
}

CFdtVariant::~CFdtVariant() { VariantClear(&m_value); }

HRESULT CFdtVariant::ChangeType(VARTYPE target, const VARIANT* source)
{
    // Without a source the object is converted in place. A failed conversion reported by the
    // HRESULT does not throw.
    return ChangeVariantType(&m_value, source ? source : &m_value, target, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// ChangeVariantType
// ---------------------------------------------------------------------------------------------
HRESULT ChangeVariantType(VARIANT* destination, const VARIANT* source, VARTYPE target, LCID locale, ULONG flags)
{
    if (!destination || !source)
        return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);

    // Equal types need no conversion, and in place there is nothing to do at all. A different
    // destination gets a copy of its own.
    if (source->vt == target) {
        if (destination == source)
            return S_OK;
        RETURN_IF_FAILED(VariantCopy(&result, source));
        replace(destination, result);
        return S_OK;
    }

    // Conversions between decimals and 64-bit integers are done here and not by the platform call
    // below. Values out of range give DISP_E_OVERFLOW and leave the destination alone.
    if (source->vt == VT_DECIMAL && (target == VT_I8 || target == VT_UI8)) {
        RETURN_IF_FAILED_EXPECTED(decimal_to_int64(source->decVal, target, &result));
        replace(destination, result);
        return S_OK;
    }
    if ((source->vt == VT_I8 || source->vt == VT_UI8) && target == VT_DECIMAL) {
        int64_to_decimal(*source, &result);
        replace(destination, result);
        return S_OK;
    }

    // Must come before the platform conversion, which does not read an empty text as a number.
    // SysStringLen gives 0 for a null BSTR, so that counts as empty too.
    if (source->vt == VT_BSTR && SysStringLen(source->bstrVal) == 0) {
        if ((target >= VT_I2 && target <= VT_DATE) || (target >= VT_I1 && target <= VT_UINT) || target == VT_BOOL) {
            // An empty text stands for zero of the target type.
            VARIANT zero;
            VariantInit(&zero);
            zero.vt = VT_I4;
            zero.lVal = 0;
            HRESULT hr = VariantChangeType(&result, &zero, 0, target);
            if (SUCCEEDED(hr))
                replace(destination, result);
            return hr;
        }
        // Without this case an empty text could reach the scalar fallback below and become an
        // array with one empty element.
        if (target == (VT_ARRAY | VT_VARIANT)) {
            RETURN_IF_FAILED(empty_array(VT_VARIANT, &result));
            replace(destination, result);
            return S_OK;
        }
    }

    // Byte arrays and texts convert through their hexadecimal form, so both directions are settled
    // before the platform conversion is tried.
    if (target == VT_BSTR && source->vt == (VT_ARRAY | VT_UI1)) {
        BSTR text = nullptr;
        RETURN_IF_FAILED(ByteArrayToHexText(source, &text, FALSE));
        result.vt = VT_BSTR;
        result.bstrVal = text;
        replace(destination, result);
        return S_OK;
    }
    if (target == (VT_ARRAY | VT_UI1) && source->vt == VT_BSTR)
        return HexTextToByteArray(destination, source->bstrVal, TRUE);

    // The platform conversion goes first, and the fallbacks below run only when it fails. Its
    // error is kept, because several of them return it when they cannot help either.
    const HRESULT platformResult = VariantChangeTypeEx(&result, source, locale, static_cast<USHORT>(flags & kVariantConversionFlagsMask), target);
    if (SUCCEEDED(platformResult)) {
        replace(destination, result);
        return platformResult;
    }
    VariantClear(&result);

    const bool sourceIsArray = (source->vt & VT_ARRAY) != 0;
    const bool targetIsArray = (target & VT_ARRAY) != 0;

    if (!sourceIsArray && !targetIsArray) {
        if (target != VT_DATE)
            return platformResult;
        // A source the platform refuses as a date may still be readable as a number of days, so it
        // goes through VT_R8: 2.25 means day 2 at 06:00. If this fails as well, the error of the
        // direct conversion is returned.
        VARIANT number;
        VariantInit(&number);
        HRESULT hr = VariantChangeTypeEx(&number, source, locale, static_cast<USHORT>(flags & kVariantConversionFlagsMask), VT_R8);
        if (SUCCEEDED(hr))
            hr = VariantChangeTypeEx(&result, &number, locale, static_cast<USHORT>(flags & kVariantConversionFlagsMask), VT_DATE);
        VariantClear(&number);
        if (FAILED(hr)) {
            VariantClear(&result);
            return platformResult;
        }
        replace(destination, result);
        return S_OK;
    }

    if (sourceIsArray && !targetIsArray) {
        // An array by reference keeps its pointer in pparray, so the fallback, which reads parray,
        // must not see it.
        if (!is_by_value_array(source->vt))
            return platformResult;
        RETURN_IF_FAILED_EXPECTED(first_element_to_scalar(source, target, locale, flags, &result));
        replace(destination, result);
        return S_OK;
    }

    const VARTYPE elementType = static_cast<VARTYPE>(target & ~VT_ARRAY);
    // What is left after removing VT_ARRAY must be a plain element type; other modifier bits
    // cannot describe an array element.
    if ((elementType & (VT_BYREF | VT_VECTOR | VT_RESERVED)) != 0)
        return DISP_E_TYPEMISMATCH;
    HRESULT hr;
    // VT_EMPTY and VT_NULL become an array without elements, while other scalars become an array
    // with one element.
    if (source->vt == VT_EMPTY || source->vt == VT_NULL) {
        hr = empty_array(elementType, &result);
    } else if (sourceIsArray) {
        if (!is_by_value_array(source->vt))
            return platformResult;
        SAFEARRAY* converted = nullptr;
        hr = ConvertSafeArray(source->parray, &converted, static_cast<VARTYPE>(source->vt & VT_TYPEMASK), elementType,
                              locale, flags);
        if (SUCCEEDED(hr)) {
            result.vt = target;
            result.parray = converted;
        }
    } else {
        hr = scalar_to_array(source, elementType, locale, flags, &result);
    }
    RETURN_IF_FAILED_EXPECTED(hr);
    // On this path the source was needed up to here and may be the destination itself, so the old
    // value is released last.
    replace(destination, result);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// ConvertArrayElement
// ---------------------------------------------------------------------------------------------
HRESULT ConvertArrayElement(const void* source, void* destination, VARTYPE sourceType, VARTYPE targetType,
                            LCID locale, ULONG flags)
{
    if (!source || !destination)
        return E_INVALIDARG;
    // Gives a full copy: on success the caller owns what the destination holds and has to release
    // it according to targetType.
    if (sourceType == targetType)
        return copy_element(source, destination, sourceType);

    if (targetType == VT_VARIANT) {
        VARIANT* out = static_cast<VARIANT*>(destination);
        if (sourceType == 15) {
            // No type has this number: nothing to carry.
            VariantInit(out);
            return S_OK;
        }
        if (!wraps_into_variant(sourceType))
            return DISP_E_TYPEMISMATCH;
        VARIANT wrapped;
        VariantInit(&wrapped);
        // The type is set after the value, because a decimal covers vt. If the copy fails, the
        // destination is not written.
        RETURN_IF_FAILED(copy_element(source, value_slot(&wrapped, sourceType), sourceType));
        wrapped.vt = sourceType;
        *out = wrapped;
        return S_OK;
    }

    // Both types are 32-bit signed integers, so the bits are copied. The case must stand before
    // the table test, which does not list VT_INT as a source.
    if (targetType == VT_I4 && sourceType == VT_INT) {
        std::memcpy(destination, source, sizeof(LONG));
        return S_OK;
    }
    if (!is_scalar_target(targetType) || !is_scalar_source(sourceType))
        return DISP_E_TYPEMISMATCH;

    // Without the alphabetic flag a boolean is written as its number. True is -1 because
    // VARIANT_TRUE has that value; other bit patterns give "0".
    if (targetType == VT_BSTR && sourceType == VT_BOOL && (flags & kAlphaBool) == 0) {
        const VARIANT_BOOL b = *static_cast<const VARIANT_BOOL*>(source);
        BSTR text = SysAllocString(b == VARIANT_TRUE ? u"-1" : u"0");
        if (!text)
            return E_OUTOFMEMORY;
        *static_cast<BSTR*>(destination) = text;
        return S_OK;
    }

    // One scalar conversion: texts take the locale and the mapped flags, a dispatch source the
    // locale (its value property is read), every other pair neither.
    ULONG passed = 0;
    if (sourceType == VT_BSTR || targetType == VT_BSTR)
        passed = text_conversion_flags(flags);
    // Reached only when the caller asked for words, since the numeric form returned above.
    // text_conversion_flags has removed that bit, so it is put back: flags 0x6 become 0x4 and then
    // 0x6 again.
    if (targetType == VT_BSTR && sourceType == VT_BOOL)
        passed |= kAlphaBool;
    passed &= ~kNoValueProp;
    // This VARIANT shares the source's pointer and is not cleared, otherwise the source element
    // would be released while its owner still uses it.
    const VARIANT in = borrow_element(source, sourceType);
    VARIANT out;
    VariantInit(&out);
    RETURN_IF_FAILED_EXPECTED(VariantChangeTypeEx(&out, &in, locale, static_cast<USHORT>(passed), targetType));
    if (out.vt != targetType) {
        VariantClear(&out);
        return DISP_E_TYPEMISMATCH;
    }
    // Hands the converted value over by its bytes. Clearing out after this would free a text that
    // now belongs to the destination.
    std::memcpy(destination, value_slot(&out, targetType), element_size(targetType));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// ConvertSafeArray
// ---------------------------------------------------------------------------------------------
HRESULT ConvertSafeArray(SAFEARRAY* source, SAFEARRAY** result, VARTYPE sourceType, VARTYPE targetType, LCID,
                         ULONG)
{
    if (!source || !result)
        return E_INVALIDARG;
    *result = nullptr;
    const UINT dims = SafeArrayGetDim(source);
    // sourceType has to describe the array as it really is, since it decides how the raw bytes are
    // read. A target without an element size is refused before anything is created.
    if (dims == 0 || element_size(sourceType) == 0 || SafeArrayGetElemsize(source) != element_size(sourceType) ||
        element_size(targetType) == 0)
        return E_INVALIDARG;

    std::vector<SAFEARRAYBOUND> bounds;
    std::vector<LONG> lower, upper, index;
    try {
        bounds.resize(dims);
        lower.resize(dims);
        upper.resize(dims);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    bool empty = false;
    for (UINT d = 0; d < dims; ++d) {
        HRESULT hr = SafeArrayGetLBound(source, d + 1, &lower[d]);
        if (SUCCEEDED(hr))
            hr = SafeArrayGetUBound(source, d + 1, &upper[d]);
        RETURN_IF_FAILED(hr);
        // Computed in 64 bits because the distance between two LONG bounds can exceed 32 bits.
        // Lower bound 0 with upper bound -1 gives 0 elements.
        const int64_t count = static_cast<int64_t>(upper[d]) - lower[d] + 1;
        bounds[d].lLbound = lower[d];
        bounds[d].cElements = count > 0 ? static_cast<ULONG>(count) : 0;
        empty = empty || count <= 0;
    }
    SAFEARRAY* converted = SafeArrayCreate(targetType, dims, bounds.data());
    if (!converted)
        return E_OUTOFMEMORY;
    // The loop below reads an element before it tests for the end, so an array with an empty
    // dimension must return here.
    if (empty) {
        *result = converted;
        return S_OK;
    }

    index = lower;
    for (;;) {
        alignas(VARIANT) unsigned char element[sizeof(VARIANT)] = {};
        alignas(VARIANT) unsigned char target[sizeof(VARIANT)] = {};
        HRESULT hr = SafeArrayGetElement(source, index.data(), element);
        if (SUCCEEDED(hr)) {
            // Elements are converted with locale 0 and no flags, so a VT_BOOL element turned into
            // text reads "-1" or "0".
            hr = ConvertArrayElement(element, target, sourceType, targetType, 0, 0);
            release_element(element, sourceType);
        }
        if (SUCCEEDED(hr)) {
            // The new array stores its own copy under the same index, so the source's shape and
            // lower bounds are kept. The local value is released whether or not the store
            // succeeded.
            hr = SafeArrayPutElement(converted, index.data(), put_argument(target, targetType));
            release_element(target, targetType);
        }
        if (FAILED(hr)) {
            // Destroying the array also releases the elements converted so far; *result stays
            // null.
            SafeArrayDestroy(converted);
            return hr;
        }
        // Odometer, first dimension fastest.
        UINT d = 0;
        // An index past its upper bound returns to the lower bound and carries into the next
        // dimension. With bounds 0..1 and 0..2 the order is (0,0), (1,0), (0,1), (1,1), (0,2),
        // (1,2). A carry out of the last dimension ends the loop.
        while (d < dims && ++index[d] > upper[d]) {
            index[d] = lower[d];
            ++d;
        }
        if (d == dims)
            break;
    }
    *result = converted;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------
namespace {

HRESULT display_text(const VARIANT& v, BSTR* text)
{
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_VOID:
        return FormatBstr(text, u"");
    case VT_I2:
        return FormatBstr(text, u"%i", static_cast<int>(v.iVal));
    case VT_I1:
        // The sign is forced because plain char may be unsigned on some platforms: the byte 0xFF
        // is shown as -1 and not as 255.
        return FormatBstr(text, u"%i", static_cast<int>(static_cast<signed char>(v.cVal)));
    case VT_I4:
        return FormatBstr(text, u"%li", v.lVal);
    case VT_INT:
        return FormatBstr(text, u"%li", static_cast<LONG>(v.intVal));
    case VT_R4:
        return FormatBstr(text, u"%f", static_cast<double>(v.fltVal));
    case VT_R8:
        return FormatBstr(text, u"%lf", v.dblVal);
    case VT_BSTR: {
        BSTR s = alloc_bstr(bstr_view(v.bstrVal));
        if (!s)
            return E_OUTOFMEMORY;
        *text = s;
        return S_OK;
    }
    case VT_ERROR:
        return FormatBstr(text, u"0x%08X", static_cast<ULONG>(v.scode));
    case VT_BOOL:
        return FormatBstr(text, v.boolVal == VARIANT_TRUE ? u"True" : u"False");
    case VT_UI1:
        return FormatBstr(text, u"%u", static_cast<unsigned>(v.bVal));
    case VT_UI2:
        return FormatBstr(text, u"%u", static_cast<unsigned>(v.uiVal));
    case VT_UI4:
        return FormatBstr(text, u"%lu", v.ulVal);
    case VT_UINT:
        return FormatBstr(text, u"%lu", static_cast<ULONG>(v.uintVal));
    case VT_I8:
        return FormatBstr(text, u"%I64i", v.llVal);
    case VT_UI8:
        return FormatBstr(text, u"%I64u", v.ullVal);
    case VT_ARRAY | VT_UI1:
        return ByteArrayToHexText(&v, text, TRUE);
    // Dates, decimals, currency values and arrays other than byte arrays end here. They are shown
    // as three dots and count as success.
    default:
        return FormatBstr(text, u"...");
    }
}

}  // namespace

void VariantToText(const VARIANT* value, BSTR* text)
{
    if (!text)
        return;
    VARIANT empty;
    VariantInit(&empty);
    BSTR result = nullptr;
    // A null value is shown like an empty one. The text is built in a local variable, so *text is
    // unchanged if the call throws.
    const HRESULT hr = display_text(value ? *value : empty, &result);
    if (FAILED(hr))
        _com_issue_error(hr);
    *text = result;
}

void VariantToAnsiText(const VARIANT* value, char* buffer, UINT size)
{
    if (!buffer)
        return;
    // A size of 0 stands for 260 bytes, so a caller that passes 0 must provide a buffer at least
    // that large.
    if (size == 0)
        size = 260;
    BSTR text = nullptr;
    VariantToText(value, &text);
    std::string narrow;
    // The BSTR has no owner object, so it must be freed by hand before the exception goes on.
    try {
        narrow = platform::to_utf8(bstr_view(text));
    } catch (...) {
        SysFreeString(text);
        throw;
    }
    SysFreeString(text);
    // The converted bytes and the zero must fit: a character may take up to three bytes.
    if (narrow.size() < size)
        std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    else
        buffer[0] = '\0';
}

HRESULT VariantToUInt(const VARIANT* value, ULONG* result)
{
    if (!value || !result)
        return E_POINTER;
    // The requested type needs no conversion. Other types go through the platform conversion, so a
    // negative number fails and *result stays unchanged.
    if (value->vt == VT_UI4) {
        *result = value->ulVal;
        return S_OK;
    }
    VARIANT converted;
    VariantInit(&converted);
    RETURN_IF_FAILED_EXPECTED(VariantChangeType(&converted, value, 0, VT_UI4));
    if (converted.vt != VT_UI4) {
        VariantClear(&converted);
        return E_FAIL;
    }
    *result = converted.ulVal;
    return S_OK;
}

HRESULT VariantToBstr(VARIANT value, BSTR* text)
{
    if (!text)
        return E_POINTER;
    if (value.vt == VT_BSTR) {
        BSTR copy = alloc_bstr(bstr_view(value.bstrVal));
        if (!copy)
            return E_OUTOFMEMORY;
        *text = copy;
        return S_OK;
    }
    VARIANT converted;
    VariantInit(&converted);
    // Uses the platform conversion directly, without the fallbacks of ChangeVariantType. The
    // caller takes over the converted BSTR, which is why converted is not cleared on success.
    RETURN_IF_FAILED_EXPECTED(VariantChangeType(&converted, &value, 0, VT_BSTR));
    if (converted.vt != VT_BSTR) {
        VariantClear(&converted);
        return E_FAIL;
    }
    *text = converted.bstrVal;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Arrays of VARIANT
// ---------------------------------------------------------------------------------------------
HRESULT GetVariantArrayElement(VARIANT* element, LONG index, VARIANT array)
{
    if (!element)
        return E_INVALIDARG;
    // Initialises the output without releasing it, so the caller must not pass a VARIANT that
    // still owns something. Afterwards it can be cleared whatever the result.
    VariantInit(element);
    if (array.vt != (VT_ARRAY | VT_VARIANT) || !array.parray)
        return E_INVALIDARG;
    // The index is in the array's own bounds, not counted from 0. One index is passed, so the
    // array must have a single dimension. The caller owns the copy.
    return SafeArrayGetElement(array.parray, &index, element);
}

HRESULT GetVariantArrayBounds(ULONG* count, LONG* lowerBound, VARIANT array)
{
    if (!count || !lowerBound)
        return E_INVALIDARG;
    // A value that is no array is no error: it reports 0 elements and S_OK.
    if ((array.vt & VT_ARRAY) == 0) {
        *count = 0;
        *lowerBound = 0;
        return S_OK;
    }
    // Arrays by value and by reference are both accepted, the latter one pointer further away. The
    // first dimension alone is measured.
    SAFEARRAY* psa = (array.vt & VT_BYREF) ? (array.pparray ? *array.pparray : nullptr) : array.parray;
    if (!psa || SafeArrayGetDim(psa) == 0)
        return E_INVALIDARG;
    LONG lower = 0;
    LONG upper = 0;
    HRESULT hr = SafeArrayGetLBound(psa, 1, &lower);
    if (SUCCEEDED(hr))
        hr = SafeArrayGetUBound(psa, 1, &upper);
    RETURN_IF_FAILED(hr);
    const int64_t n = static_cast<int64_t>(upper) - lower + 1;
    *count = n > 0 ? static_cast<ULONG>(n) : 0;
    *lowerBound = lower;
    return S_OK;
}

HRESULT AppendToVariantArray(VARIANT value, VARIANT* array)
{
    if (!array)
        return E_INVALIDARG;
    LONG index = 0;
    // An empty VARIANT starts a new array with room for one element, which the shared code at the
    // end fills at index 0.
    if (array->vt == VT_EMPTY) {
        SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
        if (!psa)
            return E_OUTOFMEMORY;
        array->vt = VT_ARRAY | VT_VARIANT;
        array->parray = psa;
    } else if (array->vt == (VT_ARRAY | VT_VARIANT) && array->parray && SafeArrayGetDim(array->parray) == 1) {
        LONG lower = 0;
        LONG upper = 0;
        SafeArrayGetLBound(array->parray, 1, &lower);
        SafeArrayGetUBound(array->parray, 1, &upper);
        // The present count is upper - lower + 1, and one more is needed. With bounds 0..2 the new
        // count is 4 and the value goes to index 3.
        SAFEARRAYBOUND grown{static_cast<ULONG>(static_cast<int64_t>(upper) - lower + 2), lower};
        // An array that cannot grow (locked, say) keeps its elements.
        RETURN_IF_FAILED(SafeArrayRedim(array->parray, &grown));
        index = upper + 1;
    } else {
        return E_INVALIDARG;
    }
    HRESULT hr = SafeArrayPutElement(array->parray, &index, &value);
    if (FAILED(hr)) {
        // Unlike a failed resize, a failed store releases the whole array, earlier elements
        // included, and leaves *array empty.
        VariantClear(array);
        return hr;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Equality
// ---------------------------------------------------------------------------------------------
namespace {

// Integers of one width compare by their bits, whatever their sign; 0 for other types.
constexpr int integer_width(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: return 2;
    case VT_I4: case VT_UI4: return 4;
    case VT_I8: case VT_UI8: return 8;
    default: return 0;
    }
}

bool byte_arrays_equal(const VARIANT& a, const VARIANT& b)
{
    if (b.vt != (VT_ARRAY | VT_UI1) || !a.parray || !b.parray)
        return false;
    // Both arrays must have the same number of dimensions and the same length in each one; lower
    // bounds are not compared.
    const UINT dims = SafeArrayGetDim(a.parray);
    if (dims == 0 || dims != SafeArrayGetDim(b.parray))
        return false;
    size_t total = 1;
    for (UINT d = 0; d < dims; ++d) {
        if (a.parray->rgsabound[d].cElements != b.parray->rgsabound[d].cElements)
            return false;
        total *= a.parray->rgsabound[d].cElements;
    }
    // Two arrays of the same shape without elements are equal, and their data need not be locked.
    if (total == 0)
        return true;
    void* pa = nullptr;
    void* pb = nullptr;
    if (FAILED(SafeArrayAccessData(a.parray, &pa)))
        return false;
    if (FAILED(SafeArrayAccessData(b.parray, &pb))) {
        SafeArrayUnaccessData(a.parray);
        return false;
    }
    const bool equal = std::memcmp(pa, pb, total) == 0;
    SafeArrayUnaccessData(b.parray);
    SafeArrayUnaccessData(a.parray);
    return equal;
}

bool dates_equal(const VARIANT& a, const VARIANT& b)
{
    VARIANT ta;
    VARIANT tb;
    VariantInit(&ta);
    VariantInit(&tb);
    // Compares the dates as the platform writes them, so differences too small to show in the text
    // do not count. The other value need not be a date: a text that reads the same is equal too.
    bool equal = SUCCEEDED(VariantChangeType(&ta, &a, 0, VT_BSTR)) && SUCCEEDED(VariantChangeType(&tb, &b, 0, VT_BSTR)) &&
                 ta.vt == VT_BSTR && tb.vt == VT_BSTR && bstr_view(ta.bstrVal) == bstr_view(tb.bstrVal);
    VariantClear(&ta);
    VariantClear(&tb);
    return equal;
}

}  // namespace

bool IsVariantEqual(VARIANT a, VARIANT b)
{
    if (a.vt == (VT_ARRAY | VT_UI1))
        return byte_arrays_equal(a, b);
    if (a.vt == VT_EMPTY || a.vt == VT_NULL)
        return b.vt == a.vt;
    // Width must agree before the bits are compared: VT_I1 -1 equals VT_UI1 255, but VT_I2 5
    // differs from VT_I4 5.
    if (const int width = integer_width(a.vt)) {
        if (integer_width(b.vt) != width)
            return false;
        switch (width) {
        case 1: return a.bVal == b.bVal;
        case 2: return a.uiVal == b.uiVal;
        case 4: return a.ulVal == b.ulVal;
        default: return a.ullVal == b.ullVal;
        }
    }
    // The type of the first argument selects the rule, so the order of arguments can matter: a
    // date may equal a text, while a text equals nothing but another text.
    if (a.vt == VT_DATE)
        return dates_equal(a, b);
    if (a.vt == VT_BSTR)
        return b.vt == VT_BSTR && bstr_view(a.bstrVal) == bstr_view(b.bstrVal);
    if (a.vt != b.vt)
        return false;
    return VarCmp(&a, &b, kUserDefaultLocale, 0) == VARCMP_EQ;
}

// ---------------------------------------------------------------------------------------------
// Texts, bytes and bits
// ---------------------------------------------------------------------------------------------
HRESULT RemoveCharacters(BSTR* text, LPCOLESTR characters)
{
    if (!text)
        return E_POINTER;
    const std::u16string_view t = bstr_view(*text);
    if (!characters || t.empty())
        return S_OK;
    const std::u16string_view set(characters);
    std::u16string kept;
    try {
        kept.reserve(t.size());
        for (char16_t c : t)
            if (set.find(c) == std::u16string_view::npos)
                kept.push_back(c);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // If nothing was removed, the original BSTR stays in place and pointers to it remain valid.
    // Otherwise it is freed and replaced, but not before the new one exists: "1-2" without "-"
    // becomes "12".
    if (kept.size() == t.size())
        return S_OK;
    BSTR rebuilt = alloc_bstr(kept);
    if (!rebuilt)
        return E_OUTOFMEMORY;
    SysFreeString(*text);
    *text = rebuilt;
    return S_OK;
}

HRESULT BytesToByteArrayVariant(const BYTE* data, ULONG count, VARIANT* result)
{
    if (!result)
        return E_INVALIDARG;
    // An empty input is refused with E_NOTIMPL before the data pointer is looked at, so a null
    // pointer with count 0 gets this code and not E_INVALIDARG.
    if (count == 0)
        return E_NOTIMPL;
    if (!data)
        return E_INVALIDARG;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, count);
    if (!psa)
        return E_OUTOFMEMORY;
    void* p = nullptr;
    HRESULT hr = SafeArrayAccessData(psa, &p);
    if (FAILED(hr)) {
        SafeArrayDestroy(psa);
        return hr;
    }
    std::memcpy(p, data, count);
    SafeArrayUnaccessData(psa);
    // Cleared once the new array is complete, so earlier failures keep the old content. The caller
    // must pass an initialised VARIANT.
    VariantClear(result);
    result->vt = VT_ARRAY | VT_UI1;
    result->parray = psa;
    return S_OK;
}

HRESULT CopyBits(BYTE* destination, ULONG destinationSize, ULONG destinationBitOffset, ULONG bitCount,
                 const BYTE* source, ULONG sourceSize, ULONG sourceBitOffset)
{
    if (!destination || !source)
        return E_INVALIDARG;
    const uint64_t sourceBits = static_cast<uint64_t>(sourceSize) * 8;
    const uint64_t destinationBits = static_cast<uint64_t>(destinationSize) * 8;
    uint64_t count = bitCount;
    // The count is cut to what both buffers hold. With 2 source bytes, offset 12 and 8 bits asked
    // for, 4 bits remain. An offset at or past the end leaves 0, which returns S_OK without
    // copying.
    count = std::min(count, sourceBits > sourceBitOffset ? sourceBits - sourceBitOffset : 0);
    count = std::min(count, destinationBits > destinationBitOffset ? destinationBits - destinationBitOffset : 0);
    if (count == 0)
        return S_OK;
    // Whole bytes at byte offsets are moved in one block, and memmove allows the two ranges to
    // overlap.
    if (sourceBitOffset % 8 == 0 && destinationBitOffset % 8 == 0 && count % 8 == 0) {
        std::memmove(destination + destinationBitOffset / 8, source + sourceBitOffset / 8, count / 8);
        return S_OK;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t s = sourceBitOffset + i;
        const uint64_t d = destinationBitOffset + i;
        // Bits are numbered from the lowest bit of each byte. For the source byte 0xB4 and offset
        // 2, the next three bits are 1, 0 and 1. The destination bits outside the range keep their
        // values.
        const bool bit = (source[s / 8] >> (s % 8)) & 1;
        const BYTE mask = static_cast<BYTE>(1u << (d % 8));
        if (bit)
            destination[d / 8] = static_cast<BYTE>(destination[d / 8] | mask);
        else
            destination[d / 8] = static_cast<BYTE>(destination[d / 8] & ~mask);
    }
    return S_OK;
}

bool DoubleToVariant(double value, VARTYPE target, VARIANT* result)
{
    if (!result)
        return false;
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_R8;
    number.dblVal = value;
    VARIANT converted;
    VariantInit(&converted);
    const HRESULT hr = ChangeVariantType(&converted, &number, target, 0, 0);
    // The old result is released even when the conversion failed, so after false *result is empty.
    // It must be initialised on entry.
    VariantClear(result);
    if (FAILED(hr) || converted.vt != target) {
        VariantClear(&converted);
        return false;
    }
    *result = converted;
    return true;
}

bool TextToVariant(const char* text, VARTYPE target, VARIANT* result)
{
    if (!result)
        return false;
    VariantClear(result);
    VARIANT source;
    VariantInit(&source);
    try {
        // The type is still VT_EMPTY here and becomes VT_BSTR after the allocation has succeeded,
        // so the early returns leave nothing to clear.
        source.bstrVal = alloc_bstr(platform::to_utf16(text ? text : ""));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!source.bstrVal)
        return false;
    source.vt = VT_BSTR;
    VARIANT converted;
    VariantInit(&converted);
    // Byte arrays are read from hexadecimal text; other targets follow the rules of
    // ChangeVariantType, so a null or empty text gives 0 for VT_I4.
    HRESULT hr = target == (VT_ARRAY | VT_UI1) ? HexTextToByteArray(&converted, source.bstrVal, TRUE)
                                               : ChangeVariantType(&converted, &source, target, 0, 0);
    VariantClear(&source);
    if (FAILED(hr) || converted.vt != target) {
        VariantClear(&converted);
        return false;
    }
    *result = converted;
    return true;
}
