// Parameter definitions from plain arguments.
#include "param/koParamDefinition.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/koFdtText.h"
#include "runtime/koFdtVariant.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace kofdt {
namespace {

using platform::unique_bstr;
using platform::unique_variant;

// A narrow text as a new BSTR; null stays null. Raises _com_error(E_OUTOFMEMORY).
BSTR to_bstr(const char* text)
{
    if (!text)
        return nullptr;
    const std::u16string wide = platform::to_utf16(text);
    // The length is passed explicitly, so an empty text becomes an empty BSTR and not a null one.
    BSTR result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!result)
        _com_issue_error(E_OUTOFMEMORY);
    return result;
}

// A narrow text as VT_BSTR (a null text as a null string).
void to_bstr_variant(const char* text, VARIANT* out)
{
    // The order matters: if to_bstr raises, the VARIANT is still VT_EMPTY and clearing it later
    // frees nothing. The type is set only once the string is there.
    VariantClear(out);
    out->bstrVal = to_bstr(text);
    out->vt = VT_BSTR;
}

size_t text_length(const char* text) { return text ? std::strlen(text) : 0; }

// The text read as a decimal integer the way the C library's atol does (leading blanks and a sign,
// reading stops at the first other character), saturated to the 32-bit range.
LONG read_decimal(const char* text)
{
    if (!text)
        return 0;
    // The cast is needed because isspace is undefined for negative character values.
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    // Either sign is consumed, but only a minus sets the flag.
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Without a digit this stays 0. For " -12ab" it reaches 12, reading stops at the "a", and the
    // result is -12.
    long long n = 0;
    while (*text >= '0' && *text <= '9') {
        n = n * 10 + (*text++ - '0');
        if (n > LONG_MAX)
            n = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative)
        n = -n;
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<LONG>(n);
}

// The parts of the record that all three calls build the same way.
struct CommonTexts {
    unique_variant enumeration;
    unique_variant expression;
    unique_variant typeInformation;
    unique_variant privateProperties;

    // Each conversion here may raise _com_error; the members already filled then release their
    // contents. The object serves a single record, because build_and_insert moves two of its texts
    // out.
    CommonTexts(const char* const* list, const ParamCommonArgs& common)
    {
        enumeration.reset(StringListToSafeArray(list));
        to_bstr_variant(common.expression, expression.get());
        to_bstr_variant(common.typeInformation, typeInformation.get());
        to_bstr_variant(common.privateProperties, privateProperties.get());
    }
};

// The last step shared by the three Define functions. Enumeration and expression are passed while
// texts still owns them, whereas the type information and private properties are released to the
// record.
void build_and_insert(CParamCollection* collection, ULONG kind, ULONG id, const VARIANT& address, const char* name,
                      ULONG nameResourceId, VARTYPE vt, const VARIANT& minValue, const VARIANT& maxValue,
                      const VARIANT& defaultValue, const VARIANT& value, ULONG flags, USHORT checkKind,
                      const VARIANT& unit, CommonTexts& texts, const ParamCommonArgs& common)
{
    // The record takes over its text arguments; each is made just before the call so that a
    // failure on the way leaks nothing.
    unique_bstr nameText(to_bstr(name));
    unique_bstr groupText(to_bstr(common.groupPath));
    unique_bstr descriptionText(to_bstr(common.description));
    unique_bstr strIdText(to_bstr(common.strId));
    const ParamCallbacks& cb = common.callbacks;
    // The callbacks are passed by position: set, device read and device write, first for before
    // and then for after. Keep this order in step with the constructor.
    ParInfo record(kind, id, address, nameText.release(), nameResourceId, vt, minValue, maxValue, defaultValue, value,
                   common.persistent, flags, common.userLevel, common.extraAttribute, groupText.release(),
                   common.publishMask, descriptionText.release(), checkKind, *texts.enumeration.get(), unit,
                   *texts.expression.get(), cb.onBeforeSet, cb.onBeforeDeviceRead, cb.onBeforeDeviceWrite,
                   cb.onAfterSet, cb.onAfterDeviceRead, cb.onAfterDeviceWrite, strIdText.release(), common.itemKinds,
                   texts.typeInformation.release(), texts.privateProperties.release());
    // Without a collection the record is built and discarded. With one, a repeated id leaves the
    // earlier definition in place, as Insert decides.
    if (collection)
        collection->Insert(std::move(record));
}

// The numeric address as VT_UI4; a negative one (no address) stays empty and is reported.
void numeric_address(const ParamTraceSink& trace, LONG address, const char* name, VARIANT* out)
{
    // An address of 17 becomes VT_UI4 17. For -1 the conversion to an unsigned type fails, so the
    // address is left empty, a trace line is written and the definition goes on.
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_I4;
    source.lVal = address;
    const HRESULT hr = VariantChangeType(out, &source, 0, VT_UI4);
    if (FAILED(hr)) {
        VariantClear(out);
        trace(FormatStdString("Init parameter %s: address change type returns %d", name, hr).c_str());
    }
}

