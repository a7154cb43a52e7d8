// The UI layer on several threads at once: each thread has its own dialogs, focus and key state,
// and the GDI objects of all threads are counted in one table.
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int ID_FIELD = 11;
constexpr int ID_OTHER = 12;

constexpr platform::dialog_item k_items[] = {
    {ID_FIELD, u"Edit", u"", 5, 5, 60, 14, WS_VISIBLE | WS_TABSTOP | ES_NUMBER},
    {ID_OTHER, u"Edit", u"", 5, 25, 60, 14, WS_VISIBLE | WS_TABSTOP},
};
constexpr platform::dialog_template k_dialog{WS_POPUP | WS_VISIBLE, 0, 0, 0, 80, 50, u"MS Shell Dlg", 8, u"", k_items};

// Fails if focus, key state or control state leaks between threads, or the GDI count races.
TEST(UiThreads, DialogsOnSeveralThreadsKeepTheirOwnFocusAndText)
{
    const size_t before = platform::gdi_object_count();
    constexpr int threads = 4;
    constexpr int rounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                HWND dlg = CreateDialogIndirectParamW(nullptr, &k_dialog, nullptr, nullptr, 0);
                if (!dlg) {
                    ++failures;
                    return;
                }
                HBRUSH brush = CreateSolidBrush(RGB(static_cast<BYTE>(t), 0, 0));
                const std::string digits = std::to_string(t) + std::to_string(r);
                platform::type_text(GetDlgItem(dlg, ID_FIELD), digits + "x");
                platform::press_key(VK_TAB);
                if (GetFocus() != GetDlgItem(dlg, ID_OTHER))
                    ++failures;
                BOOL ok = FALSE;
                if (GetDlgItemInt(dlg, ID_FIELD, &ok, FALSE) != static_cast<UINT>(std::stoi(digits)) || !ok)
                    ++failures;
                DeleteObject(brush);
                DestroyWindow(dlg);
                if (GetFocus() != nullptr)
                    ++failures;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(platform::gdi_object_count(), before);
}

}  // namespace
