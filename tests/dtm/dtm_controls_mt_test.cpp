// The terminal DTM's open controls: registration of a fake control on its own user-interface
// thread, the broadcasts, the frame's open and close requests, user messages, and the life-cycle
// steps that depend on open controls.
#include "dtm_life_fixture.h"
#include "fake_control.h"

#include <algorithm>
#include <thread>

namespace {

using vkq::test::control_thread;
using vkq::test::dtm_life;

CComBSTR call_of(LONG id)
{
    CComBSTR call;
    EXPECT_EQ(kofdt::BuildFunctionCallXml(id, &call.m_str), S_OK);
    return call;
}

std::vector<std::string> prefixes(const std::vector<std::string>& calls, size_t length)
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        out.push_back(c.substr(0, std::min(c.size(), length)));
    return out;
}

bool all_on(const std::vector<DWORD>& threads, DWORD id)
{
    return !threads.empty() && std::all_of(threads.begin(), threads.end(), [&](DWORD t) { return t == id; });
}

class dtm_controls : public dtm_life {
protected:
    bool controls_stand_in() override { return false; }

    CComPtr<IkoFdtActiveXContainer> container() { return as<IkoFdtActiveXContainer>(); }
    // Waits (bounded) until the control has a call starting with prefix.
    bool wait_control(vkq::test::fake_control* control, const std::string& prefix)
    {
        for (DWORD waited = 0; waited < vkq::test::message_bound_ms; waited += 5) {
            for (const std::string& c : control->calls())
                if (c.compare(0, prefix.size(), prefix) == 0)
                    return true;
            Sleep(5);
        }
        return false;
    }
};

}  // namespace

// Fails if a registering control does not get the context in its order and its refresh list is
// not fetched, if a second registration of its name adds a record or counts it again, or if any
// call reaches the control on another thread than its own.
TEST_F(dtm_controls, ARegisteringControlGetsItsContextOnItsOwnThread)
{
    to_environment();
    to_configured();
    // The state messages of 8 reach the open controls from a worker: it is done before the control
    // comes, so that it cannot land among the calls counted below.
    drain_dtm_thread();
    for (DWORD waited = 0; waited < vkq::test::message_bound_ms && RunningWorkerCount() != 0; waited += 5)
        Sleep(5);
    control_thread ui;
    ui.control->function_call = std::u16string(platform::bstr_view(call_of(2)));
    ui.control->refresh = {{PARAM_TERMINAL_IP, 500}};
    ASSERT_EQ(ui.Register(unknown(), u"INVOKE1"), S_OK);
    const std::vector<std::string> expected = {"frame",
                                               "info VT_I4 1",
                                               "state 8",
                                               "event VT_UI4 9996 VT_BSTR <fdt:DtmDeviceType",
                                               "event VT_UI4 9988 VT_UI4 8",
                                               "event VT_UI4 9995 VT_BSTR",
                                               "event VT_UI4 9984 VT_I4 1033",
                                               "event VT_UI4 9998 VT_BOOL FALSE",
                                               "event VT_I4 9999 VT_UI2 0",
                                               "info VT_UI4 32"};
    std::vector<std::string> seen = ui.control->calls();
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(seen[i].substr(0, expected[i].size()), expected[i]) << i;
    EXPECT_TRUE(all_on(ui.control->threads(), ui.id()));
    CComBSTR name(u"INVOKE1");
    const auto list = dtm().GetRefreshList(name);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ulParamId, PARAM_TERMINAL_IP);
    EXPECT_EQ(list[0].ulInterval, 500u);
    EXPECT_EQ(dtm().GetOpenFunctionCount(), 1);

    ui.control->clear();
    ASSERT_EQ(ui.Register(unknown(), u"INVOKE1"), S_OK);
    EXPECT_EQ(dtm().GetOpenControlCount(), 1u);
    EXPECT_EQ(dtm().GetOpenFunctionCount(), 1) << "the same name is one open function";
    EXPECT_EQ(prefixes(ui.control->calls(), 12).size(), expected.size()) << "the context goes out again";

    // Broadcasts of other threads reach the control on its own. The state messages of the way to
    // state 8 travel on workers of their own: let them arrive first.
    for (int i = 0; i < 2000 && RunningWorkerCount() != 0; ++i)
        Sleep(5);
    ui.control->clear();
    std::thread other([&] { EXPECT_EQ(container()->NotifyStateToActiveX(8), S_OK); });
    other.join();
    EXPECT_EQ(ui.control->calls(), std::vector<std::string>{"state 8"});
    EXPECT_TRUE(all_on(ui.control->threads(), ui.id()));

    ASSERT_EQ(ui.Unregister(unknown(), u"INVOKE1"), S_OK);
    EXPECT_EQ(dtm().GetOpenControlCount(), 0u);
    EXPECT_EQ(dtm().GetOpenFunctionCount(), 0);
    EXPECT_EQ(ui.Unregister(unknown(), u"INVOKE1"), E_FAIL);
    drain_dtm_thread();
    EXPECT_TRUE(wait_calls("IFrameDtmEvents::OnFunctionClosed", 1));
}

