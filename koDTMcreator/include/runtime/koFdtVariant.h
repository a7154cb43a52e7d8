// Typed values of the generic DTM layer: `CFdtVariant`, the extended VARIANT type change on which
// every part relies, display texts, value equality and helpers for byte arrays, bit fields and
// arrays of VARIANT.
//
// `ChangeVariantType` goes beyond the platform's VariantChangeTypeEx: 64-bit integers to and from
// VT_DECIMAL, byte arrays to and from hexadecimal text, whole arrays element by element, a scalar
// wrapped into a one-element array and the first element of an array taken as a scalar. Arrays built
// here are one-dimensional with lower bound 0 unless they copy a source array's bounds. Unsupported
// type pairs answer DISP_E_TYPEMISMATCH, values that do not fit DISP_E_OVERFLOW.
#pragma once

#include "platform/comutil.h"
#include "platform/oleauto.h"
#include "platform/stream.h"

struct IXMLDOMNode;

// Of the flags word of the platform's VARIANT conversion only the low five bits are passed on.
inline constexpr ULONG kVariantConversionFlagsMask = 0x1F;

// ---------------------------------------------------------------------------------------------
// CFdtVariant
// ---------------------------------------------------------------------------------------------
// A VARIANT value that owns its content (cleared when the object ends). Copies are deep; a copy
// that fails raises _com_error with the failure code.
class CFdtVariant {
public:
    // VT_EMPTY.
    CFdtVariant() noexcept { VariantInit(&m_value); }
    // VT_UI4: the form in which parameter ids and event ids travel to every interface.
    explicit CFdtVariant(ULONG value) noexcept
    {
        VariantInit(&m_value);
        m_value.vt = VT_UI4;
        m_value.ulVal = value;
    }
    // A deep copy of value; raises _com_error when the copy fails.
    explicit CFdtVariant(const VARIANT& value);
    // VT_BSTR holding a copy of text (null gives an empty text); raises _com_error(E_OUTOFMEMORY).
    explicit CFdtVariant(LPCOLESTR text);

    CFdtVariant(const CFdtVariant& other);
    CFdtVariant(CFdtVariant&& other) noexcept : m_value(other.m_value) { VariantInit(&other.m_value); }
    CFdtVariant& operator=(const CFdtVariant& other);
    CFdtVariant& operator=(CFdtVariant&& other) noexcept;
    virtual ~CFdtVariant();

    // Converts source (the own value when null) into the own value with ChangeVariantType,
    // locale 0 and flags 0. On failure the own value is unchanged.
    HRESULT ChangeType(VARTYPE target, const VARIANT* source = nullptr);

    // The value as one fdt:Variant element of the FDT data-type schema (VT_UI1, VT_UI4, VT_I4,
    // VT_R4, VT_R8, VT_DATE, VT_BSTR, VT_ARRAY|VT_UI1) into a new text; S_FALSE and no text for any
    // other type, a failed conversion's HRESULT, E_INVALIDARG for a null pointer.
    HRESULT ToXml(BSTR* xml) const;
    // The value read from an fdt:Variant element. E_INVALIDARG for a null node, E_FAIL without a
    // dataType attribute, S_FALSE (value unchanged) for an unknown dataType; otherwise the result
    // of the read, which leaves the value cleared when the conversion fails.
    HRESULT FromXml(IXMLDOMNode* node);

    // The value, for passing as a VARIANT argument (by value or by pointer).
    operator const VARIANT&() const noexcept { return m_value; }
    const VARIANT& value() const noexcept { return m_value; }
    VARIANT& value() noexcept { return m_value; }
    const VARIANT* get() const noexcept { return &m_value; }
    VARIANT* get() noexcept { return &m_value; }
    VARTYPE vt() const noexcept { return m_value.vt; }
    // Clears the value and exposes it as an out parameter.
    VARIANT* put() noexcept
    {
        VariantClear(&m_value);
        return &m_value;
    }
    // Hands the value over to the caller, leaving VT_EMPTY.
    VARIANT Detach() noexcept
    {
        VARIANT v = m_value;
        VariantInit(&m_value);
        return v;
    }

    // Writes the value in the stored byte form (koFdtVariantStream.h); arrays other than byte arrays
    // are written as text, so most of them fail.
    HRESULT WriteToStream(IStream* stream) const;
    // Clears the value, then reads one stored value; texts are changed back to the stored type with
    // ChangeVariantType, an empty byte text gives an array of 0 elements. VT_EMPTY on failure.
    HRESULT ReadFromStream(IStream* stream);

private:
    VARIANT m_value;
};

