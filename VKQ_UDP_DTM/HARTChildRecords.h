// The channel's knowledge of the device DTMs below it: one record per child with the tag and HART
// address the child keeps in its own parameters, and the device-list documents of an address
// assignment read and answered.
#pragma once

#include "channel/koFdtDeviceList.h"
#include "platform/oleauto.h"
#include "platform/xml.h"

#include <string>

// A child as its own parameters describe it; address 0xFF when it could not be read.
struct ChildDtmRecord {
    std::u16string systemTag;
    std::u16string dtmTag;
    BYTE address = 0xFF;
};

inline constexpr BYTE kChildAddressUnknown = 0xFF;

// The DeviceList of a DTMDeviceListSchema document. E_FAIL for an unknown showUserInterface word
// or a missing fdt:systemTag or fdt:busAddress; an unknown errorInfo word reads as "ok".
HRESULT ParseDeviceList(IXMLDOMDocument2* document, SkoFdtDeviceList& list);
// The answer document (texts escaped). E_UNEXPECTED without devices, E_FAIL for a value that has
// no word; *document stays null on failure. E_POINTER for a null out pointer.
HRESULT WriteDeviceList(const SkoFdtDeviceList& list, BSTR* document);
