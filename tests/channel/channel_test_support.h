// A HART channel below a fake parent DTM, for the channel tests.
#pragma once

#include "HARTCommChannel.h"

#include "fake_parent_dtm.h"
#include "fake_unknown.h"
#include "test_support.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vkq::test {

using ChannelPtr = CComPtr<CComObject<CHARTCommChannel>>;

inline ChannelPtr make_channel()
{
    CComObject<CHARTCommChannel>* raw = nullptr;
    EXPECT_EQ(CComObject<CHARTCommChannel>::CreateInstance(&raw), S_OK);
    return ChannelPtr(raw);
}

inline std::string narrow_bstr(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }

// The texts of the trace events (16) the parent received, in order.
inline std::vector<std::string> trace_texts(const fake_parent_dtm& parent)
{
    std::vector<std::string> texts;
    for (const parent_call& call : parent.events())
        if (call.id == 16 && call.data.value().vt == VT_BSTR)
            texts.push_back(narrow_bstr(call.data.value().bstrVal));
    return texts;
}

// A channel named "Module 01 Channel 2" below a parent with system tag "T" in state 8, its frame
// callback on the fixture schemas.
class channel_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = make_fake<fake_parent_dtm>();
        frame = make_fake<fake_channel_frame>(platform::to_utf16(fixture_path("schemas")));
        channel = make_channel();
        ASSERT_TRUE(channel);
        ASSERT_EQ(channel->SetParentDtm(parent->GetUnknown()), S_OK);
        CComBSTR name(u"Module 01 Channel 2");
        ASSERT_EQ(channel->SetChannelName(name.m_str), S_OK);
    }
    void TearDown() override
    {
        channel.Release();
        frame->Release();
        parent->Release();
    }
    void keep_frame() { ASSERT_EQ(channel->SetFrameCallback(frame), S_OK); }

    fake_parent_dtm* parent = nullptr;
    fake_channel_frame* frame = nullptr;
    ChannelPtr channel;
};

}  // namespace vkq::test
