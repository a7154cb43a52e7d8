// A HART channel's device list and its scans against the fake parent's field devices: the
// background scan, the frame's channel scan with its ScanIdentifications documents, the topology
// scan, and the list and pending scans used from other threads while scans run.
#include "channel_test_support.h"
#include "fdt_values.h"

#include "frame_standin/frame_standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

using vkq::test::fake_field_device;
using vkq::test::narrow_bstr;

// Upper bound for a single wait. A passing test goes on as soon as its condition holds, so the
// full time is spent only on a failure.
constexpr DWORD kWait = vkq::test::message_bound_ms;
constexpr char16_t kInvokeId[] = u"5d1e6c2a-8b3f-4e4a-9c1d-2f3b4a5c6d7e";
constexpr char16_t kTopologyId[] = u"6e2f7d3b-9c40-4f5b-8d2e-3a4b5c6d7e8f";

using vkq::test::ui1;

// Checks before the first sleep and once more after the last, so a condition met during the final
// pause still counts, and a bound of 0 means one plain check. The time is counted in sleeps of 2
// ms and not by a clock, so the real wait can be longer than ms.
bool wait_until(const std::function<bool()>& done, DWORD ms = kWait)
{
    for (DWORD waited = 0; waited < ms; waited += 2) {
        if (done())
            return true;
        Sleep(2);
    }
    return done();
}

// A device at module 1, channel 2.
fake_field_device device_at(BYTE address, uint32_t id, BYTE universalRevision = 7)
{
    // Module and channel match the parameters set in SetUp; a device elsewhere would not be
    // reached by the channel. Hardware revision 3 and signalling 1 show up together as "3.1" in
    // the scan documents. The angle brackets in the long tag make each document that carries it
    // prove its XML escaping.
    fake_field_device device;
    device.module = 1;
    device.channel = 2;
    device.pollAddress = address;
    device.deviceId = id;
    device.universalRevision = universalRevision;
    device.hardwareRevision = 3;
    device.physicalSignalling = 1;
    device.longTag = "Line <" + std::to_string(address) + ">";
    return device;
}

