// Stand-in for the OLE Automation conversions (oleauto.h subset): VariantChangeType(Ex), the
// VarXxxFromYyy family, VarCmp, VarBstrCmp and the DATE <-> SYSTEMTIME pair, with the locale
// settings they read (platform/locale.h).
//
// Divergences from the platform, all deliberate:
// - Objects are never asked for a default value: VT_UNKNOWN and VT_DISPATCH convert only to each
//   other (through QueryInterface) and to VT_EMPTY; VarXxxFromDisp answers DISP_E_TYPEMISMATCH.
// - VT_DATE texts have one fixed form in every locale, both ways: "YYYY-MM-DD hh:mm:ss", the date
//   alone when the time is midnight, the time alone on day 0 (1899-12-30). Reading also accepts a
//   'T' between date and time and "hh:mm" without seconds.
// - Number texts: blanks around, a leading sign, the locale's decimal and thousands separators,
//   an exponent; "&H"/"&O" give hexadecimal/octal integers, read as the bit pattern of the target's
//   width ("&HFFFF" is -1 as VT_I2 and 65535 as VT_UI2 or VT_I4). No currency symbols.
// - Written numbers: integers plain, R4/R8 with 7/15 significant digits in the shortest general
//   form ("1.5", "1E+20"), CY and DECIMAL without trailing zeros; never a thousands separator.
// - VarBstrCmp orders by letter, then accent, then case (lower first); it is not a full collation.
// - Arrays are copied to their own type only; every other array conversion is DISP_E_TYPEMISMATCH.
// Locale ids 0 and 0x400 mean the user default, 0x800 the system default; an id outside the
// locale table gives E_INVALIDARG wherever a text is read or written.
#pragma once

#include "platform/locale.h"
#include "platform/oleauto.h"

// ---------------------------------------------------------------------------------------------
// Types and constants
// ---------------------------------------------------------------------------------------------
// VariantChangeType(Ex) flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;     // objects are never asked anyway
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;       // VT_BOOL to text as "True"/"False"
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;  // no user overrides exist here
inline constexpr USHORT VARIANT_CALENDAR_HIJRI = 0x08;  // ignored: dates are Gregorian
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;       // VT_BOOL to and from the locale's names
inline constexpr USHORT VARIANT_CALENDAR_THAI = 0x20;
inline constexpr USHORT VARIANT_CALENDAR_GREGORIAN = 0x40;
inline constexpr USHORT VARIANT_USE_NLS = 0x80;

// dwFlags of the VarXxxFromStr and VarBstrFromXxx functions (LOCALE_NOUSEROVERRIDE may be or'ed in).
inline constexpr ULONG VAR_TIMEVALUEONLY = 0x01;  // VarBstrFromDate: the time part only
inline constexpr ULONG VAR_DATEVALUEONLY = 0x02;  // VarBstrFromDate: the date part only
inline constexpr ULONG VAR_VALIDDATE = 0x04;
inline constexpr ULONG VAR_CALENDAR_HIJRI = 0x08;
inline constexpr ULONG VAR_LOCALBOOL = 0x10;      // VarBstrFromBool / VarBoolFromStr: the locale's names

// VarCmp and VarBstrCmp results (as HRESULT success codes).
inline constexpr HRESULT VARCMP_LT = 0;
inline constexpr HRESULT VARCMP_EQ = 1;
inline constexpr HRESULT VARCMP_GT = 2;
inline constexpr HRESULT VARCMP_NULL = 3;

// The DATE range: 0100-01-01 to 9999-12-31 23:59:59.
inline constexpr DATE DATE_MIN = -657434.0;
inline constexpr DATE DATE_MAX = 2958465.99998843;

// ---------------------------------------------------------------------------------------------
// VARIANT conversion
// ---------------------------------------------------------------------------------------------
// Converts pvarSrc (VT_BYREF followed) to vt in locale lcid; pvargDest may be pvarSrc. On failure
// pvargDest is unchanged. DISP_E_TYPEMISMATCH for pairs that do not convert (VT_NULL to anything
// else, objects to values, VT_EMPTY to objects, VT_ERROR to VT_EMPTY, arrays to other types, a
// VT_BYREF|VT_VARIANT to nothing); numbers become VT_NULL. DISP_E_OVERFLOW for values that do not
// fit, DISP_E_BADVARTYPE for a type that is not a VARIANT type (a VT_VECTOR target included),
// E_INVALIDARG for null arguments.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt);
// VariantChangeTypeEx in the user default locale.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);

