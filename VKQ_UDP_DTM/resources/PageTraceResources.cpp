// The resources of the trace page (dialog 252, its images).
#include "resources/ModuleResources.h"

ModuleResourceArea PageTraceResources()
{
    return {};
}
