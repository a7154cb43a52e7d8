// One module of the terminal as its "dm%d" reply describes it, and the packed module list that
// the device DTM keeps as a parameter value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/koFdtPacker.h"

class CModuleData : public CkoVAPacker {
public:
    ULONG Number1 = 0;
    ULONG Number2 = 0;
    LONG HartChannelCount = -1;  // -1: not in the terminal's HART module list
    std::string Text1;           // not packed
    std::string Text2;           // not packed

    CModuleData() = default;
    CModuleData(const CModuleData&) = default;
    CModuleData& operator=(const CModuleData&) = default;
    // Parses a module reply without its "=": "number,number,text,text..." where the last text runs
    // to the end and may hold commas. Missing fields keep their defaults.
    explicit CModuleData(std::string_view reply);

protected:
    bool Serialize() override { return PackUInt(Number1) && PackUInt(Number2) && PackInt(HartChannelCount); }
};

// The module list as a VT_ARRAY | VT_VARIANT of packed records, in order; false (and *out
// untouched) when out is null or a record cannot be packed or stored.
bool PackModuleDataVector(const std::vector<CModuleData>& modules, VARIANT* out);
