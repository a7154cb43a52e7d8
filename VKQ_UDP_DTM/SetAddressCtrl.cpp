#include "SetAddressCtrl.h"

#include "ObjectEntryList.h"

namespace {
ObjectEntryAutoLink<CSetAddressCtrl> g_link(&CLSID_SetAddressCtrl);
}  // namespace

CActXParInfo* CSetAddressCtrl::GetParameterMap(ULONG* count, BOOL copy)
{
    static CActXParInfo table[1];
    return kofdt::ParameterMapOf(table, count, copy);
}

const kofdt::SControlName* CSetAddressCtrl::GetControlNameTable()
{
    static constexpr kofdt::SControlName names[] = {
        {2030, "IDC_StaticInfoText"},
        {2025, "IDC_STATIC_DeviceDtmInformation"},
        {2026, "IDC_STATIC_DeviceDtm"},
        {2028, "IDC_STATIC_DeviceDtmTag"},
        {2029, "IDC_STATIC_SlaveAddress"},
        {2023, "IDC_BtnApply"},
        {2024, "IDC_BtnCancel"},
        {106, "IDC_KOFDTPARAMIDENTCTRL"},
        {0, nullptr},
    };
    return names;
}
