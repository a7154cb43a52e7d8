// The module's typed resources (the DTM information templates), as data of the library.
#pragma once

#include "platform/resource.h"

// RT_HTML ids of the DTM information templates: FDT 1.2 and FDT 1.2.1 frames.
inline constexpr UINT IDR_DTM_INFORMATION = 2010;
inline constexpr UINT IDR_DTM_INFORMATION_121 = 2011;

// Registers the module's resource tables once, for the module that holds this code; they are
// dropped when it unloads. Called before the first resource is read.
void RegisterModuleResources();
