// Registered window messages: one number per name for the whole process.
#include "user_internal.h"

#include <mutex>
#include <vector>

namespace {

// Gives each message name a number from 0xC000 to 0xFFFF that holds for the life of the process.
// Both entry points end in register_name, which searches and extends one list under one lock. The
// position in the list is the number, so entries must not be removed or reordered.
constexpr UINT first_registered = 0xC000;
constexpr UINT last_registered = 0xFFFF;

struct message_names {
    std::mutex lock;
    std::vector<std::u16string> names;  // names[i] has number first_registered + i
};

message_names& table()
{
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static auto* t = new message_names;
    return *t;
}

UINT register_name(std::u16string_view name)
{
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    message_names& t = table();
    std::lock_guard guard(t.lock);
    for (size_t i = 0; i < t.names.size(); ++i)
        if (platform::equals_ignore_case(std::u16string_view(t.names[i]), name))
            return first_registered + static_cast<UINT>(i);
    // The range holds 16384 names: index 16383 gets 0xFFFF and the next new name is refused, while
    // known names are still found above.
    if (t.names.size() > last_registered - first_registered) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    t.names.emplace_back(name);
    return first_registered + static_cast<UINT>(t.names.size() - 1);
}

}  // namespace

UINT RegisterWindowMessageA(LPCSTR lpString)
{
    if (!lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_name(platform::to_utf16(lpString));
}

UINT RegisterWindowMessageW(LPCWSTR lpString)
{
    if (!lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_name(lpString);
}
