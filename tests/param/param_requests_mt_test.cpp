// The frame's upload and download requests through the DTM thread (a thread object on a thread of
// its own with a DTM double attached), the go-online event signalled after its requester gave up,
// the audit transaction of a refused upload request, the upload of a named list, and the
// transfer-abort flag written and read by different threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "dtm_thread_harness.h"
#include "dtm/koFdtOnlineRequests.h"
#include "param_device_fixture.h"

namespace {

using namespace vkq::test;
namespace op = DtmThreadOperation;
using platform::unique_bstr;

// The requesting side of the device DTM: the contract of the request templates, with the DTM state
// of the double the thread works on, posts that reach the thread object, and short waits.
struct requesting_dtm {
    requesting_dtm(dtm_thread_runner& thread_runner, fake_dtm* double_dtm) : runner(thread_runner), dtm(double_dtm) {}

    ULONG GetUserLevel() { return userLevel; }
    HRESULT GetState(LONG* state) { return dtm->GetState(state); }
    HRESULT PostToDtmThread(DWORD code, const VARIANT& argument)
    {
        posts.add(std::to_string(code));
        return runner.exec(code, argument);
    }
    HRESULT PostOnlineParamData(DWORD code, BSTR invokeId, BSTR requestText)
    {
        if (refusePost)
            return E_FAIL;
        SOnlineParamData data(invokeId, requestText);
        return PostToDtmThread(code, packed(data));
    }
    HANDLE GetOnlineEvent() { return online.get(); }
    HRESULT OnDtmEvent(VARIANT eventId, VARIANT data)
    {
        posts.add("event " + std::to_string(eventId.lVal) + " " + std::to_string(data.iVal));
        return S_OK;
    }
    HRESULT LockDataSet(bool)
    {
        posts.add("lock");
        return S_OK;
    }
    HRESULT ReleaseDataSetLock()
    {
        posts.add("release");
        return S_OK;
    }
    bool IsDataSetLocked() { return locked; }
    HRESULT ReportProgress(BSTR, SHORT percent, VARIANT_BOOL)
    {
        posts.add("progress " + std::to_string(percent));
        return S_OK;
    }

    dtm_thread_runner& runner;
    fake_dtm* dtm;
    ULONG userLevel = 8;
    bool refusePost = false;
    bool locked = true;
    platform::unique_handle online{CreateEventA(nullptr, TRUE, FALSE, nullptr)};  // never set here
    DWORD m_onlineTimeout = 50;
    DWORD m_goOnlineTimeout = 10000;
    call_log posts;
};

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(runner.exec(op::AttachDtm, unknown(static_cast<IkoFdtBaseDTM*>(dtm))), S_OK);
        ASSERT_EQ(runner.exec(op::AttachFrame, unknown(static_cast<IFrameContainerCallback*>(frame))), S_OK);
    }
    void TearDown() override
    {
        runner.stop();
        dtm->Release();
        frame->Release();
    }
    // Waits (bounded) until the frame was told of a finished transfer.
    bool frame_told(const std::string& entry)
    {
        for (int i = 0; i < 500; ++i) {
            for (const auto& e : frame->log.entries())
                if (e == entry)
                    return true;
            Sleep(10);
        }
        return false;
    }

    fake_dtm* dtm = vkq::test::make_fake<fake_dtm>();
    fake_frame* frame = vkq::test::make_fake<fake_frame>();
    dtm_thread_runner runner;
    requesting_dtm requester{runner, dtm};
};