// A scan request document with the body given inside FDT.
std::u16string scan_request(const std::string& body)
{
    return platform::to_utf16("<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">" + body + "</FDT>");
}

// The category is pasted in unescaped, so a caller that wants special characters must pass them as
// entities, as the test with two devices does.
std::string ranges(const std::string& category, const std::string& list)
{
    return "<BusAddressRanges fdt:busCategory=\"" + category + "\">" + list + "</BusAddressRanges>";
}

// A null end leaves the attribute out altogether, which differs from an empty one. The texts are
// not checked, so tests can pass "x" or "-1" to see how the channel reads them.
std::string range(const std::string& begin, const char* end = nullptr)
{
    std::string text = "<BusAddressRange busAddressBegin=\"" + begin + "\"";
    if (end)
        text += std::string(" busAddressEnd=\"") + end + "\"";
    return text + "/>";
}

// Gives each test a channel at module 1, number 2 with its worker running, below a fake parent in
// state 12 and with a recording frame. Tests start scans through the channel and then read the
// outcome from the parent's log, writes and events and from the frame's recorded calls.
class channel_scan : public vkq::test::channel_test {
protected:
    void SetUp() override
    {
        // The base class comes first because it provides the channel and the parent. Frame,
        // parameters and parent state are all set before InitChannel, so the worker never runs
        // with a half-prepared channel.
        channel_test::SetUp();
        scanFrame = vkq::frame::CFrameCallback::Create();
        const std::u16string schemas = platform::to_utf16(vkq::test::fixture_path("schemas"));
        scanFrame->Script([&](vkq::frame::frame_script& s) { s.schemaPath = schemas; });
        ASSERT_EQ(channel->SetFrameCallback(scanFrame->GetControllingUnknown()), S_OK);
        ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_MODULE), ui1(1)), S_OK);
        ASSERT_EQ(channel->SetParameterValue(CFdtVariant(PARAM_CHANNEL_NUMBER), ui1(2)), S_OK);
        parent->state = 12;
        ASSERT_EQ(channel->InitChannel(), S_OK);
    }
    void TearDown() override
    {
        // Held devices are let go first: a worker still waiting in an exchange could not finish,
        // and stopping it would have to wait for it. The worker is stopped before the frame
        // reference and the base fixture go, because it uses both.
        parent->devices.release();
        if (channel)
            static_cast<void>(channel->StopWorker());
        scanFrame.Release();
        channel_test::TearDown();
    }

    // The writes of a parameter of the parent, in order.
    std::vector<CFdtVariant> writes_of(ULONG id) const
    {
        std::vector<CFdtVariant> found;
        for (const auto& write : parent->writes())
            if (write.id == id)
                found.push_back(write.data);
        return found;
    }
    // 1005 was set back to FALSE count times.
    bool wait_scans_ended(size_t count = 1)
    {
        // The count covers all writes since the test began, so a second scan needs count 2 and not
        // another wait for 1. The type is checked before boolVal is read, because the value is a
        // union.
        return wait_until([&] {
            size_t ended = 0;
            for (const CFdtVariant& v : writes_of(1005))
                if (v.value().vt == VT_BOOL && v.value().boolVal == VARIANT_FALSE)
                    ++ended;
            return ended >= count;
        });
    }
    // The progress reports as "percent" or "percent hidden".
    std::vector<std::string> progress() const
    {
        // Other events of the parent are skipped by their id. A report with bShow false gets the
        // suffix " hidden", so the closing report "100 hidden" differs from an ordinary 100
        // percent step.
        std::vector<std::string> reports;
        for (const auto& event : parent->events()) {
            if (event.id != 18)
                continue;
            SProgressEvent report;
            EXPECT_TRUE(report.Unpack(event.data.value()));
            EXPECT_EQ(narrow_bstr(report.bsText), "scan");
            reports.push_back(std::to_string(report.lPercent) + (report.bShow ? "" : " hidden"));
        }
        return reports;
    }
    // The polling addresses command 0 was sent to by short frame, in order.
    std::vector<int> polled() const
    {
        // The last word of a log entry is the sent frame in hex. A short frame for command 0 has 5
        // bytes, so 10 digits, and starts with 02. The second byte carries the address in its low
        // six bits: "8A" is 0x8A, and 0x8A & 0x3F gives 10. Longer frames, such as those that read
        // a tag, are left out.
        std::vector<int> addresses;
        for (const std::string& entry : parent->log()) {
            if (entry.rfind("HartCommand ", 0) != 0)
                continue;
            const std::string sent = entry.substr(entry.rfind(' ') + 1);
            if (sent.size() == 10 && sent.compare(0, 2, "02") == 0)
                addresses.push_back(std::stoi(sent.substr(2, 2), nullptr, 16) & 0x3F);
        }
        return addresses;
    }
    std::vector<std::string> scan_documents() const
    {
        // Each document is also checked for the invoke id, so a response filed under another scan
        // fails here even if its text is right.
        std::vector<std::string> documents;
        for (const auto& call : scanFrame->CallsOf("IFrameChannelScanEvents::OnScanResponse")) {
            EXPECT_EQ(call.arguments.at(0), platform::to_utf8(kInvokeId));
            documents.push_back(call.arguments.at(1));
        }
        return documents;
    }
    std::vector<int> listed_addresses()
    {
        std::vector<int> addresses;
        LONG count = 0;
        EXPECT_EQ(channel->GetNumberOfDevices(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            BYTE address = 0, manufacturer = 0, type = 0, hardware = 0, software = 0;
            BOOL inUse = FALSE;
            // Declared inside the loop so that each call gets an empty string to fill and the
            // previous text is freed.
            CComBSTR tag;
            LONG id = 0;
            EXPECT_EQ(channel->GetDeviceInfo(i, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software),
                      S_OK);
            addresses.push_back(address);
        }
        return addresses;
    }
    HRESULT start_channel_scan(const std::u16string& request, VARIANT_BOOL* accepted, const char16_t* id = kInvokeId)
    {
        CComBSTR invokeId(id);
        CComBSTR text(request.c_str());
        return channel->StartChannelScan(invokeId.m_str, text.m_str, accepted);
    }
    // Runs a channel scan to its end: the worker is done with it once its pending entry is gone.
    void run_channel_scan(const std::u16string& request)
    {
        // Being accepted only means queued, hence the wait for the pending entry to go. That entry
        // goes even when the worker drops the request unused, so returning from here does not
        // prove that anything was polled. The fixed invoke id allows one such scan at a time.
        VARIANT_BOOL accepted = VARIANT_FALSE;
        ASSERT_EQ(start_channel_scan(request, &accepted), S_OK);
        ASSERT_EQ(accepted, VARIANT_TRUE);
        CComBSTR id(kInvokeId);
        ASSERT_TRUE(wait_until([&] { return !channel->HasPendingScan(id.m_str); }));
    }

    // The frame's answers to topology scans (waiting for at least count).
    std::vector<vkq::frame::frame_call> topology_answers(size_t count = 1)
    {
        // The outcome of the wait is ignored on purpose. After a timeout the calls recorded so far
        // are returned, and the caller's check on their number reports the failure.
        static_cast<void>(scanFrame->WaitFor(
            [count](const auto& calls) {
                return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const vkq::frame::frame_call& c) {
                           return c.qualified() == "IFrameDtmEvents::OnTopologyScanResponse";
                       })) >= count;
            },
            kWait));
        return scanFrame->CallsOf("IFrameDtmEvents::OnTopologyScanResponse");
    }

    vkq::frame::frame_callback_ptr scanFrame;
};

// ---- The background scan -------------------------------------------------------------------

// Fails if a scan that is not full polls more than address 0, or does not report and flag itself.
TEST_F(channel_scan, a_background_scan_that_is_not_full_polls_address_0_only)
{
    parent->devices.add(device_at(0, 0x010203));
    // This second device is there to be missed: if the scan went beyond address 0, it would appear
    // in the list.
    parent->devices.add(device_at(1, 0x010204));
    ASSERT_EQ(channel->StartScan(VARIANT_FALSE), S_OK);
    ASSERT_TRUE(wait_scans_ended());
    EXPECT_EQ(polled(), std::vector<int>{0});
    EXPECT_EQ(listed_addresses(), std::vector<int>{0});
    // With a single address to poll, the first step already amounts to 100 percent; the second
    // report only hides the progress.
    EXPECT_EQ(progress(), (std::vector<std::string>{"100", "100 hidden"}));
    const auto name = writes_of(1013);
    ASSERT_EQ(name.size(), 1u);
    EXPECT_EQ(narrow_bstr(name[0].value().bstrVal), "Module 01 Channel 2");
    const auto active = writes_of(1005);
    // The scan flag is written twice, TRUE at the start and FALSE at the end. The FALSE has been
    // seen already by wait_scans_ended, so only the first write is examined.
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].value().vt, VT_BOOL);
    EXPECT_EQ(active[0].value().boolVal, VARIANT_TRUE);
    const auto times = writes_of(1009);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].value().vt, VT_UI4);
}

