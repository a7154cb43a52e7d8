// The resources of the set address control (dialog 257).
#include "resources/ModuleResources.h"

ModuleResourceArea SetAddressResources()
{
    return {};
}
