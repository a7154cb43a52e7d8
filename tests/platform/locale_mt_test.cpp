// The process defaults may change while other threads convert under them.
#include "platform/varconv.h"

#include "platform/holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Three threads keep converting 1.5 to text while this thread switches the process defaults 500
// times. Readers count each failure or unexpected text in `odd`, which is read only after they are
// joined.
TEST(DefaultLocales, ChangeWhileOtherThreadsConvert)
{
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_R8;
            v.dblVal = 1.5;
            // `stop` lets the readers finish early once the changes are over.
            for (int i = 0; i < 2000 && !stop; ++i) {
                platform::unique_variant out;
                if (FAILED(VariantChangeType(out.get(), &v, 0, VT_BSTR))) {
                    ++odd;
                    continue;
                }
                // Either locale's text, never a mixture or a failure.
                const std::u16string text(out.bstrVal, SysStringLen(out.bstrVal));
                if (text != u"1.5" && text != u"1,5")
                    ++odd;
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        // The two defaults are kept opposite: even rounds set user 1033 and system 1031, odd
        // rounds the reverse.
        platform::set_user_default_lcid(i % 2 ? 1031 : 1033);
        platform::set_system_default_lcid(i % 2 ? 1033 : 1031);
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    // The defaults belong to the whole process, so later tests need 1033 back.
    platform::set_user_default_lcid(1033);
    platform::set_system_default_lcid(1033);
    EXPECT_EQ(odd, 0);
}
