// The VarXxxFromYyy family: each function hands its argument to the conversion engine as a value
// of its own type and takes the result out of the engine's VARIANT.
#include "varconv_internal.h"

namespace platform::detail {
namespace {

// How a C argument becomes a value, and how the result VARIANT gives the C result, per VARTYPE.
template <VARTYPE VT>
struct slot;
// The table is keyed by VARTYPE rather than by C++ type because several VARTYPEs share one C++
// type, such as DATE with DOUBLE and VARIANT_BOOL with SHORT.
template <>
struct slot<VT_I1> {
    // Whether plain char is signed depends on the platform; the cast makes byte 0xFF mean -1
    // everywhere. The comma operator stores the value and yields true, so from_scalar can test
    // each put the same way.
    static bool put(value& v, CHAR x) { return v.i = static_cast<int8_t>(x), true; }
    static CHAR get(const VARIANT& r) { return r.cVal; }
};
// Unsigned types travel in v.u and signed ones in v.i. v.vt tells the engine which field was
// filled, so put must match the type from_scalar writes there.
template <>
struct slot<VT_UI1> {
    static bool put(value& v, BYTE x) { return v.u = x, true; }
    static BYTE get(const VARIANT& r) { return r.bVal; }
};
// Widening to v.i keeps the sign, so -1 stays -1.
template <>
struct slot<VT_I2> {
    static bool put(value& v, SHORT x) { return v.i = x, true; }
    static SHORT get(const VARIANT& r) { return r.iVal; }
};
// Stored as unsigned, 65535 stays 65535 and does not turn into -1.
template <>
struct slot<VT_UI2> {
    static bool put(value& v, USHORT x) { return v.u = x, true; }
    static USHORT get(const VARIANT& r) { return r.uiVal; }
};
// Shares v.i with the narrower signed types; the full LONG is stored, so narrowing is left to the
// conversion.
template <>
struct slot<VT_I4> {
    static bool put(value& v, LONG x) { return v.i = x, true; }
    static LONG get(const VARIANT& r) { return r.lVal; }
};
// 4000000000 is stored as it is, where a signed 32-bit field would show it as a negative number.
template <>
struct slot<VT_UI4> {
    static bool put(value& v, ULONG x) { return v.u = x, true; }
    static ULONG get(const VARIANT& r) { return r.ulVal; }
};
// The widest signed input, so v.i has to keep room for all 64 bits.
template <>
struct slot<VT_I8> {
    static bool put(value& v, LONG64 x) { return v.i = x, true; }
    static LONG64 get(const VARIANT& r) { return r.llVal; }
};
// The upper half of this range, from 2^63 up, has no signed 64-bit form, which is why v.u exists
// beside v.i.
template <>
struct slot<VT_UI8> {
    static bool put(value& v, ULONG64 x) { return v.u = x, true; }
    static ULONG64 get(const VARIANT& r) { return r.ullVal; }
};
// Single and double precision share v.r; afterwards v.vt alone records that the input was a FLOAT.
template <>
struct slot<VT_R4> {
    static bool put(value& v, FLOAT x) { return v.r = x, true; }
    static FLOAT get(const VARIANT& r) { return r.fltVal; }
};
// Reads dblVal, not date, although both are doubles inside the VARIANT; the member follows the
// VARTYPE.
template <>
struct slot<VT_R8> {
    static bool put(value& v, DOUBLE x) { return v.r = x, true; }
    static DOUBLE get(const VARIANT& r) { return r.dblVal; }
};
// A DATE is a double counting days from 30 December 1899, with the time of day as the fraction:
// 1.5 is noon on 31 December 1899. It therefore shares v.r with the floating types.
template <>
struct slot<VT_DATE> {
    static bool put(value& v, DATE x) { return v.r = x, true; }
    static DATE get(const VARIANT& r) { return r.date; }
};
// CY is a 64-bit integer counting ten-thousandths, so 1.5 is held as 15000. It has its own field
// so that the scaled integer is not mistaken for a plain one.
template <>
struct slot<VT_CY> {
    static bool put(value& v, CY x) { return v.cy = x, true; }
    static CY get(const VARIANT& r) { return r.cyVal; }
};
template <>
struct slot<VT_DECIMAL> {
    // The input is a pointer here, and null makes put return false, which from_scalar reports as
    // E_INVALIDARG. The && stops before the dereference.
    static bool put(value& v, const DECIMAL* x) { return x != nullptr && (v.dec = *x, true); }
    // decVal overlays the whole VARIANT, and its first two bytes are the same storage as vt.
    // Clearing them gives the caller a DECIMAL without a leftover type tag.
    static DECIMAL get(const VARIANT& r)
    {
        DECIMAL d = r.decVal;
        d.wReserved = 0;  // held the VARIANT's type
        return d;
    }
};
// VARIANT_TRUE is -1, not 1, so the signed field is used. The value is passed on as given, without
// reducing other nonzero values to -1.
template <>
struct slot<VT_BOOL> {
    static bool put(value& v, VARIANT_BOOL x) { return v.i = x, true; }
    static VARIANT_BOOL get(const VARIANT& r) { return r.boolVal; }
};
// There is no put: text comes in through from_text, so from_scalar or to_text with VT_BSTR as the
// source does not compile.
template <>
struct slot<VT_BSTR> {
    static BSTR get(const VARIANT& r) { return r.bstrVal; }  // ownership passes to the caller
};

// The common last step of the scalar and text paths. *out is written only after success, so a
// failed call leaves the caller's variable as it was.
template <VARTYPE To, typename Out>
HRESULT run(const value& in, const conv_options& options, Out* out)
{
    // The VARIANT is not cleared on the way out: for VT_BSTR that would free the string just given
    // to the caller, and the other slot types hold no resources.
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = convert_value(in, To, options, result);
    if (FAILED(hr))
        return hr;
    *out = slot<To>::get(result);
    // Success is reported as plain S_OK, even if convert_value returned another success code.
    return S_OK;
}

// Serves the functions that take no locale or flags, so the options stay at their defaults.
// VarI2FromI4(70000) sets vt to VT_I4 and i to 70000, then asks run for VT_I2 and reads iVal. In
// and Out are deduced from the arguments; From and To must be spelled out by the caller.
template <VARTYPE From, VARTYPE To, typename In, typename Out>
HRESULT from_scalar(In in, Out* out)
{
    value v;
    v.vt = From;
    // Both checks come before any conversion, so a bad pointer has no effect beyond the error
    // code. The DECIMAL slot is the one whose put can return false.
    if (out == nullptr || !slot<From>::put(v, in))
        return E_INVALIDARG;
    return run<To>(v, conv_options{}, out);
}

// Like from_scalar, but the target is fixed to VT_BSTR and the locale and flags are turned into
// options. On success the caller owns the new string.
template <VARTYPE From, typename In>
HRESULT to_text(In in, LCID lcid, ULONG flags, BSTR* out)
{
    value v;
    v.vt = From;
    if (out == nullptr || !slot<From>::put(v, in))
        return E_INVALIDARG;
    conv_options options;
    options.lcid = lcid;
    // Without VAR_LOCALBOOL the English names are chosen, whatever lcid says.
    options.bool_to_text = (flags & VAR_LOCALBOOL) != 0 ? bool_text::localized : bool_text::english;
    // If both date flags are set, the date-only one wins because it is tested first; with neither,
    // date and time are both requested.
    options.date_text = (flags & VAR_DATEVALUEONLY) != 0   ? date_part::date_only
                        : (flags & VAR_TIMEVALUEONLY) != 0 ? date_part::time_only
                                                           : date_part::both;
    return run<VT_BSTR>(v, options, out);
}

// Text comes as a bare pointer with no length, tagged VT_BSTR for the engine. Of the flags only
// VAR_LOCALBOOL is read here.
template <VARTYPE To, typename Out>
HRESULT from_text(LPCOLESTR text, LCID lcid, ULONG flags, Out* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    value v;
    v.vt = VT_BSTR;
    // Null is not rejected here: v.text keeps its initial state and the conversion decides the
    // outcome. It must not be assigned from a null pointer.
    if (text != nullptr)
        v.text = text;
    conv_options options;
    options.lcid = lcid;
    options.local_bool_names = (flags & VAR_LOCALBOOL) != 0;
    return run<To>(v, options, out);
}

// Objects are never asked for their default value.
template <VARTYPE To, typename Out>
HRESULT from_object(IDispatch*, Out* out)
{
    // A null out is reported ahead of the type mismatch. In both cases nothing is written through
    // out, and the object is neither called nor released.
    return out == nullptr ? E_INVALIDARG : DISP_E_TYPEMISMATCH;
}

}  // namespace
}  // namespace platform::detail

