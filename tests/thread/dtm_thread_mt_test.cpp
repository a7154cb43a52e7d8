// The DTM thread object: Execute by operation code, state and pending request, the jobs and their
// order, uploads, downloads and aborts, going online and offline, the end of the loop.
#include "dtm_thread_harness.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vkq::test;
namespace op = DtmThreadOperation;

namespace {

// A thread object bound to the test's own thread: Execute queues jobs here, run_jobs() runs them.
class DtmThreadTest : public ::testing::Test {
protected:
    // Order matters: the queue must exist before a job can be posted to it, and the thread object
    // must be bound to this thread before Execute is called.
    void SetUp() override
    {
        MSG msg;
        // Looking for a message without removing one makes the system create this thread's message
        // queue; a thread message posted to a thread without a queue fails.
        PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        thread = vkq::test::make_fake<test_dtm_thread>();
        run_jobs();  // binds the thread object to this thread
        dtm = vkq::test::make_fake<fake_dtm>();
        frame = vkq::test::make_fake<fake_frame>();
    }
    // Jobs that a test left queued go first, since the next test runs on the same thread and would
    // find them. The live counts are read after the three releases, so a reference the thread
    // object failed to give back shows as a fake still alive.
    void TearDown() override
    {
        take_queued_jobs();
        thread->Release();
        dtm->Release();
        frame->Release();
        EXPECT_EQ(fake_dtm::live(), 0);
        EXPECT_EQ(fake_frame::live(), 0);
    }
    void run_jobs() { run_queued_jobs(thread); }
    // Execute only queues the two attach jobs; the pointers are set when run_jobs() runs them. A
    // test that wants a detached thread object leaves this call out.
    void attach()
    {
        // The fakes have several interface bases, so the cast says which one supplies the IUnknown
        // that goes into the argument.
        ASSERT_EQ(thread->Exec(op::AttachDtm, unknown(static_cast<IkoFdtBaseDTM*>(dtm))), S_OK);
        ASSERT_EQ(thread->Exec(op::AttachFrame, unknown(static_cast<IFrameContainerCallback*>(frame))), S_OK);
        run_jobs();
        ASSERT_TRUE(thread->AttachedDtm());
        ASSERT_TRUE(thread->AttachedFrame());
    }
    // Packs the record that uploads and downloads take as their argument. The invoke id is what an
    // abort is matched against and what the frame's end notice names ("10 U1 ok"); the text
    // reaches the DTM's transfer call ("Upload U1 /FDT").
    platform::unique_variant request(const OLECHAR* invokeId, const OLECHAR* text = u"/FDT")
    {
        SOnlineParamData data(invokeId, text);
        return packed(data);
    }

