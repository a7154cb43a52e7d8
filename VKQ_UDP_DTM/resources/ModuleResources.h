// The module's typed resources (the DTM information templates), as data of the library.
#pragma once

#include "platform/resource.h"

#include <span>

// RT_HTML ids of the DTM information templates: FDT 1.2 and FDT 1.2.1 frames.
inline constexpr UINT IDR_DTM_INFORMATION = 2010;
inline constexpr UINT IDR_DTM_INFORMATION_121 = 2011;

// The dialog templates, images and texts of one part of the module, each part in a file of its own
// under resources/; RegisterModuleResources registers every part.
struct ModuleResourceArea {
    std::span<const platform::typed_resource> resources;
    std::span<const platform::string_resource> strings;
};
ModuleResourceArea ConfigAxResources();        // ConfigAxResources.cpp
ModuleResourceArea PageCfgResources();         // PageCfgResources.cpp
ModuleResourceArea PageDeviceListResources();  // PageDeviceListResources.cpp
ModuleResourceArea PageTraceResources();       // PageTraceResources.cpp
ModuleResourceArea SetAddressResources();      // SetAddressResources.cpp
ModuleResourceArea SlaveConfigResources();     // SlaveConfigResources.cpp

// Registers the module's resource tables once, for the module that holds this code; they are
// dropped when it unloads. Called before the first resource is read.
void RegisterModuleResources();
