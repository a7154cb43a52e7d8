// The main of every test program: GoogleTest with a listener that fails a test which ends with
// more counted fakes alive, a higher module lock count or more XML objects alive than it began
// with (a reference that was taken and never given back, by the test or by the code under test).
#include "fake_unknown.h"

#include "platform/atlbase.h"
#include "platform/xml.h"

#include <gtest/gtest.h>

namespace {

// The objects alive and server locks of this program (the module of the code linked into it).
LONG module_locks() { return platform::detail::g_module_locks.count.load(); }

class leak_listener final : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        m_fakes = vkq::test::live_fakes();
        m_locks = module_locks();
        m_xml = platform::xml_live_object_count();
    }
    // Runs before the printer's OnTestEnd (listeners end in reverse order), so a failure here
    // shows under the test it belongs to. The fixture is already destroyed.
    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (info.result()->Skipped())
            return;
        EXPECT_EQ(vkq::test::live_fakes(), m_fakes) << "counted fakes still alive when the test ended";
        EXPECT_EQ(module_locks(), m_locks) << "module lock count changed over the test (an object or lock not released)";
        EXPECT_EQ(platform::xml_live_object_count(), m_xml) << "XML objects still alive when the test ended";
    }

private:
    int m_fakes = 0;
    LONG m_locks = 0;
    LONG m_xml = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new leak_listener);
    return RUN_ALL_TESTS();
}
