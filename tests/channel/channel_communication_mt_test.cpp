// A HART channel as the HART device DTMs below it use it: the checks of its requests on the
// caller's thread, connects, transactions, disconnects and aborts executed on its worker against
// the fake parent's field devices, and the release of the communication.
#include "channel_test_support.h"
#include "fdt_values.h"

#include "hart_dtm_standin/hart_dtm_standin.h"

#include "platform/comcat.h"
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

using vkq::hartdtm::CHartDeviceDtm;
using vkq::hartdtm::comm_answer;
using vkq::hartdtm::hart_dtm_ptr;
using vkq::test::fake_field_device;
using vkq::test::field_answer;
using vkq::test::field_fault;

// Upper bound in milliseconds for each wait in this file. It is passed as the timeout when waiting
// for an answer, a held exchange or a Win32 event, and it limits the two polling loops of the
// fixture. A wait that reaches it fails its test instead of hanging the run.
constexpr DWORD kWait = vkq::test::message_bound_ms;

using vkq::test::ui1;

CFdtVariant ui4(ULONG value) { return CFdtVariant(value); }

std::string upper(std::string text)
{
    // The lambda takes an unsigned char because toupper is undefined for negative values other
    // than EOF, which a plain char above 0x7F may become.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The HART commands the parent tunnelled, in order (from its log).
std::vector<std::string> hart_frames(const vkq::test::fake_parent_dtm& parent)
{
    std::vector<std::string> frames;
    // An rfind that starts at position 0 is a prefix test. The frame is whatever follows the
    // entry's last space, as hexadecimal text, so two characters stand for one byte of the frame.
    // The log keeps growing during a test, so tests with several rows remember the earlier size
    // and look at what came after it.
    for (const std::string& entry : parent.log())
        if (entry.rfind("HartCommand ", 0) == 0)
            frames.push_back(entry.substr(entry.rfind(' ') + 1));
    return frames;
}

// The HART 7 device at module 1, channel 2, polling address 0.
fake_field_device hart7_device()
{
    fake_field_device device;
    device.module = 1;
    device.channel = 2;
    device.pollAddress = 0;
    device.manufacturer = 0x26;
    device.deviceType = 0x06;
    // The three identifier bytes all differ, so a reversed identifier (03 02 01) can be told from
    // the normal one (01 02 03) in the logged frames.
    device.deviceId = 0x010203;
    device.universalRevision = 7;
    // The explicit length of 13 keeps the embedded zero and the text behind it: 8 characters, the
    // zero, then 4 more. A plain literal would end at the zero, and no test could then see whether
    // the channel stops there.
    device.longTag = std::string("Line one\0rest", 13);
    return device;
}

// A channel for module 1, channel 2, its worker running, below a parent with field devices;
// dtm is a HART device DTM stand-in below it.
class channel_communication : public vkq::test::channel_test {
protected:
    void SetUp() override
    {
        channel_test::SetUp();
        keep_frame();
        // Module and channel number are set before InitChannel and match those of hart7_device, so
        // the requests of the tests reach that device.
        ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_MODULE), ui1(1)), S_OK);
        ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_NUMBER), ui1(2)), S_OK);
        parent->devices.add(hart7_device());
        ASSERT_EQ(channel->InitChannel(), S_OK);
        dtm = CHartDeviceDtm::Create();
        ASSERT_TRUE(dtm);
    }
    void TearDown() override
    {
        // Any exchange still held goes first: a test that stopped at a failed assertion between
        // hold and release leaves the worker inside the fake parent, and StopWorker comes next.
        // The device DTM is let go only after that, and the base class tears down last.
        parent->devices.release();
        if (channel)
            static_cast<void>(channel->StopWorker());
        dtm.Release();
        channel_test::TearDown();
    }
    // The cast names the interface through which the channel is turned into an IUnknown, so the
    // conversion follows one definite base.
    IUnknown* unknown() { return static_cast<IFdtCommunication*>(channel.p); }

    // Connects and answers the ConnectResponse's reference (empty when the connect failed).
    std::string connect(const vkq::hartdtm::connect_address& address, comm_answer* got = nullptr)
    {
        // The helper returns a value, so it can only use EXPECT: the ASSERT macros return from a
        // void function. It therefore carries on after a failure and reports it through an empty
        // string, which callers check before they use the reference. The answer is matched to the
        // request by its invokeId.
        const auto sent = dtm->Connect(unknown(), address);
        EXPECT_TRUE(sent.accepted()) << std::hex << sent.hr;
        const auto answer = dtm->WaitForAnswer(sent.invokeId, kWait);
        EXPECT_TRUE(answer.has_value());
        if (!answer)
            return {};
        // Filled only when an answer arrived; otherwise the caller's object keeps its old content.
        if (got)
            *got = *answer;
        return vkq::hartdtm::ReferenceOf(answer->document);
    }
    // A transaction's answer document.
    std::string transact(const std::string& reference, BYTE command, const std::string& hex = {})
    {
        // Works like connect, with the whole document as its result. Without an answer the result
        // is an empty string, so the attribute checks that follow in the caller fail too instead
        // of reading a missing value.
        const auto sent = dtm->DataExchange(unknown(), reference, command, hex);
        EXPECT_TRUE(sent.accepted());
        const auto answer = dtm->WaitForAnswer(sent.invokeId, kWait);
        EXPECT_TRUE(answer.has_value());
        return answer ? answer->document : std::string();
    }
    ULONG connection_count()
    {
        // Asks the channel afresh at each call. The count covers connections that are open: one
        // whose connect is still being executed is not in it yet.
        CFdtVariant count;
        EXPECT_EQ(channel->GetConnectionCount(&count.value()), S_OK);
        EXPECT_EQ(count.value().vt, VT_UI4);
        return count.value().ulVal;
    }
    bool wait_connections(ULONG wanted)
    {
        // Polls because the count changes on the worker thread. The loop adds up its nominal 5 ms
        // steps rather than reading a clock, so the real time may be somewhat longer than kWait.
        for (DWORD waited = 0; waited < kWait; waited += 5) {
            if (connection_count() == wanted)
                return true;
            Sleep(5);
        }
        return false;
    }
    // Lets every request posted so far run: an event behind them changes the user level.
    bool drain_worker()
    {
        // The level is static, so it goes on rising over all tests of the process: the first call
        // posts 101, the next 102. A repeated value could already be the current user level, and
        // the loop would then return before the worker had reached the event.
        static ULONG level = 100;
        ++level;
        if (FAILED(channel->PostChannelEvent(ui4(0x2704), ui4(level))))
            return false;
        // Seeing the new level proves that the worker has passed everything queued ahead of the
        // event. Tests rely on this to show that something did not happen, which a plain wait for
        // an answer could not do.
        for (DWORD waited = 0; waited < kWait; waited += 5) {
            if (channel->GetUserLevel() == level)
                return true;
            Sleep(5);
        }
        return false;
    }

    // Created in SetUp and released in TearDown after the worker has stopped. It records the
    // answers it receives with their method, invokeId, document and thread.
    hart_dtm_ptr dtm;
};