using namespace platform;

// In this and the following groups the template arguments name source, then target, and must agree
// with the signature. The compiler does not catch a mix-up: integer types convert to each other
// silently, so a wrong VARTYPE would fill the wrong field of value or read the wrong VARIANT
// member. This group targets -128 to 127.
HRESULT VarI1FromUI1(BYTE bIn, CHAR* pcOut) { return detail::from_scalar<VT_UI1, VT_I1>(bIn, pcOut); }
HRESULT VarI1FromI2(SHORT sIn, CHAR* pcOut) { return detail::from_scalar<VT_I2, VT_I1>(sIn, pcOut); }
HRESULT VarI1FromUI2(USHORT uiIn, CHAR* pcOut) { return detail::from_scalar<VT_UI2, VT_I1>(uiIn, pcOut); }
HRESULT VarI1FromI4(LONG lIn, CHAR* pcOut) { return detail::from_scalar<VT_I4, VT_I1>(lIn, pcOut); }
HRESULT VarI1FromUI4(ULONG ulIn, CHAR* pcOut) { return detail::from_scalar<VT_UI4, VT_I1>(ulIn, pcOut); }
HRESULT VarI1FromI8(LONG64 i64In, CHAR* pcOut) { return detail::from_scalar<VT_I8, VT_I1>(i64In, pcOut); }
// The input travels unsigned, so the largest ULONG64 reaches the conversion as itself and not as
// -1.
HRESULT VarI1FromUI8(ULONG64 ui64In, CHAR* pcOut) { return detail::from_scalar<VT_UI8, VT_I1>(ui64In, pcOut); }
HRESULT VarI1FromR4(FLOAT fltIn, CHAR* pcOut) { return detail::from_scalar<VT_R4, VT_I1>(fltIn, pcOut); }
HRESULT VarI1FromR8(DOUBLE dblIn, CHAR* pcOut) { return detail::from_scalar<VT_R8, VT_I1>(dblIn, pcOut); }
HRESULT VarI1FromCy(CY cyIn, CHAR* pcOut) { return detail::from_scalar<VT_CY, VT_I1>(cyIn, pcOut); }
// DATE and DOUBLE are the same C++ type, so the tag VT_DATE is all that separates this call from
// VarI1FromR8.
HRESULT VarI1FromDate(DATE dateIn, CHAR* pcOut) { return detail::from_scalar<VT_DATE, VT_I1>(dateIn, pcOut); }
// A null pdecIn gives E_INVALIDARG before the conversion starts; the same holds for the other
// functions that take a DECIMAL pointer.
HRESULT VarI1FromDec(const DECIMAL* pdecIn, CHAR* pcOut) { return detail::from_scalar<VT_DECIMAL, VT_I1>(pdecIn, pcOut); }
HRESULT VarI1FromBool(VARIANT_BOOL boolIn, CHAR* pcOut) { return detail::from_scalar<VT_BOOL, VT_I1>(boolIn, pcOut); }
// A null string gets past from_text, unlike a null output pointer, which is E_INVALIDARG.
HRESULT VarI1FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CHAR* pcOut) { return detail::from_text<VT_I1>(strIn, lcid, dwFlags, pcOut); }
// The object is ignored, so even a null pdispIn gives DISP_E_TYPEMISMATCH as long as pcOut is
// valid.
HRESULT VarI1FromDisp(IDispatch* pdispIn, LCID /*lcid*/, CHAR* pcOut) { return detail::from_object<VT_I1>(pdispIn, pcOut); }

