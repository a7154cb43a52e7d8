// One known HART field device of a channel, as a connect or a scan identified it by command 0.
#pragma once

#include "platform/holder.h"
#include "platform/types.h"

struct HartDeviceRecord {
    ULONG deviceId = 0;  // id0 x 65536 + id1 x 256 + id2
    bool inUse = false;  // an open connection of the channel has this long address
    BYTE pollAddress = 0;
    BYTE manufacturer = 0;
    BYTE deviceType = 0;
    BYTE hardwareRevision = 0;
    BYTE softwareRevision = 0;
    BYTE universalRevision = 0;
    BYTE deviceRevision = 0;
    BYTE flags = 0;
    BYTE physicalSignalling = 0;
    platform::unique_bstr tag;

    // The same device: manufacturer, device type and identification agree.
    bool IsSameDevice(BYTE otherManufacturer, BYTE otherDeviceType, ULONG otherDeviceId) const noexcept
    {
        return manufacturer == otherManufacturer && deviceType == otherDeviceType && deviceId == otherDeviceId;
    }
};

inline constexpr ULONG HartDeviceId(BYTE id0, BYTE id1, BYTE id2) noexcept
{
    return static_cast<ULONG>(id0) << 16 | static_cast<ULONG>(id1) << 8 | id2;
}
