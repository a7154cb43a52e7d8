// The resources of the slave address control (dialog 258).
#include "resources/ModuleResources.h"

ModuleResourceArea SlaveConfigResources()
{
    return {};
}