// ---------------------------------------------------------------------------------------------
// The checks on the caller's thread
// ---------------------------------------------------------------------------------------------

// Fails if ConnectRequest accepts a call it must refuse, or refuses one it must take.
TEST_F(channel_communication, connect_request_checks_its_arguments)
{
    // The two strings must outlive the table below, whose rows hold bare pointers into them. A
    // null pointer in a row stands for an argument that is not given.
    const std::u16string document = vkq::hartdtm::ConnectRequestDocument(vkq::hartdtm::short_address(0));
    const std::u16string invoke = platform::to_utf16(vkq::hartdtm::NewInvokeId());
    struct row {
        const char* name;
        const char16_t* invokeId;
        const char16_t* protocolId;
        const char16_t* document;
        HRESULT hr;
    };
    // Each refused row spoils one argument and leaves the others good, so the refusal can only
    // come from that one. The protocol is compared without regard to case, but braces around it or
    // around the invokeId are refused.
    const row rows[] = {
        {"protocol in upper case", invoke.c_str(), u"036D1498-387B-11D4-86E1-00E0987270B9", document.c_str(), S_OK},
        {"protocol in lower case", invoke.c_str(), u"036d1498-387b-11d4-86e1-00e0987270b9", document.c_str(), S_OK},
        {"protocol in braces", invoke.c_str(), u"{036D1498-387B-11D4-86E1-00E0987270B9}", document.c_str(), S_FALSE},
        {"another protocol", invoke.c_str(), u"036D1499-387B-11D4-86E1-00E0987270B9", document.c_str(), S_FALSE},
        {"invokeId not a UUID", u"invoke-1", u"036D1498-387B-11D4-86E1-00E0987270B9", document.c_str(), S_FALSE},
        {"invokeId in braces", u"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}", u"036D1498-387B-11D4-86E1-00E0987270B9",
         document.c_str(), S_FALSE},
        {"no invokeId", nullptr, u"036D1498-387B-11D4-86E1-00E0987270B9", document.c_str(), S_FALSE},
        {"no protocol", invoke.c_str(), nullptr, document.c_str(), S_FALSE},
        {"no document", invoke.c_str(), u"036D1498-387B-11D4-86E1-00E0987270B9", nullptr, S_FALSE},
        {"document that does not load", invoke.c_str(), u"036D1498-387B-11D4-86E1-00E0987270B9", u"<FDT>", S_FALSE},
        {"document in an unknown schema", invoke.c_str(), u"036D1498-387B-11D4-86E1-00E0987270B9",
         u"<FDT xmlns=\"x-schema:Unknown.xml\"/>", S_FALSE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto sent = dtm->ConnectWith(unknown(), r.invokeId, r.protocolId, r.document);
        EXPECT_EQ(sent.hr, r.hr);
        // The VARIANT_BOOL has to agree with the HRESULT: true with S_OK, false with S_FALSE.
        EXPECT_EQ(sent.ok, r.hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
    }
    platform::unique_bstr id(SysAllocString(invoke.c_str()));
    platform::unique_bstr protocol(SysAllocString(vkq::hartdtm::kHartProtocolId));
    platform::unique_bstr request(SysAllocString(document.c_str()));
    EXPECT_EQ(channel->ConnectRequest(dtm, id.get(), protocol.get(), request.get(), nullptr), E_INVALIDARG);
    // Starts as true so that the check below proves the channel wrote false into it.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(channel->ConnectRequest(nullptr, id.get(), protocol.get(), request.get(), &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // The two accepted rows share one invokeId, so the answers are counted rather than looked up.
    // After the worker has been drained the count must still be 2, which shows that none of the
    // refused calls was queued and answered late.
    ASSERT_TRUE(dtm->WaitFor([](const auto& answers) { return answers.size() == 2; }, kWait));
    EXPECT_TRUE(drain_worker());
    EXPECT_EQ(dtm->Answers().size(), 2u);
}

// Fails if a channel that is not initialised takes a request, or a connect whose worker cannot
// start answers anything but E_FAIL.
TEST_F(channel_communication, connects_need_an_initialised_channel_and_a_worker)
{
    // The release succeeds here because no connection is open. From then on connect, disconnect
    // and abort are refused on the caller's thread with S_FALSE.
    VARIANT_BOOL released = VARIANT_FALSE;
    ASSERT_EQ(channel->ReleaseChannel(&released), S_OK);
    auto refused = dtm->Connect(unknown(), vkq::hartdtm::short_address(0));
    EXPECT_EQ(refused.hr, S_FALSE);
    EXPECT_EQ(refused.ok, VARIANT_FALSE);
    EXPECT_EQ(dtm->Disconnect(unknown(), vkq::hartdtm::NewInvokeId()).hr, S_FALSE);
    EXPECT_EQ(dtm->Abort(unknown(), vkq::hartdtm::NewInvokeId()), S_FALSE);

    // Initialised, but the worker gone and the frame callback with it: no start.
    ASSERT_EQ(channel->InitChannel(), S_OK);
    // The worker is stopped before the callback is cleared. Passing null clears it although the
    // call returns E_NOINTERFACE, and that result is expected here.
    ASSERT_EQ(channel->StopWorker(), S_OK);
    EXPECT_EQ(channel->SetFrameCallback(nullptr), E_NOINTERFACE);
    auto noWorker = dtm->Connect(unknown(), vkq::hartdtm::short_address(0));
    // The arguments and the channel's state are in order, so this is not the S_FALSE of a refused
    // request: E_FAIL tells the caller that the worker could not be started. No half-started
    // thread may remain afterwards.
    EXPECT_EQ(noWorker.hr, E_FAIL);
    EXPECT_EQ(noWorker.ok, VARIANT_FALSE);
    EXPECT_FALSE(channel->HasWorkerThread());
}

// Fails if two connects share a reference, a reference is not UUID text, or the count of open
// connections is not VT_UI4.
TEST_F(channel_communication, each_connect_gets_its_own_reference)
{
    // Both connects address the same device. A reference therefore belongs to the connection and
    // not to the device, and the two must differ. Its 36 characters are the 32 digits and 4
    // hyphens of a UUID without braces.
    const std::string first = connect(vkq::hartdtm::short_address(0));
    const std::string second = connect(vkq::hartdtm::short_address(0));
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(second.size(), 36u);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, platform::to_utf8(platform::to_utf16(first)));
    EXPECT_TRUE(kofdt::IsUuidText(CComBSTR(platform::to_utf16(first).c_str()).m_str));
    // The variant starts out holding a string, so the checks show that the call replaces type and
    // value together.
    CFdtVariant count(u"old content");
    ASSERT_EQ(channel->GetConnectionCount(&count.value()), S_OK);
    EXPECT_EQ(count.value().vt, VT_UI4);
    EXPECT_EQ(count.value().ulVal, 2u);
    EXPECT_EQ(channel->GetConnectionCount(nullptr), E_POINTER);
    VARIANT_BOOL released = VARIANT_TRUE;
    // With two connections open the release is refused: S_FALSE, a false result, and a worker that
    // keeps running.
    EXPECT_EQ(channel->ReleaseChannel(&released), S_FALSE);
    EXPECT_EQ(released, VARIANT_FALSE);
    EXPECT_TRUE(channel->HasWorkerThread());
}

// Fails if a transaction is taken for a connection that is not open yet, or a disconnect does
// not find its connection by a reference in another case.
TEST_F(channel_communication, transactions_and_disconnects_need_an_open_connection)
{
    // Command 0 is the identification that a connect sends first. Holding it stops the worker in
    // the middle of the connect, and wait_held makes sure it has got there before the state is
    // checked.
    parent->devices.hold(0);
    const auto pending = dtm->Connect(unknown(), vkq::hartdtm::short_address(0));
    ASSERT_TRUE(pending.accepted());
    ASSERT_TRUE(parent->devices.wait_held(kWait));
    // The connect is being executed: its connection is not open.
    EXPECT_EQ(connection_count(), 0u);
    // The caller has no reference before the connect is answered, so a fresh UUID takes its place
    // and must match no connection.
    EXPECT_EQ(dtm->DataExchange(unknown(), vkq::hartdtm::NewInvokeId(), 1).hr, S_FALSE);
    parent->devices.release();
    const auto answer = dtm->WaitForAnswer(pending.invokeId, kWait);
    ASSERT_TRUE(answer);
    const std::string reference = vkq::hartdtm::ReferenceOf(answer->document);
    ASSERT_EQ(reference.size(), 36u);

    // The document names a connection that is open, so the malformed invokeId is the only ground
    // for the refusal. The connection must survive it, because the disconnect below still needs
    // it.
    const auto badId = [&] {
        platform::unique_bstr id(SysAllocString(u"not-a-uuid"));
        platform::unique_bstr doc(SysAllocString(vkq::hartdtm::DisconnectRequestDocument(reference).c_str()));
        VARIANT_BOOL ok = VARIANT_TRUE;
        const HRESULT hr = channel->DisconnectRequest(id.get(), doc.get(), &ok);
        return hr == S_FALSE && ok == VARIANT_FALSE;
    };
    EXPECT_TRUE(badId());
    EXPECT_EQ(channel->TransactionRequest(nullptr, nullptr, nullptr), E_INVALIDARG);

    // References are matched without regard to case, yet the answer carries the reference as the
    // channel issued it and not in the upper case that was sent.
    const auto sent = dtm->Disconnect(unknown(), upper(reference));
    ASSERT_TRUE(sent.accepted());
    const auto disconnected = dtm->WaitForAnswer(sent.invokeId, kWait);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(disconnected->method, "OnDisconnectResponse");
    EXPECT_EQ(vkq::hartdtm::AttributeOf(disconnected->document, "FDT/DisconnectResponse/@communicationReference"),
              reference);
    EXPECT_EQ(connection_count(), 0u);
    // The same reference was good until the disconnect was answered; now it is refused like an
    // unknown one.
    EXPECT_EQ(dtm->DataExchange(unknown(), reference, 1).hr, S_FALSE);
}

// Fails if an abort lets a running transaction's answer through, leaves its connection open, or
// takes a second abort of the same connection.
TEST_F(channel_communication, an_abort_drops_the_transaction_that_runs)
{
    const std::string reference = connect(vkq::hartdtm::short_address(0));
    ASSERT_FALSE(reference.empty());
    // Holding command 1 keeps the worker inside the transaction while the abort arrives from this
    // thread.
    parent->devices.hold(1);
    const auto running = dtm->DataExchange(unknown(), reference, 1);
    ASSERT_TRUE(running.accepted());
    ASSERT_TRUE(parent->devices.wait_held(kWait));
    // The abort is accepted at once, although the transaction is still running. From then on the
    // connection counts as aborted, so the second call finds nothing to abort and returns S_FALSE.
    EXPECT_EQ(dtm->Abort(unknown(), reference), S_OK);
    EXPECT_EQ(dtm->Abort(unknown(), reference), S_FALSE);
    // Sent while the aborted transaction is still held. The test leaves open whether the channel
    // accepts this request; what it must not do is answer it, which is checked at the end.
    const auto queued = dtm->DataExchange(unknown(), reference, 1);
    parent->devices.release();
    // The connection goes away on the worker after the exchange has been let go, hence the wait.
    // Draining the worker afterwards gives a wrongly sent answer the time to arrive before the
    // list is searched.
    ASSERT_TRUE(wait_connections(0));
    ASSERT_TRUE(drain_worker());
    for (const comm_answer& answer : dtm->Answers())
        EXPECT_NE(answer.method, "OnTransactionResponse") << answer.document;
    EXPECT_EQ(dtm->Abort(unknown(), reference), S_FALSE);
    // A timeout of 0 is enough, since the worker has already been drained and an answer would be
    // there by now.
    EXPECT_FALSE(queued.accepted() && dtm->WaitForAnswer(queued.invokeId, 0));
}

// Fails if the FDT 1.2.1 connect answer goes to a caller or a channel that is not FDT 1.2.1.
TEST_F(channel_communication, the_fdt121_connect_answer_needs_both_sides)
{
    struct row {
        LONG frameVersion;
        bool events2;
        const char* method;
    };
    // The four rows combine both conditions. OnConnectResponse2 is expected in the last one alone,
    // where the frame version is 1 and the caller offers Events2; if either is absent, the older
    // method is used.
    for (const row& r : {row{0, false, "OnConnectResponse"}, row{0, true, "OnConnectResponse"},
                         row{1, false, "OnConnectResponse"}, row{1, true, "OnConnectResponse2"}}) {
        SCOPED_TRACE(std::to_string(r.frameVersion) + (r.events2 ? " with Events2" : " without"));
        // This event sets the frame version. It is handed over by a direct call and not posted, so
        // it takes effect before the connect that follows.
        ASSERT_EQ(channel->OnChannelEvent(ui4(0x2716), ui4(static_cast<ULONG>(r.frameVersion))), S_OK);
        hart_dtm_ptr caller = CHartDeviceDtm::Create(r.events2);
        const auto sent = caller->Connect(unknown(), vkq::hartdtm::short_address(0));
        ASSERT_TRUE(sent.accepted());
        const auto answer = caller->WaitForAnswer(sent.invokeId, kWait);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->method, r.method);
        EXPECT_EQ(vkq::hartdtm::ReferenceOf(answer->document).size(), 36u);
        // Answers are delivered from the worker, so a caller's callback must expect to run on
        // another thread than the one that sent the request.
        EXPECT_NE(answer->thread, GetCurrentThreadId());
        // The parent's version comes along with OnConnectResponse2, so it is checked for that row
        // only.
        if (r.events2 && r.frameVersion == 1) {
            EXPECT_EQ(vkq::hartdtm::AttributeOf(answer->parentVersion, "FDT/ParentVersion/fdtvers:FDTVersion/@release"),
                      "1");
        }
    }
}

