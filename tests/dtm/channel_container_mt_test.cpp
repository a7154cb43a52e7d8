// The channel container under concurrent callers: the frame's and the controls' threads change the
// channel set while the DTM thread sends events and resets, and channels call back into the DTM
// from inside the container's calls.
#include "VKQ_UDP_Dtm.h"
#include "dtm/koFdtChannelCollection.h"

#include "fake_channel.h"
#include "test_support.h"

#include "frame_standin/frame_standin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using vkq::test::fake_channel;
using vkq::test::fake_channel_class;
using DtmPtr = CComPtr<CComObject<CVKQ_UDP_Dtm>>;

constexpr const char16_t* kFakeClass = u"6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10";

class channel_container_threads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_classes.registered());
        frame = vkq::frame::CFrameCallback::Create();
        CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
        ASSERT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw), S_OK);
        dtm = DtmPtr(raw);
        CComBSTR tag(u"DTM1");
        dtm->SetSystemTag(tag.m_str);
        dtm->SetFrame(frame->GetControllingUnknown());
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(dtm->BuildChannelCollection(&ok), S_OK);
        ASSERT_EQ(dtm->SetState(DtmStateConfigured), S_OK);
    }

    CkoFdtChannelClassRegistration m_classes;
    fake_channel_class m_fakes;
    vkq::frame::frame_callback_ptr frame;
    DtmPtr dtm;
};

// Fails (under ThreadSanitizer, or by a crash) if the records or the collection are touched
// without the lock, or if an event or a reset reaches a channel that is being removed unsafely.
TEST_F(channel_container_threads, ChangesRaceEventsAndResets)
{
    fake_channel::script().onReset = [](IkoFdtBaseDTM*) {};
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; i < 200; ++i) {
            CComBSTR name(platform::to_utf16("Ch" + std::to_string(i % 7)).c_str());
            CComBSTR classText(kFakeClass);
            VARIANT_BOOL result = VARIANT_FALSE;
            EXPECT_EQ(dtm->CreateChannel(name.m_str, classText.m_str, &result), S_OK);
            if (i % 3 == 0) {
                EXPECT_EQ(dtm->RemoveChannel(name.m_str, &result), S_OK);
            }
        }
        done.store(true);
    });
    std::thread events([&] {
        while (!done.load()) {
            EXPECT_EQ(dtm->FireChannelEvent(CComVariant(42UL), CComVariant()), S_OK);
            const HRESULT reset = dtm->ResetChannels();
            // E_FAIL: every channel was too new to have its parent yet.
            EXPECT_TRUE(reset == S_OK || reset == S_FALSE || reset == E_FAIL) << std::hex << reset;
            CComBSTR references;
            EXPECT_EQ(dtm->GetChannelReferences(&references), S_OK);
        }
    });
    changer.join();
    events.join();
    ULONG count = 0;
    EXPECT_EQ(dtm->GetChannelCount(&count), S_OK);
    EXPECT_LE(count, 7u);
}

// Fails (by a deadlock, caught by the test's time-out, or a race report) if the container holds
// its lock while it calls a channel.
TEST_F(channel_container_threads, AChannelCallsBackIntoTheDtmDuringAnEvent)
{
    std::atomic<int> callbacks{0};
    fake_channel::script().onEvent = [&](IUnknown* parent) {
        if (!parent)
            return;
        CComQIPtr<IkoFdtChannelManagement> channels(parent);
        CComVariant count;
        EXPECT_EQ(channels->GetChannelCountVariant(&count), S_OK);
        CComQIPtr<IkoFdtBaseDTM> base(parent);
        LONG state = 0;
        EXPECT_EQ(base->GetState(&state), S_OK);
        ++callbacks;
    };
    for (const char16_t* name : {u"A", u"B"}) {
        CComBSTR channel(name);
        CComBSTR classText(kFakeClass);
        VARIANT_BOOL created = VARIANT_FALSE;
        ASSERT_EQ(dtm->CreateChannel(channel.m_str, classText.m_str, &created), S_OK);
        ASSERT_EQ(created, VARIANT_TRUE);
    }
    const int afterCreation = callbacks.load();
    EXPECT_EQ(afterCreation, 2);  // the language event of each new channel
    std::thread other([&] { EXPECT_EQ(dtm->FireChannelEvent(CComVariant(7UL), CComVariant()), S_OK); });
    EXPECT_EQ(dtm->FireChannelEvent(CComVariant(8UL), CComVariant()), S_OK);
    other.join();
    EXPECT_EQ(callbacks.load(), afterCreation + 4);
}

}  // namespace
