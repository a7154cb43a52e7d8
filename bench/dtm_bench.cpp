// Device DTMs as a frame holds them: many DTMs with 16 HART channels each, idle in state 8
// ("configured") and online (12), their CPU time beside a process of as many blocked threads and
// of threads waking every 100 ms, and their memory beside that of idle threads; one such DTM's
// data set saved and loaded (stream and property bag) and its parameter documents.
//
// scripts/bench.sh runs each measurement in a process of its own (--benchmark_filter), so that
// a limit is never measured beside the DTMs. The online DTMs talk to the simulator of
// bench/terminal.conf on 127.0.0.2.
#include "bench_support.h"

#include "HARTCommChannel.h"
#include "ModuleData.h"
#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "VKQ_UDP_Dtm.h"
#include "VKQ_UDP_DtmTables.h"
#include "dtm/koFdtChannelCollection.h"
#include "frame_standin/frame_standin.h"
#include "runtime/koFdtVariant.h"
#include "thread/koFdtDtmThread.h"

#include "platform/com.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDtms = 200;
constexpr int kChannelsPerDtm = 16;
constexpr int kIdleSeconds = 10;
// The threads a DTM runs in state 8: its DTM thread and its UDP transport's thread.
constexpr int kThreadsPerConfiguredDtm = 2;

using DtmPtr = CComPtr<CComObject<CVKQ_UDP_Dtm>>;

// The classes a DTM creates through the class table, and the frame all DTMs share.
class host {
public:
    static host& get()
    {
        static host* const h = new host;  // never destroyed: the DTMs outlive main
        return *h;
    }
    IUnknown* frame() { return m_frame->GetControllingUnknown(); }

private:
    host()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        m_threadClass.reset(platform::register_class(CLSID_DtmThread, &CreateDtmThreadInstance));
        m_channelClass.reset(platform::register_class(CLSID_HARTCommChannel, [](IUnknown* outer, REFIID riid, void** ppv) {
            return CHARTCommChannel::_CreatorClass::CreateInstance(outer, riid, ppv);
        }));
        m_frame = vkq::frame::CFrameCallback::Create();
        const std::u16string schemas = platform::to_utf16(VKQ_SCHEMA_DIR);
        m_frame->Script([&](vkq::frame::frame_script& s) { s.schemaPath = schemas; });
    }

    CkoFdtChannelClassRegistration m_channelClasses;
    platform::unique_class_registration m_threadClass;
    platform::unique_class_registration m_channelClass;
    vkq::frame::frame_callback_ptr m_frame;
};

LONG state_of(CVKQ_UDP_Dtm& dtm)
{
    LONG s = 0;
    dtm.GetState(&s);
    return s;
}

bool wait_state(CVKQ_UDP_Dtm& dtm, LONG wanted)
{
    for (int i = 0; i < 4000; ++i) {
        if (state_of(dtm) == wanted)
            return true;
        Sleep(5);
    }
    return false;
}

// A DTM in state 8 with `channels` HART channels "Module 0m Channel c" (four per module), its
// terminal the bench simulator; null when a step fails.
DtmPtr configured_dtm(int index, int channels = kChannelsPerDtm)
{
    host& h = host::get();
    CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
    if (FAILED(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw)))
        return {};
    DtmPtr dtm(raw);
    IUnknown* unknown = dtm->GetControllingUnknown();
    CComQIPtr<IPersistStreamInit> persist(unknown);
    if (!persist || persist->InitNew() != S_OK)
        return {};
    const std::u16string tag = u"DTM" + platform::to_utf16(std::to_string(index + 1));
    if (!vkq::frame::DriveEnvironment(unknown, h.frame(), tag.c_str(), false).succeeded())
        return {};
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (dtm->BuildChannelCollection(&ok) != S_OK)
        return {};
    platform::unique_bstr classText;
    if (GuidToString(&CLSID_HARTCommChannel, classText.put()) != S_OK)
        return {};
    for (int c = 0; c < channels; ++c) {
        char name[64];
        std::snprintf(name, sizeof name, "Module %02d Channel %d", c / 4 + 1, c % 4 + 1);
        CComBSTR channelName(platform::to_utf16(name).c_str());
        VARIANT_BOOL created = VARIANT_FALSE;
        if (dtm->CreateChannel(channelName.m_str, classText.get(), &created) != S_OK || !created)
            return {};
    }
    if (!vkq::frame::DriveInitNew(unknown).succeeded() || !vkq::frame::DriveConfig(unknown, u"planningEngineer").succeeded())
        return {};
    if (FAILED(dtm->SetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_TERMINAL_IP)),
                                      CFdtVariant(static_cast<ULONG>(vkq::bench::terminal_address)))))
        return {};
    return state_of(*dtm) == DtmStateConfigured ? dtm : DtmPtr();
}

