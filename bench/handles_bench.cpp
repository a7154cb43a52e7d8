// Costs of the handle table that every cross-apartment call and online request pays: creating and
// closing an event, with few or many other handles open, and finding a handle to signal it.
#include "platform/kernel.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Keeps `count` other events open while the benchmark runs.
std::vector<platform::unique_handle> open_events(int64_t count)
{
    std::vector<platform::unique_handle> held;
    held.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        held.emplace_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    return held;
}

void BM_EventCreateAndClose(benchmark::State& state)
{
    const auto held = open_events(state.range(0));
    for (auto _ : state) {
        HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        benchmark::DoNotOptimize(ev);
        CloseHandle(ev);
    }
}
BENCHMARK(BM_EventCreateAndClose)->Arg(0)->Arg(1000)->Arg(100000);

void BM_SetAndTakeEvent(benchmark::State& state)
{
    const auto held = open_events(state.range(0));
    platform::unique_handle ev(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    for (auto _ : state) {
        SetEvent(ev.get());
        benchmark::DoNotOptimize(WaitForSingleObject(ev.get(), 0));
    }
}
BENCHMARK(BM_SetAndTakeEvent)->Arg(0)->Arg(100000);

}  // namespace