// The target is 0 to 255. A CHAR of -1 is handed over as -1, not as the byte 255, so the sign is
// still visible to the conversion.
HRESULT VarUI1FromI1(CHAR cIn, BYTE* pbOut) { return detail::from_scalar<VT_I1, VT_UI1>(cIn, pbOut); }
HRESULT VarUI1FromI2(SHORT sIn, BYTE* pbOut) { return detail::from_scalar<VT_I2, VT_UI1>(sIn, pbOut); }
HRESULT VarUI1FromUI2(USHORT uiIn, BYTE* pbOut) { return detail::from_scalar<VT_UI2, VT_UI1>(uiIn, pbOut); }
// 300 reaches the conversion whole; a direct cast to BYTE would have cut it to 44 without any
// error.
HRESULT VarUI1FromI4(LONG lIn, BYTE* pbOut) { return detail::from_scalar<VT_I4, VT_UI1>(lIn, pbOut); }
HRESULT VarUI1FromUI4(ULONG ulIn, BYTE* pbOut) { return detail::from_scalar<VT_UI4, VT_UI1>(ulIn, pbOut); }
HRESULT VarUI1FromI8(LONG64 i64In, BYTE* pbOut) { return detail::from_scalar<VT_I8, VT_UI1>(i64In, pbOut); }
HRESULT VarUI1FromUI8(ULONG64 ui64In, BYTE* pbOut) { return detail::from_scalar<VT_UI8, VT_UI1>(ui64In, pbOut); }
HRESULT VarUI1FromR4(FLOAT fltIn, BYTE* pbOut) { return detail::from_scalar<VT_R4, VT_UI1>(fltIn, pbOut); }
HRESULT VarUI1FromR8(DOUBLE dblIn, BYTE* pbOut) { return detail::from_scalar<VT_R8, VT_UI1>(dblIn, pbOut); }
// The CY is handed over as a struct, still scaled by 10000: an amount of 2.5 arrives as 25000
// under the VT_CY tag.
HRESULT VarUI1FromCy(CY cyIn, BYTE* pbOut) { return detail::from_scalar<VT_CY, VT_UI1>(cyIn, pbOut); }
HRESULT VarUI1FromDate(DATE dateIn, BYTE* pbOut) { return detail::from_scalar<VT_DATE, VT_UI1>(dateIn, pbOut); }
HRESULT VarUI1FromDec(const DECIMAL* pdecIn, BYTE* pbOut) { return detail::from_scalar<VT_DECIMAL, VT_UI1>(pdecIn, pbOut); }
HRESULT VarUI1FromBool(VARIANT_BOOL boolIn, BYTE* pbOut) { return detail::from_scalar<VT_BOOL, VT_UI1>(boolIn, pbOut); }
HRESULT VarUI1FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, BYTE* pbOut) { return detail::from_text<VT_UI1>(strIn, lcid, dwFlags, pbOut); }
// Leaves *pbOut unwritten, so a caller that ignores the HRESULT reads whatever was there before.
HRESULT VarUI1FromDisp(IDispatch* pdispIn, LCID /*lcid*/, BYTE* pbOut) { return detail::from_object<VT_UI1>(pdispIn, pbOut); }

// Targets -32768 to 32767.
HRESULT VarI2FromI1(CHAR cIn, SHORT* psOut) { return detail::from_scalar<VT_I1, VT_I2>(cIn, psOut); }
HRESULT VarI2FromUI1(BYTE bIn, SHORT* psOut) { return detail::from_scalar<VT_UI1, VT_I2>(bIn, psOut); }
// 40000 is passed on as 40000, where a plain cast to SHORT would give -25536.
HRESULT VarI2FromUI2(USHORT uiIn, SHORT* psOut) { return detail::from_scalar<VT_UI2, VT_I2>(uiIn, psOut); }
HRESULT VarI2FromI4(LONG lIn, SHORT* psOut) { return detail::from_scalar<VT_I4, VT_I2>(lIn, psOut); }
HRESULT VarI2FromUI4(ULONG ulIn, SHORT* psOut) { return detail::from_scalar<VT_UI4, VT_I2>(ulIn, psOut); }
HRESULT VarI2FromI8(LONG64 i64In, SHORT* psOut) { return detail::from_scalar<VT_I8, VT_I2>(i64In, psOut); }
HRESULT VarI2FromUI8(ULONG64 ui64In, SHORT* psOut) { return detail::from_scalar<VT_UI8, VT_I2>(ui64In, psOut); }
HRESULT VarI2FromR4(FLOAT fltIn, SHORT* psOut) { return detail::from_scalar<VT_R4, VT_I2>(fltIn, psOut); }
// The fraction is still there when the conversion gets the value; no rounding or truncation
// happens in this wrapper.
HRESULT VarI2FromR8(DOUBLE dblIn, SHORT* psOut) { return detail::from_scalar<VT_R8, VT_I2>(dblIn, psOut); }
HRESULT VarI2FromCy(CY cyIn, SHORT* psOut) { return detail::from_scalar<VT_CY, VT_I2>(cyIn, psOut); }
HRESULT VarI2FromDate(DATE dateIn, SHORT* psOut) { return detail::from_scalar<VT_DATE, VT_I2>(dateIn, psOut); }
HRESULT VarI2FromDec(const DECIMAL* pdecIn, SHORT* psOut) { return detail::from_scalar<VT_DECIMAL, VT_I2>(pdecIn, psOut); }
// VARIANT_BOOL and SHORT are the same C++ type, so without the VT_BOOL tag this would be a plain
// copy of a SHORT.
HRESULT VarI2FromBool(VARIANT_BOOL boolIn, SHORT* psOut) { return detail::from_scalar<VT_BOOL, VT_I2>(boolIn, psOut); }
HRESULT VarI2FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, SHORT* psOut) { return detail::from_text<VT_I2>(strIn, lcid, dwFlags, psOut); }
HRESULT VarI2FromDisp(IDispatch* pdispIn, LCID /*lcid*/, SHORT* psOut) { return detail::from_object<VT_I2>(pdispIn, psOut); }

// Targets 0 to 65535, with signed sources kept in the signed field so that negative input stays
// recognisable.
HRESULT VarUI2FromI1(CHAR cIn, USHORT* puiOut) { return detail::from_scalar<VT_I1, VT_UI2>(cIn, puiOut); }
HRESULT VarUI2FromUI1(BYTE bIn, USHORT* puiOut) { return detail::from_scalar<VT_UI1, VT_UI2>(bIn, puiOut); }
// Source and target are both 16 bits wide, but a cast would turn -1 into 65535; passing through
// v.i keeps it negative.
HRESULT VarUI2FromI2(SHORT sIn, USHORT* puiOut) { return detail::from_scalar<VT_I2, VT_UI2>(sIn, puiOut); }
HRESULT VarUI2FromI4(LONG lIn, USHORT* puiOut) { return detail::from_scalar<VT_I4, VT_UI2>(lIn, puiOut); }
HRESULT VarUI2FromUI4(ULONG ulIn, USHORT* puiOut) { return detail::from_scalar<VT_UI4, VT_UI2>(ulIn, puiOut); }
HRESULT VarUI2FromI8(LONG64 i64In, USHORT* puiOut) { return detail::from_scalar<VT_I8, VT_UI2>(i64In, puiOut); }
HRESULT VarUI2FromUI8(ULONG64 ui64In, USHORT* puiOut) { return detail::from_scalar<VT_UI8, VT_UI2>(ui64In, puiOut); }
HRESULT VarUI2FromR4(FLOAT fltIn, USHORT* puiOut) { return detail::from_scalar<VT_R4, VT_UI2>(fltIn, puiOut); }
HRESULT VarUI2FromR8(DOUBLE dblIn, USHORT* puiOut) { return detail::from_scalar<VT_R8, VT_UI2>(dblIn, puiOut); }
HRESULT VarUI2FromCy(CY cyIn, USHORT* puiOut) { return detail::from_scalar<VT_CY, VT_UI2>(cyIn, puiOut); }
// The time of day is part of the number: 45000.75 is 18:00 on day 45000, so the source generally
// has a fraction.
HRESULT VarUI2FromDate(DATE dateIn, USHORT* puiOut) { return detail::from_scalar<VT_DATE, VT_UI2>(dateIn, puiOut); }
HRESULT VarUI2FromDec(const DECIMAL* pdecIn, USHORT* puiOut) { return detail::from_scalar<VT_DECIMAL, VT_UI2>(pdecIn, puiOut); }
// VARIANT_TRUE arrives as -1 although the target is unsigned; the VT_BOOL tag lets the conversion
// tell it from a numeric -1.
HRESULT VarUI2FromBool(VARIANT_BOOL boolIn, USHORT* puiOut) { return detail::from_scalar<VT_BOOL, VT_UI2>(boolIn, puiOut); }
HRESULT VarUI2FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, USHORT* puiOut) { return detail::from_text<VT_UI2>(strIn, lcid, dwFlags, puiOut); }
HRESULT VarUI2FromDisp(IDispatch* pdispIn, LCID /*lcid*/, USHORT* puiOut) { return detail::from_object<VT_UI2>(pdispIn, puiOut); }