bool go_online(CVKQ_UDP_Dtm& dtm)
{
    return vkq::frame::DriveSetCommunication(dtm.GetControllingUnknown()).succeeded() && wait_state(dtm, DtmStateOnline);
}

// The DTMs of a measurement, made once per process and kept to its end.
struct farm {
    std::vector<DtmPtr> dtms;
    int64_t threads_before = 0;

    bool grow(int count, bool online)
    {
        if (dtms.empty())
            threads_before = vkq::bench::thread_count();
        for (int i = 0; i < count; ++i) {
            DtmPtr dtm = configured_dtm(static_cast<int>(dtms.size()));
            if (!dtm || (online && !go_online(*dtm)))
                return false;
            dtms.push_back(dtm);
        }
        return true;
    }
    double threads_per_dtm() const
    {
        return static_cast<double>(vkq::bench::thread_count() - threads_before) / static_cast<double>(dtms.size());
    }
};

farm& the_farm()
{
    static farm* const f = new farm;
    return *f;
}

// CPU time of the whole process over kIdleSeconds, as manual time and as the counter cpu_ms.
void measure_idle_cpu(benchmark::State& state)
{
    for (auto _ : state) {
        const double before = vkq::bench::process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const double used = vkq::bench::process_cpu_seconds() - before;
        state.SetIterationTime(used);
        state.counters["cpu_ms"] = used * 1e3;
    }
}

void idle_dtms(benchmark::State& state, bool online)
{
    farm& f = the_farm();
    if (f.dtms.empty() && !f.grow(kDtms, online)) {
        state.SkipWithError("the DTMs could not be made");
        return;
    }
    measure_idle_cpu(state);
    state.counters["threads_per_dtm"] = f.threads_per_dtm();
    state.counters["process_threads"] = static_cast<double>(vkq::bench::thread_count());
}

// ---------------------------------------------------------------------------------------------
// The background scan
// ---------------------------------------------------------------------------------------------

// bench/terminal.conf's absent_time: how long "htp" answers "BUSY" for an absent address.
constexpr DWORD kAbsentTimeMs = 50;
constexpr int kScanAddresses = 64;

bool channel_scan_active(CVKQ_UDP_Dtm& dtm)
{
    CFdtVariant value;
    if (FAILED(dtm.GetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_CHANNEL_SCAN_ACTIVE)), &value.value())))
        return false;
    CFdtVariant flag;
    if (FAILED(VariantChangeType(&flag.value(), &value.value(), 0, VT_I4)))
        return false;
    return flag.value().lVal != 0;
}

// The DTM made once for the scan: its module list holds module 0 without HART and module 1
// with one HART channel, so that exactly one channel scans, and no device answers there.
DtmPtr scan_dtm()
{
    DtmPtr dtm = configured_dtm(0, 0);
    if (!dtm)
        return {};
    std::vector<CModuleData> modules(2);
    modules[0].Number1 = 1;
    modules[1].Number1 = 1;
    modules[1].HartChannelCount = 1;
    CComVariant packed;
    if (!PackModuleDataVector(modules, &packed) ||
        FAILED(dtm->SetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_MODULE_DATA)), packed)))
        return {};
    if (dtm->Records().size() != 1)
        return {};
    CComQIPtr<IkoFdtBaseChannel> channel(dtm->Records().front().object);
    if (!channel || FAILED(channel->InitChannel()))
        return {};
    return dtm;
}

