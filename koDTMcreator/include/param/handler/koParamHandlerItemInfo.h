// The DtmItemInfo element of one parameter, as the device DTM's item lists of data access write
// it. Included by koParamHandlerBodies.h.
#pragma once

#include "param/koParamHandler.h"
#include "runtime/koFdtTypeNames.h"
#include "param/koParamDocument.h"
#include "platform/atlbase.h"
#include "platform/holder.h"

// ---------------------------------------------------------------------------------------------
// The item description
// ---------------------------------------------------------------------------------------------
template <class Owner>
HRESULT CkoFDT_ParameterHandlerImpl<Owner>::BuildDtmItemInfo(const ParInfo& record, BSTR* result)
{
    return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
        if (!result)
            return S_FALSE;
        // The unit comes in two forms: a VT_BSTR holds the text itself, a VT_UI4 the id of the
        // parameter that supplies it. With another type the unit stays as constructed.
        kofdt::ItemUnit unit;
        if (record.unit.vt == VT_BSTR) {
            unit.what = kofdt::ItemUnit::kind::text;
            unit.text = platform::bstr_view(record.unit.bstrVal);
        } else if (record.unit.vt == VT_UI4) {
            ParInfo unitRecord;
            // A failed lookup is replaced by a fresh record, so the tests below do not run on
            // half-filled fields.
            if (FAILED(GetParInfo(record.unit.ulVal, &unitRecord)))
                unitRecord = ParInfo();
            // The order of the tests decides: a unit parameter with bit 0x2000 in its mask is
            // named by id, even when it is a text or an enumeration.
            if (unitRecord.publishMask & 0x2000) {
                unit.what = kofdt::ItemUnit::kind::reference;
                unit.id = unitRecord.id;
            } else if (unitRecord.varType == VT_BSTR) {
                unit.what = kofdt::ItemUnit::kind::text;
                if (unitRecord.value.vt == VT_BSTR)
                    unit.text = platform::bstr_view(unitRecord.value.bstrVal);
            } else if (unitRecord.checkKind & 0x1) {
                // An enumeration whose text cannot be found gives kind none; the item is still
                // written.
                unit.what = ItemUnitFromEnumeration(unitRecord, unit) ? kofdt::ItemUnit::kind::text
                                                                      : kofdt::ItemUnit::kind::none;
            }
        }
        return kofdt::FormatDtmItemInfo(record, nullptr, unit, result);
    });
}

// Looks up the unit parameter's current value in its enumeration list. The unit is written after
// the last step that can fail, so false leaves the caller's unit as it was.
template <class Owner>
bool CkoFDT_ParameterHandlerImpl<Owner>::ItemUnitFromEnumeration(const ParInfo& unitRecord, kofdt::ItemUnit& unit)
{
    // The list as the attribute interface gives it (translated where a translation has one).
    CComPtr<IkoFdtParameterInfo> info;
    if (FAILED(QueryOwnerInterface(&info.p)) || !info)
        return false;
    platform::unique_variant list;
    if (FAILED(info->GetParameterAttribute(CFdtVariant(static_cast<ULONG>(unitRecord.id)),
                                           CFdtVariant(static_cast<LONG>(PIF_ENUMERATION)), list.get())))
        return false;
    platform::unique_variant number;
    LONG value = 0;
    // Entries are compared as LONG, so a stored VT_UI1 of 3 looks for the entry with value 3.
    // Without a conversion the search is for 0.
    if (SUCCEEDED(VariantChangeType(number.get(), &unitRecord.value, 0, VT_I4)) && number.vt == VT_I4)
        value = number.lVal;
    ULONG index = 0;
    platform::unique_bstr text;
    if (!FindEnumEntryByValue(*list.get(), value, &index, text.put()))
        return false;
    unit.index = index;
    unit.text = platform::bstr_view(text.get());
    return true;
}