// Fails if a full scan misses an address, reports other steps, keeps an earlier scan's devices or
// is ended by a stop that came before it started.
TEST_F(channel_scan, a_full_background_scan_polls_0_to_63_and_rebuilds_the_list)
{
    parent->devices.add(device_at(0, 0x010203));
    parent->devices.add(device_at(40, 0x010204));
    // No scan is running or queued yet, so this stop must leave no mark that would end the next
    // scan early.
    ASSERT_EQ(channel->StopScan(), S_OK);
    ASSERT_EQ(channel->StartScan(VARIANT_TRUE), S_OK);
    // Queued behind the first and run after it. If the list were not cleared in between, it would
    // end as 0, 40, 0, 40.
    ASSERT_EQ(channel->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_scans_ended(2));
    std::vector<int> all;
    for (int a = 0; a < 64; ++a)
        all.push_back(a);
    std::vector<int> twice = all;
    twice.insert(twice.end(), all.begin(), all.end());
    EXPECT_EQ(polled(), twice);
    EXPECT_EQ(listed_addresses(), (std::vector<int>{0, 40}));
    std::vector<std::string> expected;
    // The percentage is cut to a whole number: address 0 gives 100 / 64 = 1, address 1 gives 200 /
    // 64 = 3, address 2 gives 4, address 3 gives 6, and address 63 reaches exactly 100.
    for (int n = 0; n < 64; ++n)
        expected.push_back(std::to_string(100 * (n + 1) / 64));
    expected.push_back("100 hidden");
    const auto reports = progress();
    // Each scan makes 65 reports, 64 steps and one that hides the progress, so two scans make 130.
    // The size is asserted before the first 65 are cut out by iterator.
    ASSERT_EQ(reports.size(), 2 * expected.size());
    EXPECT_EQ(std::vector<std::string>(reports.begin(), reports.begin() + 65), expected);
    EXPECT_EQ((std::vector<std::string>{reports[0], reports[1], reports[2], reports[3]}),
              (std::vector<std::string>{"1", "3", "4", "6"}));
}

// Fails if a stop does not end the scan before the next address, or leaves 1005 set or the
// progress shown.
TEST_F(channel_scan, a_stop_ends_a_full_scan_before_the_next_address)
{
    parent->devices.add(device_at(3, 0x010203));
    // The hook runs inside the exchange, so the stop arrives while an address is being polled.
    // "028A" is the short frame for address 10, as 0x8A is 0x80 plus 10. That exchange still
    // completes, and address 11 must not be polled.
    parent->hart = [this](BYTE module, BYTE number, const std::string& sent, std::string& answer) {
        if (sent.compare(0, 4, "028A") == 0)
            static_cast<void>(channel->StopScan());
        return parent->devices.exchange(module, number, sent, answer);
    };
    ASSERT_EQ(channel->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_scans_ended());
    EXPECT_EQ(polled(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(listed_addresses(), std::vector<int>{3});
    const auto reports = progress();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), "100 hidden");
    // Eleven steps for addresses 0 to 10, plus the closing hidden report.
    EXPECT_EQ(reports.size(), 12u);
    const auto active = writes_of(1005);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[1].value().boolVal, VARIANT_FALSE);
}