void unit_id(LONG unit, VARIANT* out)
{
    // A unit of 0 stands for no unit and leaves the VARIANT empty, so the record can tell it from
    // a real id.
    VariantClear(out);
    if (unit != 0) {
        out->vt = VT_UI4;
        out->ulVal = static_cast<ULONG>(unit);
    }
}

}  // namespace

// Turns the four texts into values of the parameter's type. If a conversion fails, PF_UNCHECKED is
// added to the flags and the array sizing is skipped, but the parameter can still be defined with
// what was converted.
void DefineValueLimits(const char* minText, const char* maxText, const char* defaultText, const char* valueText,
                       VARTYPE vt, VARIANT* minValue, VARIANT* maxValue, VARIANT* defaultValue, VARIANT* value,
                       ULONG* flags)
{
    bool ok = true;
    if (vt & VT_ARRAY) {
        // For an array type the limits are first read as element counts. If either text is not a
        // number, both are read again as arrays, overwriting the first results.
        const bool minCount = TextToVariant(minText, VT_UI4, minValue);
        const bool maxCount = TextToVariant(maxText, VT_UI4, maxValue);
        if (!minCount || !maxCount) {
            ok = TextToVariant(minText, vt, minValue);
            ok = TextToVariant(maxText, vt, maxValue) && ok;
        }
    } else {
        ok = TextToVariant(minText, vt, minValue);
        // The conversion stands to the left of &&, so it runs even if an earlier one failed and
        // each output gets its chance to be filled. Swapping the operands would skip it.
        ok = TextToVariant(maxText, vt, maxValue) && ok;
    }
    ok = TextToVariant(defaultText, vt, defaultValue) && ok;
    ok = TextToVariant(valueText, vt, value) && ok;
    if (!ok) {
        *flags |= PF_UNCHECKED;
        return;
    }
    // A minimum that is itself an array (the fallback above) gives no element count: no resizing.
    if ((vt & VT_ARRAY) && (value->vt & VT_ARRAY) && value->parray && minValue->vt == VT_UI4 &&
        SafeArrayGetDim(value->parray) == 1) {
        LONG lower = 0;
        SafeArrayGetLBound(value->parray, 1, &lower);
        // The value array is brought to the minimum count and keeps its lower bound. With a
        // minimum of 4, an array of 2 elements grows to 4 and one of 6 is cut to 4.
        SAFEARRAYBOUND bound{minValue->ulVal, lower};
        if (value->parray->rgsabound[0].cElements != bound.cElements)
            SafeArrayRedim(value->parray, &bound);
    }
}

// The numeric counterpart of DefineValueLimits. It marks problems with PF_INVALID and, unlike that
// function, also compares the default and the value with the limits.
void CheckNumericLimits(double minValue, double maxValue, double defaultValue, double value, VARTYPE vt,
                        VARIANT* minOut, VARIANT* maxOut, VARIANT* defaultOut, VARIANT* valueOut, ULONG* flags)
{
    // For an array the limits are element counts, so they are stored as VT_UI4 whatever the
    // element type.
    const VARTYPE limitType = (vt & VT_ARRAY) ? VARTYPE(VT_UI4) : vt;
    bool ok = DoubleToVariant(minValue, limitType, minOut);
    ok = DoubleToVariant(maxValue, limitType, maxOut) && ok;
    ok = DoubleToVariant(defaultValue, vt, defaultOut) && ok;
    ok = DoubleToVariant(value, vt, valueOut) && ok;
    bool bad = !ok || minValue > maxValue;
    // Equal limits set no range: with 0 and 0 a value of 7 is not flagged. With 0 and 10 a value
    // of 11 is, and a minimum above the maximum was already caught in the line before.
    if (maxValue > minValue)
        bad = bad || defaultValue < minValue || defaultValue > maxValue || value < minValue || value > maxValue;
    if (bad)
        *flags |= PF_INVALID;
}

