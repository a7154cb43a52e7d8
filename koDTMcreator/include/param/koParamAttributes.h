// The attribute table of the parameter-information interface: which field of `ParInfo` each
// field-select bit names, in which form it is read and how a written value is stored.
//
// Written values: a VARIANT field takes a copy; a text field (name, group, description, string id)
// takes a copy of a VT_BSTR and refuses any other type with DISP_E_TYPEMISMATCH (its data word
// would otherwise be read as a text pointer); a number field takes the value's 32-bit data word
// without conversion (callers pass VT_UI4 or VT_I4) and refuses types whose data word is a pointer
// (texts, objects, arrays, references) with DISP_E_TYPEMISMATCH.
#pragma once

#include <array>
#include <cstdint>

#include "param/koParamRecords.h"

// How a field is read and written.
enum ParamAttributeForm : uint8_t {
    PAF_NUMBER,       // ULONG: read VT_UI4, written from the 32-bit data word
    PAF_VALUE,        // VARIANT: copied both ways
    PAF_TEXT,         // BSTR: read VT_BSTR, written from a VT_BSTR only
    PAF_VARTYPE,      // read VT_UI2; never written
    PAF_CHECK_KIND,   // USHORT: read VT_UI2, written from the low 16 bits
    PAF_PERSISTENT,   // BOOL: read VT_BOOL of the low 16 bits, written sign-extended from them
};

struct ParamAttribute {
    DWORD bit;
    ParamAttributeForm form;
    ULONG ParInfo::*number = nullptr;
    VARIANT ParInfo::*value = nullptr;
    BSTR ParInfo::*text = nullptr;
};

inline constexpr std::array<ParamAttribute, 24> kParamAttributes{{
    {PIF_KIND, PAF_NUMBER, &ParInfo::kind},
    {PIF_ADDRESS, PAF_VALUE, nullptr, &ParInfo::address},
    {PIF_NAME, PAF_TEXT, nullptr, nullptr, &ParInfo::name},
    {PIF_NAME_RESOURCE, PAF_NUMBER, &ParInfo::nameResourceId},
    {PIF_VARTYPE, PAF_VARTYPE},
    {PIF_MIN, PAF_VALUE, nullptr, &ParInfo::minValue},
    {PIF_MAX, PAF_VALUE, nullptr, &ParInfo::maxValue},
    {PIF_VALUE, PAF_VALUE, nullptr, &ParInfo::value},
    {PIF_DEFAULT, PAF_VALUE, nullptr, &ParInfo::defaultValue},
    {PIF_PERSISTENT, PAF_PERSISTENT},
    {PIF_USER_LEVEL, PAF_NUMBER, &ParInfo::userLevel},
    {PIF_EXTRA, PAF_NUMBER, &ParInfo::extraAttribute},
    {PIF_GROUP, PAF_TEXT, nullptr, nullptr, &ParInfo::groupPath},
    {PIF_PUBLISH, PAF_NUMBER, &ParInfo::publishMask},
    {PIF_FLAGS, PAF_NUMBER, &ParInfo::flags},
    {PIF_DESCRIPTION, PAF_TEXT, nullptr, nullptr, &ParInfo::description},
    {PIF_ENUMERATION, PAF_VALUE, nullptr, &ParInfo::enumeration},
    {PIF_CHECK_KIND, PAF_CHECK_KIND},
    {PIF_UNIT, PAF_VALUE, nullptr, &ParInfo::unit},
    {PIF_EXPRESSION, PAF_VALUE, nullptr, &ParInfo::expression},
    {PIF_STR_ID, PAF_TEXT, nullptr, nullptr, &ParInfo::strId},
    {PIF_DEVICE_VALUE, PAF_VALUE, nullptr, &ParInfo::deviceValue},
    {PIF_TYPE_INFO, PAF_VALUE, nullptr, &ParInfo::typeInformation},
    {PIF_PRIVATE_PROPERTIES, PAF_VALUE, nullptr, &ParInfo::privateProperties},
}};

namespace kofdt {

namespace detail {
constexpr bool attribute_table_sound()
{
    DWORD seen = 0;
    for (size_t i = 0; i < kParamAttributes.size(); ++i) {
        const ParamAttribute& row = kParamAttributes[i];
        // One bit per row, rows in bit order, every field bit once.
        if (row.bit != (DWORD{1} << i) || (seen & row.bit))
            return false;
        seen |= row.bit;
        const int members = (row.number != nullptr) + (row.value != nullptr) + (row.text != nullptr);
        const bool needsMember = row.form == PAF_NUMBER || row.form == PAF_VALUE || row.form == PAF_TEXT;
        if (members != (needsMember ? 1 : 0))
            return false;
        if ((row.form == PAF_NUMBER) != (row.number != nullptr) || (row.form == PAF_VALUE) != (row.value != nullptr) ||
            (row.form == PAF_TEXT) != (row.text != nullptr))
            return false;
    }
    return seen == PIF_ALL_FIELDS;
}
}  // namespace detail
static_assert(detail::attribute_table_sound());

// The row of a single field bit; null for any other value (several bits, PIF_EXISTS, unknown bits).
const ParamAttribute* FindParamAttribute(DWORD bit) noexcept;

// True for a VARTYPE whose data word is (or holds) a pointer: texts, objects, records, arrays and
// references.
bool VarTypeHoldsPointer(VARTYPE vt) noexcept;

// The read form of the field that bit selects in record into *value (cleared first, so it must be
// initialised). E_FAIL for a bit outside the table; a failing copy's result.
HRESULT ReadParamAttribute(const ParInfo& record, DWORD bit, VARIANT* value);

// Stores value into the field that bit selects in record by the write form of the table. E_FAIL
// for PIF_VARTYPE and a bit outside the table; DISP_E_TYPEMISMATCH as the banner says; a failing
// copy's result.
HRESULT WriteParamAttribute(ParInfo& record, DWORD bit, const VARIANT& value);

}  // namespace kofdt