// Fails if an answer that does not come from the polled address, or from a device too old for an
// address above 15, is taken for a device.
TEST_F(channel_scan, only_a_fitting_command_0_answer_identifies_a_device)
{
    // One device and how its answer is spoiled. A null change leaves the answer as the fake device
    // gave it, so those rows test the revision rule alone.
    struct row {
        const char* name;
        BYTE address;
        BYTE universalRevision;
        std::function<void(std::string&)> change;
        bool identified;
    };
    // Revision 5 is accepted at 15 but not at 20, while 6 and 7 are accepted at 20. The spoiled
    // answers come from address 4, where the address byte is 0x84: "85" therefore claims address
    // 5. Cutting to 36 hex digits leaves 18 bytes, too few for an identification.
    const std::vector<row> rows = {
        {"revision 7 at 20", 20, 7, nullptr, true},
        {"revision 6 at 20", 20, 6, nullptr, true},
        {"revision 5 at 20", 20, 5, nullptr, false},
        {"revision 5 at 15", 15, 5, nullptr, true},
        {"wrong delimiter", 4, 7, [](std::string& a) { a.replace(0, 2, "86"); }, false},
        {"wrong address", 4, 7, [](std::string& a) { a.replace(2, 2, "85"); }, false},
        {"18 bytes", 4, 7, [](std::string& a) { a.resize(36); }, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        parent->devices.reset();
        parent->devices.add(device_at(r.address, 0x010203, r.universalRevision));
        // Only answers to short frames are changed. The device is asked first, so each spoiled
        // answer differs from a good one in a single respect.
        parent->hart = [&](BYTE module, BYTE number, const std::string& sent, std::string& answer) {
            const HRESULT hr = parent->devices.exchange(module, number, sent, answer);
            if (sent.compare(0, 2, "02") == 0 && r.change)
                r.change(answer);
            return hr;
        };
        std::unique_ptr<HartDeviceRecord> record;
        // Called directly on the test's own thread, with no scan queued, so the result code and
        // the record can be checked for a single address.
        const HRESULT hr = channel->IdentifyAtPollAddress(r.address, &record);
        EXPECT_EQ(SUCCEEDED(hr), r.identified) << std::hex << hr;
        EXPECT_EQ(record != nullptr, r.identified);
        if (record) {
            EXPECT_EQ(record->pollAddress, r.address);
            EXPECT_EQ(record->deviceId, 0x010203u);
        }
    }
}

// ---- The frame's channel scan ---------------------------------------------------------------

// Fails if the addresses of a request are not polled in order, each once, within 0 to 63.
TEST_F(channel_scan, a_channel_scan_polls_the_addresses_of_its_request)
{
    struct row {
        const char* name;
        std::string body;
        std::vector<int> polled;
    };
    // A missing end runs to 63, so "62" gives 62 and 63. A range that leaves 0 to 63 at either end
    // is dropped whole and not clipped: 60 to 64 polls nothing. Overlaps keep the order of first
    // mention: 3 to 5, then 6 and 7 from the second range, then 2 from the third. The mode
    // allAddresses polls just address 0 here.
    const std::string hart = "{036D1498-387B-11D4-86E1-00E0987270B9}";
    const std::vector<row> rows = {
        {"62 without end", ranges(hart, range("62")), {62, 63}},
        {"70 ignored", ranges(hart, range("70") + range("1", "2")), {1, 2}},
        {"end beyond 63 ignored", ranges(hart, range("60", "64")), {}},
        {"overlaps polled once", ranges(hart, range("3", "5") + range("4", "7") + range("2", "3")), {3, 4, 5, 6, 7, 2}},
        {"begin above end", ranges(hart, range("9", "8")), {}},
        {"no number reads 0", ranges(hart, range("x", "1")), {0, 1}},
        {"negative ignored", ranges(hart, range("-1", "1")), {}},
        {"all addresses", "<ScanMode fdt:busCategory=\"" + hart + "\" scanMode=\"allAddresses\"/>", {0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The parent's log grows over all rows, so a marker is written before each scan. The loop
        // below empties its result at a marker, which leaves only the polls of the current row.
        parent->record("-- next");
        run_channel_scan(scan_request(r.body));
        std::vector<int> addresses;
        for (const std::string& entry : parent->log()) {
            if (entry == "-- next")
                addresses.clear();
            else if (entry.rfind("HartCommand ", 0) == 0)
                addresses.push_back(std::stoi(entry.substr(entry.rfind(' ') + 3, 2), nullptr, 16) & 0x3F);
        }
        EXPECT_EQ(addresses, r.polled);
    }
}

// Fails if the frame does not hear of each device as it is found and of all of them at the end,
// in the documents' exact form, or if the devices do not reach the list.
TEST_F(channel_scan, two_devices_give_two_provisional_documents_and_one_final)
{
    parent->devices.add(device_at(0, 0x0A0B0C));
    // A device of revision 5 has its tag reported from the short tag and not from the long one, so
    // this second device takes the other path for reading tags.
    fake_field_device old = device_at(5, 0x0D0E0F, 5);
    old.tag = "PT-101";  // command 13: eight packed characters, padded
    old.flags = 1;
    old.softwareRevision = 9;
    parent->devices.add(old);
    // The category goes in as entities and stands for the text Cat "A" & <B>. The documents must
    // carry it escaped again, which shows that it is neither passed on raw nor escaped twice.
    run_channel_scan(scan_request(ranges("Cat &quot;A&quot; &amp; &lt;B&gt;", range("0", "7"))));
    const std::string head =
        "<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:FDTHARTScanIdentSchema.xml\" "
        "xmlns:hartident=\"x-schema:FDTHARTIdentSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n"
        "<ScanIdentifications fdt:busCategory=\"Cat &quot;A&quot; &amp; &lt;B&gt;\" resultState=\"";
    // The serial number is the device id in decimal: 0x0A0B0C is 10 * 65536 + 11 * 256 + 12 =
    // 658188. The tag is the long tag with its angle brackets escaped.
    const std::string first =
        "<ScanIdentification configuredState=\"notApplicable\">\n   <IdAddress hartident:shortAddress=\"0\" />\n"
        "  <IdBusProtocol hartident:busProtocol=\"HART\" />\n"
        "  <IdBusProtocolVersion hartident:universalCommandRevisionLevel=\"7\" />\n"
        "  <IdManufacturer hartident:manufacturerIdentificationCode=\"38\" />\n"
        "  <IdTypeID hartident:deviceTypeID=\"6\" />\n  <IdSoftwareRevision hartident:softwareRevision=\"2\" />\n"
        "  <IdHardwareRevision hartident:hardwareRevision=\"3.1\" />\n  <IdTag hartident:tag=\"Line &lt;0&gt;\" />\n"
        "  <IdSerialNumber hartident:deviceID=\"658188\" />\n"
        "  <DeviceCommandRevisionLevel hartident:deviceCommandRevisionLevel=\"3\" />\n"
        "  <DeviceFlag hartident:deviceFlag=\"0\" /> </ScanIdentification>";
    // Differs from the first in address, revision, software revision, tag, serial number and flag,
    // so values mixed up between two devices would show. The two blanks after PT-101 are the
    // padding to eight characters and must survive. 0x0D0E0F is 855567.
    const std::string second =
        "<ScanIdentification configuredState=\"notApplicable\">\n   <IdAddress hartident:shortAddress=\"5\" />\n"
        "  <IdBusProtocol hartident:busProtocol=\"HART\" />\n"
        "  <IdBusProtocolVersion hartident:universalCommandRevisionLevel=\"5\" />\n"
        "  <IdManufacturer hartident:manufacturerIdentificationCode=\"38\" />\n"
        "  <IdTypeID hartident:deviceTypeID=\"6\" />\n  <IdSoftwareRevision hartident:softwareRevision=\"9\" />\n"
        "  <IdHardwareRevision hartident:hardwareRevision=\"3.1\" />\n  <IdTag hartident:tag=\"PT-101  \" />\n"
        "  <IdSerialNumber hartident:deviceID=\"855567\" />\n"
        "  <DeviceCommandRevisionLevel hartident:deviceCommandRevisionLevel=\"3\" />\n"
        "  <DeviceFlag hartident:deviceFlag=\"1\" /> </ScanIdentification>";
    const std::string tail = "</ScanIdentifications>\n</FDT>\n";
    const auto documents = scan_documents();
    // Provisional documents are cumulative: the second repeats the first device and adds the new
    // one. The final document has the same content as the last provisional one and differs only in
    // its result state.
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[0], head + "provisional\">\n" + first + tail);
    EXPECT_EQ(documents[1], head + "provisional\">\n" + first + second + tail);
    EXPECT_EQ(documents[2], head + "final\">\n" + first + second + tail);
    EXPECT_EQ(listed_addresses(), (std::vector<int>{0, 5}));
    EXPECT_EQ(progress().back(), "100 hidden");
    const auto active = writes_of(1005);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[1].value().boolVal, VARIANT_FALSE);
    // A second channel scan appends what it finds again.
    scanFrame->ClearCalls();
    // Background scans rebuild the list, but a channel scan adds to it. Both devices therefore
    // appear twice, in the order they were found.
    run_channel_scan(scan_request(ranges("C", range("0", "7"))));
    EXPECT_EQ(listed_addresses(), (std::vector<int>{0, 5, 0, 5}));
}

// Fails if a scan without devices sends anything but an empty final document.
TEST_F(channel_scan, a_scan_that_finds_nothing_sends_one_empty_final_document)
{
    run_channel_scan(scan_request(ranges("C", range("1", "2"))));
    const auto documents = scan_documents();
    ASSERT_EQ(documents.size(), 1u);
    // The exact text between the opening and closing tags is compared, so an identification that
    // slipped in would break the match.
    EXPECT_NE(documents[0].find("resultState=\"final\">\n </ScanIdentifications>"), std::string::npos) << documents[0];
}

// Fails if a cancelled scan goes on polling, sends a further document or a final one.
TEST_F(channel_scan, a_cancelled_scan_sends_no_final_document)
{
    parent->devices.add(device_at(0, 0x010203));
    parent->devices.add(device_at(2, 0x010204));
    // "0282" is the short frame for address 2. The cancel comes while that poll is under way and
    // the device there still answers, so the test shows that an answer arriving after the cancel
    // produces no document.
    parent->hart = [this](BYTE module, BYTE number, const std::string& sent, std::string& answer) {
        if (sent.compare(0, 4, "0282") == 0) {
            CComBSTR id(kInvokeId);
            VARIANT_BOOL cancelled = VARIANT_FALSE;
            EXPECT_EQ(channel->CancelChannelScan(id.m_str, &cancelled), S_OK);
            EXPECT_EQ(cancelled, VARIANT_TRUE);
        }
        return parent->devices.exchange(module, number, sent, answer);
    };
    run_channel_scan(scan_request(ranges("C", range("0", "5"))));
    const auto documents = scan_documents();
    // The single document comes from address 0, found before the cancel. Address 2 is polled but
    // not reported, and 3 to 5 are not polled.
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_NE(documents[0].find("resultState=\"provisional\""), std::string::npos);
    EXPECT_EQ(polled(), (std::vector<int>{0, 1, 2}));
    const auto active = writes_of(1005);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[1].value().boolVal, VARIANT_FALSE);
}