// Fails if the protocol names do not follow the category description, or the document is
// handed out outside the states 8 to 12.
TEST_F(channel_communication, supported_protocols_name_the_bus_category)
{
    CComPtr<ICatRegister> categories;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                               reinterpret_cast<void**>(&categories.p)),
              S_OK);
    CATID hart = kofdt::kHartBusCategory;
    struct row {
        const char16_t* description;
        const char* expected;
    };
    // The channel drops the leading "FDT FIELDBUS " when something follows it, so the first
    // description gives "HART". The prefix alone is kept whole, because cutting it would leave an
    // empty name. An ampersand is escaped for the XML. Without a description the name attribute is
    // left out. The expected pieces are searched for literally, so their spaces matter.
    for (const row& r : {row{u"FDT FIELDBUS HART", "busCategoryName=\"HART\" "},
                         row{u"FDT FIELDBUS ", "busCategoryName=\"FDT FIELDBUS \" "},
                         row{u"A & B", "busCategoryName=\"A &amp; B\" "},
                         row{nullptr, "busCategory =\"036D1498-387B-11D4-86E1-00E0987270B9\"  >"}}) {
        SCOPED_TRACE(r.expected);
        // Removes what the previous row or the machine itself has registered, so that the null row
        // really finds no description.
        categories->UnRegisterCategories(1, &hart);
        if (r.description) {
            CATEGORYINFO info{};
            info.catid = hart;
            info.lcid = 0x409;
            // The extra character is the terminating zero of the description.
            std::char_traits<char16_t>::copy(info.szDescription, r.description,
                                             std::char_traits<char16_t>::length(r.description) + 1);
            ASSERT_EQ(categories->RegisterCategories(1, &info), S_OK);
        }
        CComBSTR document;
        ASSERT_EQ(channel->GetSupportedProtocols(&document), S_OK);
        const std::string text = vkq::test::narrow_bstr(document);
        EXPECT_NE(text.find(r.expected), std::string::npos) << text;
        EXPECT_NE(text.find("<fdt:CommunicationTypeEntry communicationType=\"supported\" />"), std::string::npos);
        EXPECT_EQ(vkq::hartdtm::AttributeOf(text, "FDT/fdt:BusCategories/fdt:BusCategory/@busCategory"),
                  "036D1498-387B-11D4-86E1-00E0987270B9");
    }
    categories->UnRegisterCategories(1, &hart);
    EXPECT_EQ(channel->GetSupportedProtocols(nullptr), E_POINTER);
    // State 7 lies just below the accepted range. The call then returns S_FALSE and leaves the
    // string null.
    parent->state = 7;
    CComBSTR none;
    EXPECT_EQ(channel->GetSupportedProtocols(&none), S_FALSE);
    EXPECT_FALSE(none);
}