// Targets the signed 32-bit range, which holds every CHAR, BYTE, SHORT and USHORT value, so the
// first four sources always fit.
HRESULT VarI4FromI1(CHAR cIn, LONG* plOut) { return detail::from_scalar<VT_I1, VT_I4>(cIn, plOut); }
HRESULT VarI4FromUI1(BYTE bIn, LONG* plOut) { return detail::from_scalar<VT_UI1, VT_I4>(bIn, plOut); }
HRESULT VarI4FromI2(SHORT sIn, LONG* plOut) { return detail::from_scalar<VT_I2, VT_I4>(sIn, plOut); }
HRESULT VarI4FromUI2(USHORT uiIn, LONG* plOut) { return detail::from_scalar<VT_UI2, VT_I4>(uiIn, plOut); }
// 3000000000 is above the LONG maximum of 2147483647; it is passed on unsigned and not as the
// -1294967296 that a cast would produce.
HRESULT VarI4FromUI4(ULONG ulIn, LONG* plOut) { return detail::from_scalar<VT_UI4, VT_I4>(ulIn, plOut); }
HRESULT VarI4FromI8(LONG64 i64In, LONG* plOut) { return detail::from_scalar<VT_I8, VT_I4>(i64In, plOut); }
HRESULT VarI4FromUI8(ULONG64 ui64In, LONG* plOut) { return detail::from_scalar<VT_UI8, VT_I4>(ui64In, plOut); }
HRESULT VarI4FromR4(FLOAT fltIn, LONG* plOut) { return detail::from_scalar<VT_R4, VT_I4>(fltIn, plOut); }
// A double holds every LONG exactly, so what can be lost here is a fraction or a value out of
// range, not integer precision.
HRESULT VarI4FromR8(DOUBLE dblIn, LONG* plOut) { return detail::from_scalar<VT_R8, VT_I4>(dblIn, plOut); }
HRESULT VarI4FromCy(CY cyIn, LONG* plOut) { return detail::from_scalar<VT_CY, VT_I4>(cyIn, plOut); }
HRESULT VarI4FromDate(DATE dateIn, LONG* plOut) { return detail::from_scalar<VT_DATE, VT_I4>(dateIn, plOut); }
HRESULT VarI4FromDec(const DECIMAL* pdecIn, LONG* plOut) { return detail::from_scalar<VT_DECIMAL, VT_I4>(pdecIn, plOut); }
HRESULT VarI4FromBool(VARIANT_BOOL boolIn, LONG* plOut) { return detail::from_scalar<VT_BOOL, VT_I4>(boolIn, plOut); }
// lcid is stored in the options, the route by which the caller's locale reaches the conversion of
// the text.
HRESULT VarI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONG* plOut) { return detail::from_text<VT_I4>(strIn, lcid, dwFlags, plOut); }
HRESULT VarI4FromDisp(IDispatch* pdispIn, LCID /*lcid*/, LONG* plOut) { return detail::from_object<VT_I4>(pdispIn, plOut); }

// Targets 0 to 4294967295; the unsigned sources BYTE and USHORT always fit, while the signed ones
// can be negative.
HRESULT VarUI4FromI1(CHAR cIn, ULONG* pulOut) { return detail::from_scalar<VT_I1, VT_UI4>(cIn, pulOut); }
HRESULT VarUI4FromUI1(BYTE bIn, ULONG* pulOut) { return detail::from_scalar<VT_UI1, VT_UI4>(bIn, pulOut); }
HRESULT VarUI4FromI2(SHORT sIn, ULONG* pulOut) { return detail::from_scalar<VT_I2, VT_UI4>(sIn, pulOut); }
HRESULT VarUI4FromUI2(USHORT uiIn, ULONG* pulOut) { return detail::from_scalar<VT_UI2, VT_UI4>(uiIn, pulOut); }
// Same width, different sign: a cast would turn -1 into 4294967295 and hide the error.
HRESULT VarUI4FromI4(LONG lIn, ULONG* pulOut) { return detail::from_scalar<VT_I4, VT_UI4>(lIn, pulOut); }
HRESULT VarUI4FromI8(LONG64 i64In, ULONG* pulOut) { return detail::from_scalar<VT_I8, VT_UI4>(i64In, pulOut); }
// The upper 32 bits are still present when the conversion sees the value.
HRESULT VarUI4FromUI8(ULONG64 ui64In, ULONG* pulOut) { return detail::from_scalar<VT_UI8, VT_UI4>(ui64In, pulOut); }
HRESULT VarUI4FromR4(FLOAT fltIn, ULONG* pulOut) { return detail::from_scalar<VT_R4, VT_UI4>(fltIn, pulOut); }
HRESULT VarUI4FromR8(DOUBLE dblIn, ULONG* pulOut) { return detail::from_scalar<VT_R8, VT_UI4>(dblIn, pulOut); }
HRESULT VarUI4FromCy(CY cyIn, ULONG* pulOut) { return detail::from_scalar<VT_CY, VT_UI4>(cyIn, pulOut); }
HRESULT VarUI4FromDate(DATE dateIn, ULONG* pulOut) { return detail::from_scalar<VT_DATE, VT_UI4>(dateIn, pulOut); }
// The DECIMAL is copied into the value before converting, so *pdecIn is not modified.
HRESULT VarUI4FromDec(const DECIMAL* pdecIn, ULONG* pulOut) { return detail::from_scalar<VT_DECIMAL, VT_UI4>(pdecIn, pulOut); }
HRESULT VarUI4FromBool(VARIANT_BOOL boolIn, ULONG* pulOut) { return detail::from_scalar<VT_BOOL, VT_UI4>(boolIn, pulOut); }
HRESULT VarUI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, ULONG* pulOut) { return detail::from_text<VT_UI4>(strIn, lcid, dwFlags, pulOut); }
HRESULT VarUI4FromDisp(IDispatch* pdispIn, LCID /*lcid*/, ULONG* pulOut) { return detail::from_object<VT_UI4>(pdispIn, pulOut); }