// Fails if a scan cancelled before the worker takes it polls, writes a parameter or sends.
TEST_F(channel_scan, a_scan_cancelled_before_it_runs_does_nothing)
{
    parent->devices.add(device_at(0, 0x010203));
    // Holding the device at address 0 keeps the worker busy inside the background scan. The
    // channel scan then stays queued, and the cancel is certain to reach it before the worker
    // does.
    parent->devices.hold(0);
    ASSERT_EQ(channel->StartScan(VARIANT_FALSE), S_OK);
    ASSERT_TRUE(parent->devices.wait_held(static_cast<int>(kWait)));
    VARIANT_BOOL accepted = VARIANT_FALSE;
    ASSERT_EQ(start_channel_scan(scan_request(ranges("C", range("0", "3"))), &accepted), S_OK);
    CComBSTR id(kInvokeId);
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    EXPECT_EQ(channel->CancelChannelScan(id.m_str, &cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_TRUE);
    parent->devices.release();
    // Cancelling does not itself have to remove the entry; the wait allows for the worker to take
    // the scan from the queue and drop it.
    ASSERT_TRUE(wait_until([&] { return !channel->HasPendingScan(id.m_str); }));
    EXPECT_TRUE(scan_documents().empty());
    // The one poll and the two writes of 1005 belong to the background scan. A channel scan that
    // ran in spite of the cancel would add to both.
    EXPECT_EQ(polled(), std::vector<int>{0});
    EXPECT_EQ(writes_of(1005).size(), 2u);
}

// Fails if a request the channel cannot use reaches the frame or leaves its pending entry behind.
TEST_F(channel_scan, unusable_requests_send_nothing_and_leave_no_pending_scan)
{
    const std::string hart = "C";
    // All four are well-formed XML, so StartChannelScan accepts them, which run_channel_scan
    // asserts. They are turned down later by the worker. The mode is compared with its letter
    // case, so "alladdresses" is unknown although "allAddresses" is not.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"openGUI below a DTM that is no channel", "<ScanMode fdt:busCategory=\"C\" scanMode=\"openGUI\"/>"},
        {"unknown mode", "<ScanMode fdt:busCategory=\"C\" scanMode=\"alladdresses\"/>"},
        {"both", ranges(hart, range("0")) + "<ScanMode fdt:busCategory=\"C\" scanMode=\"allAddresses\"/>"},
        {"neither", "<Other/>"},
    };
    for (const auto& [name, body] : rows) {
        SCOPED_TRACE(name);
        run_channel_scan(scan_request(body));
    }
    EXPECT_TRUE(scan_documents().empty());
    EXPECT_TRUE(polled().empty());
    EXPECT_TRUE(writes_of(1005).empty());
}

