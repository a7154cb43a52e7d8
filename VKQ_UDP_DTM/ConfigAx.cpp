#include "ConfigAx.h"

#include "ObjectEntryList.h"
#include "PageCfg.h"
#include "PageDeviceList.h"
#include "PageTrace.h"

namespace {
ObjectEntryAutoLink<CConfigAx> g_link(&CLSID_ConfigAx);
}  // namespace

CActXParInfo* CConfigAx::GetParameterMap(ULONG* count, BOOL copy)
{
    static CActXParInfo table[1];
    return kofdt::ParameterMapOf(table, count, copy);
}

const kofdt::SControlName* CConfigAx::GetControlNameTable()
{
    static constexpr kofdt::SControlName names[] = {
        {106, "IDC_KOFDTPARAMIDENTCTRL"},
        {0, nullptr},
    };
    return names;
}