// Targets the signed 64-bit range, which holds every value of the narrower integer types and of
// ULONG; among the integer sources ULONG64 alone can exceed it.
HRESULT VarI8FromI1(CHAR cIn, LONG64* pi64Out) { return detail::from_scalar<VT_I1, VT_I8>(cIn, pi64Out); }
HRESULT VarI8FromUI1(BYTE bIn, LONG64* pi64Out) { return detail::from_scalar<VT_UI1, VT_I8>(bIn, pi64Out); }
HRESULT VarI8FromI2(SHORT sIn, LONG64* pi64Out) { return detail::from_scalar<VT_I2, VT_I8>(sIn, pi64Out); }
HRESULT VarI8FromUI2(USHORT uiIn, LONG64* pi64Out) { return detail::from_scalar<VT_UI2, VT_I8>(uiIn, pi64Out); }
HRESULT VarI8FromI4(LONG lIn, LONG64* pi64Out) { return detail::from_scalar<VT_I4, VT_I8>(lIn, pi64Out); }
HRESULT VarI8FromUI4(ULONG ulIn, LONG64* pi64Out) { return detail::from_scalar<VT_UI4, VT_I8>(ulIn, pi64Out); }
// Values above 9223372036854775807 have no LONG64 form; they arrive through v.u, still positive.
HRESULT VarI8FromUI8(ULONG64 ui64In, LONG64* pi64Out) { return detail::from_scalar<VT_UI8, VT_I8>(ui64In, pi64Out); }
// A FLOAT holds whole numbers exactly only up to 16777216, so a larger input may have been rounded
// before this call.
HRESULT VarI8FromR4(FLOAT fltIn, LONG64* pi64Out) { return detail::from_scalar<VT_R4, VT_I8>(fltIn, pi64Out); }
// For a DOUBLE the same limit is 2^53, well inside the LONG64 range.
HRESULT VarI8FromR8(DOUBLE dblIn, LONG64* pi64Out) { return detail::from_scalar<VT_R8, VT_I8>(dblIn, pi64Out); }
HRESULT VarI8FromCy(CY cyIn, LONG64* pi64Out) { return detail::from_scalar<VT_CY, VT_I8>(cyIn, pi64Out); }
HRESULT VarI8FromDate(DATE dateIn, LONG64* pi64Out) { return detail::from_scalar<VT_DATE, VT_I8>(dateIn, pi64Out); }
// A DECIMAL can have up to 29 digits and a LONG64 at most 19, so a valid input can be far out of
// range.
HRESULT VarI8FromDec(const DECIMAL* pdecIn, LONG64* pi64Out) { return detail::from_scalar<VT_DECIMAL, VT_I8>(pdecIn, pi64Out); }
HRESULT VarI8FromBool(VARIANT_BOOL boolIn, LONG64* pi64Out) { return detail::from_scalar<VT_BOOL, VT_I8>(boolIn, pi64Out); }
HRESULT VarI8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONG64* pi64Out) { return detail::from_text<VT_I8>(strIn, lcid, dwFlags, pi64Out); }
HRESULT VarI8FromDisp(IDispatch* pdispIn, LCID /*lcid*/, LONG64* pi64Out) { return detail::from_object<VT_I8>(pdispIn, pi64Out); }

// Targets 0 to 2^64 - 1; no integer source is too large for it, but the signed ones can be
// negative.
HRESULT VarUI8FromI1(CHAR cIn, ULONG64* pui64Out) { return detail::from_scalar<VT_I1, VT_UI8>(cIn, pui64Out); }
HRESULT VarUI8FromUI1(BYTE bIn, ULONG64* pui64Out) { return detail::from_scalar<VT_UI1, VT_UI8>(bIn, pui64Out); }
HRESULT VarUI8FromI2(SHORT sIn, ULONG64* pui64Out) { return detail::from_scalar<VT_I2, VT_UI8>(sIn, pui64Out); }
HRESULT VarUI8FromUI2(USHORT uiIn, ULONG64* pui64Out) { return detail::from_scalar<VT_UI2, VT_UI8>(uiIn, pui64Out); }
HRESULT VarUI8FromI4(LONG lIn, ULONG64* pui64Out) { return detail::from_scalar<VT_I4, VT_UI8>(lIn, pui64Out); }
HRESULT VarUI8FromUI4(ULONG ulIn, ULONG64* pui64Out) { return detail::from_scalar<VT_UI4, VT_UI8>(ulIn, pui64Out); }
// A cast would turn -1 into 18446744073709551615; the signed field keeps the two apart.
HRESULT VarUI8FromI8(LONG64 i64In, ULONG64* pui64Out) { return detail::from_scalar<VT_I8, VT_UI8>(i64In, pui64Out); }
HRESULT VarUI8FromR4(FLOAT fltIn, ULONG64* pui64Out) { return detail::from_scalar<VT_R4, VT_UI8>(fltIn, pui64Out); }
HRESULT VarUI8FromR8(DOUBLE dblIn, ULONG64* pui64Out) { return detail::from_scalar<VT_R8, VT_UI8>(dblIn, pui64Out); }
HRESULT VarUI8FromCy(CY cyIn, ULONG64* pui64Out) { return detail::from_scalar<VT_CY, VT_UI8>(cyIn, pui64Out); }
HRESULT VarUI8FromDate(DATE dateIn, ULONG64* pui64Out) { return detail::from_scalar<VT_DATE, VT_UI8>(dateIn, pui64Out); }
HRESULT VarUI8FromDec(const DECIMAL* pdecIn, ULONG64* pui64Out) { return detail::from_scalar<VT_DECIMAL, VT_UI8>(pdecIn, pui64Out); }
HRESULT VarUI8FromBool(VARIANT_BOOL boolIn, ULONG64* pui64Out) { return detail::from_scalar<VT_BOOL, VT_UI8>(boolIn, pui64Out); }
// The text goes in unparsed, so digits beyond 2^53 are not lost by a detour through a double in
// this wrapper.
HRESULT VarUI8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, ULONG64* pui64Out) { return detail::from_text<VT_UI8>(strIn, lcid, dwFlags, pui64Out); }
HRESULT VarUI8FromDisp(IDispatch* pdispIn, LCID /*lcid*/, ULONG64* pui64Out) { return detail::from_object<VT_UI8>(pdispIn, pui64Out); }

