// Worker threads: a job runs once in an apartment of its own with both interfaces unmarshalled;
// failed starts keep nothing and leave the worker to the caller; a job that throws ends alone.
#include "dtm_double.h"
#include "thread/koFdtWorker.h"
#include "platform/com.h"
#include "platform/user.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace vkq::test;

namespace {

// Waits (dispatching, so proxy calls into this apartment run) until every worker has ended.
void wait_for_workers()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunningWorkerCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        platform::dispatch_window_messages();
        Sleep(5);
    }
    ASSERT_EQ(RunningWorkerCount(), 0);
    // A worker lets go of its proxies last: their releases come here as window messages.
    platform::dispatch_window_messages();
}

struct seen_by_job {
    DWORD thread = 0;
    int apartment = -2;
    std::u16string tag;
    IFrameContainerCallback* frame = nullptr;
    HRESULT schema = E_FAIL;
};

class probe_worker final : public CWorker {
public:
    probe_worker(seen_by_job& seen, HANDLE done, std::atomic<int>* deleted, bool throws = false)
        : m_seen(seen), m_done(done), m_deleted(deleted), m_throws(throws)
    {
    }
    ~probe_worker() override
    {
        if (m_deleted)
            ++*m_deleted;
    }
    HRESULT Execute(IFrameContainerCallback* frame, IkoFdtBaseDTM* dtm) override
    {
        m_seen.thread = GetCurrentThreadId();
        m_seen.apartment = platform::current_apartment_model();
        BSTR tag = nullptr;
        if (SUCCEEDED(dtm->GetSystemTag(&tag)))
            m_seen.tag = tag;
        SysFreeString(tag);
        m_seen.frame = frame;
        BSTR path = nullptr;
        m_seen.schema = frame->GetSchemaPath(&path);
        SysFreeString(path);
        SetEvent(m_done);
        if (m_throws)
            throw std::runtime_error("job failed");
        return S_OK;
    }

private:
    seen_by_job& m_seen;
    HANDLE m_done;
    std::atomic<int>* m_deleted;
    bool m_throws;
};

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dtm = vkq::test::make_fake<fake_dtm>();
        frame = vkq::test::make_fake<fake_frame>();
        done.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    }
    void TearDown() override
    {
        wait_for_workers();
        EXPECT_EQ(dtm->Release(), 0u);
        EXPECT_EQ(frame->Release(), 0u);
    }
    IUnknown* dtm_unknown() const { return static_cast<IkoFdtBaseDTM*>(dtm); }
    IUnknown* frame_unknown() const { return static_cast<IFrameContainerCallback*>(frame); }

    platform::scoped_coinit sta{COINIT_APARTMENTTHREADED};
    fake_dtm* dtm = nullptr;
    fake_frame* frame = nullptr;
    platform::unique_handle done;
};

TEST_F(WorkerTest, JobRunsOnceOnAThreadOfItsOwnWithBothInterfaces)
{
    ASSERT_TRUE(sta.succeeded());
    seen_by_job seen;
    std::atomic<int> deleted{0};
    auto* worker = new probe_worker(seen, done.get(), &deleted);
    ASSERT_EQ(StartWorker(frame_unknown(), dtm_unknown(), worker), S_OK);
    // The DTM double lives in this single-threaded apartment: the job reaches it through the
    // proxy, which needs this thread to dispatch while it waits.
    ASSERT_TRUE(WaitPumpingMessagesTimeout(done.get(), 20000));
    wait_for_workers();
    EXPECT_NE(seen.thread, GetCurrentThreadId());
    EXPECT_EQ(seen.apartment, static_cast<int>(COINIT_APARTMENTTHREADED));
    EXPECT_EQ(seen.tag, u"DTM1");
    EXPECT_EQ(seen.schema, S_OK);
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(dtm->refs(), 1u);
    EXPECT_EQ(frame->refs(), 1u);
}

TEST_F(WorkerTest, FailedStartsKeepNothingAndLeaveTheWorkerToTheCaller)
{
    seen_by_job seen;
    std::atomic<int> deleted{0};
    probe_worker* worker = new probe_worker(seen, done.get(), &deleted);
    EXPECT_EQ(StartWorker(frame_unknown(), dtm_unknown(), nullptr), E_INVALIDARG);
    EXPECT_EQ(StartWorker(nullptr, dtm_unknown(), worker), E_FAIL);
    EXPECT_EQ(StartWorker(frame_unknown(), nullptr, worker), E_FAIL);
    // Objects that lack the interfaces a worker needs.
    EXPECT_EQ(StartWorker(dtm_unknown(), dtm_unknown(), worker), E_FAIL);
    EXPECT_EQ(StartWorker(frame_unknown(), frame_unknown(), worker), E_FAIL);
    EXPECT_EQ(RunningWorkerCount(), 0);
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(dtm->refs(), 1u);
    EXPECT_EQ(frame->refs(), 1u);
    delete worker;
}

// Fails if a start that cannot marshal the second interface drops the first stream with its
// marshal data still holding the frame.
TEST_F(WorkerTest, StartThatFailsAfterMarshallingReleasesWhatWasMarshalled)
{
    seen_by_job seen;
    std::atomic<int> deleted{0};
    auto* worker = new probe_worker(seen, done.get(), &deleted);
    dtm->base_answers = 1;  // StartWorker's own query, then no more: marshalling the DTM fails
    EXPECT_EQ(StartWorker(frame_unknown(), dtm_unknown(), worker), E_FAIL);
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(frame->refs(), 1u);
    EXPECT_EQ(dtm->refs(), 1u);
    EXPECT_EQ(RunningWorkerCount(), 0);
    delete worker;
}

// Fails (the process ends) if a job's exception leaves the worker's thread procedure.
TEST_F(WorkerTest, JobThatThrowsEndsItsThreadAloneAndIsDeleted)
{
    seen_by_job seen;
    std::atomic<int> deleted{0};
    ASSERT_EQ(StartWorker(frame_unknown(), dtm_unknown(), new probe_worker(seen, done.get(), &deleted, true)), S_OK);
    ASSERT_TRUE(WaitPumpingMessagesTimeout(done.get(), 20000));
    wait_for_workers();
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(dtm->refs(), 1u);
}

}  // namespace
