// The registry of resource tables that modules hand in, one per kind of entry.
#pragma once

#include "platform/resource.h"

#include <mutex>
#include <span>
#include <vector>

namespace platform::detail {

template <typename Entry>
struct table_registry {
    struct registered_table {
        HMODULE module;
        std::span<const Entry> table;
    };

    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    // Read only under lock().
    static std::vector<registered_table>& tables()
    {
        static std::vector<registered_table> list;
        return list;
    }

    static void add(HMODULE module, std::span<const Entry> table)
    {
        std::lock_guard guard(lock());
        tables().push_back({module, table});
    }
    static void remove(std::span<const Entry> table)
    {
        std::lock_guard guard(lock());
        std::erase_if(tables(), [&](const registered_table& t) {
            return t.table.data() == table.data() && t.table.size() == table.size();
        });
    }
};

}  // namespace platform::detail
