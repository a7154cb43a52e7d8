// The resources of the device list page (dialog 255, its images).
#include "resources/ModuleResources.h"

ModuleResourceArea PageDeviceListResources()
{
    return {};
}
