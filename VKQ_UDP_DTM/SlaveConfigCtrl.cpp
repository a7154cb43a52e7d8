#include "SlaveConfigCtrl.h"

#include "ObjectEntryList.h"

namespace {
ObjectEntryAutoLink<CSlaveConfigCtrl> g_link(&CLSID_SlaveConfigCtrl);
}  // namespace

CActXParInfo* CSlaveConfigCtrl::GetParameterMap(ULONG* count, BOOL copy)
{
    static CActXParInfo table[1];
    return kofdt::ParameterMapOf(table, count, copy);
}

const kofdt::SControlName* CSlaveConfigCtrl::GetControlNameTable()
{
    static constexpr kofdt::SControlName names[] = {
        {2031, "IDC_Frame_PollAddress"},
        {2032, "IDC_Static_Source"},
        {2034, "IDC_Static_Target"},
        {2035, "IDC_BtnSetNewAddress"},
        {2036, "IDC_Static_Status"},
        {2038, "IDC_Static_Channel"},
        {2024, "IDC_BtnCancel"},
        {106, "IDC_KOFDTPARAMIDENTCTRL"},
        {0, nullptr},
    };
    return names;
}
