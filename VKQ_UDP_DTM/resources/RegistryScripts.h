// The registry scripts of the module's classes, from resources/*.rgs, by resource id.
#pragma once

#include <span>

#include "platform/atlbase.h"

extern const std::span<const platform::registry_script> kRegistryScripts;