// Fails if a sequence is ever accepted, or the refusal does not follow the parent's state.
TEST_F(channel_communication, sequences_are_refused)
{
    CComBSTR text(u"<FDT/>");
    using method = HRESULT (IFdtCommunication::*)(BSTR, VARIANT_BOOL*);
    // The three methods have the same signature and must behave alike, so one loop calls them
    // through a member pointer of the interface.
    for (method m : {&IFdtCommunication::SequenceBegin, &IFdtCommunication::SequenceEnd, &IFdtCommunication::SequenceStart}) {
        IFdtCommunication* communication = channel;
        VARIANT_BOOL result = VARIANT_TRUE;
        parent->state = 12;
        // In state 12 the call itself succeeds and the refusal is in the result, which changes
        // from true to false. A missing result pointer gives E_POINTER, a missing document
        // S_FALSE.
        EXPECT_EQ((communication->*m)(text.m_str, &result), S_OK);
        EXPECT_EQ(result, VARIANT_FALSE);
        EXPECT_EQ((communication->*m)(text.m_str, nullptr), E_POINTER);
        EXPECT_EQ((communication->*m)(nullptr, &result), S_FALSE);
        parent->state = 8;
        // Set to true again to show that in state 8 the call fails without touching the result.
        result = VARIANT_TRUE;
        EXPECT_EQ((communication->*m)(text.m_str, &result), S_FALSE);
        EXPECT_EQ(result, VARIANT_TRUE);
    }
}

