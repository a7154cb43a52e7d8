#include "ConfigAx.h"

#include "ObjectEntryList.h"

namespace {
ObjectEntryAutoLink<CConfigAx> g_link(&CLSID_ConfigAx);
}  // namespace