// A FLOAT has a 24-bit significand, so CHAR, BYTE, SHORT and USHORT values are held exactly.
HRESULT VarR4FromI1(CHAR cIn, FLOAT* pfltOut) { return detail::from_scalar<VT_I1, VT_R4>(cIn, pfltOut); }
HRESULT VarR4FromUI1(BYTE bIn, FLOAT* pfltOut) { return detail::from_scalar<VT_UI1, VT_R4>(bIn, pfltOut); }
HRESULT VarR4FromI2(SHORT sIn, FLOAT* pfltOut) { return detail::from_scalar<VT_I2, VT_R4>(sIn, pfltOut); }
HRESULT VarR4FromUI2(USHORT uiIn, FLOAT* pfltOut) { return detail::from_scalar<VT_UI2, VT_R4>(uiIn, pfltOut); }
// Not every LONG has an exact FLOAT: 16777217 lies halfway between two neighbours and has to be
// rounded.
HRESULT VarR4FromI4(LONG lIn, FLOAT* pfltOut) { return detail::from_scalar<VT_I4, VT_R4>(lIn, pfltOut); }
HRESULT VarR4FromUI4(ULONG ulIn, FLOAT* pfltOut) { return detail::from_scalar<VT_UI4, VT_R4>(ulIn, pfltOut); }
HRESULT VarR4FromI8(LONG64 i64In, FLOAT* pfltOut) { return detail::from_scalar<VT_I8, VT_R4>(i64In, pfltOut); }
HRESULT VarR4FromUI8(ULONG64 ui64In, FLOAT* pfltOut) { return detail::from_scalar<VT_UI8, VT_R4>(ui64In, pfltOut); }
// A DOUBLE such as 1e300 is far above the FLOAT maximum of about 3.4e38; it is handed over at full
// size, so range handling stays with the conversion.
HRESULT VarR4FromR8(DOUBLE dblIn, FLOAT* pfltOut) { return detail::from_scalar<VT_R8, VT_R4>(dblIn, pfltOut); }
HRESULT VarR4FromCy(CY cyIn, FLOAT* pfltOut) { return detail::from_scalar<VT_CY, VT_R4>(cyIn, pfltOut); }
HRESULT VarR4FromDate(DATE dateIn, FLOAT* pfltOut) { return detail::from_scalar<VT_DATE, VT_R4>(dateIn, pfltOut); }
HRESULT VarR4FromDec(const DECIMAL* pdecIn, FLOAT* pfltOut) { return detail::from_scalar<VT_DECIMAL, VT_R4>(pdecIn, pfltOut); }
HRESULT VarR4FromBool(VARIANT_BOOL boolIn, FLOAT* pfltOut) { return detail::from_scalar<VT_BOOL, VT_R4>(boolIn, pfltOut); }
HRESULT VarR4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, FLOAT* pfltOut) { return detail::from_text<VT_R4>(strIn, lcid, dwFlags, pfltOut); }
// FLOAT output is treated like the integer ones: nothing is stored, not even a zero.
HRESULT VarR4FromDisp(IDispatch* pdispIn, LCID /*lcid*/, FLOAT* pfltOut) { return detail::from_object<VT_R4>(pdispIn, pfltOut); }

// A DOUBLE holds every integer of up to 32 bits exactly, so precision matters here for the 64-bit,
// CY and DECIMAL sources.
HRESULT VarR8FromI1(CHAR cIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_I1, VT_R8>(cIn, pdblOut); }
HRESULT VarR8FromUI1(BYTE bIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_UI1, VT_R8>(bIn, pdblOut); }
HRESULT VarR8FromI2(SHORT sIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_I2, VT_R8>(sIn, pdblOut); }
HRESULT VarR8FromUI2(USHORT uiIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_UI2, VT_R8>(uiIn, pdblOut); }
HRESULT VarR8FromI4(LONG lIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_I4, VT_R8>(lIn, pdblOut); }
HRESULT VarR8FromUI4(ULONG ulIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_UI4, VT_R8>(ulIn, pdblOut); }
// Beyond 2^53 neighbouring integers share a DOUBLE: 9007199254740993 cannot be held exactly.
HRESULT VarR8FromI8(LONG64 i64In, DOUBLE* pdblOut) { return detail::from_scalar<VT_I8, VT_R8>(i64In, pdblOut); }
HRESULT VarR8FromUI8(ULONG64 ui64In, DOUBLE* pdblOut) { return detail::from_scalar<VT_UI8, VT_R8>(ui64In, pdblOut); }
// The VT_R4 tag is kept even though the target is wider, so the conversion still knows that the
// input had single precision.
HRESULT VarR8FromR4(FLOAT fltIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_R4, VT_R8>(fltIn, pdblOut); }
HRESULT VarR8FromCy(CY cyIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_CY, VT_R8>(cyIn, pdblOut); }
// Both sides are doubles in C++, yet the call takes the same path as the others, so the null check
// and the result codes are the same.
HRESULT VarR8FromDate(DATE dateIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_DATE, VT_R8>(dateIn, pdblOut); }
HRESULT VarR8FromDec(const DECIMAL* pdecIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_DECIMAL, VT_R8>(pdecIn, pdblOut); }
HRESULT VarR8FromBool(VARIANT_BOOL boolIn, DOUBLE* pdblOut) { return detail::from_scalar<VT_BOOL, VT_R8>(boolIn, pdblOut); }
HRESULT VarR8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DOUBLE* pdblOut) { return detail::from_text<VT_R8>(strIn, lcid, dwFlags, pdblOut); }
HRESULT VarR8FromDisp(IDispatch* pdispIn, LCID /*lcid*/, DOUBLE* pdblOut) { return detail::from_object<VT_R8>(pdispIn, pdblOut); }

