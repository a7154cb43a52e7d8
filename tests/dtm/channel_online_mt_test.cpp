// Going online and offline with the DTM's own channel container and fake channels: the channels
// set the DTM online from their own threads, a channel that refuses release keeps it online, and
// a DTM without channels falls back to "communicationSet".
#include "dtm/koFdtChannelCollection.h"

#include "dtm_life_fixture.h"
#include "fake_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vkq::test::fake_channel;
using vkq::test::fake_channel_class;

constexpr const char16_t* kFakeClass = u"6B1B0C36-7D43-4C0E-9C57-3E1D8A2F4B10";

class channel_online : public vkq::test::dtm_life {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_classes.registered());
        dtm_life::SetUp();
        outer->own_channels = false;
    }
    // A new collection with the channels (made in state 6, initialised by InitNew).
    void with_channels(std::initializer_list<const char16_t*> names)
    {
        create_channels(kFakeClass, names);
    }
    // The states the controls heard, each run of one state once (every channel reports 12).
    std::vector<std::string> states()
    {
        std::vector<std::string> runs;
        for (const std::string& s : outer->states.entries())
            if (runs.empty() || runs.back() != s)
                runs.push_back(s);
        return runs;
    }
    std::vector<std::string> notices()
    {
        std::vector<std::string> seen;
        for (const auto& call : frame->Calls())
            if (call.qualified() == "IFrameDtmEvents::OnOnlineStateChanged" ||
                call.qualified() == "IFrameDtmEvents::OnCommunicationReleasePrepared" ||
                call.qualified() == "IFrameDtmEvents::OnReleasePrepared")
                seen.push_back(call.name + (call.arguments.size() > 1 ? " " + call.arguments[1] : ""));
        return seen;
    }

    CkoFdtChannelClassRegistration m_classes;
    fake_channel_class m_fakes;
};

// Fails if the channels are not reset when going online, the DTM does not reach 12 through them,
// or going offline and release miss a step.
TEST_F(channel_online, TwoChannelsTakeTheDtmOnlineAndBack)
{
    to_environment();
    with_channels({u"Ch1", u"Ch2"});
    to_configured();
    EXPECT_EQ(fake_channel::log().count("SetChannelName"), 2u);
    ASSERT_TRUE(vkq::frame::DriveSetCommunication(unknown()).succeeded());
    ASSERT_TRUE(wait_state(DtmStateOnline));
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnOnlineStateChanged", 1));
    EXPECT_EQ(fake_channel::log().count("PostChannelEvent"), 2u);

    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->PrepareToReleaseCommunication(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    ASSERT_TRUE(wait_calls("IFrameDtmEvents::OnCommunicationReleasePrepared", 1));
    EXPECT_EQ(state(), DtmStateCommunicationSet);
    ASSERT_EQ(as<IDtm>()->ReleaseCommunication(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(state(), DtmStateConfigured);
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(state(), DtmStatePreparedToRelease);

    EXPECT_EQ(states(), (std::vector<std::string>{"1", "4", "6", "7", "8", "9", "10", "12", "11", "9", "8", "3"}));
    EXPECT_EQ(notices(), (std::vector<std::string>{"OnOnlineStateChanged TRUE", "OnOnlineStateChanged FALSE",
                                                   "OnCommunicationReleasePrepared", "OnReleasePrepared"}));
    ULONG count = 7;
    EXPECT_EQ(dtm().GetChannelCount(&count), S_OK);
    EXPECT_EQ(count, 0u);  // released with the DTM
}

TEST_F(channel_online, AChannelRefusingReleaseKeepsTheDtmOnline)
{
    to_environment();
    with_channels({u"Ch1", u"Ch2"});
    to_configured();
    ASSERT_TRUE(vkq::frame::DriveSetCommunication(unknown()).succeeded());
    ASSERT_TRUE(wait_state(DtmStateOnline));
    fake_channel::script().refuseRelease = {u"Ch2"};
    VARIANT_BOOL ok = VARIANT_FALSE;
    static_cast<void>(as<IDtm>()->PrepareToReleaseCommunication(&ok));
    drain_dtm_thread();
    EXPECT_EQ(state(), DtmStateOnline);
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnCommunicationReleasePrepared"), 0u);
    ULONG count = 0;
    EXPECT_EQ(dtm().GetChannelCount(&count), S_OK);
    EXPECT_EQ(count, 2u);

    fake_channel::script().refuseRelease.clear();
    ASSERT_EQ(as<IDtm>()->PrepareToReleaseCommunication(&ok), S_OK);
    ASSERT_TRUE(wait_state(DtmStateCommunicationSet));
}

// Fails if a DTM without channels stays in "goingOnline" for ever or cannot be released after.
TEST_F(channel_online, AnEmptyCollectionFallsBackToCommunicationSet)
{
    to_environment();
    with_channels({});
    to_configured();
    ASSERT_TRUE(vkq::frame::DriveSetCommunication(unknown()).succeeded());
    ASSERT_TRUE(wait_state(DtmStateCommunicationSet));
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnOnlineStateChanged"), 0u);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(as<IDtm>()->ReleaseCommunication(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(as<IDtm>()->PrepareToRelease(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(state(), DtmStatePreparedToRelease);
    EXPECT_EQ(states(), (std::vector<std::string>{"1", "4", "6", "7", "8", "9", "10", "9", "8", "3"}));
}

}  // namespace

// Fails if communication is released while a channel holds a connection and the user said No,
// or on Yes the channel is not told (0x2705) and awaited before the frame hears of it.
TEST_F(channel_online, ReleasingCommunicationWithAConnectionAsksTheUser)
{
    outer->stands_in_for_controls = false;  // the user is asked through the DTM's own container
    to_environment();
    with_channels({u"Ch1"});
    to_configured();
    ASSERT_TRUE(vkq::frame::DriveSetCommunication(unknown()).succeeded());
    ASSERT_TRUE(wait_state(DtmStateOnline));
    fake_channel::script().connections = 1;
    frame->Script([](vkq::frame::frame_script& s) { s.dialogAnswer = u"buttonNo"; });
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(as<IDtm>()->PrepareToReleaseCommunication(&ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    const auto asked = frame->CallsOf("IFrameDialog::UserDialog");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].arguments.at(1).find("There are active connections to the DTM."), std::string::npos);
    EXPECT_NE(asked[0].arguments.at(1).find("messageType=\"messageExclamation\" \t\tmessageButtons=\"buttonsYesNo\""), std::string::npos);
    EXPECT_EQ(fake_channel::log().count("PostChannelEvent Ch1 9989"), 0u);
    EXPECT_EQ(state(), DtmStateOnline);

    frame->Script([](vkq::frame::frame_script& s) { s.dialogAnswer = u"buttonYes"; });
    EXPECT_EQ(as<IDtm>()->PrepareToReleaseCommunication(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(fake_channel::log().count("PostChannelEvent Ch1 9989"), 1u) << "0x2705";
    fake_channel::script().connections = 0;
}