// Fails if a frame without the channel-scan callback gets a scan run, or its entry stays pending.
TEST_F(channel_scan, a_frame_without_the_scan_callback_gets_no_scan)
{
    // The callback is withdrawn after the frame was handed to the channel in SetUp. The request is
    // still accepted, and its pending entry must go without any polling.
    scanFrame->SetOffered(vkq::frame::fi_channel_scan_events, false);
    run_channel_scan(scan_request(ranges("C", range("0", "3"))));
    EXPECT_TRUE(polled().empty());
}

// Fails if StartChannelScan queues a scan it should refuse, or answers one it cannot run as queued.
TEST_F(channel_scan, start_channel_scan_refusals)
{
    const std::u16string request = scan_request(ranges("C", range("0")));
    // Without a place for the answer the call is an error. The other refusals return S_FALSE and
    // set the answer to VARIANT_FALSE, which is why accepted is set to VARIANT_TRUE before each of
    // them.
    EXPECT_EQ(start_channel_scan(request, nullptr), E_INVALIDARG);
    VARIANT_BOOL accepted = VARIANT_TRUE;
    CComBSTR text(request.c_str());
    EXPECT_EQ(channel->StartChannelScan(nullptr, text.m_str, &accepted), S_FALSE);
    EXPECT_EQ(accepted, VARIANT_FALSE);
    accepted = VARIANT_TRUE;
    EXPECT_EQ(start_channel_scan(u"<FDT>", &accepted), S_FALSE);
    EXPECT_EQ(accepted, VARIANT_FALSE);
    // States 8, 11 and 13 refuse a scan. The loop further down shows that 9 and 10 accept one, as
    // 12 does in the other tests.
    for (LONG state : {8, 11, 13}) {
        SCOPED_TRACE(state);
        parent->state = state;
        accepted = VARIANT_TRUE;
        EXPECT_EQ(start_channel_scan(request, &accepted), S_FALSE);
        EXPECT_EQ(accepted, VARIANT_FALSE);
    }
    for (LONG state : {9, 10}) {
        parent->state = state;
        run_channel_scan(request);
    }
    // Without a worker nothing runs the scan, so it is neither accepted nor left pending.
    parent->state = 12;
    ASSERT_EQ(channel->StopWorker(), S_OK);
    accepted = VARIANT_TRUE;
    EXPECT_EQ(start_channel_scan(request, &accepted), S_FALSE);
    EXPECT_EQ(accepted, VARIANT_FALSE);
    CComBSTR id(kInvokeId);
    EXPECT_FALSE(channel->HasPendingScan(id.m_str));
}