// ---------------------------------------------------------------------------------------------
// Connects
// ---------------------------------------------------------------------------------------------

// Fails if a connect by polling address does not identify the device, read its long tag up to
// its first zero, note the device, mark the parent's scan time or answer its long address.
TEST_F(channel_communication, a_short_address_connect_identifies_the_device)
{
    comm_answer answer;
    const std::string reference = connect(vkq::hartdtm::short_address(0), &answer);
    ASSERT_EQ(reference.size(), 36u) << answer.document;
    // The device's long tag is "Line one", a zero and "rest"; what follows the zero must not
    // appear.
    EXPECT_EQ(vkq::hartdtm::AttributeOf(answer.document, "FDT/ConnectResponse/@fdt:tag"), "Line one");
    EXPECT_EQ(vkq::hartdtm::AttributeOf(answer.document, "FDT/ConnectResponse/@preambleCount"), "5");
    // The attributes are decimal: manufacturer 0x26 reads "38", and address3 is the last byte of
    // the device identifier 0x010203.
    EXPECT_EQ(vkq::hartdtm::AttributeOf(answer.document, "FDT/ConnectResponse/LongAddress/@manufacturerId"), "38");
    EXPECT_EQ(vkq::hartdtm::AttributeOf(answer.document, "FDT/ConnectResponse/LongAddress/@address3"), "3");
    EXPECT_EQ(vkq::hartdtm::AttributeOf(answer.document, "FDT/ConnectResponse/ShortAddress/@shortAddress"), "0");
    // The first frame is command 0 to polling address 0: delimiter 02, address 80, command 00,
    // byte count 00 and the check byte 82, the exclusive or of the bytes before it. The second
    // uses the long address just learned: delimiter 82, then A6 (0x26 with the top bit set), 06
    // and 01 02 03, command 14 (20, read long tag), byte count 00 and check byte 36.
    EXPECT_EQ(hart_frames(*parent), (std::vector<std::string>{"0280000082", "82A606010203140036"}));
    EXPECT_EQ(connection_count(), 1u);
    ASSERT_EQ(channel->GetDeviceRecordCount(), 1u);
    HartDeviceRecord record;
    ASSERT_TRUE(channel->GetDeviceRecord(0, &record));
    EXPECT_TRUE(record.inUse);
    EXPECT_EQ(record.deviceId, 0x010203u);
    EXPECT_EQ(record.universalRevision, 7);
    EXPECT_TRUE(channel->IsDeviceConnected(0x26, 0x06, 1, 2, 3));
    // The connect writes one value to the parent, and does so on the worker thread.
    const auto writes = parent->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].id, 1009u);
    EXPECT_EQ(writes[0].data.value().vt, VT_UI4);
    EXPECT_NE(writes[0].thread, GetCurrentThreadId());
}

