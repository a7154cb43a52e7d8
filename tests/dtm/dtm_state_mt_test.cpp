// The DTM's state changes as the DTM thread carries them to the frame: the online notice on
// entering and leaving online, and the error texts queued until the DTM is initialised.
#include "VKQ_UDP_Dtm.h"

#include "frame_standin/frame_standin.h"

#include "thread/koFdtDtmThread.h"
#include "platform/com.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

namespace {

class DtmStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_cookie = platform::register_class(CLSID_DtmThread, &CreateDtmThreadInstance); }
    static void TearDownTestSuite() { platform::revoke_class(s_cookie); }

    void SetUp() override
    {
        platform::registry_reset_for_test("");
        CComObject<CVKQ_UDP_Dtm>* raw = nullptr;
        ASSERT_EQ(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&raw), S_OK);
        dtm = raw;
        frame = vkq::frame::CFrameCallback::Create();
        dtm->SetFrame(frame->GetControllingUnknown());
        CComBSTR tag(u"DTM1");
        dtm->SetSystemTag(tag.m_str);
        ASSERT_TRUE(dtm->ThreadManager().StartDtmThread(dtm->GetControllingUnknown()));
        ASSERT_EQ(dtm->ThreadManager().SendToDtmThread(DtmThreadOperation::AttachFrameSync, frame->GetControllingUnknown()),
                  S_OK);
    }
    void TearDown() override
    {
        dtm->ThreadManager().StopDtmThread();
        // The control-message workers of the state changes hold the DTM until they end.
        for (int i = 0; i < 2000 && RunningWorkerCount() != 0; ++i)
            Sleep(5);
        dtm->SetFrame(nullptr);
        dtm.Release();
        platform::registry_reset_for_test("");
    }

    bool called(const std::string& name, const std::vector<std::string>& arguments)
    {
        return frame->WaitFor(
            [&](const std::vector<vkq::frame::frame_call>& calls) {
                for (const auto& call : calls)
                    if (call.qualified() == name && call.arguments == arguments)
                        return true;
                return false;
            },
            10000);
    }

    CComPtr<CComObject<CVKQ_UDP_Dtm>> dtm;
    vkq::frame::frame_callback_ptr frame;
    static inline DWORD s_cookie = 0;
};

}  // namespace

// Fails if an FDT 1.2 frame does not hear that the DTM went online and left it again.
TEST_F(DtmStateTest, EnteringAndLeavingOnlineTellsTheFrame)
{
    dtm->SetState(DtmStateCommunicationSet);
    dtm->SetState(DtmStateOnline);
    EXPECT_TRUE(called("IFrameDtmEvents::OnOnlineStateChanged", {"DTM1", "TRUE"}));
    dtm->SetState(DtmStateGoingOffline);
    EXPECT_TRUE(called("IFrameDtmEvents::OnOnlineStateChanged", {"DTM1", "FALSE"}));
}

// Fails if a text reported before state 7 is lost, or sent as a format.
TEST_F(DtmStateTest, TextsTracedBeforeInitialisationReachTheFrameOnEnteringStateSeven)
{
    dtm->Trace("%s", "the 100% first");
    EXPECT_FALSE(frame->WaitFor([](const auto& calls) { return !calls.empty() && calls.back().name == "OnErrorMessage"; },
                                100));
    dtm->SetState(DtmStateInitialized);
    EXPECT_TRUE(called("IFrameDtmEvents::OnErrorMessage", {"DTM1", "the 100% first"}));
    dtm->Trace("after %d", 7);
    EXPECT_TRUE(called("IFrameDtmEvents::OnErrorMessage", {"DTM1", "after 7"}));
}
