// Feeds arbitrary datagrams to the discovery reply reader: it must read only the datagram's bytes
// (the copy has nothing after them, so the address sanitizer sees any read beyond) and never crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "TerminalDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto datagram = std::make_unique<char[]>(size);
    if (size > 0)
        std::memcpy(datagram.get(), data, size);
    DWORD address = 0;
    ParseDiscoveryReply(datagram.get(), size, &address);
    return 0;
}