// ---------------------------------------------------------------------------------------------
// Scalar conversions
// ---------------------------------------------------------------------------------------------
// Every function: E_INVALIDARG for a null out pointer (or a null DECIMAL in, or a DECIMAL whose
// scale exceeds 28), DISP_E_OVERFLOW when the value does not fit (the out value is then
// unchanged), DISP_E_TYPEMISMATCH for an unreadable text. Floating values round half to even.
// VARIANT_TRUE (-1) goes to an unsigned type as that type's largest value; any other VT_BOOL value
// keeps its low byte as VT_I1 or VT_UI1 and is -1 as VT_DECIMAL when not 0.
HRESULT VarI1FromUI1(BYTE bIn, CHAR* pcOut);
HRESULT VarI1FromI2(SHORT sIn, CHAR* pcOut);
HRESULT VarI1FromUI2(USHORT uiIn, CHAR* pcOut);
HRESULT VarI1FromI4(LONG lIn, CHAR* pcOut);
HRESULT VarI1FromUI4(ULONG ulIn, CHAR* pcOut);
HRESULT VarI1FromI8(LONG64 i64In, CHAR* pcOut);
HRESULT VarI1FromUI8(ULONG64 ui64In, CHAR* pcOut);
HRESULT VarI1FromR4(FLOAT fltIn, CHAR* pcOut);
HRESULT VarI1FromR8(DOUBLE dblIn, CHAR* pcOut);
HRESULT VarI1FromCy(CY cyIn, CHAR* pcOut);
HRESULT VarI1FromDate(DATE dateIn, CHAR* pcOut);
HRESULT VarI1FromDec(const DECIMAL* pdecIn, CHAR* pcOut);
HRESULT VarI1FromBool(VARIANT_BOOL boolIn, CHAR* pcOut);
HRESULT VarI1FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CHAR* pcOut);
HRESULT VarI1FromDisp(IDispatch* pdispIn, LCID lcid, CHAR* pcOut);

HRESULT VarUI1FromI1(CHAR cIn, BYTE* pbOut);
HRESULT VarUI1FromI2(SHORT sIn, BYTE* pbOut);
HRESULT VarUI1FromUI2(USHORT uiIn, BYTE* pbOut);
HRESULT VarUI1FromI4(LONG lIn, BYTE* pbOut);
HRESULT VarUI1FromUI4(ULONG ulIn, BYTE* pbOut);
HRESULT VarUI1FromI8(LONG64 i64In, BYTE* pbOut);
HRESULT VarUI1FromUI8(ULONG64 ui64In, BYTE* pbOut);
HRESULT VarUI1FromR4(FLOAT fltIn, BYTE* pbOut);
HRESULT VarUI1FromR8(DOUBLE dblIn, BYTE* pbOut);
HRESULT VarUI1FromCy(CY cyIn, BYTE* pbOut);
HRESULT VarUI1FromDate(DATE dateIn, BYTE* pbOut);
HRESULT VarUI1FromDec(const DECIMAL* pdecIn, BYTE* pbOut);
HRESULT VarUI1FromBool(VARIANT_BOOL boolIn, BYTE* pbOut);
HRESULT VarUI1FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, BYTE* pbOut);
HRESULT VarUI1FromDisp(IDispatch* pdispIn, LCID lcid, BYTE* pbOut);

