// What the benchmarks share: per-iteration latencies with their percentiles, the terminal the
// measurements run against, and the process's CPU time and memory as the kernel counts them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace vkq::bench {

// The simulator scripts/bench.sh starts (bench/terminal.conf): 127.0.0.2, host byte order.
inline constexpr uint32_t terminal_address = 0x7F000002;
inline constexpr unsigned short terminal_port = 991;

// Times each iteration as manual time and reports the 50th and 99th percentile in microseconds.
class latencies {
public:
    explicit latencies(benchmark::State& state) : m_state(state) {}
    ~latencies()
    {
        if (m_samples.empty())
            return;
        std::sort(m_samples.begin(), m_samples.end());
        m_state.counters["p50_us"] = at(0.50) * 1e6;
        m_state.counters["p99_us"] = at(0.99) * 1e6;
    }
    latencies(const latencies&) = delete;
    latencies& operator=(const latencies&) = delete;

    void start() { m_begin = std::chrono::steady_clock::now(); }
    void stop()
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_begin).count();
        m_samples.push_back(seconds);
        m_state.SetIterationTime(seconds);
    }

private:
    double at(double q) const
    {
        const size_t i = static_cast<size_t>(q * static_cast<double>(m_samples.size() - 1) + 0.5);
        return m_samples[std::min(i, m_samples.size() - 1)];
    }

    benchmark::State& m_state;
    std::chrono::steady_clock::time_point m_begin;
    std::vector<double> m_samples;
};

// CPU time of the whole process (all threads, user and system), in seconds.
inline double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A "Key:   123 kB" line of a /proc file, in bytes; -1 when it is missing.
inline int64_t proc_kb_field(const char* file, const char* key)
{
    FILE* f = std::fopen(file, "r");
    if (!f)
        return -1;
    char line[256];
    int64_t value = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
            long long kb = 0;
            if (std::sscanf(line + n + 1, "%lld", &kb) == 1)
                value = static_cast<int64_t>(kb) * 1024;
            break;
        }
    }
    std::fclose(f);
    return value;
}

// The process's threads as the kernel counts them.
inline int64_t thread_count()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long long n = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "Threads: %lld", &n) == 1)
            break;
    std::fclose(f);
    return n;
}

// What a set of threads and objects costs in memory: resident pages and page tables of this
// process, and kernel stacks (counted machine-wide, so other processes starting and ending
// threads meanwhile show up as noise).
struct memory_cost {
    int64_t rss = 0;
    int64_t page_tables = 0;
    int64_t kernel_stacks = 0;

    static memory_cost now()
    {
        return {proc_kb_field("/proc/self/status", "VmRSS"), proc_kb_field("/proc/self/status", "VmPTE"),
                proc_kb_field("/proc/meminfo", "KernelStack")};
    }
    int64_t total() const { return rss + page_tables + kernel_stacks; }
};

}  // namespace vkq::bench
