// One-shot worker threads: the start hands both interfaces over marshalled, the thread runs the
// job once in an apartment of its own and ends.
#include "thread/koFdtWorker.h"

#include "platform/atlbase.h"
#include "platform/com.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

std::atomic<LONG> g_running_workers{0};

// Marshal data in a stream: released unread when the stream is dropped, so a failed start keeps no
// reference to the frame or the DTM.
void release_marshalled(IStream*& stream) noexcept
{
    if (!stream)
        return;
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    CoReleaseMarshalData(stream);
    stream->Release();
    stream = nullptr;
}

// Handed to the new thread, owned by it from a successful start on.
struct WorkerStartBlock {
    IStream* frameStream = nullptr;
    IStream* dtmStream = nullptr;
    CWorker* worker = nullptr;  // not owned here: the caller's until the thread takes it

    WorkerStartBlock() = default;
    WorkerStartBlock(const WorkerStartBlock&) = delete;
    WorkerStartBlock& operator=(const WorkerStartBlock&) = delete;
    ~WorkerStartBlock()
    {
        release_marshalled(frameStream);
        release_marshalled(dtmStream);
    }
};

template <class I>
CComPtr<I> unmarshal(IStream*& stream)
{
    CComPtr<I> result;
    IStream* taken = std::exchange(stream, nullptr);
    if (taken && FAILED(CoGetInterfaceAndReleaseStream(taken, platform::iid_of<I>, reinterpret_cast<void**>(&result))))
        result.Release();
    return result;
}

DWORD WINAPI WorkerThreadProc(LPVOID parameter)
{
    std::unique_ptr<WorkerStartBlock> block(static_cast<WorkerStartBlock*>(parameter));
    const HRESULT coinit = CoInitialize(nullptr);
    {
        auto frame = unmarshal<IFrameContainerCallback>(block->frameStream);
        auto dtm = unmarshal<IkoFdtBaseDTM>(block->dtmStream);
        if (frame && dtm) {
            try {
                static_cast<void>(block->worker->Execute(frame.p, dtm.p));
            } catch (...) {
                // Nobody waits for a worker's result; what it throws ends only its own job.
            }
        }
        delete block->worker;
        block.reset();
    }
    if (SUCCEEDED(coinit))
        CoUninitialize();
    --g_running_workers;
    return 0;
}

}  // namespace

HRESULT StartWorker(IUnknown* frame, IUnknown* dtm, CWorker* worker)
{
    if (!worker)
        return E_INVALIDARG;
    RegisterDtmRuntimeProxies();
    CComPtr<IFrameContainerCallback> callback;
    if (!frame || FAILED(frame->QueryInterface(IID_IFrameContainerCallback, reinterpret_cast<void**>(&callback))))
        return E_FAIL;
    CComPtr<IkoFdtBaseDTM> base;
    if (!dtm || FAILED(dtm->QueryInterface(IID_IkoFdtBaseDTM, reinterpret_cast<void**>(&base))))
        return E_FAIL;
    std::unique_ptr<WorkerStartBlock> block(new (std::nothrow) WorkerStartBlock);
    if (!block)
        return E_OUTOFMEMORY;
    if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IFrameContainerCallback, callback.p, &block->frameStream)))
        return E_FAIL;
    if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IkoFdtBaseDTM, base.p, &block->dtmStream)))
        return E_FAIL;
    block->worker = worker;
    ++g_running_workers;
    HANDLE thread = CreateThread(nullptr, 0, &WorkerThreadProc, block.get(), 0, nullptr);
    if (!thread) {
        --g_running_workers;
        return E_FAIL;  // the block releases both marshal data; the worker stays the caller's
    }
    static_cast<void>(block.release());
    CloseHandle(thread);
    return S_OK;
}

LONG RunningWorkerCount()
{
    return g_running_workers.load();
}