    // The fixture owns one reference to each of these three, taken in SetUp and given back in
    // TearDown; what the thread object holds comes on top.
    test_dtm_thread* thread = nullptr;
    fake_dtm* dtm = nullptr;
    fake_frame* frame = nullptr;
};

// Codes 0 and 36 are the neighbours just outside the table and must give null. Inside it, the
// entry found for a code must carry that same code, so a gap or a shifted row fails here.
TEST(DtmThreadOperations, TableNamesEveryCodeOnceAndOnlyOneToThirtyFive)
{
    EXPECT_EQ(FindDtmThreadOperation(0), nullptr);
    EXPECT_EQ(FindDtmThreadOperation(36), nullptr);
    for (DWORD code = 1; code <= 35; ++code) {
        ASSERT_NE(FindDtmThreadOperation(code), nullptr);
        EXPECT_EQ(FindDtmThreadOperation(code)->code, code);
    }
    EXPECT_STREQ(FindDtmThreadOperation(op::AttachFrameSync)->name, "AttachFrameSync");
    // WM_USER is 0x400, so the job message is WM_USER + 0x69, within the range left to private
    // messages.
    EXPECT_EQ(WM_DTMTHREAD_JOB, 0x469u);
}

// One row: the DTM state and a pending request before Execute, what Execute answers, which jobs it
// queued and the state after it.
struct ExecuteCase {
    const char* what;
    DWORD code;
    LONG state;
    bool attached;
    // True when an upload with the id "P" was accepted before the call and still holds the single
    // place for a pending request.
    bool pending;
    HRESULT expected;
    // The operation codes left in the queue by the call. Empty means that Execute refused the code
    // or dealt with it at once, without a job.
    std::vector<DWORD> queued;
    // Read before any job of the row has run, so a difference from `state` is the work of Execute
    // itself: code 10 moves 9 to 10 at once.
    LONG stateAfter;
};

class DtmThreadExecuteTable : public DtmThreadTest, public ::testing::WithParamInterface<ExecuteCase> {};

// Judges Execute alone: the queued codes are taken out and compared, and the jobs behind them
// never run. What the jobs do is left to the tests below.
TEST_P(DtmThreadExecuteTable, AnswersQueuesAndChangesState)
{
    const ExecuteCase& c = GetParam();
    if (c.attached)
        attach();
    // Emptying the queue here also keeps the upload's code 3 out of the list that the row
    // compares.
    if (c.pending) {
        ASSERT_EQ(thread->Exec(op::UploadParameters, request(u"P")), S_OK);
        take_queued_jobs();  // the request stays pending: its job never runs
        ASSERT_TRUE(thread->HasPendingRequest());
    }
    // Set after the preparation, so that only the row's own call meets this state. In the detached
    // rows the fake is unknown to the thread object and its state must stay as it is.
    dtm->state = c.state;
    // Going online takes an event handle as a number, and 0 passes none. The text for the other
    // codes is neither a record nor an object, which is why code 3 answers E_FAIL and code 1
    // DISP_E_TYPEMISMATCH.
    platform::unique_variant argument = c.code == op::GoOnline ? ui4(0) : text(u"x");
    EXPECT_EQ(thread->Exec(c.code, argument), c.expected) << c.what;
    EXPECT_EQ(take_queued_jobs(), c.queued) << c.what;
    EXPECT_EQ(dtm->state.load(), c.stateAfter) << c.what;
}

// Going online starts from 9 and going offline from 12. Code 11 in state 11 is already under way:
// it answers S_OK but queues no second job. Code 17 is queued even without a DTM, because the
// notices look for their target only when the job runs.
INSTANTIATE_TEST_SUITE_P(
    Rows, DtmThreadExecuteTable,
    ::testing::Values(ExecuteCase{"code 0", 0, 9, true, false, S_FALSE, {}, 9},
                      ExecuteCase{"code 36", 36, 9, true, false, S_FALSE, {}, 9},
                      ExecuteCase{"23 is refused", op::Reserved23, 9, true, false, S_FALSE, {}, 9},
                      ExecuteCase{"20 is queued", op::Reserved20, 9, true, false, S_OK, {20}, 9},
                      ExecuteCase{"10 in state 9", op::GoOnline, 9, true, false, S_OK, {10}, 10},
                      ExecuteCase{"10 in state 12", op::GoOnline, 12, true, false, E_FAIL, {}, 12},
                      ExecuteCase{"10 detached", op::GoOnline, 9, false, false, E_FAIL, {}, 9},
                      ExecuteCase{"11 in state 12", op::GoOffline, 12, true, false, S_OK, {11}, 11},
                      ExecuteCase{"11 in state 11", op::GoOffline, 11, true, false, S_OK, {}, 11},
                      ExecuteCase{"11 in state 9", op::GoOffline, 9, true, false, E_FAIL, {}, 9},
                      ExecuteCase{"11 while a request is pending", op::GoOffline, 12, true, true, E_FAIL, {}, 12},
                      ExecuteCase{"11 detached", op::GoOffline, 12, false, false, E_FAIL, {}, 12},
                      ExecuteCase{"12 is queued", op::NotifyFunctionsChanged, 8, true, false, S_OK, {12}, 8},
                      ExecuteCase{"15 is queued", op::NotifyCommunicationReleasePrepared, 11, true, false, S_OK, {15}, 11},
                      ExecuteCase{"17 is queued", op::NotifyErrorMessage, 6, false, false, S_OK, {17}, 6},
                      ExecuteCase{"3 while a request is pending", op::UploadParameters, 12, true, true, E_FAIL, {}, 12},
                      ExecuteCase{"3 with a text, not a record", op::UploadParameters, 12, true, false, E_FAIL, {}, 12},
                      ExecuteCase{"7 of a timer that does not exist", op::RemoveRefreshTimer, 12, true, false, E_FAIL, {}, 12},
                      ExecuteCase{"5 detached offers nothing", op::AbortParameterTransfer, 12, false, false, E_NOINTERFACE,
                                  {}, 12},
                      ExecuteCase{"27 answers the handler at once", op::CancelRequest, 12, true, false, S_OK, {}, 12},
                      ExecuteCase{"32 is queued", op::NotifyControlsPreparedToDelete, 2, true, false, S_OK, {32}, 2},
                      ExecuteCase{"1 with a text is no object", op::AttachDtm, 9, false, false, DISP_E_TYPEMISMATCH, {},
                                  9}));

// The operation code may come as text that reads as a number: "20" queues job 20, while "twenty"
// fails in the conversion. Code 20 serves here because it is queued without needing a DTM.
TEST_F(DtmThreadTest, CodeConvertsFromText)
{
    VARIANT argument{};
    EXPECT_EQ(thread->Execute(text(u"20"), argument, nullptr), S_OK);
    EXPECT_EQ(take_queued_jobs(), std::vector<DWORD>{20});
    EXPECT_EQ(thread->Execute(text(u"twenty"), argument, nullptr), DISP_E_TYPEMISMATCH);
}

TEST_F(DtmThreadTest, JobsRunInPostingOrder)
{
    attach();
    // The parameter notice in the middle is dropped outside states 7 to 12, so the state must lie
    // in that range for five entries to arrive.
    dtm->state = 8;
    thread->Exec(op::NotifyErrorMessage, text(u"first"));
    thread->Exec(op::NotifyFrameText14, text(u"second"));
    thread->Exec(op::NotifyParameterChanged, text(u"<doc/>"));
    thread->Exec(op::NotifyReleasePrepared);
    thread->Exec(op::NotifyFrameText15, text(u"last"));
    run_jobs();
    // The leading numbers belong to the frame's log, not to the operation codes:
    // NotifyErrorMessage is code 17 and appears here as 8.
    EXPECT_EQ(frame->log.entries(),
              (std::vector<std::string>{"8 DTM1 first", "14 DTM1 second", "7 DTM1 <doc/>", "18 DTM1", "15 DTM1 last"}));
}

// The state is checked when the job runs, not in Execute, which accepts the notice in state 6 too.
// ExecuteJob is called directly to see the S_FALSE that a queued job cannot hand back.
TEST_F(DtmThreadTest, ParameterChangedOnlyInStatesSevenToTwelve)
{
    attach();
    dtm->state = 6;
    EXPECT_EQ(thread->Exec(op::NotifyParameterChanged, text(u"<doc/>")), S_OK);
    run_jobs();
    EXPECT_EQ(thread->ExecuteJob(op::NotifyParameterChanged, text(u"<doc/>")), S_FALSE);
    EXPECT_TRUE(frame->log.entries().empty());
    dtm->state = 12;
    EXPECT_EQ(thread->ExecuteJob(op::NotifyParameterChanged, text(u"<doc/>")), S_OK);
    EXPECT_EQ(frame->log.entries(), std::vector<std::string>{"7 DTM1 <doc/>"});
}

// The job compares the DTM's functions with the text it stored last. The text stored in state 6
// therefore silences the first job in state 8, although the frame was never told of it.
TEST_F(DtmThreadTest, FunctionsReportedOnlyWhenChangedAndFromStateSeven)
{
    attach();
    dtm->state = 6;
    EXPECT_EQ(thread->ExecuteJob(op::NotifyFunctionsChanged, VARIANT{}), S_OK);  // stored, not reported
    dtm->state = 8;
    EXPECT_EQ(thread->ExecuteJob(op::NotifyFunctionsChanged, VARIANT{}), S_OK);  // the same: not reported
    EXPECT_EQ(frame->log.count("13"), 0u);
    dtm->functions = u"<FDT changed=\"1\"/>";
    // The first call finds the new text, stores it and reports; the second finds it unchanged, so
    // the frame's log holds one entry for the two.
    EXPECT_EQ(thread->ExecuteJob(op::NotifyFunctionsChanged, VARIANT{}), S_OK);
    EXPECT_EQ(thread->ExecuteJob(op::NotifyFunctionsChanged, VARIANT{}), S_OK);
    EXPECT_EQ(frame->log.entries(), std::vector<std::string>{"13 DTM1"});
}

TEST_F(DtmThreadTest, OnlineStateControlsAndFunctionClosedReachTheirTargets)
{
    attach();
    // The number becomes the online flag: 1 is logged as online and 0 as offline.
    thread->Exec(op::NotifyOnlineStateChanged, ui4(1));
    thread->Exec(op::NotifyOnlineStateChanged, ui4(0));
    thread->Exec(op::NotifyFunctionClosed, text(u"F1"));
    thread->Exec(op::FrameAuxEvent, text(u"aux text"));
    thread->Exec(op::NotifyControlsOnline, i4(12));
    run_jobs();
    EXPECT_EQ(frame->log.entries(),
              (std::vector<std::string>{"17 DTM1 online", "17 DTM1 offline", "12 F1", "aux DTM1 aux text"}));
    // This notice goes to the DTM and not to the frame; the argument 12 arrives as the last number
    // of the event.
    EXPECT_EQ(dtm->log.count("OnDtmEvent 67 12"), 1u);
}

TEST_F(DtmThreadTest, CommunicationReleaseWaitsForStateNine)
{
    attach();
    // Nothing changes the state while the next job waits, so that job runs through its whole wait
    // before it gives up with S_FALSE. This pause bears on how long that takes.
    thread->m_stateWaitPause = 10;
    dtm->state = 12;
    EXPECT_EQ(thread->ExecuteJob(op::NotifyCommunicationReleasePrepared, VARIANT{}), S_FALSE);
    EXPECT_EQ(frame->log.count("19"), 0u);
    dtm->state = 9;
    EXPECT_EQ(thread->ExecuteJob(op::NotifyCommunicationReleasePrepared, VARIANT{}), S_OK);
    EXPECT_EQ(frame->log.count("19 DTM1"), 1u);
}

// Execute sets state 10 before the job has run, and the job then keeps it or falls back to 9. The
// event must be set in all three rows, or a sender waiting for it would hang after a failed reset.
TEST_F(DtmThreadTest, GoingOnlineCompletesOnTheThreadAndSignalsItsEvent)
{
    struct Row {
        HRESULT reset;
        LONG stateAfter;
    };
    // A failed reset and an empty channel collection (S_FALSE: nobody will report the DTM online)
    // fall back to "communicationSet"; a reset that restarted channels leaves "goingOnline".
    for (const Row row : {Row{S_OK, 10}, Row{E_FAIL, 9}, Row{S_FALSE, 9}}) {
        attach();
        dtm->state = 9;
        dtm->reset_result = row.reset;
        // A manual-reset event that starts unsignalled, new in each round, so a signal from the
        // round before cannot pass for this one.
        platform::unique_handle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        ASSERT_EQ(thread->Exec(op::GoOnline, ui4(platform::handle_value(done.get()))), S_OK);
        EXPECT_EQ(dtm->state.load(), 10);
        run_jobs();
        // A time-out of 0 is enough: the job has already run on this same thread, so the event is
        // either set by now or never will be.
        EXPECT_EQ(WaitForSingleObject(done.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(dtm->state.load(), row.stateAfter) << std::hex << row.reset;
    }
}

// Execute moves 12 to 11, and the job decides the end: 9 when the DTM can release its
// communication, back to 12 when it refuses.
TEST_F(DtmThreadTest, GoingOfflineEndsInNineOrBackInTwelve)
{
    attach();
    for (const VARIANT_BOOL release : {VARIANT_TRUE, VARIANT_FALSE}) {
        dtm->state = 12;
        dtm->can_release = release;
        ASSERT_EQ(thread->Exec(op::GoOffline), S_OK);
        run_jobs();
        EXPECT_EQ(dtm->state.load(), release ? 9 : 12);
    }
}

// A request is pending from its acceptance in Execute until its job ends. D1 is therefore refused
// while U1 is still only queued, and accepted once run_jobs() has finished U1.
TEST_F(DtmThreadTest, UploadNotifiesTheFrameAndAcceptsTheNextAfterwards)
{
    attach();
    dtm->state = 12;
    ASSERT_EQ(thread->Exec(op::UploadParameters, request(u"U1")), S_OK);
    EXPECT_EQ(dtm->log.count("OnDtmEvent 48 false"), 1u);  // the transfer-abort flag is cleared first
    EXPECT_EQ(thread->Exec(op::DownloadParameters, request(u"D1")), E_FAIL);
    run_jobs();
    EXPECT_EQ(dtm->log.count("Upload U1 /FDT"), 1u);
    EXPECT_EQ(frame->log.entries(), std::vector<std::string>{"10 U1 ok"});
    EXPECT_FALSE(thread->HasPendingRequest());
    EXPECT_EQ(thread->Exec(op::DownloadParameters, request(u"D1")), S_OK);
    run_jobs();
    EXPECT_EQ(frame->log.entries(), (std::vector<std::string>{"10 U1 ok", "11 D1 ok"}));
}

TEST_F(DtmThreadTest, FailedTransferSendsTheToolkitTextOrItsDefault)
{
    attach();
    // The transfer call itself still succeeds and only reports no success. This path sends an
    // error text and then the "failed" notice, unlike the E_ABORT case further down, which sends
    // neither.
    dtm->transfer_success = VARIANT_FALSE;
    ASSERT_EQ(thread->Exec(op::DownloadParameters, request(u"D1")), S_OK);
    run_jobs();
    dtm->translated = u"Herunterladen fehlgeschlagen";
    ASSERT_EQ(thread->Exec(op::UploadParameters, request(u"U1")), S_OK);
    run_jobs();
    EXPECT_EQ(frame->log.entries(),
              (std::vector<std::string>{"8 DTM1 Download parameters failed", "11 D1 failed",
                                        "8 DTM1 Herunterladen fehlgeschlagen", "10 U1 failed"}));
    // One count for two transfers: the upload asks for message 1008, and the download before it
    // must not.
    EXPECT_EQ(dtm->log.count("GetText localization/ToolkitMessages/Message[@id=\"1008\"]"), 1u);
}

TEST_F(DtmThreadTest, TransferWithoutOnlineInterfaceUsesTheHandler)
{
    // Takes away only the online interface. The upload then goes through the handler's upload of
    // everything, with the record's text "all" as its argument, and the frame gets the same notice
    // as usual.
    dtm->offers = offers_all & ~offers_online;
    attach();
    ASSERT_EQ(thread->Exec(op::UploadParameters, request(u"U1", u"all")), S_OK);
    run_jobs();
    EXPECT_EQ(dtm->log.count("UploadAll all"), 1u);
    EXPECT_EQ(frame->log.entries(), std::vector<std::string>{"10 U1 ok"});
}

// Fails if the job returns at the missing event interface with its request still pending: every
// later upload, download and going offline is then refused.
TEST_F(DtmThreadTest, TransferJobFreesItsRequestWhenTheFrameHasNoEventInterface)
{
    frame->offers = 0;
    attach();
    ASSERT_EQ(thread->Exec(op::UploadParameters, request(u"U1")), S_OK);
    run_jobs();
    EXPECT_FALSE(thread->HasPendingRequest());
    // Being accepted is the proof that U1's place is free. U2's job is not run; TearDown takes it
    // from the queue.
    EXPECT_EQ(thread->Exec(op::UploadParameters, request(u"U2")), S_OK);
}

// Fails if a transfer that ends with E_ABORT (the DTM's own abort flag) leaves its request
// pending for good.
TEST_F(DtmThreadTest, AbortedTransferLeavesNoRequestAndNoNotice)
{
    attach();
    dtm->transfer_result = E_ABORT;
    ASSERT_EQ(thread->Exec(op::UploadParameters, request(u"U1")), S_OK);
    run_jobs();
    EXPECT_FALSE(thread->HasPendingRequest());
    EXPECT_TRUE(frame->log.entries().empty());
}

// An abort acts inside Execute, so its effect is checked without running a job. A foreign id is no
// error: the answer is S_OK and U1 stays pending. The matching id cancels at the DTM and frees the
// place while U1's job is still queued.
TEST_F(DtmThreadTest, AbortCancelsOnlyTheMatchingRequest)
{
    attach();
    ASSERT_EQ(thread->Exec(op::UploadParameters, request(u"U1")), S_OK);
    EXPECT_EQ(thread->Exec(op::AbortParameterTransfer, text(u"other")), S_OK);
    EXPECT_EQ(dtm->log.count("Cancel"), 0u);
    EXPECT_TRUE(thread->HasPendingRequest());
    EXPECT_EQ(thread->Exec(op::AbortParameterTransfer, text(u"U1")), S_OK);
    EXPECT_EQ(dtm->log.count("Cancel U1"), 1u);
    EXPECT_FALSE(thread->HasPendingRequest());
    take_queued_jobs();
}

// Fails if an empty invoke id is taken for the empty "none" of no pending request.
TEST_F(DtmThreadTest, AbortWithEmptyInvokeIdMatchesNothing)
{
    attach();
    // Two cases with the empty id: here no request is pending, and below one is pending whose own
    // id is empty. Neither may reach the DTM with a cancel.
    EXPECT_EQ(thread->Exec(op::AbortParameterTransfer, text(u"")), S_OK);
    ASSERT_EQ(thread->Exec(op::UploadParameters, request(u"")), S_OK);
    EXPECT_EQ(thread->Exec(op::AbortParameterTransfer, text(u"")), S_OK);
    EXPECT_EQ(dtm->log.count("Cancel"), 0u);
    EXPECT_EQ(dtm->log.count("RequestTransferCancel"), 0u);
}

// Fails if a job completes a request other than its own: while job U1 waits in its outgoing
// call, an abort ends U1 and a new request U2 is accepted; U1's job must then leave U2 alone.
TEST_F(DtmThreadTest, AbortDuringTheTransferCompletesOnlyItsOwnRequest)
{
    attach();
    bool once = false;
    dtm->on_transfer = [&](const std::string& invokeId) {
        if (invokeId != "U1" || once)
            return;
        // Set before the calls below, so that the hook acts once even if they lead back into it.
        once = true;
        // Calls that COM delivers while the job waits in the DTM.
        EXPECT_EQ(thread->Exec(op::AbortParameterTransfer, text(u"U1")), S_OK);
        // Works only after the abort, which frees the one pending place; the other way round U2
        // would be refused.
        EXPECT_EQ(thread->Exec(op::UploadParameters, request(u"U2")), S_OK);
    };
    ASSERT_EQ(thread->Exec(op::UploadParameters, request(u"U1")), S_OK);
    run_jobs();
    // U1's job finds its request gone and sends no notice. U2's job was queued while U1's ran, and
    // the same run_jobs() reaches it.
    EXPECT_EQ(frame->log.entries(), std::vector<std::string>{"10 U2 ok"});
    EXPECT_FALSE(thread->HasPendingRequest());
}

// Fails (under AddressSanitizer, or by a crash) if the data-access jobs or the abort reach a
// detached DTM.
TEST_F(DtmThreadTest, DetachedDtmOffersNoInterface)
{
    // Execute queues these without looking for a DTM or frame, hence S_OK; it is the jobs run
    // below that meet the missing objects.
    for (DWORD code : {op::ItemListRequest, op::ReadRequest, op::WriteRequest, op::NotifyControlsOnline,
                       op::NotifyFunctionsChanged, op::NotifyErrorMessage, op::NotifyOnlineStateChanged})
        EXPECT_EQ(thread->Exec(code, text(u"F1")), S_OK) << code;
    run_jobs();
    EXPECT_EQ(thread->Exec(op::AbortParameterTransfer, text(u"F1")), E_NOINTERFACE);
    EXPECT_EQ(thread->Exec(op::CancelRequest, text(u"F1")), S_OK);
    EXPECT_EQ(thread->CompleteGoOnline(), E_FAIL);
    EXPECT_EQ(thread->CallFrame(18), E_FAIL);
}

TEST_F(DtmThreadTest, SyncAttachSignalsItsEventAlsoForAnObjectItCannotRead)
{
    platform::unique_handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    platform::unique_variant argument;
    // The argument is an array that carries the event and the object together, so the job can
    // signal the sender once the attachment is done.
    ASSERT_EQ(MakeDtmThreadSyncArgument(event.get(), static_cast<IkoFdtBaseDTM*>(dtm), &argument), S_OK);
    EXPECT_EQ(thread->Exec(op::AttachDtmSync, argument), S_OK);
    run_jobs();
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(thread->AttachedDtm(), static_cast<IkoFdtBaseDTM*>(dtm));

    // Element 1 a number: no object, but the sender must not wait for ever.
    ResetEvent(event.get());
    // The event is manual-reset and was still set from the first attachment; without the reset
    // above, the wait below would succeed whatever the job did.
    LONG index = 1;
    platform::unique_variant number = i4(5);
    ASSERT_EQ(SafeArrayPutElement(argument.parray, &index, &number), S_OK);
    EXPECT_EQ(thread->ExecuteJob(op::AttachDtmSync, argument), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);

    // A null object detaches.
    platform::unique_variant detach;
    ASSERT_EQ(MakeDtmThreadSyncArgument(event.get(), nullptr, &detach), S_OK);
    EXPECT_EQ(thread->ExecuteJob(op::AttachDtmSync, detach), S_OK);
    EXPECT_EQ(thread->AttachedDtm(), nullptr);
    // Without an array there is neither an object to attach nor an event to signal, so the job
    // just fails.
    EXPECT_EQ(thread->ExecuteJob(op::AttachDtmSync, text(u"no array")), E_FAIL);
}

// Fails if the jobs behind WM_QUIT are dropped with the queue: their blocks leak and the senders
// of 10, 34 and 35 wait without limit.
TEST_F(DtmThreadTest, JobsLeftAtQuitAreFreedAndTheirWaitersReleased)
{
    attach();
    dtm->state = 9;
    platform::unique_handle online(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    platform::unique_handle attachDtm(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    platform::unique_handle attachFrame(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    platform::unique_variant a1, a2;
    // Both arguments carry a null object, which would detach if the jobs ran. The last check of
    // this test relies on that: the DTM still attached shows that the job was dropped.
    ASSERT_EQ(MakeDtmThreadSyncArgument(attachDtm.get(), nullptr, &a1), S_OK);
    ASSERT_EQ(MakeDtmThreadSyncArgument(attachFrame.get(), nullptr, &a2), S_OK);
    // The quit message is posted ahead of the jobs, so Run() ends its loop before it reaches them
    // and has to clear them from the queue on its way out.
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 0, 0));
    ASSERT_EQ(thread->Exec(op::GoOnline, ui4(platform::handle_value(online.get()))), S_OK);
    ASSERT_EQ(thread->Exec(op::AttachDtmSync, a1), S_OK);
    ASSERT_EQ(thread->Exec(op::AttachFrameSync, a2), S_OK);
    ASSERT_EQ(thread->Exec(op::NotifyErrorMessage, text(u"late")), S_OK);
    EXPECT_EQ(thread->Run(), S_OK);
    EXPECT_EQ(WaitForSingleObject(online.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(attachDtm.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(attachFrame.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(take_queued_jobs().empty());
    EXPECT_TRUE(frame->log.entries().empty());  // dropped, not run
    EXPECT_TRUE(thread->AttachedDtm());          // nor attached
}

// The table holds one entry per id and counts its users: two adds of 1006 give one timer with 2
// users, at the interval 500 of the second add. These operations are done within Execute, so no
// job may be left at the end.
TEST_F(DtmThreadTest, RefreshTimerOperationsKeepTheTable)
{
    SParamUpdateInfo slow(1006, 1000), fast(1006, 500);
    EXPECT_EQ(thread->Exec(op::AddRefreshTimer, packed(slow)), S_OK);
    EXPECT_EQ(thread->Exec(op::AddRefreshTimer, packed(fast)), S_OK);
    ASSERT_NE(thread->RefreshTimers().Find(1006), nullptr);
    EXPECT_EQ(thread->RefreshTimers().Find(1006)->interval, 500u);
    EXPECT_EQ(thread->RefreshTimers().Find(1006)->users, 2u);
    EXPECT_EQ(thread->Exec(op::ChangeRefreshTimer, packed(fast)), S_OK);
    EXPECT_EQ(thread->Exec(op::RefreshTimerDone, ui4(1006)), S_OK);
    EXPECT_EQ(thread->Exec(op::RefreshTimerDone, text(u"nine")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(thread->Exec(op::AddRefreshTimer, text(u"not packed")), E_FAIL);
    // Each removal takes one user away, and the entry goes with the last one. The third finds
    // nothing and fails, which also shows that the change above did not add a user.
    EXPECT_EQ(thread->Exec(op::RemoveRefreshTimer, packed(slow)), S_OK);
    EXPECT_EQ(thread->Exec(op::RemoveRefreshTimer, packed(slow)), S_OK);
    EXPECT_EQ(thread->Exec(op::RemoveRefreshTimer, packed(slow)), E_FAIL);
    EXPECT_TRUE(take_queued_jobs().empty());
}

TEST(DtmThreadHelpers, VariantToUnknownTakesObjectsAndRefusesNumbers)
{
    fake_dtm* dtm = vkq::test::make_fake<fake_dtm>();
    IUnknown* p = nullptr;
    EXPECT_EQ(VariantToUnknown(unknown(static_cast<IkoFdtBaseDTM*>(dtm)), &p), S_OK);
    EXPECT_EQ(p, static_cast<IUnknown*>(static_cast<IkoFdtBaseDTM*>(dtm)));
    // VariantToUnknown hands out a reference of its own, which the caller must release; the last
    // line would otherwise not reach 0.
    p->Release();
    EXPECT_EQ(VariantToUnknown(unknown(nullptr), &p), S_OK);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(FAILED(VariantToUnknown(i4(3), &p)));
    EXPECT_EQ(VariantToUnknown(i4(3), nullptr), E_POINTER);
    EXPECT_EQ(dtm->Release(), 0u);
}

// ---------------------------------------------------------------------------------------------
// On a thread of its own
// ---------------------------------------------------------------------------------------------

TEST(DtmThreadRun, CallsDuringAJobRunOnTheThreadAndJobsKeepTheirOrder)
{
    fake_dtm* dtm = vkq::test::make_fake<fake_dtm>();
    fake_frame* frame = vkq::test::make_fake<fake_frame>();
    // EXPECT only while the thread runs; it is stopped before the log is judged.
    {
        // Declared before the runner and so destroyed after it: the thread can still signal the
        // event while the runner is being torn down.
        platform::unique_handle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        dtm_thread_runner runner;
        EXPECT_EQ(runner.exec(op::AttachDtm, unknown(static_cast<IkoFdtBaseDTM*>(dtm))), S_OK);
        EXPECT_EQ(runner.exec(op::AttachFrame, unknown(static_cast<IFrameContainerCallback*>(frame))), S_OK);
        for (int i = 0; i < 20; ++i) {
            // Numbers the messages by letter, "ma" for 0 up to "mt" for 19, so that a swapped or
            // lost one shows in the log.
            std::u16string t = u"m" + std::u16string(1, static_cast<char16_t>(u'a' + i));
            EXPECT_EQ(runner.exec(op::NotifyErrorMessage, text(t.c_str())), S_OK);
        }
        platform::unique_variant argument;
        // Attaches the same frame again, only as a marker: its job is queued last, so once the
        // event is set the twenty messages before it have been delivered.
        EXPECT_EQ(MakeDtmThreadSyncArgument(done.get(), static_cast<IFrameContainerCallback*>(frame), &argument), S_OK);
        EXPECT_EQ(runner.exec(op::AttachFrameSync, argument), S_OK);
        EXPECT_EQ(WaitForSingleObject(done.get(), message_bound_ms), WAIT_OBJECT_0);
        runner.stop();
    }
    // A copy, because the frame is released before the entries are judged. The releases come ahead
    // of the ASSERT, which would leave the test early and skip them.
    const auto entries = frame->log.entries();
    dtm->Release();
    frame->Release();
    EXPECT_EQ(fake_dtm::live(), 0);
    EXPECT_EQ(fake_frame::live(), 0);
    ASSERT_EQ(entries.size(), 20u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(entries[i], std::string("8 DTM1 m") + static_cast<char>('a' + i));
}

}  // namespace
