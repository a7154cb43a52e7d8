// Debugger output: the texts go to the sink in place of a debugger.
#include "platform/debugapi.h"

#include "platform/text.h"

#include <memory>
#include <mutex>
#include <utility>

namespace {

struct sink_slot {
    std::mutex lock;
    // Shared so that a text being written while the sink is replaced keeps the old one alive.
    std::shared_ptr<const platform::debug_output_sink> sink;
};

sink_slot& slot()
{
    static sink_slot* s = new sink_slot;  // never destroyed: output may come while the process exits
    return *s;
}

void write(std::string_view text)
{
    std::shared_ptr<const platform::debug_output_sink> sink;
    {
        std::lock_guard guard(slot().lock);
        sink = slot().sink;
    }
    if (sink)
        (*sink)(text);
}

}  // namespace

void OutputDebugStringA(LPCSTR lpOutputString)
{
    if (lpOutputString != nullptr)
        write(lpOutputString);
}

void OutputDebugStringW(LPCWSTR lpOutputString)
{
    if (lpOutputString != nullptr)
        write(platform::to_utf8(lpOutputString));
}

namespace platform {

debug_output_sink set_debug_output_sink(debug_output_sink sink)
{
    auto next = sink ? std::make_shared<const debug_output_sink>(std::move(sink)) : nullptr;
    std::lock_guard guard(slot().lock);
    auto previous = std::exchange(slot().sink, std::move(next));
    return previous ? *previous : debug_output_sink{};
}

}  // namespace platform