// ---------------------------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------------------------
// The extended type change; destination and source may be the same VARIANT. E_INVALIDARG for null
// pointers. On failure destination keeps its old value.
HRESULT ChangeVariantType(VARIANT* destination, const VARIANT* source, VARTYPE target, LCID locale, ULONG flags);

// Converts one raw element (the storage of an array element of sourceType) into the raw storage of
// targetType at destination, which is overwritten without being released. E_INVALIDARG for null
// pointers; DISP_E_TYPEMISMATCH for pairs outside the element conversion table.
HRESULT ConvertArrayElement(const void* source, void* destination, VARTYPE sourceType, VARTYPE targetType,
                            LCID locale, ULONG flags);

// A new array of targetType with the dimensions and bounds of source, each element converted with
// locale 0 and flags 0. *result is null unless S_OK; E_INVALIDARG for null arguments or an element
// size that is not sourceType's.
HRESULT ConvertSafeArray(SAFEARRAY* source, SAFEARRAY** result, VARTYPE sourceType, VARTYPE targetType, LCID locale,
                         ULONG flags);

// Display text of a value into a new BSTR ("..." for types without one); nothing when text is null.
// Raises _com_error(E_OUTOFMEMORY) when the text cannot be allocated.
void VariantToText(const VARIANT* value, BSTR* text);

// VariantToText as UTF-8 into buffer of size bytes (0 means 260); an empty string when the text
// and its zero do not fit.
void VariantToAnsiText(const VARIANT* value, char* buffer, UINT size);

// A VT_UI4 directly, anything else through the platform conversion (no locale); its failure, or
// E_FAIL when it yields another type. E_POINTER for null pointers.
HRESULT VariantToUInt(const VARIANT* value, ULONG* result);

// A VT_BSTR copied, anything else converted by the platform to VT_BSTR; E_FAIL when that yields
// another type, E_POINTER for a null out pointer.
HRESULT VariantToBstr(VARIANT value, BSTR* text);

// Element index of the first dimension of a VT_ARRAY|VT_VARIANT, copied into element (initialised
// empty first). E_INVALIDARG for a null element or another kind of array.
HRESULT GetVariantArrayElement(VARIANT* element, LONG index, VARIANT array);

// The element count and lower bound of the first dimension of a VT_ARRAY VARIANT; 0 and 0 for a
// VARIANT without VT_ARRAY. E_INVALIDARG for a null out pointer or VT_ARRAY without array.
HRESULT GetVariantArrayBounds(ULONG* count, LONG* lowerBound, VARIANT array);

// Appends a copy of value to a VT_ARRAY|VT_VARIANT (VT_EMPTY becomes a new one-element vector).
// E_INVALIDARG for a null array or one of another kind; when the store fails, array is cleared.
HRESULT AppendToVariantArray(VARIANT value, VARIANT* array);

// Value equality: byte arrays byte by byte, VT_EMPTY and VT_NULL by type, integers of one width by
// value whatever their sign (VT_I1/VT_UI1, VT_I2/VT_UI2, VT_I4/VT_UI4, VT_I8/VT_UI8), VT_DATE by its
// text, texts only with texts (case-sensitive, null as empty), anything else by VarCmp on equal types.
bool IsVariantEqual(VARIANT a, VARIANT b);

// Removes, in place, every character of *text that occurs in characters. E_POINTER for a null text
// pointer; E_OUTOFMEMORY (text unchanged) when the new text cannot be allocated.
HRESULT RemoveCharacters(BSTR* text, LPCOLESTR characters);

// A new one-dimensional VT_ARRAY|VT_UI1 (lower bound 0) holding a copy of count bytes. E_INVALIDARG
// for a null result, E_NOTIMPL for count 0, E_OUTOFMEMORY when the array cannot be created.
HRESULT BytesToByteArrayVariant(const BYTE* data, ULONG count, VARIANT* result);

// Copies bitCount bits (limited to what both buffers hold behind their offsets) between byte
// buffers; bit k of a byte is 1 << k. E_INVALIDARG for null buffers.
HRESULT CopyBits(BYTE* destination, ULONG destinationSize, ULONG destinationBitOffset, ULONG bitCount,
                 const BYTE* source, ULONG sourceSize, ULONG sourceBitOffset);

// value converted to target into result (cleared first); false and VT_EMPTY when the conversion
// fails or yields another type.
bool DoubleToVariant(double value, VARTYPE target, VARIANT* result);

// A UTF-8 text converted to target into result (cleared first); VT_ARRAY|VT_UI1 reads it as
// hexadecimal (an empty text giving an empty array). false and VT_EMPTY on failure, false for a
// null result.
bool TextToVariant(const char* text, VARTYPE target, VARIANT* result);