// Fails if a second connect to a known device reads its tag again or moves its polling address.
TEST_F(channel_communication, a_known_device_keeps_its_record)
{
    ASSERT_FALSE(connect(vkq::hartdtm::short_address(0)).empty());
    comm_answer second;
    // The last argument is the polling address given along with the long address. The answer
    // repeats this 9, while the stored record keeps the 0 from the first connect.
    ASSERT_FALSE(connect(vkq::hartdtm::long_address(0x26, 0x06, 0x010203, 9), &second).empty());
    EXPECT_EQ(vkq::hartdtm::AttributeOf(second.document, "FDT/ConnectResponse/@fdt:tag"), "Line one");
    EXPECT_EQ(vkq::hartdtm::AttributeOf(second.document, "FDT/ConnectResponse/ShortAddress/@shortAddress"), "9");
    const auto frames = hart_frames(*parent);
    // Two frames come from the first connect and one from the second. The third is command 0 sent
    // to the long address (7 bytes, 14 digits, are compared); no frame follows it, as the tag is
    // taken from the record.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].substr(0, 14), "82A60601020300");
    HartDeviceRecord record;
    ASSERT_TRUE(channel->GetDeviceRecord(0, &record));
    EXPECT_EQ(record.pollAddress, 0);
    EXPECT_EQ(channel->GetDeviceRecordCount(), 1u);
}

// Fails if a connect that finds nobody, or a device whose tag cannot be read, answers anything
// but one "noConnection" error, or leaves a connection open.
TEST_F(channel_communication, a_connect_that_finds_nobody_answers_no_connection)
{
    struct row {
        const char* name;
        vkq::hartdtm::connect_address address;
        std::initializer_list<field_fault> faults;
        const char* errorCode;
    };
    // Faults are used up one per exchange, so "none, nobody" lets the identification through and
    // fails the tag read. The error code is 80004005 (E_FAIL) where no identification was
    // answered, and 00000000 where command 0 was answered but the connect still failed. The last
    // row uses an identifier that no device has in either byte order.
    const row rows[] = {
        {"nobody at the polling address", vkq::hartdtm::short_address(5), {}, "80004005"},
        {"a short answer", vkq::hartdtm::short_address(0), {field_fault::short_answer}, "00000000"},
        {"the tag unreadable", vkq::hartdtm::short_address(0), {field_fault::none, field_fault::nobody}, "00000000"},
        {"long address and reversed unanswered", vkq::hartdtm::long_address(0x26, 0x06, 0x040506), {}, "80004005"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        parent->devices.next_faults(r.faults);
        const auto sent = dtm->Connect(unknown(), r.address);
        ASSERT_TRUE(sent.accepted());
        const auto answer = dtm->WaitForAnswer(sent.invokeId, kWait);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->method, "OnConnectResponse");
        EXPECT_EQ(vkq::hartdtm::AttributeOf(answer->document, "FDT/fdt:CommunicationError/@communicationError"),
                  "noConnection");
        EXPECT_EQ(vkq::hartdtm::AttributeOf(answer->document, "FDT/fdt:CommunicationError/@tag"), "ChannelTag");
        EXPECT_EQ(vkq::hartdtm::AttributeOf(answer->document, "FDT/fdt:CommunicationError/@errorCode"), r.errorCode);
        EXPECT_EQ(connection_count(), 0u);
    }
    // This includes the row in which the device was identified but its tag could not be read: a
    // device is recorded only after a complete connect.
    EXPECT_EQ(channel->GetDeviceRecordCount(), 0u);
}

// Fails if a connect by long address does not try the reversed identification after a first
// command 0 that fails or answers short, or does not connect when the reversed one answers.
TEST_F(channel_communication, a_long_address_connect_tries_the_reversed_identification)
{
    struct row {
        const char* name;
        std::initializer_list<field_fault> faults;
    };
    // With reversed_id_only the fake answers the reversed identifier alone. In the second row it
    // therefore applies to both exchanges: the normal attempt fails and the reversed one succeeds.
    for (const row& r : {row{"a 20-byte first answer", {field_fault::short_answer, field_fault::reversed_id_only}},
                         row{"a first exchange that failed", {field_fault::reversed_id_only, field_fault::reversed_id_only}}}) {
        SCOPED_TRACE(r.name);
        parent->devices.next_faults(r.faults);
        // The log already holds the frames of the earlier row, so this row's frames are counted
        // from here.
        const size_t before = hart_frames(*parent).size();
        comm_answer answer;
        const std::string reference = connect(vkq::hartdtm::long_address(0x26, 0x06, 0x010203), &answer);
        EXPECT_EQ(reference.size(), 36u) << answer.document;
        const auto frames = hart_frames(*parent);
        // At least two, because a tag read may follow: the first row meets a new device, the
        // second one that may already have a record.
        ASSERT_GE(frames.size(), before + 2);
        EXPECT_EQ(frames[before].substr(0, 14), "82A60601020300");
        EXPECT_EQ(frames[before + 1].substr(0, 14), "82A60603020100");
        // The answer gives the identifier in its normal order, with address1 equal to 1, even
        // though the device answered to 03 02 01.
        EXPECT_EQ(vkq::hartdtm::AttributeOf(answer.document, "FDT/ConnectResponse/LongAddress/@address1"), "1");
    }
}