// The result is a scaled 64-bit integer, so the target holds four decimal places and at most
// 922337203685477.5807.
HRESULT VarCyFromI1(CHAR cIn, CY* pcyOut) { return detail::from_scalar<VT_I1, VT_CY>(cIn, pcyOut); }
HRESULT VarCyFromUI1(BYTE bIn, CY* pcyOut) { return detail::from_scalar<VT_UI1, VT_CY>(bIn, pcyOut); }
HRESULT VarCyFromI2(SHORT sIn, CY* pcyOut) { return detail::from_scalar<VT_I2, VT_CY>(sIn, pcyOut); }
HRESULT VarCyFromUI2(USHORT uiIn, CY* pcyOut) { return detail::from_scalar<VT_UI2, VT_CY>(uiIn, pcyOut); }
HRESULT VarCyFromI4(LONG lIn, CY* pcyOut) { return detail::from_scalar<VT_I4, VT_CY>(lIn, pcyOut); }
HRESULT VarCyFromUI4(ULONG ulIn, CY* pcyOut) { return detail::from_scalar<VT_UI4, VT_CY>(ulIn, pcyOut); }
// A LONG64 can be about ten thousand times the largest CY amount, because the scale uses up part
// of the 64 bits.
HRESULT VarCyFromI8(LONG64 i64In, CY* pcyOut) { return detail::from_scalar<VT_I8, VT_CY>(i64In, pcyOut); }
HRESULT VarCyFromUI8(ULONG64 ui64In, CY* pcyOut) { return detail::from_scalar<VT_UI8, VT_CY>(ui64In, pcyOut); }
HRESULT VarCyFromR4(FLOAT fltIn, CY* pcyOut) { return detail::from_scalar<VT_R4, VT_CY>(fltIn, pcyOut); }
// A CY keeps four decimal places, so a DOUBLE such as 0.00001 is finer than the target can show.
HRESULT VarCyFromR8(DOUBLE dblIn, CY* pcyOut) { return detail::from_scalar<VT_R8, VT_CY>(dblIn, pcyOut); }
HRESULT VarCyFromDate(DATE dateIn, CY* pcyOut) { return detail::from_scalar<VT_DATE, VT_CY>(dateIn, pcyOut); }
// A DECIMAL can carry more than four fraction digits, so even a small amount may need rounding.
HRESULT VarCyFromDec(const DECIMAL* pdecIn, CY* pcyOut) { return detail::from_scalar<VT_DECIMAL, VT_CY>(pdecIn, pcyOut); }
HRESULT VarCyFromBool(VARIANT_BOOL boolIn, CY* pcyOut) { return detail::from_scalar<VT_BOOL, VT_CY>(boolIn, pcyOut); }
// lcid matters for amounts, because decimal and thousands separators differ between locales.
HRESULT VarCyFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CY* pcyOut) { return detail::from_text<VT_CY>(strIn, lcid, dwFlags, pcyOut); }
HRESULT VarCyFromDisp(IDispatch* pdispIn, LCID /*lcid*/, CY* pcyOut) { return detail::from_object<VT_CY>(pdispIn, pcyOut); }

// Numbers are taken as day counts in the OLE date scale, where 2 is 1 January 1900 and negative
// values lie before 30 December 1899.
HRESULT VarDateFromI1(CHAR cIn, DATE* pdateOut) { return detail::from_scalar<VT_I1, VT_DATE>(cIn, pdateOut); }
HRESULT VarDateFromUI1(BYTE bIn, DATE* pdateOut) { return detail::from_scalar<VT_UI1, VT_DATE>(bIn, pdateOut); }
HRESULT VarDateFromI2(SHORT sIn, DATE* pdateOut) { return detail::from_scalar<VT_I2, VT_DATE>(sIn, pdateOut); }
HRESULT VarDateFromUI2(USHORT uiIn, DATE* pdateOut) { return detail::from_scalar<VT_UI2, VT_DATE>(uiIn, pdateOut); }
HRESULT VarDateFromI4(LONG lIn, DATE* pdateOut) { return detail::from_scalar<VT_I4, VT_DATE>(lIn, pdateOut); }
HRESULT VarDateFromUI4(ULONG ulIn, DATE* pdateOut) { return detail::from_scalar<VT_UI4, VT_DATE>(ulIn, pdateOut); }
HRESULT VarDateFromI8(LONG64 i64In, DATE* pdateOut) { return detail::from_scalar<VT_I8, VT_DATE>(i64In, pdateOut); }
HRESULT VarDateFromUI8(ULONG64 ui64In, DATE* pdateOut) { return detail::from_scalar<VT_UI8, VT_DATE>(ui64In, pdateOut); }
HRESULT VarDateFromR4(FLOAT fltIn, DATE* pdateOut) { return detail::from_scalar<VT_R4, VT_DATE>(fltIn, pdateOut); }
// Not every DOUBLE is a date: the OLE calendar covers the years 100 to 9999, that is, day numbers
// from -657434 up to 2958465.
HRESULT VarDateFromR8(DOUBLE dblIn, DATE* pdateOut) { return detail::from_scalar<VT_R8, VT_DATE>(dblIn, pdateOut); }
HRESULT VarDateFromCy(CY cyIn, DATE* pdateOut) { return detail::from_scalar<VT_CY, VT_DATE>(cyIn, pdateOut); }
HRESULT VarDateFromDec(const DECIMAL* pdecIn, DATE* pdateOut) { return detail::from_scalar<VT_DECIMAL, VT_DATE>(pdecIn, pdateOut); }
HRESULT VarDateFromBool(VARIANT_BOOL boolIn, DATE* pdateOut) { return detail::from_scalar<VT_BOOL, VT_DATE>(boolIn, pdateOut); }
// The order of day and month in a text such as 01/02 depends on the locale, so pass the lcid the
// text was written for.
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut) { return detail::from_text<VT_DATE>(strIn, lcid, dwFlags, pdateOut); }
HRESULT VarDateFromDisp(IDispatch* pdispIn, LCID /*lcid*/, DATE* pdateOut) { return detail::from_object<VT_DATE>(pdispIn, pdateOut); }

