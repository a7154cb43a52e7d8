// The open-connection list of a channel and the engine's small rules: references compared by
// their 36 characters without regard to the case of A to Z, the list's order and refusals, and
// the delivery of an answer by request kind.
#include "channel_test_support.h"

#include "HARTCommChannelConnection.h"
#include "channel/koFdtCommunication.h"

#include <gtest/gtest.h>

namespace {

struct connection_list : CkoFDT_ConnectionMgr<connection_list, CHARTCommChannelConnection> {};

std::shared_ptr<CHARTCommChannelConnection> make_connection(const char16_t* reference)
{
    auto connection = std::make_shared<CHARTCommChannelConnection>();
    connection->communicationReference.reset(SysAllocString(reference));
    return connection;
}

constexpr char16_t kFirst[] = u"1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr char16_t kSecond[] = u"2b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr char16_t kThird[] = u"3b4e28ba-2fa1-11d2-883f-0016d3cca427";

// Fails if two references that must be the same are not, or the reverse.
TEST(ConnectionReferences, AreTheSameByTheir36CharactersIgnoringCase)
{
    struct row {
        const char16_t* a;
        const char16_t* b;
        bool same;
    };
    for (const row& r : {row{kFirst, kFirst, true}, row{kFirst, u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
                         row{kFirst, kSecond, false}, row{u"1b4e28ba", u"1B4E28BA", false},
                         row{u"1b4e28ba-2fa1-11d2-883f-0016d3cca4270", u"1b4e28ba-2fa1-11d2-883f-0016d3cca4270", false},
                         row{u"", u"", false}}) {
        SCOPED_TRACE(platform::to_utf8(r.a) + " " + platform::to_utf8(r.b));
        EXPECT_EQ(kofdt::SameReference(r.a, r.b), r.same);
    }
}

// Fails if the list takes a connection twice or a null one, loses the order when one leaves, or
// answers a lookup it cannot make with anything but its refusal.
TEST(ConnectionList, KeepsEachConnectionOnceInOrder)
{
    connection_list list;
    auto first = make_connection(kFirst);
    EXPECT_EQ(list.AddConnection(first), 0);
    EXPECT_EQ(list.AddConnection(make_connection(kSecond)), 1);
    EXPECT_EQ(list.AddConnection(make_connection(u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427")), -1);
    EXPECT_EQ(list.AddConnection(nullptr), -1);
    for (int i = 0; i < 6; ++i)  // beyond the first four entries
        list.AddConnection(make_connection(kThird));
    EXPECT_EQ(list.AddConnection(make_connection(kThird)), -1);
    EXPECT_EQ(list.GetConnectionListCount(), 3u);

    CComBSTR upper(u"2B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(list.FindConnection(upper.m_str), 1);
    EXPECT_EQ(list.RemoveConnection(CComBSTR(kFirst).m_str), S_OK);
    EXPECT_TRUE(first->IsRemoved());
    EXPECT_EQ(list.FindConnection(upper.m_str), 0);
    EXPECT_EQ(list.FindConnection(CComBSTR(kThird).m_str), 1);
    EXPECT_EQ(list.RemoveConnection(CComBSTR(kFirst).m_str), E_FAIL);
    EXPECT_EQ(list.RemoveConnection(nullptr), E_INVALIDARG);

    connection_list::connection_ptr found;
    EXPECT_EQ(list.GetConnection(upper.m_str, nullptr), E_INVALIDARG);
    EXPECT_EQ(list.GetConnection(CComBSTR(kFirst).m_str, &found), E_FAIL);
    EXPECT_FALSE(found);
    EXPECT_EQ(list.GetConnection(upper.m_str, &found), S_OK);
    EXPECT_EQ(found.get(), list.GetConnectionsSnapshot()[0].get());

    list.RemoveConnectionAt(5);
    list.RemoveConnectionAt(-1);
    EXPECT_EQ(list.GetConnectionListCount(), 2u);
    list.RemoveConnectionAt(0);
    EXPECT_TRUE(found->IsRemoved());
    EXPECT_EQ(list.FindConnection(CComBSTR(kThird).m_str), 0);
}

// A callback that records which of its methods was called.
class recording_events final
    : public vkq::test::counted_dispatch<recording_events, IFdtCommunicationEvents, IFdtCommunicationEvents2> {
public:
    HRESULT OnAbort(BSTR) override { return note("OnAbort"); }
    HRESULT OnConnectResponse(BSTR, BSTR) override { return note("OnConnectResponse"); }
    HRESULT OnDisconnectResponse(BSTR, BSTR) override { return note("OnDisconnectResponse"); }
    HRESULT OnTransactionResponse(BSTR, BSTR) override { return note("OnTransactionResponse"); }
    HRESULT OnConnectResponse2(BSTR, BSTR parentVersion, BSTR) override
    {
        version = vkq::test::narrow_bstr(parentVersion);
        return note("OnConnectResponse2");
    }
    HRESULT note(const char* method)
    {
        called = method;
        return S_FALSE;  // passed back as it came
    }
    std::string called;
    std::string version;
};

using delivery = vkq::test::channel_test;

// Fails if an answer goes to another method than its kind's, or a bad delivery is not refused.
TEST_F(delivery, AnAnswerGoesToTheMethodOfItsKind)
{
    CComBSTR id(kFirst);
    CComBSTR answer(u"<FDT/>");
    struct row {
        ULONG kind;
        bool fdt121;
        HRESULT hr;
        const char* called;
    };
    ASSERT_EQ(channel->OnChannelEvent(CFdtVariant(static_cast<ULONG>(0x2716)), CFdtVariant(static_cast<ULONG>(1))), S_OK);
    for (const row& r : {row{1, false, S_FALSE, "OnConnectResponse"}, row{1, true, S_FALSE, "OnConnectResponse2"},
                         row{2, false, S_FALSE, "OnDisconnectResponse"}, row{3, false, S_FALSE, "OnTransactionResponse"},
                         row{5, false, S_OK, ""}, row{4, false, E_FAIL, ""}, row{9, false, E_FAIL, ""}}) {
        SCOPED_TRACE(r.kind);
        recording_events events;
        EXPECT_EQ(channel->DeliverResponse(r.kind, &events, id.m_str, answer.m_str, r.fdt121), r.hr);
        EXPECT_EQ(events.called, r.called);
        if (r.fdt121) {
            EXPECT_NE(events.version.find("major=\"1\" minor=\"2\" release=\"1\" build=\"0\""), std::string::npos)
                << events.version;
        }
    }
    recording_events events;
    EXPECT_EQ(channel->DeliverResponse(1, nullptr, id.m_str, answer.m_str, false), E_POINTER);
    EXPECT_EQ(channel->DeliverResponse(1, &events, id.m_str, nullptr, false), E_POINTER);
    EXPECT_EQ(events.called, "");
}

// Fails if the parent's interfaces do not decide what SetParentDtm answers and keeps.
TEST_F(delivery, SetParentDtmNeedsTheParentsInterfaces)
{
    auto* stranger = vkq::test::make_fake<vkq::test::fake_unknown>();
    EXPECT_EQ(channel->SetParentDtm(stranger), E_NOINTERFACE);
    EXPECT_FALSE(channel->GetChannelParent());
    stranger->Release();
    EXPECT_EQ(channel->SetParentDtm(nullptr), E_NOINTERFACE);

    auto* partial = vkq::test::make_fake<vkq::test::fake_parent_dtm>();
    partial->refuse(IID_IkoFdtBaseDTM);
    EXPECT_EQ(channel->SetParentDtm(partial->GetUnknown()), E_FAIL);
    EXPECT_TRUE(channel->GetChannelParent());
    CComBSTR tag;
    EXPECT_EQ(channel->GetParentSystemTag(&tag), S_OK);
    EXPECT_FALSE(tag);
    EXPECT_EQ(channel->SetParentDtm(parent->GetUnknown()), S_OK);
    partial->Release();
    EXPECT_EQ(channel->GetParentSystemTag(&tag), S_OK);
    EXPECT_EQ(vkq::test::narrow_bstr(tag), "T");
}

}  // namespace