// Fails if an older device's tag is not read by command 13 as 8 packed characters.
TEST_F(channel_communication, an_older_device_gets_its_tag_by_command_13)
{
    fake_field_device old = hart7_device();
    // Polling address 3 keeps this device apart from the fixture's own at address 0, which stays
    // in place.
    old.pollAddress = 3;
    old.deviceId = 0x0A0B0C;
    old.universalRevision = 5;
    old.tag = "TT-2";
    parent->devices.add(old);
    comm_answer answer;
    ASSERT_FALSE(connect(vkq::hartdtm::short_address(3), &answer).empty());
    // The tag field has a fixed width of 8 characters, so "TT-2" comes back with four spaces
    // behind it; the channel does not trim them.
    EXPECT_EQ(vkq::hartdtm::AttributeOf(answer.document, "FDT/ConnectResponse/@fdt:tag"), "TT-2    ");
    // In a long frame the delimiter and the 5 address bytes take 12 digits, so the command is at
    // position 12. 0D is 13, where the revision 7 device was asked with 14 (command 20).
    EXPECT_EQ(hart_frames(*parent).back().substr(12, 2), "0D");
}

// ---------------------------------------------------------------------------------------------
// Transactions
// ---------------------------------------------------------------------------------------------

// Fails if a transaction answer loses or invents data, puts a status byte into the wrong element,
// or reads past the bytes received.
TEST_F(channel_communication, transaction_answers_carry_the_device_answer)
{
    struct row {
        const char* name;
        field_answer answer;
        size_t cut;  // the answer frame cut to this many bytes (0: whole)
        const char* data;  // empty: no CommunicationData
        const char* commandResponse;
        const char* communicationStatus;
        const char* deviceStatus;
    };
    // An answer lists the two status bytes, the data and the byte count to claim, with -1 for the
    // true one. A first status byte with its top bit set, such as 0x82, goes to
    // CommunicationStatus as 130; otherwise it is the CommandResponse. The byte count includes
    // both status bytes, so 2 means no data. In the cut answer, 10 of the 12 bytes run up to the
    // status and the last is taken as check byte, which leaves AA.
    const row rows[] = {
        {"data and a response code", {0x05, 0x10, {0x0C, 0x42}, -1}, 0, "0C42", "5", "", "16"},
        {"a communication error", {0x82, 0x00, {}, -1}, 0, "", "", "130", "0"},
        {"byte count 2", {0x00, 0x40, {}, -1}, 0, "", "0", "", "64"},
        {"byte count 0", {0x00, 0x00, {0xAA}, 0}, 0, "", "0", "", "0"},
        {"byte count 1", {0x00, 0x00, {0xAA}, 1}, 0, "", "0", "", "0"},
        {"byte count past the answer", {0x00, 0x00, {0xAA, 0xBB}, 40}, 0, "AABB", "0", "", "0"},
        {"byte count past a cut answer", {0x00, 0x00, {0xAA, 0xBB, 0xCC}, -1}, 12, "AA", "0", "", "0"},
    };
    const std::string reference = connect(vkq::hartdtm::short_address(0));
    ASSERT_FALSE(reference.empty());
    BYTE command = 100;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row uses its own command number, from 101 on, so an answer can be tied to its row
        // by the number it carries.
        ++command;
        {
            fake_field_device device = hart7_device();
            device.answers[command] = r.answer;
            if (r.cut) {
                device.fault = field_fault::short_answer;
                device.shortLength = r.cut;
            }
            // Replaces the fake device while the connection stays open, so the same reference
            // serves for all rows.
            parent->devices.reset();
            parent->devices.add(device);
        }
        const std::string document = transact(reference, command);
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/DataExchangeResponse/@commandNumber"), std::to_string(command));
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/DataExchangeResponse/@communicationReference"), reference);
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/DataExchangeResponse/fdt:CommunicationData/@byteArray"), r.data)
            << document;
        // An answer without data must leave the element out altogether. The attribute check alone
        // could not tell a missing element from an empty one.
        EXPECT_EQ(document.find("CommunicationData") != std::string::npos, *r.data != 0);
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/DataExchangeResponse/Status/CommandResponse/@value"),
                  r.commandResponse);
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/DataExchangeResponse/Status/CommunicationStatus/@value"),
                  r.communicationStatus);
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/DataExchangeResponse/Status/@deviceStatus"), r.deviceStatus);
    }
}

