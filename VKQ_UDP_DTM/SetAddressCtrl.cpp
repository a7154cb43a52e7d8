#include "SetAddressCtrl.h"

#include "ObjectEntryList.h"

namespace {
ObjectEntryAutoLink<CSetAddressCtrl> g_link(&CLSID_SetAddressCtrl);
}  // namespace
