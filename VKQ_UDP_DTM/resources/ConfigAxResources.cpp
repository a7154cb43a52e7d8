// The resources of the configuration control (dialog 251).
#include "resources/ModuleResources.h"

ModuleResourceArea ConfigAxResources()
{
    return {};
}
