// The frame stand-in: calls from any thread are recorded with their thread, an interface switched
// off is refused, answers follow the script, and waits end at their time-out.
#include "frame_standin/frame_standin.h"

#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <thread>

using vkq::frame::CFrameCallback;
using vkq::frame::frame_call;

namespace {

// Matches the whole "Interface::Method" text, so a method of the same name on another interface
// does not count; an empty list gives false.
bool has_call(const std::vector<frame_call>& calls, const std::string& name)
{
    for (const frame_call& call : calls)
        if (call.qualified() == name)
            return true;
    return false;
}

}  // namespace

// Fails if a call made on another thread is lost or recorded with the wrong thread.
TEST(FrameStandIn, CallsFromAnotherThreadAreRecordedWithTheirThread)
{
    auto frame = CFrameCallback::Create();
    ASSERT_TRUE(frame);
    CComPtr<IStream> stream;
    // The worker gets its pointer by marshalling, not by sharing a raw one, so the call follows
    // COM's apartment rules. This assertion may leave the test early because no thread is running
    // yet.
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IFrameDtmEvents, frame->GetControllingUnknown(), &stream), S_OK);
    DWORD workerThread = 0;
    std::thread worker([&] {
        workerThread = GetCurrentThreadId();
        CComPtr<IFrameDtmEvents> events;
        // Detach gives up the stream because this call releases it, and a second release by the
        // smart pointer would be one too many. A failed ASSERT here leaves only the lambda; the
        // test goes on, and the count check after the join stops it.
        ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream.Detach(), IID_IFrameDtmEvents, reinterpret_cast<void**>(&events)),
                  S_OK);
        CComBSTR tag(u"DTM1");
        CComBSTR text(u"a trace");
        EXPECT_EQ(events->OnErrorMessage(tag.m_str, text.m_str), S_OK);
        EXPECT_EQ(events->OnProgress(tag.m_str, text.m_str, 40, VARIANT_TRUE), S_OK);
    });
    // An EXPECT, not an ASSERT: returning before the join would destroy a joinable std::thread and
    // terminate the process.
    EXPECT_TRUE(frame->WaitFor([](const auto& calls) { return calls.size() == 2; }, 5000));
    // After the join, workerThread can be read without a race.
    worker.join();

    const auto calls = frame->Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].qualified(), "IFrameDtmEvents::OnErrorMessage");
    EXPECT_EQ(calls[0].method, 2);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"DTM1", "a trace"}));
    EXPECT_EQ(calls[0].thread, workerThread);
    EXPECT_NE(calls[0].thread, GetCurrentThreadId());
    EXPECT_EQ(calls[1].qualified(), "IFrameDtmEvents::OnProgress");
    // Arguments are compared as text: the number 40 becomes "40" and VARIANT_TRUE becomes "TRUE".
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"DTM1", "a trace", "40", "TRUE"}));
}