TEST_F(RequestTest, ADownloadRequestInState9GoesOnlineWaitsAndPostsItsJob)
{
    dtm->state = 9;
    unique_bstr invoke = platform::make_bstr(u"D1");
    unique_bstr text = platform::make_bstr(u"/FDT");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(kofdt::DownloadRequest(requester, invoke.get(), text.get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(requester.posts.entries(), (std::vector<std::string>{"10", "4"}));
    ASSERT_TRUE(frame_told("11 D1 ok"));
    EXPECT_EQ(dtm->log.count("SetState 10"), 1u);
    EXPECT_EQ(dtm->log.count("ResetChannels"), 1u);  // the go-online job ran before the request went on
    EXPECT_EQ(dtm->log.count("OnDtmEvent 48 false"), 1u);
    EXPECT_EQ(dtm->log.count("Download D1 /FDT"), 1u);
}

TEST_F(RequestTest, RequestsOfAnObserverOrInAnotherStateAreRefusedAndPostNothing)
{
    struct Case {
        ULONG level;
        LONG state;
    } cases[] = {{1, 12}, {8, 8}, {8, 11}};
    for (const Case& c : cases) {
        requester.userLevel = c.level;
        dtm->state = c.state;
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(kofdt::DownloadRequest(requester, nullptr, nullptr, &ok), S_FALSE);
        EXPECT_EQ(ok, VARIANT_FALSE);
        EXPECT_EQ(kofdt::UploadRequest(requester, nullptr, nullptr, &ok), S_FALSE);
        EXPECT_EQ(kofdt::CancelAction(requester, nullptr, &ok), S_FALSE);
    }
    EXPECT_TRUE(requester.posts.entries().empty());
    EXPECT_EQ(kofdt::DownloadRequest(requester, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(RequestTest, AGoOnlineEventSignalledAfterItsRequesterGaveUpFailsHarmlessly)
{
    // An upload job that waits (pumping) keeps the thread busy, so the go-online job runs late.
    platform::unique_handle release(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> uploading{false};
    dtm->on_transfer = [&](const std::string&) {
        uploading = true;
        WaitPumpingMessagesTimeout(release.get(), 10000);
    };
    dtm->state = 9;
    SOnlineParamData upload(u"U1", u"/FDT");
    ASSERT_EQ(runner.exec(op::UploadParameters, packed(upload)), S_OK);
    for (int i = 0; i < 500 && !uploading; ++i)
        Sleep(10);
    ASSERT_TRUE(uploading);

    requester.m_goOnlineTimeout = 50;
    unique_bstr invoke = platform::make_bstr(u"D2");
    VARIANT_BOOL ok = VARIANT_TRUE;
    // The go-online event times out and is closed; the upload is still pending, so the post fails.
    EXPECT_EQ(kofdt::DownloadRequest(requester, invoke.get(), nullptr, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // A new event made after the close must not be the one the late signal reaches.
    platform::unique_handle later(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    SetEvent(release.get());
    ASSERT_TRUE(frame_told("10 U1 ok"));
    runner.call([] {});  // the go-online job has run once the thread answers again
    for (int i = 0; i < 500 && dtm->log.count("ResetChannels") == 0; ++i)
        Sleep(10);
    EXPECT_EQ(dtm->log.count("ResetChannels"), 1u);
    EXPECT_EQ(WaitForSingleObject(later.get(), 0), WAIT_TIMEOUT);
}

TEST_F(RequestTest, AnUploadRequestWhosePostFailsClosesItsAuditTransaction)
{
    dtm->state = 12;
    requester.refusePost = true;
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(kofdt::UploadRequest(requester, nullptr, nullptr, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(requester.posts.entries(), (std::vector<std::string>{"event 52 -1", "event 52 0"}));

    requester.refusePost = false;
    unique_bstr invoke = platform::make_bstr(u"U2");
    EXPECT_EQ(kofdt::UploadRequest(requester, invoke.get(), nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_TRUE(frame_told("10 U2 ok"));
}

TEST_F(RequestTest, CancelActionPostsTheAbortOfItsInvokeId)
{
    dtm->state = 12;
    unique_bstr invoke = platform::make_bstr(u"X");
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(kofdt::CancelAction(requester, invoke.get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(requester.posts.entries(), std::vector<std::string>{"5"});
}

// ---------------------------------------------------------------------------------------------
// The upload of a named list
// ---------------------------------------------------------------------------------------------
class UploadFromDeviceTest : public param_device_fixture::DeviceFixture {
protected:
    dtm_thread_runner runner;
    fake_dtm* threadDtm = vkq::test::make_fake<fake_dtm>();
    requesting_dtm requester{runner, threadDtm};
    void TearDown() override
    {
        runner.stop();
        threadDtm->Release();
    }
    HRESULT upload(VARIANT_BOOL* ok)
    {
        return kofdt::UploadFromDevice(requester, *owner, *param_list_fixture::str(u"Mine").get(), nullptr, ok);
    }
};

TEST_F(UploadFromDeviceTest, ReadsTheListWithTheDataSetLockedAndAnswersAsThisSystemDoes)
{
    offer_lists();
    VARIANT_BOOL ok = VARIANT_FALSE;
    lists.CreateList(*param_list_fixture::str(u"Mine").get(), kofdt::kEmptyVariant, kofdt::kEmptyVariant,
                     kofdt::kEmptyVariant, &ok);
    lists.AddMembers(*param_list_fixture::str(u"Mine").get(),
                     *param_list_fixture::array_of({param_list_fixture::ui4(P_READ).get()}).get(), &ok);
    threadDtm->state = 12;
    EXPECT_EQ(upload(&ok), E_NOINTERFACE);  // no device interface in this system
    EXPECT_EQ(requester.posts.entries(), (std::vector<std::string>{"lock", "release", "progress 0"}));
    EXPECT_FALSE(owner->GetNoDataChangeBatch());

    offer_device();
    ASSERT_EQ(upload(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(log_of("device"), std::vector<std::string>{"device ReadDataSet guid [202] 0 (null)"});

    requester.locked = false;
    requester.posts.clear();
    EXPECT_EQ(upload(&ok), S_FALSE);
    EXPECT_EQ(requester.posts.entries(), (std::vector<std::string>{"lock", "release"}));
    threadDtm->state = 8;
    EXPECT_EQ(upload(&ok), E_FAIL);
    owner->SetTransferAbort(true);
    EXPECT_EQ(upload(&ok), E_ABORT);
}

TEST_F(UploadFromDeviceTest, TheDtmsUploadEventReadsUploadListWithTheDataSetLocked)
{
    offer_lists();
    offer_device();
    offer_events();  // the audit transaction of the upload
    threadDtm->state = 12;
    unique_bstr invoke = platform::make_bstr(u"U9");
    ASSERT_EQ(kofdt::OnUploadDeviceParametersEvent(requester, *owner, invoke.get()), S_OK);
    EXPECT_EQ(log_of("device"), std::vector<std::string>{"device ReadDataSet guid [200,202,204] -1 U9"});
    EXPECT_EQ(log_of("frame DataChangeBatch"),
              (std::vector<std::string>{"frame DataChangeBatch open", "frame DataChangeBatch close"}));
    EXPECT_EQ(requester.posts.entries(), (std::vector<std::string>{"lock", "release", "progress 0"}));
    EXPECT_FALSE(owner->GetNoDataChangeBatch());

    device.answer = VARIANT_FALSE;  // the device refuses: the upload failed
    EXPECT_EQ(kofdt::OnUploadDeviceParametersEvent(requester, *owner, invoke.get()), E_FAIL);
    requester.locked = false;
    requester.posts.clear();
    EXPECT_EQ(kofdt::OnUploadDeviceParametersEvent(requester, *owner, invoke.get()), E_FAIL);
    EXPECT_EQ(requester.posts.entries(), (std::vector<std::string>{"lock", "release"}));
    owner->SetTransferAbort(true);
    EXPECT_EQ(kofdt::OnUploadDeviceParametersEvent(requester, *owner, invoke.get()), E_ABORT);
}

// ---------------------------------------------------------------------------------------------
// The transfer-abort flag across threads
// ---------------------------------------------------------------------------------------------
// Fails if a cancel on one thread is lost for a transfer on another (the abort flag kept per
// thread, or cleared by the transfer before it looks): each round cancels on one thread and then
// starts the download on a second, which must end in E_ABORT. Without the cancel the same download
// ends in E_FAIL (state 1), so the E_ABORT can only come from the other thread's cancel.
TEST(TransferAbortTest, ACancelOnOneThreadReachesATransferOnAnother)
{
    auto owner = param_test_owner::create();
    owner->define_terminal_parameters();
    param_device_fixture::fake_base_dtm dtm(*owner);
    owner->offer(IID_IkoFdtBaseDTM, static_cast<IkoFdtBaseDTM*>(&dtm));
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(owner->DownloadParameters(nullptr, nullptr, &ok), E_FAIL);

    std::vector<HRESULT> seen;
    for (int round = 0; round < 200; ++round) {
        owner->SetTransferAbort(false);
        std::promise<void> cancelled;
        std::future<void> cancelledFuture = cancelled.get_future();
        HRESULT result = S_OK;
        std::thread transfer([&] {
            if (cancelledFuture.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                return;
            VARIANT_BOOL transferred = VARIANT_TRUE;
            result = owner->DownloadParameters(nullptr, nullptr, &transferred);
        });
        std::thread canceller([&] {
            VARIANT_BOOL accepted = VARIANT_FALSE;
            owner->RequestTransferCancel(&accepted);
            cancelled.set_value();
        });
        canceller.join();
        transfer.join();
        seen.push_back(result);
    }
    EXPECT_EQ(seen, std::vector<HRESULT>(200, E_ABORT));
}

}  // namespace
