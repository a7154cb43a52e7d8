#include "SlaveConfigCtrl.h"

#include "ObjectEntryList.h"

namespace {
ObjectEntryAutoLink<CSlaveConfigCtrl> g_link(&CLSID_SlaveConfigCtrl);
}  // namespace