// Fails if a control registered as no open function is counted, asked for its function call,
// closed through the frame or reported closed.
TEST_F(dtm_controls, AControlThatIsNoFunctionIsNotCounted)
{
    to_environment();
    to_configured();
    control_thread ui;
    ASSERT_EQ(ui.Register(unknown(), u"HELPER", 1), S_OK);
    EXPECT_EQ(dtm().GetOpenControlCount(), 1u);
    EXPECT_EQ(dtm().GetOpenFunctionCount(), 0);
    const auto calls = ui.control->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "info VT_I4 1"), 0);
    VARIANT_BOOL closed = VARIANT_FALSE;
    CComBSTR name(u"HELPER");
    EXPECT_EQ(container()->CloseFunctionRequest(name, &closed), S_FALSE);
    EXPECT_EQ(closed, VARIANT_FALSE);
    ASSERT_EQ(ui.Unregister(unknown(), u"HELPER"), S_OK);
    drain_dtm_thread();
    EXPECT_EQ(count_calls("IFrameDtmEvents::OnFunctionClosed"), 0u);
}

// Fails if the frame is not asked to open and close functions as its requests carry them, a
// disabled function is opened, or closing without the frame's requests does not answer TRUE.
TEST_F(dtm_controls, TheFrameOpensAndClosesFunctions)
{
    control_thread ui;
    ASSERT_EQ(ui.Register(unknown(), u"EARLY"), S_OK) << "registered before the frame is known";
    VARIANT_BOOL result = VARIANT_FALSE;
    CComBSTR early(u"EARLY");
    EXPECT_EQ(container()->CloseFunctionRequest(early, &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE) << "no frame: closed";
    EXPECT_EQ(container()->OpenFunctionRequest(2, &result), S_FALSE) << "no frame";

    to_environment();
    to_configured();
    result = VARIANT_FALSE;
    ASSERT_EQ(container()->OpenFunctionRequest(2, &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    const auto opens = frame->CallsOf("IFrameActiveXRequests::OpenActiveXControlRequest");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].arguments.at(0), "DTM1");
    EXPECT_EQ(opens[0].arguments.at(1), platform::to_utf8(platform::bstr_view(call_of(2))));

    ASSERT_EQ(container()->SetFunctionEnabled(4, VARIANT_FALSE), S_OK);
    result = VARIANT_FALSE;
    EXPECT_EQ(container()->OpenFunctionRequest(4, &result), S_FALSE);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(container()->OpenFunctionRequest(99, &result), E_FAIL);
    EXPECT_EQ(container()->SetFunctionEnabled(99, VARIANT_FALSE), E_FAIL);

    frame->Script([](vkq::frame::frame_script& s) { s.activeXRequestAnswer = VARIANT_FALSE; });
    result = VARIANT_FALSE;
    EXPECT_EQ(container()->CloseFunctionRequest(early, &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE) << "the frame refused";
    EXPECT_EQ(frame->CallsOf("IFrameActiveXRequests::CloseActiveXControlRequest").at(0).arguments.at(0), "EARLY");
    CComBSTR unknownName(u"NOBODY");
    EXPECT_EQ(container()->CloseFunctionRequest(unknownName, &result), E_FAIL);
    EXPECT_EQ(container()->CloseFunctionRequest(early, nullptr), E_POINTER);
}

// Fails if a style gives other words or default answer, an answer word another id, or the
// title and text reach the frame unescaped.
TEST_F(dtm_controls, UserMessagesByStyle)
{
    CComBSTR text(u"Lose <all> & \"more\"?");
    CComBSTR title(u"Release & go");
    LONG answer = 0;
    EXPECT_EQ(container()->ShowUserMessage(text, title, CFdtVariant(0x124UL), &answer), S_FALSE) << "no frame";
    EXPECT_EQ(answer, 7);
    to_environment();
    struct row {
        ULONG style;
        const char* type;
        const char* buttons;
        const char* defaultWord;
        LONG defaultId;
    } rows[] = {
        {0x10, "messageStop", "buttonsOk", "buttonOk", 1},
        {0x21, "messageQuestion", "buttonsOkCancel", "buttonOk", 1},
        {0x132, "messageExclamation", "buttonsAbortRetryIgnore", "buttonRetry", 4},
        {0x243, "messageInformation", "buttonsYesNoCancel", "buttonCancel", 2},
        {0x124, "messageQuestion", "buttonsYesNo", "buttonNo", 7},
        {0x105, "messageInformation", "buttonsRetryCancel", "buttonCancel", 2},
        {0x309, "messageInformation", "buttonsOk", "buttonOk", 1},
    };
    for (const row& r : rows) {
        frame->ClearCalls();
        frame->Script([](vkq::frame::frame_script& s) { s.dialogAnswer = u"unknownWord"; });
        answer = -1;
        EXPECT_EQ(container()->ShowUserMessage(text, title, CFdtVariant(r.style), &answer), S_OK) << r.style;
        EXPECT_EQ(answer, 0) << "a word outside the table";
        EXPECT_EQ(kofdt::DefaultButtonId(r.style), r.defaultId) << r.style;
        const auto calls = frame->CallsOf("IFrameDialog::UserDialog");
        ASSERT_EQ(calls.size(), 1u);
        const std::string& message = calls[0].arguments.at(1);
        EXPECT_NE(message.find(std::string("messageType=\"") + r.type + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("messageButtons=\"") + r.buttons + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(std::string("messageDefault=\"") + r.defaultWord + "\""), std::string::npos) << message;
        EXPECT_NE(message.find("title=\"Release &amp; go\""), std::string::npos) << message;
        EXPECT_NE(message.find("fdt:string=\"Lose &lt;all&gt; &amp; &quot;more&quot;?\""), std::string::npos) << message;
    }
    const char16_t* words[] = {u"buttonOk", u"buttonCancel", u"buttonAbort", u"buttonRetry",
                               u"buttonIgnore", u"buttonYes", u"buttonNo"};
    for (LONG id = 1; id <= 7; ++id) {
        frame->Script([&](vkq::frame::frame_script& s) { s.dialogAnswer = words[id - 1]; });
        EXPECT_EQ(container()->ShowUserMessage(text, title, CFdtVariant(ULONG{0}), &answer), S_OK);
        EXPECT_EQ(answer, id);
    }
    frame->Script([](vkq::frame::frame_script& s) { s.dialogAnswerDocument = u"<FDT><Nothing/></FDT>"; });
    EXPECT_EQ(container()->ShowUserMessage(text, title, CFdtVariant(0x4UL), &answer), S_FALSE);
    EXPECT_EQ(answer, 6) << "the default stays";
    EXPECT_EQ(container()->ShowUserMessage(text, title, CFdtVariant(0x4UL), nullptr), E_POINTER);
}

// Fails if a failing control stops the state from reaching the ones after it, or its failure is
// not answered.
TEST_F(dtm_controls, StateChangesGoPastAFailingControl)
{
    to_environment();
    control_thread first;
    control_thread second;
    ASSERT_EQ(first.Register(unknown(), u"A"), S_OK);
    ASSERT_EQ(second.Register(unknown(), u"B"), S_OK);
    first.control->state_result.store(E_FAIL);
    first.control->clear();
    second.control->clear();
    EXPECT_EQ(container()->NotifyStateToActiveX(7), E_FAIL);
    EXPECT_EQ(first.control->calls(), std::vector<std::string>{"state 7"});
    EXPECT_EQ(second.control->calls(), std::vector<std::string>{"state 7"});
    EXPECT_EQ(dtm().GetStateCopy(), 7);
    EXPECT_TRUE(all_on(second.control->threads(), second.id()));
}

// Fails if a state message does not reach the open control as event 10003 on its own thread.
TEST_F(dtm_controls, StateMessagesReachTheControlAsEvent10003)
{
    to_environment();
    control_thread ui;
    ASSERT_EQ(ui.Register(unknown(), u"A"), S_OK);
    ui.control->clear();
    ASSERT_EQ(as<IkoFdtDtmEvents>()->OnDtmEvent(CFdtVariant(65UL), CFdtVariant()), S_OK);
    ASSERT_TRUE(wait_control(ui.control, "event VT_UI4 10003 VT_UI4 65"));
    EXPECT_TRUE(all_on(ui.control->threads(), ui.id()));
}

// Fails if the data-set lock a function asked for is not given back when it closes.
TEST_F(dtm_controls, TheLastCountedControlGivesTheLockBack)
{
    to_environment();
    to_configured();
    control_thread ui;
    ui.control->function_call = std::u16string(platform::bstr_view(call_of(2)));
    ASSERT_EQ(ui.Register(unknown(), u"INVOKE1"), S_OK);
    ASSERT_EQ(container()->SetActiveXControl(nullptr, nullptr), S_OK);
    EXPECT_TRUE(dtm().IsDataSetLocked());
    EXPECT_EQ(count_calls("IFrameContainerCallback::LockDataSet"), 1u);
    ASSERT_EQ(ui.Unregister(unknown(), u"INVOKE1"), S_OK);
    EXPECT_FALSE(dtm().IsDataSetLocked());
    EXPECT_EQ(count_calls("IFrameContainerCallback::UnlockDataSet"), 1u);
}

// Fails if the DTM is released or deleted with open controls the user did not let go, or the
// controls are not asked to close before the release.
TEST_F(dtm_controls, ReleaseAndDeleteWithOpenControls)
{
    to_environment();
    to_configured();
    control_thread first;
    control_thread second;
    ASSERT_EQ(first.Register(unknown(), u"A"), S_OK);
    ASSERT_EQ(second.Register(unknown(), u"B"), S_OK);
    VARIANT_BOOL result = VARIANT_TRUE;
    EXPECT_EQ(as<IDtm>()->PrepareToDelete(&result), S_FALSE);
    EXPECT_EQ(result, VARIANT_FALSE);

    frame->Script([](vkq::frame::frame_script& s) { s.dialogAnswer = u"buttonNo"; });
    EXPECT_EQ(as<IDtm>()->PrepareToRelease(&result), S_FALSE);
    EXPECT_EQ(state(), DtmStateConfigured);
    EXPECT_TRUE(dtm().ThreadManager().IsDtmThreadRunning());
    EXPECT_EQ(count_calls("IFrameActiveXRequests::CloseActiveXControlRequest"), 0u);

    dtm().m_releasePasses = 1;
    dtm().m_releasePassPause = 10;
    frame->Script([](vkq::frame::frame_script& s) { s.dialogAnswer = u"buttonYes"; });
    EXPECT_EQ(as<IDtm>()->PrepareToRelease(&result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    const auto closes = frame->CallsOf("IFrameActiveXRequests::CloseActiveXControlRequest");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].arguments.at(0), "A");
    EXPECT_EQ(closes[1].arguments.at(0), "B");
    EXPECT_EQ(state(), DtmStatePreparedToRelease);
}

// Fails (under ThreadSanitizer) if registering and unregistering controls races with a broadcast
// of state changes on another thread.
TEST_F(dtm_controls, RegistrationsRaceNoBroadcast)
{
    to_environment();
    std::atomic<bool> done{false};
    std::thread broadcaster([&] {
        while (!done.load())
            static_cast<void>(container()->NotifyStateToActiveX(6));
    });
    for (int round = 0; round < 50; ++round) {
        auto* control = vkq::test::make_fake<vkq::test::fake_control>();
        CComBSTR name(round % 2 ? u"A" : u"B");
        CComQIPtr<IkoFdtActiveXManagement> management(unknown());
        EXPECT_EQ(management->RegisterActiveX(name, static_cast<IkoFdtActiveX4*>(control), 0), S_OK);
        EXPECT_EQ(management->UnregisterActiveX(name), S_OK);
        control->Release();
    }
    done.store(true);
    broadcaster.join();
    EXPECT_EQ(dtm().GetOpenControlCount(), 0u);
    EXPECT_EQ(dtm().GetOpenFunctionCount(), 0);
}