HRESULT VarI2FromI1(CHAR cIn, SHORT* psOut);
HRESULT VarI2FromUI1(BYTE bIn, SHORT* psOut);
HRESULT VarI2FromUI2(USHORT uiIn, SHORT* psOut);
HRESULT VarI2FromI4(LONG lIn, SHORT* psOut);
HRESULT VarI2FromUI4(ULONG ulIn, SHORT* psOut);
HRESULT VarI2FromI8(LONG64 i64In, SHORT* psOut);
HRESULT VarI2FromUI8(ULONG64 ui64In, SHORT* psOut);
HRESULT VarI2FromR4(FLOAT fltIn, SHORT* psOut);
HRESULT VarI2FromR8(DOUBLE dblIn, SHORT* psOut);
HRESULT VarI2FromCy(CY cyIn, SHORT* psOut);
HRESULT VarI2FromDate(DATE dateIn, SHORT* psOut);
HRESULT VarI2FromDec(const DECIMAL* pdecIn, SHORT* psOut);
HRESULT VarI2FromBool(VARIANT_BOOL boolIn, SHORT* psOut);
HRESULT VarI2FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, SHORT* psOut);
HRESULT VarI2FromDisp(IDispatch* pdispIn, LCID lcid, SHORT* psOut);

HRESULT VarUI2FromI1(CHAR cIn, USHORT* puiOut);
HRESULT VarUI2FromUI1(BYTE bIn, USHORT* puiOut);
HRESULT VarUI2FromI2(SHORT sIn, USHORT* puiOut);
HRESULT VarUI2FromI4(LONG lIn, USHORT* puiOut);
HRESULT VarUI2FromUI4(ULONG ulIn, USHORT* puiOut);
HRESULT VarUI2FromI8(LONG64 i64In, USHORT* puiOut);
HRESULT VarUI2FromUI8(ULONG64 ui64In, USHORT* puiOut);
HRESULT VarUI2FromR4(FLOAT fltIn, USHORT* puiOut);
HRESULT VarUI2FromR8(DOUBLE dblIn, USHORT* puiOut);
HRESULT VarUI2FromCy(CY cyIn, USHORT* puiOut);
HRESULT VarUI2FromDate(DATE dateIn, USHORT* puiOut);
HRESULT VarUI2FromDec(const DECIMAL* pdecIn, USHORT* puiOut);
HRESULT VarUI2FromBool(VARIANT_BOOL boolIn, USHORT* puiOut);
HRESULT VarUI2FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, USHORT* puiOut);
HRESULT VarUI2FromDisp(IDispatch* pdispIn, LCID lcid, USHORT* puiOut);

HRESULT VarI4FromI1(CHAR cIn, LONG* plOut);
HRESULT VarI4FromUI1(BYTE bIn, LONG* plOut);
HRESULT VarI4FromI2(SHORT sIn, LONG* plOut);
HRESULT VarI4FromUI2(USHORT uiIn, LONG* plOut);
HRESULT VarI4FromUI4(ULONG ulIn, LONG* plOut);
HRESULT VarI4FromI8(LONG64 i64In, LONG* plOut);
HRESULT VarI4FromUI8(ULONG64 ui64In, LONG* plOut);
HRESULT VarI4FromR4(FLOAT fltIn, LONG* plOut);
HRESULT VarI4FromR8(DOUBLE dblIn, LONG* plOut);
HRESULT VarI4FromCy(CY cyIn, LONG* plOut);
HRESULT VarI4FromDate(DATE dateIn, LONG* plOut);
HRESULT VarI4FromDec(const DECIMAL* pdecIn, LONG* plOut);
HRESULT VarI4FromBool(VARIANT_BOOL boolIn, LONG* plOut);
HRESULT VarI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONG* plOut);
HRESULT VarI4FromDisp(IDispatch* pdispIn, LCID lcid, LONG* plOut);

HRESULT VarUI4FromI1(CHAR cIn, ULONG* pulOut);
HRESULT VarUI4FromUI1(BYTE bIn, ULONG* pulOut);
HRESULT VarUI4FromI2(SHORT sIn, ULONG* pulOut);
HRESULT VarUI4FromUI2(USHORT uiIn, ULONG* pulOut);
HRESULT VarUI4FromI4(LONG lIn, ULONG* pulOut);
HRESULT VarUI4FromI8(LONG64 i64In, ULONG* pulOut);
HRESULT VarUI4FromUI8(ULONG64 ui64In, ULONG* pulOut);
HRESULT VarUI4FromR4(FLOAT fltIn, ULONG* pulOut);
HRESULT VarUI4FromR8(DOUBLE dblIn, ULONG* pulOut);
HRESULT VarUI4FromCy(CY cyIn, ULONG* pulOut);
HRESULT VarUI4FromDate(DATE dateIn, ULONG* pulOut);
HRESULT VarUI4FromDec(const DECIMAL* pdecIn, ULONG* pulOut);
HRESULT VarUI4FromBool(VARIANT_BOOL boolIn, ULONG* pulOut);
HRESULT VarUI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, ULONG* pulOut);
HRESULT VarUI4FromDisp(IDispatch* pdispIn, LCID lcid, ULONG* pulOut);

