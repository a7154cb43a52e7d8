// Typed values in the forms of the FDT data-type schema ("x-schema:FDTDataTypesSchema.xml",
// prefix fdt): bare data elements (fdt:NumberData, fdt:TimeData, fdt:StringData) and the lines of
// an item-kind list. The fdt:Variant element itself is CFdtVariant::ToXml / FromXml.
//
// Texts written into attributes are escaped once; numbers are written with a point.
#pragma once

#include "platform/oleauto.h"

#include <array>
#include <string_view>

// The namespace of the FDT data-type schema.
inline constexpr const char16_t* kFdtDataTypesNamespace = u"x-schema:FDTDataTypesSchema.xml";

// Item kinds by bit (bits 0 to 25); "others" stands for a mask without any of them.
inline constexpr std::array<std::u16string_view, 26> kFdtItemKinds{{
    u"alarm", u"analogInput", u"analogOutput", u"computation", u"contained", u"correction", u"device",
    u"diagnostic", u"digitalInput", u"digitalOutput", u"discrete", u"discreteInput", u"discreteOutput",
    u"dynamic", u"frequency", u"frequencyInput", u"frequencyOutput", u"hart", u"input", u"local",
    u"localDisplay", u"operate", u"output", u"sensorCorrection", u"service", u"tune",
}};
inline constexpr std::u16string_view kFdtItemKindOthers = u"others";

// One bare data element for value: VT_DATE as fdt:TimeData (the date's text); VT_I1, VT_I2, VT_I4,
// VT_UI1, VT_UI2, VT_UI4, VT_R4, VT_R8, VT_DECIMAL as fdt:NumberData (converted in the locale 1033);
// VT_BSTR and VT_ARRAY|VT_UI1 (upper-case hexadecimal) as fdt:StringData. S_FALSE and no text for
// any other type; a failed conversion's HRESULT; E_INVALIDARG for a null out pointer.
HRESULT VariantToFdtDataXml(VARIANT value, BSTR* xml);

// One "<ItemKind itemKind=\"...\" />\n" line per set bit 0 to 25, in bit order; the "others" line
// when none is set (bits 26 to 31 are ignored). E_INVALIDARG for a null out pointer.
HRESULT FormatItemKinds(LONG kinds, BSTR* xml);