// A full background scan from StartScan until the scan flag (1005) is back to FALSE.
void BM_BackgroundScan64Absent(benchmark::State& state)
{
    static DtmPtr dtm = scan_dtm();
    if (!dtm) {
        state.SkipWithError("the scanning DTM could not be made");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (dtm->StartScan(VARIANT_TRUE) != S_OK) {
            state.SkipWithError("StartScan failed");
            return;
        }
        // The flag goes TRUE on the channel's worker soon after; the scan itself takes seconds.
        bool started = false;
        for (int i = 0; i < 20000 && !(started = channel_scan_active(*dtm)); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!started) {
            state.SkipWithError("the scan did not start");
            return;
        }
        while (channel_scan_active(*dtm))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The limit: 64 waits of the absent-address time.
void BM_AbsentTimeSleeps(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kScanAddresses; ++i)
            Sleep(kAbsentTimeMs);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_IdleConfiguredDtms(benchmark::State& state) { idle_dtms(state, false); }
void BM_IdleOnlineDtms(benchmark::State& state) { idle_dtms(state, true); }

// Threads that wait for a stop that comes only at the end.
class blocked_threads {
public:
    explicit blocked_threads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                std::unique_lock held(m_lock);
                m_stop.wait(held, [this] { return m_stopping; });
            });
    }
    ~blocked_threads()
    {
        {
            std::lock_guard held(m_lock);
            m_stopping = true;
        }
        m_stop.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    blocked_threads(const blocked_threads&) = delete;
    blocked_threads& operator=(const blocked_threads&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The limit of the configured DTMs: as many threads as they run, all blocked.
void BM_BlockedThreads(benchmark::State& state)
{
    blocked_threads threads(static_cast<int>(state.range(0)));
    measure_idle_cpu(state);
    state.counters["process_threads"] = static_cast<double>(vkq::bench::thread_count());
}

// The limit of the online DTMs: one thread per DTM that wakes every 100 ms. The DTMs went online
// one after another, so their ticks fall all over the period; the threads' wakes are spread over it
// evenly too, since threads that all wake at one instant are woken in one burst, which costs the
// machine about a third less per wake.
void BM_WakingThreads(benchmark::State& state)
{
    static constexpr auto period = std::chrono::milliseconds(100);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i)
        threads.emplace_back([&stop, first = start + period * i / count] {
            auto next = first;
            std::this_thread::sleep_until(next);
            while (!stop.load()) {
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
    measure_idle_cpu(state);
    stop = true;
    for (std::thread& t : threads)
        t.join();
}

// Resident memory, page tables and kernel stacks that each online DTM adds: every repetition
// adds another fifth of the DTMs and reports what they cost each.
void BM_MemoryPerOnlineDtm(benchmark::State& state)
{
    farm& f = the_farm();
    constexpr int batch = kDtms / 5;
    for (auto _ : state) {
        const vkq::bench::memory_cost before = vkq::bench::memory_cost::now();
        if (!f.grow(batch, true)) {
            state.SkipWithError("the DTMs could not be made");
            return;
        }
        Sleep(200);  // lets the threads just started settle into their waits
        const vkq::bench::memory_cost after = vkq::bench::memory_cost::now();
        state.SetIterationTime(0.001);
        state.counters["bytes"] = static_cast<double>(after.total() - before.total()) / batch;
        state.counters["rss"] = static_cast<double>(after.rss - before.rss) / batch;
        state.counters["kernel_stacks"] = static_cast<double>(after.kernel_stacks - before.kernel_stacks) / batch;
        state.counters["page_tables"] = static_cast<double>(after.page_tables - before.page_tables) / batch;
    }
    state.counters["threads_per_dtm"] = f.threads_per_dtm();
}

// The limit of the memory per DTM: what one idle (blocked) thread costs, over 200 of them.
void BM_MemoryPerIdleThread(benchmark::State& state)
{
    constexpr int count = 200;
    std::vector<std::unique_ptr<blocked_threads>> kept;  // every repetition adds its own
    for (auto _ : state) {
        const vkq::bench::memory_cost before = vkq::bench::memory_cost::now();
        kept.push_back(std::make_unique<blocked_threads>(count));
        Sleep(200);
        const vkq::bench::memory_cost after = vkq::bench::memory_cost::now();
        state.SetIterationTime(0.001);
        state.counters["bytes"] = static_cast<double>(after.total() - before.total()) / count;
        state.counters["rss"] = static_cast<double>(after.rss - before.rss) / count;
        state.counters["kernel_stacks"] = static_cast<double>(after.kernel_stacks - before.kernel_stacks) / count;
        state.counters["page_tables"] = static_cast<double>(after.page_tables - before.page_tables) / count;
    }
}

// ---------------------------------------------------------------------------------------------
// One DTM's data set and parameter documents
// ---------------------------------------------------------------------------------------------

// The configured DTM the data-set and document benchmarks share, with its tag and address changed.
CVKQ_UDP_Dtm* one_dtm()
{
    static DtmPtr* const dtm = [] {
        auto* made = new DtmPtr(configured_dtm(0));
        if (*made) {
            (*made)->SetParameterValue(CFdtVariant(1UL), CFdtVariant(u"Valve island 1"));
            (*made)->SetModifiedState(1);
        }
        return made;
    }();
    return dtm->p;
}

std::vector<BYTE> saved_stream(CVKQ_UDP_Dtm& dtm)
{
    CComPtr<IStream> stream;
    platform::create_memory_stream(&stream);
    CComQIPtr<IPersistStreamInit>(dtm.GetControllingUnknown())->Save(stream, FALSE);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
}

void BM_DataSetSaveStream(benchmark::State& state)
{
    CVKQ_UDP_Dtm* dtm = one_dtm();
    if (!dtm) {
        state.SkipWithError("no DTM");
        return;
    }
    CComQIPtr<IPersistStreamInit> persist(dtm->GetControllingUnknown());
    size_t bytes = 0;
    for (auto _ : state) {
        CComPtr<IStream> stream;
        platform::create_memory_stream(&stream);
        if (persist->Save(stream, FALSE) != S_OK) {
            state.SkipWithError("the save failed");
            return;
        }
        STATSTG stat{};
        stream->Stat(&stat, STATFLAG_NONAME);
        bytes = static_cast<size_t>(stat.cbSize.QuadPart);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_DataSetSavePropertyBag(benchmark::State& state)
{
    CVKQ_UDP_Dtm* dtm = one_dtm();
    if (!dtm) {
        state.SkipWithError("no DTM");
        return;
    }
    CComQIPtr<IPersistPropertyBag> persist(dtm->GetControllingUnknown());
    for (auto _ : state) {
        CComPtr<IPropertyBag> bag;
        platform::create_property_bag(&bag);
        if (persist->Save(bag, FALSE, FALSE) != S_OK) {
            state.SkipWithError("the save failed");
            return;
        }
    }
}

// Loads into a new DTM: a data set is taken only in state 1 or 3, so each iteration's DTM is set
// back to 1 first (outside the time).
template <class Load>
void load_data_set(benchmark::State& state, Load load)
{
    CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
    CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw);
    DtmPtr target(raw);
    vkq::bench::latencies times(state);
    for (auto _ : state) {
        target->SetState(DtmStateCreated);
        times.start();
        const HRESULT hr = load(target->GetControllingUnknown());
        times.stop();
        if (hr != S_OK) {
            state.SkipWithError("the load failed");
            return;
        }
    }
    target->SetState(DtmStateCreated);
}

void BM_DataSetLoadStream(benchmark::State& state)
{
    CVKQ_UDP_Dtm* dtm = one_dtm();
    if (!dtm) {
        state.SkipWithError("no DTM");
        return;
    }
    const std::vector<BYTE> bytes = saved_stream(*dtm);
    load_data_set(state, [&](IUnknown* target) {
        CComPtr<IStream> stream;
        platform::create_memory_stream(bytes, &stream);
        return CComQIPtr<IPersistStreamInit>(target)->Load(stream);
    });
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_DataSetLoadPropertyBag(benchmark::State& state)
{
    CVKQ_UDP_Dtm* dtm = one_dtm();
    if (!dtm) {
        state.SkipWithError("no DTM");
        return;
    }
    CComPtr<IPropertyBag> bag;
    platform::create_property_bag(&bag);
    CComQIPtr<IPersistPropertyBag>(dtm->GetControllingUnknown())->Save(bag, FALSE, FALSE);
    load_data_set(state, [&](IUnknown* target) { return CComQIPtr<IPersistPropertyBag>(target)->Load(bag, nullptr); });
}

void BM_GetParameters(benchmark::State& state)
{
    CVKQ_UDP_Dtm* dtm = one_dtm();
    if (!dtm) {
        state.SkipWithError("no DTM");
        return;
    }
    CComQIPtr<IDtmParameter> parameters(dtm->GetControllingUnknown());
    size_t length = 0;
    for (auto _ : state) {
        BSTR document = nullptr;
        const HRESULT hr = parameters->GetParameters(nullptr, &document);
        length = SysStringLen(document);
        SysFreeString(document);
        if (FAILED(hr) || length == 0) {
            state.SkipWithError("no parameter document");
            return;
        }
    }
    state.counters["chars"] = static_cast<double>(length);
}

void BM_ExportParameters(benchmark::State& state)
{
    CVKQ_UDP_Dtm* dtm = one_dtm();
    if (!dtm) {
        state.SkipWithError("no DTM");
        return;
    }
    // It exports the parameters marked changed: all of them, marked without a change notice
    // (which would clear the marks).
    ULONG count = 0;
    dtm->GetParameterCount(&count);
    for (ULONG i = 0; i < count; ++i) {
        ULONG id = 0;
        CComVariant value, minValue, maxValue, defaultValue;
        CComBSTR name;
        VARTYPE vt = VT_EMPTY;
        ULONG flags = 0;
        if (dtm->GetParameterIdByIndex(i, &id) == S_OK &&
            SUCCEEDED(dtm->GetParameterDescription(id, &value, &name, &vt, &minValue, &maxValue, &defaultValue, &flags))) {
            DWORD marked = flags | PF_CHANGED;
            dtm->SetValueAndFlags(id, nullptr, &marked);
        }
    }
    CComQIPtr<IkoFdtParametersImportExport> exporter(dtm->GetControllingUnknown());
    size_t length = 0;
    for (auto _ : state) {
        BSTR document = nullptr;
        const HRESULT hr = exporter->ExportParameters(&document);
        length = SysStringLen(document);
        SysFreeString(document);
        if (FAILED(hr)) {
            state.SkipWithError("the export failed");
            return;
        }
    }
    state.counters["chars"] = static_cast<double>(length);
}

void register_benchmarks()
{
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("BM_IdleConfiguredDtms", BM_IdleConfiguredDtms)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_BlockedThreads", BM_BlockedThreads)
        ->Arg(kDtms * kThreadsPerConfiguredDtm)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_BackgroundScan64Absent", BM_BackgroundScan64Absent)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_AbsentTimeSleeps", BM_AbsentTimeSleeps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_IdleOnlineDtms", BM_IdleOnlineDtms)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_WakingThreads", BM_WakingThreads)->Arg(kDtms)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    RegisterBenchmark("BM_MemoryPerOnlineDtm", BM_MemoryPerOnlineDtm)->Iterations(1)->UseManualTime();
    RegisterBenchmark("BM_MemoryPerIdleThread", BM_MemoryPerIdleThread)->Iterations(1)->UseManualTime();
    RegisterBenchmark("BM_DataSetSaveStream", BM_DataSetSaveStream)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BM_DataSetLoadStream", BM_DataSetLoadStream)->UseManualTime()->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BM_DataSetSavePropertyBag", BM_DataSetSavePropertyBag)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BM_DataSetLoadPropertyBag", BM_DataSetLoadPropertyBag)->UseManualTime()->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BM_GetParameters", BM_GetParameters)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BM_ExportParameters", BM_ExportParameters)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv)
{
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The DTMs and their thousands of threads stay: tearing them down would take longer than the
    // measurement and tells nothing about it, and the process ends here anyway.
    std::fflush(nullptr);
    _exit(0);
}
