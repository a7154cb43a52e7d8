// A device list of an address assignment (DTMDeviceListSchema) as the channel reads it from the
// frame and answers it: the list's request mode and error, and per device its system tag, error
// and the bus addresses offered.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

namespace kofdt {
enum DeviceListUserInterface : LONG {
    DeviceListNoUserInterface = 0,
    DeviceListOpenUserInterface = 1,
    DeviceListSetNextValidAddress = 2,
};
enum DeviceListErrorInfo : LONG {
    DeviceListOk = 0,
    DeviceListFailedToSet = 1,
    DeviceListFailedDuplicateAddress = 2,
    DeviceListCancelled = 3,
    DeviceListDtmSpecificError = 4,
};
}  // namespace kofdt

struct SkoFdtDeviceListEntry {
    std::u16string systemTag;
    bool errorInfoGiven = false;
    LONG errorInfo = kofdt::DeviceListOk;
    bool errorDescriptionGiven = false;
    std::u16string errorDescription;
    // The texts as they came, in order.
    std::vector<std::u16string> busAddresses;
};

struct SkoFdtDeviceList {
    bool showUserInterfaceGiven = false;
    LONG showUserInterface = kofdt::DeviceListNoUserInterface;
    bool errorInfoGiven = false;
    LONG errorInfo = kofdt::DeviceListOk;
    bool errorDescriptionGiven = false;
    std::u16string errorDescription;
    std::vector<SkoFdtDeviceListEntry> devices;
    // Set once every device had its turn.
    bool done = false;
};
