// The registry store is safe for concurrent writers and readers, and their changes all reach the file.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// Four threads each write 25 numbered values to a key of their own, reopening it for every value
// and querying its count in between, so opens, writes and reads overlap. After the join the store
// is reset onto the same file, so the counts of 25 per key come from what was persisted and not
// from memory.
TEST(RegistryThreads, ConcurrentWritersLoseNothing)
{
    std::string dir = (fs::temp_directory_path() / "vkq-reg-mt-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why dir is a writable string and the
    // file path is built only afterwards.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string file = dir + "/registry.txt";
    platform::registry_reset_for_test(file);

    constexpr int threads = 4, values = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the workers run.
        workers.emplace_back([t] {
            const std::string path = "SOFTWARE\\T" + std::to_string(t);
            for (int i = 0; i < values; ++i) {
                platform::unique_hkey key;
                // A worker that cannot open its key stops quietly; the missing key or values then
                // show up in the checks after the join.
                if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(),
                                   nullptr) != ERROR_SUCCESS)
                    return;
                const DWORD v = static_cast<DWORD>(i);
                RegSetValueEx(key.get(), ("v" + std::to_string(i)).c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&v), 4);
                DWORD count = 0;
                RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                                nullptr, nullptr, nullptr);
            }
        });
    }
    for (auto& w : workers)
        w.join();

    platform::registry_reset_for_test(file);  // read back from the file
    for (int t = 0; t < threads; ++t) {
        platform::unique_hkey key;
        ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, ("SOFTWARE\\T" + std::to_string(t)).c_str(), 0, KEY_READ, key.put()),
                  ERROR_SUCCESS);
        DWORD count = 0;
        ASSERT_EQ(RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                                  nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(count, static_cast<DWORD>(values));
    }
    platform::registry_reset_for_test("");
    fs::remove_all(dir);
}