HRESULT VarI8FromI1(CHAR cIn, LONG64* pi64Out);
HRESULT VarI8FromUI1(BYTE bIn, LONG64* pi64Out);
HRESULT VarI8FromI2(SHORT sIn, LONG64* pi64Out);
HRESULT VarI8FromUI2(USHORT uiIn, LONG64* pi64Out);
HRESULT VarI8FromI4(LONG lIn, LONG64* pi64Out);
HRESULT VarI8FromUI4(ULONG ulIn, LONG64* pi64Out);
HRESULT VarI8FromUI8(ULONG64 ui64In, LONG64* pi64Out);
HRESULT VarI8FromR4(FLOAT fltIn, LONG64* pi64Out);
HRESULT VarI8FromR8(DOUBLE dblIn, LONG64* pi64Out);
HRESULT VarI8FromCy(CY cyIn, LONG64* pi64Out);
HRESULT VarI8FromDate(DATE dateIn, LONG64* pi64Out);
HRESULT VarI8FromDec(const DECIMAL* pdecIn, LONG64* pi64Out);
HRESULT VarI8FromBool(VARIANT_BOOL boolIn, LONG64* pi64Out);
HRESULT VarI8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONG64* pi64Out);
HRESULT VarI8FromDisp(IDispatch* pdispIn, LCID lcid, LONG64* pi64Out);

HRESULT VarUI8FromI1(CHAR cIn, ULONG64* pui64Out);
HRESULT VarUI8FromUI1(BYTE bIn, ULONG64* pui64Out);
HRESULT VarUI8FromI2(SHORT sIn, ULONG64* pui64Out);
HRESULT VarUI8FromUI2(USHORT uiIn, ULONG64* pui64Out);
HRESULT VarUI8FromI4(LONG lIn, ULONG64* pui64Out);
HRESULT VarUI8FromUI4(ULONG ulIn, ULONG64* pui64Out);
HRESULT VarUI8FromI8(LONG64 i64In, ULONG64* pui64Out);
HRESULT VarUI8FromR4(FLOAT fltIn, ULONG64* pui64Out);
HRESULT VarUI8FromR8(DOUBLE dblIn, ULONG64* pui64Out);
HRESULT VarUI8FromCy(CY cyIn, ULONG64* pui64Out);
HRESULT VarUI8FromDate(DATE dateIn, ULONG64* pui64Out);
HRESULT VarUI8FromDec(const DECIMAL* pdecIn, ULONG64* pui64Out);
HRESULT VarUI8FromBool(VARIANT_BOOL boolIn, ULONG64* pui64Out);
HRESULT VarUI8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, ULONG64* pui64Out);
HRESULT VarUI8FromDisp(IDispatch* pdispIn, LCID lcid, ULONG64* pui64Out);

HRESULT VarR4FromI1(CHAR cIn, FLOAT* pfltOut);
HRESULT VarR4FromUI1(BYTE bIn, FLOAT* pfltOut);
HRESULT VarR4FromI2(SHORT sIn, FLOAT* pfltOut);
HRESULT VarR4FromUI2(USHORT uiIn, FLOAT* pfltOut);
HRESULT VarR4FromI4(LONG lIn, FLOAT* pfltOut);
HRESULT VarR4FromUI4(ULONG ulIn, FLOAT* pfltOut);
HRESULT VarR4FromI8(LONG64 i64In, FLOAT* pfltOut);
HRESULT VarR4FromUI8(ULONG64 ui64In, FLOAT* pfltOut);
HRESULT VarR4FromR8(DOUBLE dblIn, FLOAT* pfltOut);
HRESULT VarR4FromCy(CY cyIn, FLOAT* pfltOut);
HRESULT VarR4FromDate(DATE dateIn, FLOAT* pfltOut);
HRESULT VarR4FromDec(const DECIMAL* pdecIn, FLOAT* pfltOut);
HRESULT VarR4FromBool(VARIANT_BOOL boolIn, FLOAT* pfltOut);
HRESULT VarR4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, FLOAT* pfltOut);
HRESULT VarR4FromDisp(IDispatch* pdispIn, LCID lcid, FLOAT* pfltOut);