// Prepares the address, pads fixed-length values, converts the texts and then builds the record.
// Padding has to come before DefineValueLimits, which reads the texts it may replace.
void DefineStringParameter(const ParamTraceSink& trace, CParamCollection* collection, ULONG kind, ULONG id,
                           LONG address, const char* name, ULONG nameResourceId, VARTYPE vt, const char* minText,
                           const char* maxText, const char* defaultText, const char* valueText, USHORT checkKind,
                           const char* const* enumeration, LONG unit, const ParamCommonArgs& common)
{
    unique_variant addressValue;
    numeric_address(trace, address, name, addressValue.get());

    // Fixed-length values: equal limits n give texts of n zero bytes (two digits per byte).
    std::string zeros;
    // A null limit counts as an empty text. Two missing limits therefore compare equal, but they
    // read as 0 and cause no padding. The comparison is textual, so "4" and "04" count as
    // different.
    if (std::strcmp(minText ? minText : "", maxText ? maxText : "") == 0) {
        const LONG n = read_decimal(maxText);
        if (n > 0) {
            const size_t digits = 2 * static_cast<size_t>(n);
            // One short text is enough to replace both. With limits "4" eight digits are needed,
            // so a value of "0102" makes value and default both "00000000".
            if (text_length(valueText) < digits || text_length(defaultText) < digits) {
                zeros.assign(digits, '0');
                // The pointers refer to zeros, which is declared outside this block so that it
                // lives until the conversion below is done.
                valueText = zeros.c_str();
                defaultText = zeros.c_str();
            }
        }
    }

    // The conversion adds its result to this copy, because common is constant.
    ULONG flags = common.flags;
    unique_variant minValue, maxValue, defaultValue, value, unitValue;
    DefineValueLimits(minText, maxText, defaultText, valueText, vt, minValue.get(), maxValue.get(),
                      defaultValue.get(), value.get(), &flags);
    unit_id(unit, unitValue.get());
    CommonTexts texts(enumeration, common);
    build_and_insert(collection, kind, id, *addressValue.get(), name, nameResourceId, vt, *minValue.get(),
                     *maxValue.get(), *defaultValue.get(), *value.get(), flags, checkKind, *unitValue.get(), texts,
                     common);
}

// Follows the same steps as DefineStringParameter, but takes its limits and values as doubles, so
// there is no text to pad. A failed range check only sets a flag; the record is still inserted.
void DefineNumericParameter(const ParamTraceSink& trace, CParamCollection* collection, ULONG kind, ULONG id,
                            LONG address, const char* name, ULONG nameResourceId, VARTYPE vt, double minNumber,
                            double maxNumber, double defaultNumber, double valueNumber, USHORT checkKind,
                            const char* const* enumeration, LONG unit, const ParamCommonArgs& common)
{
    unique_variant addressValue;
    numeric_address(trace, address, name, addressValue.get());
    ULONG flags = common.flags;
    unique_variant minValue, maxValue, defaultValue, value, unitValue;
    CheckNumericLimits(minNumber, maxNumber, defaultNumber, valueNumber, vt, minValue.get(), maxValue.get(),
                       defaultValue.get(), value.get(), &flags);
    unit_id(unit, unitValue.get());
    CommonTexts texts(enumeration, common);
    build_and_insert(collection, kind, id, *addressValue.get(), name, nameResourceId, vt, *minValue.get(),
                     *maxValue.get(), *defaultValue.get(), *value.get(), flags, checkKind, *unitValue.get(), texts,
                     common);
}

// Differs from the other two in that the address and unit are texts. The limits are passed empty,
// and default and value are stored as VT_UI4 whatever vt says. Nothing is range-checked, so the
// caller's flags go into the record unchanged.
void DefineEnumerationParameter(const ParamTraceSink& trace, CParamCollection* collection, ULONG kind, ULONG id,
                                const char* address, const char* name, ULONG nameResourceId, VARTYPE vt,
                                USHORT checkKind, const char* const* enumeration, ULONG defaultNumber,
                                ULONG valueNumber, const char* unit, const ParamCommonArgs& common)
{
    unique_variant addressValue;
    try {
        to_bstr_variant(address, addressValue.get());
    } catch (const _com_error& e) {
        // Only a failure to copy the address is handled here, by leaving it empty and tracing. An
        // error raised by the later text conversions goes on to the caller.
        addressValue.reset();
        trace(FormatStdString("Init parameter %s: address change type returns %d", name, e.Error()).c_str());
    }
    unique_variant defaultValue, value, unitValue;
    defaultValue.vt = VT_UI4;
    defaultValue.ulVal = defaultNumber;
    value.vt = VT_UI4;
    value.ulVal = valueNumber;
    // Without this test a null unit would become VT_BSTR with a null string; this way it stays
    // VT_EMPTY.
    if (unit)
        to_bstr_variant(unit, unitValue.get());
    CommonTexts texts(enumeration, common);
    build_and_insert(collection, kind, id, *addressValue.get(), name, nameResourceId, vt, kofdt::kEmptyVariant,
                     kofdt::kEmptyVariant, *defaultValue.get(), *value.get(), common.flags, checkKind,
                     *unitValue.get(), texts, common);
}

}  // namespace kofdt