// Fails if a cancel is accepted for a scan that is not pending, by another letter case or in a
// state where the channel does not scan.
TEST_F(channel_scan, cancel_channel_scan_answers)
{
    CComBSTR id(kInvokeId);
    // The same id as kInvokeId in capitals. Ids are compared letter by letter, so this one names
    // no pending scan.
    CComBSTR upper(u"5D1E6C2A-8B3F-4E4A-9C1D-2F3B4A5C6D7E");
    VARIANT_BOOL cancelled = VARIANT_TRUE;
    EXPECT_EQ(channel->CancelChannelScan(id.m_str, nullptr), E_INVALIDARG);
    EXPECT_EQ(channel->CancelChannelScan(nullptr, &cancelled), S_FALSE);
    EXPECT_EQ(cancelled, VARIANT_FALSE);
    cancelled = VARIANT_TRUE;
    EXPECT_EQ(channel->CancelChannelScan(id.m_str, &cancelled), S_FALSE);
    EXPECT_EQ(cancelled, VARIANT_FALSE);

    parent->devices.add(device_at(0, 0x010203));
    // Keeps the worker inside the background scan, so the channel scan queued below stays pending
    // through all the cancels that follow.
    parent->devices.hold(0);
    ASSERT_EQ(channel->StartScan(VARIANT_FALSE), S_OK);
    ASSERT_TRUE(parent->devices.wait_held(static_cast<int>(kWait)));
    VARIANT_BOOL accepted = VARIANT_FALSE;
    ASSERT_EQ(start_channel_scan(scan_request(ranges("C", range("0"))), &accepted), S_OK);
    EXPECT_EQ(channel->CancelChannelScan(upper.m_str, &cancelled), S_FALSE);
    // A refusal must leave the scan as it was: after the wrong letter case and the wrong state,
    // the same id can still be cancelled once the state is 12 again.
    parent->state = 8;
    EXPECT_EQ(channel->CancelChannelScan(id.m_str, &cancelled), S_FALSE);
    EXPECT_EQ(cancelled, VARIANT_FALSE);
    parent->state = 12;
    EXPECT_EQ(channel->CancelChannelScan(id.m_str, &cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_TRUE);
    parent->devices.release();
    ASSERT_TRUE(wait_until([&] { return !channel->HasPendingScan(id.m_str); }));
    EXPECT_TRUE(scan_documents().empty());
}

// ---- The topology scan ----------------------------------------------------------------------

// Fails if the topology scan does not rebuild the list from address 0 and answer it in its exact
// form, also once the communication is released.
TEST_F(channel_scan, a_topology_scan_answers_the_device_at_address_0)
{
    parent->devices.add(device_at(0, 0x0A0B0C));
    parent->devices.add(device_at(1, 0x010204));
    // The list is filled with two devices first, so that its later reduction to address 0 shows
    // that the topology scan rebuilt it.
    ASSERT_EQ(channel->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_scans_ended());
    ASSERT_EQ(listed_addresses(), (std::vector<int>{0, 1}));
    // The three id bytes are given one by one in decimal: 0x0A, 0x0B and 0x0C become 10, 11 and
    // 12. The tag holds angle brackets, so the escaping is compared as well.
    const std::string golden =
        "<?xml version=\"1.0\"?><TopologyScan xmlns=\"x-schema:DTMTopologyScanSchema.xml\" "
        "xmlns:fdthart=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:dtminfo=\"x-schema:DTMInformationSchema.xml\" "
        "xmlns:fdthartdevice=\"x-schema:DTMHARTDeviceSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"> "
        "<fdthartdevice:HARTDevice fdthart:manufacturerId=\"38\" fdthart:deviceTypeId=\"6\" fdt:tag=\"Line &lt;0&gt;\" "
        "fdthart:shortAddress=\"0\"><fdthart:LongAddress manufacturerId=\"38\" deviceTypeId=\"6\" address1=\"10\" "
        "address2=\"11\" address3=\"12\" /></fdthartdevice:HARTDevice></TopologyScan>";
    for (LONG workerState : {2, 4}) {
        SCOPED_TRACE(workerState);
        // Clears the answer of the previous round; otherwise the wait below would be satisfied by
        // it and the second round would count two.
        scanFrame->ClearCalls();
        channel->SetWorkerState(workerState);
        CComBSTR id(kTopologyId);
        VARIANT_BOOL accepted = VARIANT_FALSE;
        ASSERT_EQ(channel->ScanRequest(id.m_str, &accepted), S_OK);
        EXPECT_EQ(accepted, VARIANT_TRUE);
        const auto answers = topology_answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].arguments.at(0), platform::to_utf8(kTopologyId));
        EXPECT_EQ(answers[0].arguments.at(1), golden);
        EXPECT_EQ(listed_addresses(), std::vector<int>{0});
    }
}

// Fails if ScanRequest queues a topology scan it should refuse.
TEST_F(channel_scan, scan_request_refusals)
{
    CComBSTR id(kTopologyId);
    // A string that is no UUID is refused, so an id is checked for its form and not just for being
    // present.
    CComBSTR notUuid(u"scan-1");
    VARIANT_BOOL accepted = VARIANT_TRUE;
    EXPECT_EQ(channel->ScanRequest(id.m_str, nullptr), E_INVALIDARG);
    EXPECT_EQ(channel->ScanRequest(nullptr, &accepted), S_FALSE);
    EXPECT_EQ(accepted, VARIANT_FALSE);
    EXPECT_EQ(channel->ScanRequest(notUuid.m_str, &accepted), S_FALSE);
    for (LONG state : {8, 11}) {
        parent->state = state;
        EXPECT_EQ(channel->ScanRequest(id.m_str, &accepted), S_FALSE);
        EXPECT_EQ(accepted, VARIANT_FALSE);
    }
    // A stopped worker is started again for it.
    parent->state = 9;
    // This is where ScanRequest differs from StartChannelScan, which refuses when the worker is
    // stopped. The answer awaited below proves that a worker really ran.
    ASSERT_EQ(channel->StopWorker(), S_OK);
    EXPECT_EQ(channel->ScanRequest(id.m_str, &accepted), S_OK);
    EXPECT_EQ(accepted, VARIANT_TRUE);
    EXPECT_EQ(topology_answers().size(), 1u);
}

// ---- The device list ------------------------------------------------------------------------