// Fails if a transaction that cannot be carried out answers anything but its CommunicationError,
// or sends data it must not.
TEST_F(channel_communication, transaction_failures_answer_their_error)
{
    const std::string reference = connect(vkq::hartdtm::short_address(0));
    ASSERT_FALSE(reference.empty());
    struct row {
        const char* name;
        std::string data;
        std::initializer_list<field_fault> faults;
        const char* descriptor;
        const char* errorCode;
    };
    // Two digits make one byte, so 492 characters are 246 bytes, one more than the channel
    // accepts. With 245 the request passes that check and fails in the sending instead. A 10-byte
    // answer ends with the status bytes and has no room for a check byte; it gives 8000FFFF
    // (E_UNEXPECTED), while the other rows give E_FAIL.
    const row rows[] = {
        {"246 data bytes", std::string(492, 'A'), {}, "too many data", "80004005"},
        {"245 data bytes", std::string(490, 'A'), {}, "error sending HART command", "80004005"},
        {"nobody answers", "", {field_fault::nobody}, "error sending HART command", "80004005"},
        {"a 10-byte answer", "", {}, "not enough data in response", "8000FFFF"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const size_t before = hart_frames(*parent).size();
        fake_field_device device = hart7_device();
        // This fault is set on the device itself because the cut needs its length, which the list
        // of faults cannot carry.
        if (std::string(r.name) == "a 10-byte answer") {
            device.fault = field_fault::short_answer;
            device.shortLength = 10;
        }
        parent->devices.reset();
        parent->devices.add(device);
        parent->devices.next_faults(r.faults);
        const std::string document = transact(reference, 1, r.data);
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/fdt:CommunicationError/@communicationError"), "dtmSpecific");
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/fdt:CommunicationError/@tag"), "tag");
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/fdt:CommunicationError/@descriptor"), r.descriptor);
        EXPECT_EQ(vkq::hartdtm::AttributeOf(document, "FDT/fdt:CommunicationError/@errorCode"), r.errorCode);
        const bool sent = hart_frames(*parent).size() > before;
        // A frame is logged in the last two rows only. An unanswered command has still been sent,
        // whereas neither of the oversized requests leaves a HartCommand entry.
        EXPECT_EQ(sent, std::string(r.descriptor) != "too many data" && std::string(r.name) != "245 data bytes");
    }
}

// Fails if request data that are not hexadecimal pairs are sent at all.
TEST_F(channel_communication, unreadable_request_data_are_not_sent)
{
    const std::string reference = connect(vkq::hartdtm::short_address(0));
    ASSERT_FALSE(reference.empty());
    // An odd number of digits and a character that is no digit each make the whole data unusable.
    // The command itself still goes out with byte count 0 and gets a normal DataExchangeResponse,
    // not an error. The readable "05" is there for comparison.
    for (const char* data : {"ABC", "0G", "05"}) {
        SCOPED_TRACE(data);
        const std::string document = transact(reference, 1, data);
        EXPECT_NE(document.find("DataExchangeResponse"), std::string::npos) << document;
        const std::string sent = hart_frames(*parent).back();
        // The four digits at position 12 are the command and the byte count: "0100" is command 1
        // without data, "0101" command 1 with one data byte.
        EXPECT_EQ(sent.substr(12, 4), std::string(data) == std::string("05") ? "0101" : "0100") << sent;
    }
}

// ---------------------------------------------------------------------------------------------
// Releasing the communication
// ---------------------------------------------------------------------------------------------

// Fails if releasing the communication leaves a connection unaborted, signals before the last
// connection is gone, or executes a request afterwards.
TEST_F(channel_communication, releasing_the_communication_aborts_every_connection)
{
    const std::string first = connect(vkq::hartdtm::short_address(0));
    const std::string second = connect(vkq::hartdtm::short_address(0));
    ASSERT_EQ(connection_count(), 2u);
    // A manual-reset event that starts unsignalled. Its handle value travels in the posted event,
    // so it must stay open until the worker has signalled it.
    platform::unique_handle released(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_EQ(channel->PostChannelEvent(ui4(0x2705), ui4(platform::handle_value(released.get()))), S_OK);
    ASSERT_EQ(WaitForSingleObject(released.get(), kWait), WAIT_OBJECT_0);
    // Read directly after the signal and without polling, since the connections have to be gone
    // before the event is set.
    EXPECT_EQ(connection_count(), 0u);
    std::vector<std::string> aborted;
    for (const comm_answer& answer : dtm->Answers())
        if (answer.method == "OnAbort")
            aborted.push_back(answer.invokeId);
    EXPECT_EQ(aborted, (std::vector<std::string>{first, second}));
    EXPECT_EQ(channel->GetReleaseEventHandle(), 0u);

    const size_t frames = hart_frames(*parent).size();
    // The channel still accepts the request on the caller's thread, but the worker no longer
    // carries it out: there is no answer and no new frame. Channel events are still handled, which
    // is why draining the worker works here.
    const auto late = dtm->Connect(unknown(), vkq::hartdtm::short_address(0));
    EXPECT_TRUE(late.accepted());
    ASSERT_TRUE(drain_worker());
    EXPECT_FALSE(dtm->WaitForAnswer(late.invokeId, 0));
    EXPECT_EQ(hart_frames(*parent).size(), frames);
    VARIANT_BOOL done = VARIANT_FALSE;
    // With no connection left, the release that is refused while connections are open now
    // succeeds.
    EXPECT_EQ(channel->ReleaseChannel(&done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
}

// A caller's callback that counts its references, to see a connection let go of it.
class counted_events final : public vkq::test::counted_dispatch<counted_events, IFdtCommunicationEvents> {
public:
    HRESULT OnAbort(BSTR) override { return S_OK; }
    HRESULT OnConnectResponse(BSTR, BSTR) override
    {
        // Called on the channel's worker while the test thread reads the counter, hence the
        // atomic.
        ++answers;
        return S_OK;
    }
    HRESULT OnDisconnectResponse(BSTR, BSTR) override { return S_OK; }
    HRESULT OnTransactionResponse(BSTR, BSTR) override { return S_OK; }
    std::atomic<int> answers{0};
};

// Fails if the connection of a failed connect is never deleted: it would keep the caller's
// callback for ever.
TEST_F(channel_communication, a_failed_connect_lets_go_of_its_connection)
{
    // The object lives on the stack, so a connection that kept its reference beyond this test
    // would point at a destroyed object.
    counted_events events;
    platform::unique_bstr id(SysAllocString(platform::to_utf16(vkq::hartdtm::NewInvokeId()).c_str()));
    platform::unique_bstr protocol(SysAllocString(vkq::hartdtm::kHartProtocolId));
    // No device has polling address 7, so the request is accepted and the connect then fails on
    // the worker.
    platform::unique_bstr request(
        SysAllocString(vkq::hartdtm::ConnectRequestDocument(vkq::hartdtm::short_address(7)).c_str()));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(channel->ConnectRequest(&events, id.get(), protocol.get(), request.get(), &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    ASSERT_TRUE(drain_worker());
    EXPECT_EQ(events.answers.load(), 1);
    // One reference is the test's own. A higher count would mean that the failed connection still
    // holds the callback, even though it was answered and does not appear in the count of open
    // connections.
    EXPECT_EQ(events.refs(), 1u);
    EXPECT_EQ(connection_count(), 0u);
}

}  // namespace