// A DECIMAL has a 96-bit mantissa and a sign, so every integer source of this group fits exactly.
// *pdecOut comes back with wReserved zero.
HRESULT VarDecFromI1(CHAR cIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_I1, VT_DECIMAL>(cIn, pdecOut); }
HRESULT VarDecFromUI1(BYTE bIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_UI1, VT_DECIMAL>(bIn, pdecOut); }
HRESULT VarDecFromI2(SHORT sIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_I2, VT_DECIMAL>(sIn, pdecOut); }
HRESULT VarDecFromUI2(USHORT uiIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_UI2, VT_DECIMAL>(uiIn, pdecOut); }
HRESULT VarDecFromI4(LONG lIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_I4, VT_DECIMAL>(lIn, pdecOut); }
HRESULT VarDecFromUI4(ULONG ulIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_UI4, VT_DECIMAL>(ulIn, pdecOut); }
HRESULT VarDecFromI8(LONG64 i64In, DECIMAL* pdecOut) { return detail::from_scalar<VT_I8, VT_DECIMAL>(i64In, pdecOut); }
HRESULT VarDecFromUI8(ULONG64 ui64In, DECIMAL* pdecOut) { return detail::from_scalar<VT_UI8, VT_DECIMAL>(ui64In, pdecOut); }
HRESULT VarDecFromR4(FLOAT fltIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_R4, VT_DECIMAL>(fltIn, pdecOut); }
// A DOUBLE reaches about 1.8e308 and a DECIMAL about 7.9e28, so large inputs have no DECIMAL form,
// and neither do NaN and the infinities.
HRESULT VarDecFromR8(DOUBLE dblIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_R8, VT_DECIMAL>(dblIn, pdecOut); }
// The four decimal places of a CY fit a DECIMAL exactly, as its scale goes up to 28.
HRESULT VarDecFromCy(CY cyIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_CY, VT_DECIMAL>(cyIn, pdecOut); }
HRESULT VarDecFromDate(DATE dateIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_DATE, VT_DECIMAL>(dateIn, pdecOut); }
HRESULT VarDecFromBool(VARIANT_BOOL boolIn, DECIMAL* pdecOut) { return detail::from_scalar<VT_BOOL, VT_DECIMAL>(boolIn, pdecOut); }
HRESULT VarDecFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut) { return detail::from_text<VT_DECIMAL>(strIn, lcid, dwFlags, pdecOut); }
HRESULT VarDecFromDisp(IDispatch* pdispIn, LCID /*lcid*/, DECIMAL* pdecOut) { return detail::from_object<VT_DECIMAL>(pdispIn, pdecOut); }

// The result is a VARIANT_BOOL read from boolVal, where true is -1; callers should test it against
// zero rather than compare it with 1.
HRESULT VarBoolFromI1(CHAR cIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_I1, VT_BOOL>(cIn, pboolOut); }
HRESULT VarBoolFromUI1(BYTE bIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_UI1, VT_BOOL>(bIn, pboolOut); }
HRESULT VarBoolFromI2(SHORT sIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_I2, VT_BOOL>(sIn, pboolOut); }
HRESULT VarBoolFromUI2(USHORT uiIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_UI2, VT_BOOL>(uiIn, pboolOut); }
HRESULT VarBoolFromI4(LONG lIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_I4, VT_BOOL>(lIn, pboolOut); }
HRESULT VarBoolFromUI4(ULONG ulIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_UI4, VT_BOOL>(ulIn, pboolOut); }
HRESULT VarBoolFromI8(LONG64 i64In, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_I8, VT_BOOL>(i64In, pboolOut); }
HRESULT VarBoolFromUI8(ULONG64 ui64In, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_UI8, VT_BOOL>(ui64In, pboolOut); }
// The fraction is still there when the conversion decides, so 0.5 is not cut to zero by this
// wrapper.
HRESULT VarBoolFromR4(FLOAT fltIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_R4, VT_BOOL>(fltIn, pboolOut); }
HRESULT VarBoolFromR8(DOUBLE dblIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_R8, VT_BOOL>(dblIn, pboolOut); }
HRESULT VarBoolFromCy(CY cyIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_CY, VT_BOOL>(cyIn, pboolOut); }
HRESULT VarBoolFromDate(DATE dateIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_DATE, VT_BOOL>(dateIn, pboolOut); }
HRESULT VarBoolFromDec(const DECIMAL* pdecIn, VARIANT_BOOL* pboolOut) { return detail::from_scalar<VT_DECIMAL, VT_BOOL>(pdecIn, pboolOut); }
// VAR_LOCALBOOL in dwFlags sets local_bool_names; without the flag it is false, whatever lcid is.
HRESULT VarBoolFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, VARIANT_BOOL* pboolOut) { return detail::from_text<VT_BOOL>(strIn, lcid, dwFlags, pboolOut); }
HRESULT VarBoolFromDisp(IDispatch* pdispIn, LCID /*lcid*/, VARIANT_BOOL* pboolOut) { return detail::from_object<VT_BOOL>(pdispIn, pboolOut); }

// These functions go through to_text and return a BSTR that the caller must release with
// SysFreeString. Without a success code *pbstrOut is unchanged, so there is nothing to free.
HRESULT VarBstrFromI1(CHAR cIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_I1>(cIn, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromUI1(BYTE bIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_UI1>(bIn, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromI2(SHORT sIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_I2>(sIn, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromUI2(USHORT uiIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_UI2>(uiIn, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromI4(LONG lIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_I4>(lIn, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromUI4(ULONG ulIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_UI4>(ulIn, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromI8(LONG64 i64In, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_I8>(i64In, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromUI8(ULONG64 ui64In, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_UI8>(ui64In, lcid, dwFlags, pbstrOut); }
// The VT_R4 tag lets the conversion print a FLOAT with fewer digits than a DOUBLE; widened to a
// double, 0.1f would show digits such as 0.100000001490116.
HRESULT VarBstrFromR4(FLOAT fltIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_R4>(fltIn, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromR8(DOUBLE dblIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_R8>(dblIn, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromCy(CY cyIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_CY>(cyIn, lcid, dwFlags, pbstrOut); }
// dwFlags picks the parts: VAR_DATEVALUEONLY requests the date, VAR_TIMEVALUEONLY the time, and
// neither requests both.
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_DATE>(dateIn, lcid, dwFlags, pbstrOut); }
HRESULT VarBstrFromDec(const DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_DECIMAL>(pdecIn, lcid, dwFlags, pbstrOut); }
// dwFlags chooses between English and localized names; lcid by itself does not switch the language
// mode.
HRESULT VarBstrFromBool(VARIANT_BOOL boolIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::to_text<VT_BOOL>(boolIn, lcid, dwFlags, pbstrOut); }
// The exception in this group: the source is text, so it goes through from_text and the
// VAR_LOCALBOOL bit sets local_bool_names instead of bool_to_text. On success the result is
// separately owned by the caller.
HRESULT VarBstrFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut) { return detail::from_text<VT_BSTR>(strIn, lcid, dwFlags, pbstrOut); }
// Both lcid and dwFlags are ignored, as no text is produced. *pbstrOut stays unwritten, so the
// caller must not free it unless it held a string before.
HRESULT VarBstrFromDisp(IDispatch* pdispIn, LCID /*lcid*/, ULONG /*dwFlags*/, BSTR* pbstrOut) { return detail::from_object<VT_BSTR>(pdispIn, pbstrOut); }
