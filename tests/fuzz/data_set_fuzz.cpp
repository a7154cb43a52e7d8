// Feeds arbitrary bytes to the device DTM as a stored data set (the stream form, state 1): the
// load must refuse or take it, never crash, hang, allocate more than the input can hold or create
// an object of a class the data set may not hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "VKQ_UDP_Dtm.h"
#include "dtm/koFdtChannelCollection.h"
#include "platform/holder.h"
#include "platform/stream.h"

namespace {

// One DTM for the whole run: creating one per input would start a transport thread each time.
struct fuzz_dtm {
    fuzz_dtm()
    {
        CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
        if (SUCCEEDED(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw)))
            dtm = raw;
        if (dtm)
            persist = dtm->GetControllingUnknown();
    }
    CkoFdtChannelClassRegistration classes;
    CComPtr<CComObject<CVKQ_UDP_Dtm>> dtm;
    CComQIPtr<IPersistStreamInit> persist;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz_dtm target;
    if (!target.persist)
        return 0;
    CComPtr<IStream> stream;
    if (FAILED(platform::create_memory_stream(std::span<const BYTE>(data, size), &stream)))
        return 0;
    target.dtm->SetState(1);
    static_cast<void>(target.persist->Load(stream));
    return 0;
}