HRESULT VarR8FromI1(CHAR cIn, DOUBLE* pdblOut);
HRESULT VarR8FromUI1(BYTE bIn, DOUBLE* pdblOut);
HRESULT VarR8FromI2(SHORT sIn, DOUBLE* pdblOut);
HRESULT VarR8FromUI2(USHORT uiIn, DOUBLE* pdblOut);
HRESULT VarR8FromI4(LONG lIn, DOUBLE* pdblOut);
HRESULT VarR8FromUI4(ULONG ulIn, DOUBLE* pdblOut);
HRESULT VarR8FromI8(LONG64 i64In, DOUBLE* pdblOut);
HRESULT VarR8FromUI8(ULONG64 ui64In, DOUBLE* pdblOut);
HRESULT VarR8FromR4(FLOAT fltIn, DOUBLE* pdblOut);
HRESULT VarR8FromCy(CY cyIn, DOUBLE* pdblOut);
HRESULT VarR8FromDate(DATE dateIn, DOUBLE* pdblOut);
HRESULT VarR8FromDec(const DECIMAL* pdecIn, DOUBLE* pdblOut);
HRESULT VarR8FromBool(VARIANT_BOOL boolIn, DOUBLE* pdblOut);
HRESULT VarR8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DOUBLE* pdblOut);
HRESULT VarR8FromDisp(IDispatch* pdispIn, LCID lcid, DOUBLE* pdblOut);

HRESULT VarCyFromI1(CHAR cIn, CY* pcyOut);
HRESULT VarCyFromUI1(BYTE bIn, CY* pcyOut);
HRESULT VarCyFromI2(SHORT sIn, CY* pcyOut);
HRESULT VarCyFromUI2(USHORT uiIn, CY* pcyOut);
HRESULT VarCyFromI4(LONG lIn, CY* pcyOut);
HRESULT VarCyFromUI4(ULONG ulIn, CY* pcyOut);
HRESULT VarCyFromI8(LONG64 i64In, CY* pcyOut);
HRESULT VarCyFromUI8(ULONG64 ui64In, CY* pcyOut);
HRESULT VarCyFromR4(FLOAT fltIn, CY* pcyOut);
HRESULT VarCyFromR8(DOUBLE dblIn, CY* pcyOut);
HRESULT VarCyFromDate(DATE dateIn, CY* pcyOut);
HRESULT VarCyFromDec(const DECIMAL* pdecIn, CY* pcyOut);
HRESULT VarCyFromBool(VARIANT_BOOL boolIn, CY* pcyOut);
HRESULT VarCyFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CY* pcyOut);
HRESULT VarCyFromDisp(IDispatch* pdispIn, LCID lcid, CY* pcyOut);

HRESULT VarDateFromI1(CHAR cIn, DATE* pdateOut);
HRESULT VarDateFromUI1(BYTE bIn, DATE* pdateOut);
HRESULT VarDateFromI2(SHORT sIn, DATE* pdateOut);
HRESULT VarDateFromUI2(USHORT uiIn, DATE* pdateOut);
HRESULT VarDateFromI4(LONG lIn, DATE* pdateOut);
HRESULT VarDateFromUI4(ULONG ulIn, DATE* pdateOut);
HRESULT VarDateFromI8(LONG64 i64In, DATE* pdateOut);
HRESULT VarDateFromUI8(ULONG64 ui64In, DATE* pdateOut);
HRESULT VarDateFromR4(FLOAT fltIn, DATE* pdateOut);
HRESULT VarDateFromR8(DOUBLE dblIn, DATE* pdateOut);
HRESULT VarDateFromCy(CY cyIn, DATE* pdateOut);
HRESULT VarDateFromDec(const DECIMAL* pdecIn, DATE* pdateOut);
HRESULT VarDateFromBool(VARIANT_BOOL boolIn, DATE* pdateOut);
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut);
HRESULT VarDateFromDisp(IDispatch* pdispIn, LCID lcid, DATE* pdateOut);

