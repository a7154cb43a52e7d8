// The frame stand-in as a frame that hosts controls: the open and close requests reach its hooks,
// whose answers are the frame's, and each user dialog is seen with the answer it got.
#include "frame_standin/frame_standin.h"

#include <gtest/gtest.h>

using vkq::frame::CFrameCallback;

namespace {

// Fails if a hook is not asked with the request's texts, its answer is not the frame's, or the
// request is no longer recorded.
TEST(FrameStandInHooks, OpenAndCloseRequestsAreTheHooksToAnswer)
{
    auto frame = CFrameCallback::Create();
    std::u16string seenTag;
    std::u16string seenCall;
    std::u16string seenName;
    frame->Script([&](vkq::frame::frame_script& s) {
        s.activeXRequestAnswer = VARIANT_TRUE;
        s.onOpenControl = [&](const std::u16string& tag, const std::u16string& call) {
            seenTag = tag;
            seenCall = call;
            return VARIANT_FALSE;
        };
        s.onCloseControl = [&](const std::u16string& name) {
            seenName = name;
            return VARIANT_TRUE;
        };
    });
    CComBSTR tag(u"DTM1");
    CComBSTR call(u"<FDT><FDTFunctionCall functionId=\"4\"/></FDT>");
    VARIANT_BOOL opened = VARIANT_TRUE;
    EXPECT_EQ(frame->OpenActiveXControlRequest(tag.m_str, call.m_str, &opened), S_OK);
    EXPECT_EQ(opened, VARIANT_FALSE) << "the hook's answer";
    EXPECT_EQ(seenTag, u"DTM1");
    EXPECT_EQ(seenCall, std::u16string(call.view()));
    EXPECT_EQ(frame->OpenActiveXControlRequest(tag.m_str, call.m_str, nullptr), E_POINTER);

    CComBSTR name(u"{INVOKE}");
    VARIANT_BOOL closed = VARIANT_FALSE;
    EXPECT_EQ(frame->CloseActiveXControlRequest(name.m_str, &closed), S_OK);
    EXPECT_EQ(closed, VARIANT_TRUE);
    EXPECT_EQ(seenName, u"{INVOKE}");
    EXPECT_EQ(frame->CallsOf("IFrameActiveXRequests::OpenActiveXControlRequest").size(), 2u);
    EXPECT_EQ(frame->CallsOf("IFrameActiveXRequests::CloseActiveXControlRequest").size(), 1u);
    frame->Script([](vkq::frame::frame_script& s) {
        s.onOpenControl = nullptr;
        s.onCloseControl = nullptr;
    });
}

// Fails if the user dialog's hook does not see the message and the very answer the DTM got.
TEST(FrameStandInHooks, AUserDialogIsSeenWithItsAnswer)
{
    auto frame = CFrameCallback::Create();
    std::u16string seenMessage;
    std::u16string seenAnswer;
    frame->Script([&](vkq::frame::frame_script& s) {
        s.dialogAnswer = u"buttonYes";
        s.onUserDialog = [&](const std::u16string& message, const std::u16string& answer) {
            seenMessage = message;
            seenAnswer = answer;
        };
    });
    CComBSTR tag(u"DTM1");
    CComBSTR message(u"<FDT><FDTUserMessage title=\"Error\"/></FDT>");
    CComBSTR answer;
    ASSERT_EQ(frame->UserDialog(tag.m_str, message.m_str, &answer.m_str), S_OK);
    EXPECT_EQ(seenMessage, std::u16string(message.view()));
    EXPECT_EQ(seenAnswer, std::u16string(answer.view()));
    EXPECT_NE(seenAnswer.find(u"resultMessage=\"buttonYes\""), std::u16string::npos);
    frame->Script([](vkq::frame::frame_script& s) { s.onUserDialog = nullptr; });
}

}  // namespace