// Fails if a switched-off interface is still handed out, or switching one off takes others along.
TEST(FrameStandIn, AnInterfaceSwitchedOffIsRefused)
{
    auto frame = CFrameCallback::Create();
    // Each row ties an interface id to the bit that switches it; the name serves only the failure
    // messages.
    const struct {
        const char* name;
        const IID& iid;
        vkq::frame::frame_interface bit;
    } rows[] = {
        {"IFrameContainerCallback", IID_IFrameContainerCallback, vkq::frame::fi_container},
        {"IFrameDtmEvents", IID_IFrameDtmEvents, vkq::frame::fi_dtm_events},
        {"IFrameStateEvents", IID_IFrameStateEvents, vkq::frame::fi_state_events},
        {"IFrameTopology", IID_IFrameTopology, vkq::frame::fi_topology},
        {"IFrameAuditTrail", IID_IFrameAuditTrail, vkq::frame::fi_audit_trail},
        {"IFrameActiveXRequests", IID_IFrameActiveXRequests, vkq::frame::fi_activex_requests},
        {"IFrameDialog", IID_IFrameDialog, vkq::frame::fi_dialog},
        {"IFrameDataAccessEvents", IID_IFrameDataAccessEvents, vkq::frame::fi_data_access_events},
        {"IFrameChannelScanEvents", IID_IFrameChannelScanEvents, vkq::frame::fi_channel_scan_events},
    };
    // Each round starts with all nine interfaces offered, switches one off, and expects that one
    // refused and the other eight still answered.
    for (const auto& row : rows) {
        CComPtr<IUnknown> p;
        EXPECT_EQ(frame->QueryInterface(row.iid, reinterpret_cast<void**>(&p)), S_OK) << row.name;
        // Empties p, so its address can be passed again without losing a reference and the null
        // check below means something.
        p.Release();
        frame->SetOffered(row.bit, false);
        EXPECT_EQ(frame->QueryInterface(row.iid, reinterpret_cast<void**>(&p)), E_NOINTERFACE) << row.name;
        EXPECT_EQ(p, nullptr);
        for (const auto& other : rows) {
            if (&other == &row)
                continue;
            CComPtr<IUnknown> q;
            EXPECT_EQ(frame->QueryInterface(other.iid, reinterpret_cast<void**>(&q)), S_OK) << row.name << " took " << other.name;
        }
        // Without this the next round would find the interface still off and fail in its inner
        // loop.
        frame->SetOffered(row.bit, true);
    }
    CComPtr<IUnknown> unknown;
    // With everything offered again, an id outside the table must still be refused.
    EXPECT_EQ(frame->QueryInterface(IID_IDtm, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
}

// Fails if a wait whose condition never holds reports success or returns well before its time-out.
TEST(FrameStandIn, AWaitThatIsNotMetEndsAtItsTimeOut)
{
    auto frame = CFrameCallback::Create();
    const DWORD start = GetTickCount();
    EXPECT_FALSE(frame->WaitFor([](const auto& calls) { return has_call(calls, "IFrameDialog::UserDialog"); }, 50));
    // The bound is 40 for a wait of 50 because the tick count advances in coarse steps and may
    // show less than really passed. The unsigned difference stays right across a wrap: from
    // 0xFFFFFFF0 to 0x22 is 50.
    EXPECT_GE(GetTickCount() - start, 40u);
}

// Fails if a scripted answer does not reach the caller, or a frame method is logged under another name.
TEST(FrameStandIn, AnswersFollowTheScriptAndTheLogNamesTheFrameMethods)
{
    auto frame = CFrameCallback::Create();
    CComPtr<IUnknown> child;
    // The frame's own IUnknown serves as the child DTM, since only the pointer's identity is
    // compared later.
    frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&child));
    frame->Script([&](vkq::frame::frame_script& s) {
        s.lockGranted = VARIANT_FALSE;
        s.schemaPath = u"schemas";
        s.dialogAnswer = u"buttonNo";
        s.childLists[u"DTM1"] = u"<DtmChildList/>";
        s.dtms[u"CHILD"] = child;
    });
    CComBSTR tag(u"DTM1");
    // Starts as the opposite of the scripted answer, so an output left untouched fails the check.
    VARIANT_BOOL granted = VARIANT_TRUE;
    EXPECT_EQ(static_cast<IFrameContainerCallback*>(frame)->LockDataSet(tag.m_str, &granted), S_OK);
    EXPECT_EQ(granted, VARIANT_FALSE);
    CComBSTR folder;
    EXPECT_EQ(frame->GetSchemaPath(&folder.m_str), S_OK);
    EXPECT_EQ(folder.view(), u"schemas");
    CComBSTR answer;
    CComBSTR message(u"<FDT/>");
    EXPECT_EQ(frame->UserDialog(tag.m_str, message.m_str, &answer.m_str), S_OK);
    EXPECT_NE(answer.view().find(u"resultMessage=\"buttonNo\""), std::u16string_view::npos);
    CComBSTR children;
    CComBSTR path(u"Channel 1");
    // The script keys the list by the tag DTM1 alone, and it is expected even though a channel
    // path is passed.
    EXPECT_EQ(frame->GetChildNodes(tag.m_str, path.m_str, &children.m_str), S_OK);
    EXPECT_EQ(children.view(), u"<DtmChildList/>");
    CComPtr<IUnknown> dtm;
    CComBSTR childTag(u"CHILD");
    EXPECT_EQ(frame->GetDtmForSystemTag(childTag.m_str, &dtm), S_OK);
    EXPECT_EQ(dtm.p, child.p);
    CComBSTR invokeId(u"1");
    CComBSTR document(u"<ScanIdentifications/>");
    // The cast picks the interface the call goes through, and the log must name that one.
    EXPECT_EQ(static_cast<IFrameChannelScanEvents*>(frame)->OnScanResponse(invokeId.m_str, document.m_str), S_OK);
    EXPECT_EQ(frame->OnTopologyScanResponse(invokeId.m_str, document.m_str), S_OK);
    // The entry points back at the frame itself; a counted reference left there would keep the
    // frame alive.
    frame->Script([](vkq::frame::frame_script& s) { s.dtms.clear(); });

    std::vector<std::string> names;
    for (const frame_call& call : frame->Calls())
        names.push_back(call.qualified());
    // The whole log is compared in call order, so a missing, extra or misnamed entry fails; the
    // QueryInterface and Script calls must leave no entry.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "IFrameContainerCallback::LockDataSet", "IFrameContainerCallback::GetSchemaPath",
                         "IFrameDialog::UserDialog", "IFrameTopology::GetChildNodes",
                         "IFrameTopology::GetDtmForSystemTag", "IFrameChannelScanEvents::OnScanResponse",
                         "IFrameDtmEvents::OnTopologyScanResponse"}));
}
