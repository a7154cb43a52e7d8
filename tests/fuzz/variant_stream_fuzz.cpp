// Feeds arbitrary bytes to the stored-value reader: it must refuse or read, never crash, hang or
// allocate more than the input can hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/koFdtVariantStream.h"
#include "platform/holder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IStream* stream = nullptr;
    if (FAILED(platform::create_memory_stream(std::span<const BYTE>(data, size), &stream)))
        return 0;
    // Read values until the stream refuses, as a data-set load does.
    for (int i = 0; i < 64; ++i) {
        platform::unique_variant value;
        if (FAILED(ReadVariantFromStream(stream, value.get())))
            break;
    }
    stream->Release();
    return 0;
}
