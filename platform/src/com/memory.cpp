// Task memory and the failure trace hook.
#include "platform/com.h"

#include <atomic>
#include <cstdlib>

LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    // malloc(0) may answer null; the platform answers a block for 0 bytes.
    return std::malloc(cb == 0 ? 1 : cb);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (!pv)
        return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

namespace platform {

namespace {
std::atomic<failure_trace_hook> g_failure_hook{nullptr};
}  // namespace

failure_trace_hook set_failure_trace_hook(failure_trace_hook hook) noexcept { return g_failure_hook.exchange(hook); }

void detail::report_failure(HRESULT hr, const char* file, int line, const char* expression) noexcept
{
    if (const failure_trace_hook hook = g_failure_hook.load())
        hook(hr, file, line, expression);
}

}  // namespace platform