HRESULT VarDecFromI1(CHAR cIn, DECIMAL* pdecOut);
HRESULT VarDecFromUI1(BYTE bIn, DECIMAL* pdecOut);
HRESULT VarDecFromI2(SHORT sIn, DECIMAL* pdecOut);
HRESULT VarDecFromUI2(USHORT uiIn, DECIMAL* pdecOut);
HRESULT VarDecFromI4(LONG lIn, DECIMAL* pdecOut);
HRESULT VarDecFromUI4(ULONG ulIn, DECIMAL* pdecOut);
HRESULT VarDecFromI8(LONG64 i64In, DECIMAL* pdecOut);
HRESULT VarDecFromUI8(ULONG64 ui64In, DECIMAL* pdecOut);
HRESULT VarDecFromR4(FLOAT fltIn, DECIMAL* pdecOut);
HRESULT VarDecFromR8(DOUBLE dblIn, DECIMAL* pdecOut);
HRESULT VarDecFromCy(CY cyIn, DECIMAL* pdecOut);
HRESULT VarDecFromDate(DATE dateIn, DECIMAL* pdecOut);
HRESULT VarDecFromBool(VARIANT_BOOL boolIn, DECIMAL* pdecOut);
HRESULT VarDecFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut);
HRESULT VarDecFromDisp(IDispatch* pdispIn, LCID lcid, DECIMAL* pdecOut);

HRESULT VarBoolFromI1(CHAR cIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromUI1(BYTE bIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromI2(SHORT sIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromUI2(USHORT uiIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromI4(LONG lIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromUI4(ULONG ulIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromI8(LONG64 i64In, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromUI8(ULONG64 ui64In, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromR4(FLOAT fltIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromR8(DOUBLE dblIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromCy(CY cyIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromDate(DATE dateIn, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromDec(const DECIMAL* pdecIn, VARIANT_BOOL* pboolOut);
// Reads "True"/"False" in any case, "#TRUE#"/"#FALSE#" in capitals only, the locale's names with
// VAR_LOCALBOOL, and numbers (non-zero is VARIANT_TRUE).
HRESULT VarBoolFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, VARIANT_BOOL* pboolOut);
HRESULT VarBoolFromDisp(IDispatch* pdispIn, LCID lcid, VARIANT_BOOL* pboolOut);

HRESULT VarBstrFromI1(CHAR cIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromUI1(BYTE bIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromI2(SHORT sIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromUI2(USHORT uiIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromI4(LONG lIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromUI4(ULONG ulIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromI8(LONG64 i64In, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromUI8(ULONG64 ui64In, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromR4(FLOAT fltIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromR8(DOUBLE dblIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromCy(CY cyIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromDec(const DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromBool(VARIANT_BOOL boolIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromDisp(IDispatch* pdispIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);

// ---------------------------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------------------------
// VARCMP_LT/EQ/GT, or VARCMP_NULL when either side is VT_NULL (or a NaN is involved). Numbers of
// every type (VT_EMPTY as 0, VT_BOOL as -1/0) compare by exact value (a DECIMAL against a double
// too, with no rounding between them), texts by VarBstrCmp with lcid and
// dwFlags, VT_EMPTY against a text as "", a number is less than a text, VT_ERROR only against
// VT_ERROR. Objects and arrays give DISP_E_TYPEMISMATCH.
HRESULT VarCmp(LPVARIANT pvarLeft, LPVARIANT pvarRight, LCID lcid, ULONG dwFlags);
// Orders two texts (a null BSTR is the empty text): letters first, then accents, then case, so
// that only equal texts are VARCMP_EQ unless NORM_IGNORECASE / NORM_IGNORENONSPACE say otherwise;
// NORM_IGNORESYMBOLS skips characters that are neither letters nor digits.
HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags);

// ---------------------------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------------------------
// FALSE for a date outside DATE_MIN..DATE_MAX; rounds to the nearest second (wMilliseconds 0).
INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime);
// FALSE for a field out of range (year 100 to 9999, a real day of the month); ignores the day of
// the week and the milliseconds.
INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DOUBLE* pvtime);