// Fails if GetDeviceInfo answers a position that is not there, refuses its pointers wrongly, or
// reports a device in use that no connection holds (or the reverse).
TEST_F(channel_scan, get_device_info_reads_the_list_and_the_connections)
{
    LONG count = -1;
    EXPECT_EQ(channel->GetNumberOfDevices(nullptr), E_INVALIDARG);
    EXPECT_EQ(channel->GetNumberOfDevices(&count), S_OK);
    EXPECT_EQ(count, 0);
    BYTE address = 0, manufacturer = 0, type = 0, hardware = 0, software = 0;
    BOOL inUse = FALSE;
    // A raw BSTR, so the test owns each string it receives and frees it after the call. It is set
    // back to null before reuse so that no freed pointer is passed in.
    BSTR tag = nullptr;
    LONG id = 0;
    EXPECT_EQ(channel->GetDeviceInfo(0, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software), E_FAIL);

    fake_field_device device = device_at(7, 0x0A0B0C);
    device.softwareRevision = 4;
    parent->devices.add(device);
    ASSERT_EQ(channel->StartScan(VARIANT_TRUE), S_OK);
    ASSERT_TRUE(wait_scans_ended());
    // The first and the last output pointer are each tried as null, with a valid position, so the
    // error can only come from the pointer check.
    EXPECT_EQ(channel->GetDeviceInfo(0, nullptr, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software),
              E_INVALIDARG);
    EXPECT_EQ(channel->GetDeviceInfo(0, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware, nullptr),
              E_INVALIDARG);
    // The list holds one device, so 1 is the first position past the end and -1 lies before the
    // start.
    for (LONG past : {1, -1})
        EXPECT_EQ(channel->GetDeviceInfo(past, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software),
                  E_FAIL);
    ASSERT_EQ(channel->GetDeviceInfo(0, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software), S_OK);
    EXPECT_EQ(address, 7);
    EXPECT_EQ(inUse, FALSE);
    EXPECT_EQ(narrow_bstr(tag), "Line <7>");
    SysFreeString(tag);
    EXPECT_EQ(manufacturer, 0x26);
    EXPECT_EQ(type, 0x06);
    EXPECT_EQ(id, 0x0A0B0C);
    EXPECT_EQ(hardware, 3);
    EXPECT_EQ(software, 4);

    // The connection matches the listed device by manufacturer, device type and the three id
    // bytes: 0x0A, 0x0B and 0x0C together make 0x0A0B0C. The polling address plays no part in what
    // is set here.
    auto connection = std::make_shared<CHARTCommChannelConnection>();
    connection->communicationReference.reset(SysAllocString(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    connection->manufacturerId = 0x26;
    connection->deviceTypeId = 0x06;
    connection->id0 = 0x0A;
    connection->id1 = 0x0B;
    connection->id2 = 0x0C;
    ASSERT_EQ(channel->AddConnection(connection), 0);
    tag = nullptr;
    ASSERT_EQ(channel->GetDeviceInfo(0, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software), S_OK);
    SysFreeString(tag);
    EXPECT_EQ(inUse, TRUE);
    HartDeviceRecord stored;
    // The stored record must agree with GetDeviceInfo about the use of the device, so both ways of
    // reading it are checked while the connection exists.
    ASSERT_TRUE(channel->GetDeviceRecord(0, &stored));
    EXPECT_TRUE(stored.inUse);
    // The connection is removed by its reference, so this text must equal the one given when it
    // was created. The device then counts as free again without a new scan.
    CComBSTR reference(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    ASSERT_EQ(channel->RemoveConnection(reference.m_str), S_OK);
    tag = nullptr;
    ASSERT_EQ(channel->GetDeviceInfo(0, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software), S_OK);
    SysFreeString(tag);
    EXPECT_EQ(inUse, FALSE);
}

// Fails (under ThreadSanitizer, or by a crash) if the device list or the pending scans are
// touched without their locks while scans rebuild and read them.
TEST_F(channel_scan, the_list_and_the_pending_scans_bear_use_from_other_threads_during_scans)
{
    for (BYTE a : {0, 9, 30})
        parent->devices.add(device_at(a, 0x010200u + a));
    std::atomic<bool> stop{false};
    // Reads up to and including position count, so each pass also asks for one entry past the end.
    // The list may shrink between the two calls as well, so a failed read is normal and only a
    // successful one leaves a string to free.
    std::thread reader([&] {
        while (!stop.load()) {
            LONG count = 0;
            static_cast<void>(channel->GetNumberOfDevices(&count));
            for (LONG i = 0; i <= count; ++i) {
                BYTE address = 0, manufacturer = 0, type = 0, hardware = 0, software = 0;
                BOOL inUse = FALSE;
                BSTR tag = nullptr;
                LONG id = 0;
                if (channel->GetDeviceInfo(i, &address, &inUse, &tag, &manufacturer, &type, &id, &hardware, &software) ==
                    S_OK)
                    SysFreeString(tag);
            }
        }
    });
    // All 20 requests share one id, and every third, starting with the first, is followed by a
    // cancel. Results are ignored because they depend on timing; what counts is that the pending
    // scans are added, searched and removed while the worker uses them.
    std::thread scanner([&] {
        const std::u16string request = scan_request(ranges("C", range("0", "10")));
        CComBSTR text(request.c_str());
        CComBSTR id(kInvokeId);
        for (int i = 0; i < 20; ++i) {
            VARIANT_BOOL result = VARIANT_FALSE;
            static_cast<void>(channel->StartChannelScan(id.m_str, text.m_str, &result));
            if (i % 3 == 0)
                static_cast<void>(channel->CancelChannelScan(id.m_str, &result));
        }
    });
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(channel->StartScan(VARIANT_TRUE), S_OK);
    // The scanner must have queued everything before the topology scan is requested, or that scan
    // would not be the last in the queue.
    scanner.join();
    // The worker takes its queue in order: the topology scan's answer comes after all the rest.
    CComBSTR topology(kTopologyId);
    VARIANT_BOOL accepted = VARIANT_FALSE;
    EXPECT_EQ(channel->ScanRequest(topology.m_str, &accepted), S_OK);
    // The result is kept and asserted only after the reader has been joined. An ASSERT that failed
    // here would leave the test with the thread still running, and destroying a joinable
    // std::thread ends the program.
    const bool drained = topology_answers().size() == 1;
    stop = true;
    reader.join();
    ASSERT_TRUE(drained);
    CComBSTR id(kInvokeId);
    EXPECT_FALSE(channel->HasPendingScan(id.m_str));
    // Whatever the earlier scans added, the topology scan came last and rebuilt the list from
    // address 0.
    EXPECT_EQ(listed_addresses(), std::vector<int>{0});
}

}  // namespace
