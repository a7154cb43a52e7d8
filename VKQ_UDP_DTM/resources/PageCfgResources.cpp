// The resources of the configuration page (dialog 104).
#include "resources/ModuleResources.h"

ModuleResourceArea PageCfgResources()
{
    return {};
}
