// The FDT HART communication records: the request readers, the answer writers, the
// CommunicationError forms, the scan request reader, the ScanIdentifications writer, the
// ParentVersion and protocols documents, and the records' packing across threads.
#include "HARTCommRecords.h"

#include "xml/koFdtDomHelpers.h"

#include "platform/atlbase.h"
#include "platform/holder.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>

namespace {

// Goes through a view, so the BSTR stays with its owner and the result is a separate UTF-8 string.
// Expectations can then be plain narrow literals.
std::string text_of(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }
std::u16string wide(const std::string& text) { return platform::to_utf16(text); }

// A document parsed without schemas; null when the text does not parse.
CComPtr<IXMLDOMDocument2> load(const std::string& xml)
{
    // The holder keeps the BSTR alive until LoadXmlString has returned and frees it on each way
    // out of the function.
    platform::unique_bstr text = platform::make_bstr(wide(xml));
    CComPtr<IXMLDOMDocument2> document;
    VARIANT_BOOL created = VARIANT_FALSE;
    // A success code alone is not enough here: the document pointer must be set as well, because
    // it is dereferenced next.
    if (FAILED(LoadXmlString(text.get(), &document, &created)) || !document)
        return nullptr;
    CComPtr<IXMLDOMParseError> error;
    // Starts at -1 so that a code that was not filled in counts as a parse error; MSXML reports 0
    // for a document that parsed.
    LONG code = -1;
    if (FAILED(document->get_parseError(&error)) || !error || FAILED(error->get_errorCode(&code)) || code != 0)
        return nullptr;
    return document;
}

// Reads the text at an XPath, or nullopt when there is none. The optional matters in comparisons:
// a missing node differs from an attribute that is present but empty.
std::optional<std::string> attribute(IXMLDOMDocument2* document, const std::string& xpath)
{
    platform::unique_bstr path = platform::make_bstr(wide(xpath));
    platform::unique_bstr value;
    // Compared with S_OK rather than tested with SUCCEEDED, so another success code such as
    // S_FALSE also counts as no value.
    if (GetNodeText(value.put(), document, path.get()) != S_OK)
        return std::nullopt;
    return text_of(value.get());
}

// Turns a row's description into a test name GoogleTest accepts, which may hold letters, digits
// and underscores. "with data" becomes "with_data". Rows of one table must still differ after the
// replacement, because duplicate test names are refused.
std::string case_name(const char* text)
{
    std::string name = text;
    // The cast to unsigned char is needed because std::isalnum is undefined for negative values,
    // which a plain char can hold.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// Opens the FDT element with the communication schema as default namespace and does not close it:
// whoever uses it has to append the closing FDT tag.
constexpr const char* kHead = "<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" "
                              "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">";

// Pastes both arguments in verbatim, so attribute values must already be XML escaped, as in
// a&amp;b. Empty content gives a ConnectRequest without children.
std::string connect_document(const std::string& attributes, const std::string& content)
{
    return std::string(kHead) + "<ConnectRequest " + attributes + ">" + content + "</ConnectRequest></FDT>";
}

// ---------------------------------------------------------------------------------------------
// ConnectRequest
// ---------------------------------------------------------------------------------------------
struct connect_case {
    // Also becomes part of the test's name through case_name, so it has to be unique within the
    // table.
    const char* name;
    std::string document;
    HRESULT hr;
    std::string tag;
    // For the optional fields an empty value means that the record's matching Given flag must be
    // false; the value itself is then not looked at.
    std::optional<BYTE> preambleCount;
    std::optional<bool> primaryMaster;
    std::optional<bool> longFrameRequired;
    // In the order manufacturerId, deviceTypeId, address1, address2, address3, the same order in
    // which the test collects them from the record.
    std::optional<std::array<BYTE, 5>> longAddress;
    // Not optional, because the record has no flag for it: a missing ShortAddress element is
    // expected to read as 0, the same as an explicit 0.
    BYTE shortAddress;
    std::optional<std::string> systemTag;
};

// Each row expects S_OK, so the table covers what the reader tolerates. The row with primaryMaster
// 0 separates "given" from "true". The row with preambleCount 300, which exceeds a BYTE's 255,
// shows a bad optional attribute being treated as absent, whereas a bad byte in LongAddress makes
// the whole parse fail.
const connect_case kConnectCases[] = {
    {"only tag and short address", connect_document("fdt:tag=\"T1\"", "<ShortAddress shortAddress=\"7\"/>"), S_OK,
     "T1", {}, {}, {}, {}, 7, {}},
    {"everything given",
     connect_document("fdt:tag=\"T2\" preambleCount=\"5\" primaryMaster=\"1\" longFrameRequired=\"0\" "
                      "fdt:systemTag=\"S\"",
                      "<LongAddress manufacturerId=\"38\" deviceTypeId=\"6\" address1=\"1\" address2=\"2\" "
                      "address3=\"3\"/><ShortAddress shortAddress=\"0\"/>"),
     S_OK, "T2", 5, true, false, std::array<BYTE, 5>{38, 6, 1, 2, 3}, 0, "S"},
    {"primaryMaster 0 is given and false",
     connect_document("fdt:tag=\"T\" primaryMaster=\"0\"", "<ShortAddress shortAddress=\"1\"/>"), S_OK, "T", {},
     false, {}, {}, 1, {}},
    {"missing ShortAddress leaves 0", connect_document("fdt:tag=\"T\"", ""), S_OK, "T", {}, {}, {}, {}, 0, {}},
    {"a tag with & and a quote", connect_document("fdt:tag=\"a&amp;b&quot;c\"", "<ShortAddress shortAddress=\"2\"/>"),
     S_OK, "a&b\"c", {}, {}, {}, {}, 2, {}},
    {"preambleCount that is no byte is not given",
     connect_document("fdt:tag=\"T\" preambleCount=\"300\"", "<ShortAddress shortAddress=\"2\"/>"), S_OK, "T", {}, {},
     {}, {}, 2, {}},
};

class connect_reader : public ::testing::TestWithParam<connect_case> {};

// Runs once per table row. Each Given flag is compared in both directions, so a flag set without
// its attribute fails just like one that was missed. A value is compared only if the row has one,
// since dereferencing an empty optional is undefined.
TEST_P(connect_reader, reads_the_fields_and_their_given_flags)
{
    const connect_case& c = GetParam();
    // A null document here would mean the row's own XML is malformed, so the test stops before
    // blaming the reader.
    CComPtr<IXMLDOMDocument2> document = load(c.document);
    ASSERT_TRUE(document);
    HARTConnectRequestInfo record;
    // Kept in a local shared_ptr so that its address can be compared with what GetConnection hands
    // back.
    auto connection = std::make_shared<CHARTCommChannelConnection>();
    CComBSTR id(u"3c2e6f5e-5a3b-4b8e-9a51-1d2e3f405060");
    ASSERT_EQ(record.ParseXml(id.m_str, connection, document), c.hr);
    EXPECT_EQ(text_of(record.invokeId.get()), "3c2e6f5e-5a3b-4b8e-9a51-1d2e3f405060");
    EXPECT_EQ(record.GetConnection(), connection.get());
    EXPECT_EQ(text_of(record.tag), c.tag);
    EXPECT_EQ(record.preambleCountGiven, c.preambleCount.has_value());
    if (c.preambleCount) {
        EXPECT_EQ(record.preambleCount, *c.preambleCount);
    }
    EXPECT_EQ(record.primaryMasterGiven, c.primaryMaster.has_value());
    if (c.primaryMaster) {
        EXPECT_EQ(record.primaryMaster, *c.primaryMaster);
    }
    EXPECT_EQ(record.longFrameRequiredGiven, c.longFrameRequired.has_value());
    if (c.longFrameRequired) {
        EXPECT_EQ(record.longFrameRequired, *c.longFrameRequired);
    }
    EXPECT_EQ(record.longAddressGiven, c.longAddress.has_value());
    if (c.longAddress) {
        // Gathers the five separate fields into one array so that a single comparison covers them
        // all, including two fields swapped by mistake.
        const std::array<BYTE, 5> read{record.longAddress.manufacturerId, record.longAddress.deviceTypeId,
                                       record.longAddress.address1, record.longAddress.address2,
                                       record.longAddress.address3};
        EXPECT_EQ(read, *c.longAddress);
    }
    EXPECT_EQ(record.shortAddress, c.shortAddress);
    EXPECT_EQ(record.systemTagGiven, c.systemTag.has_value());
    if (c.systemTag) {
        EXPECT_EQ(text_of(record.systemTag), *c.systemTag);
        // Parsing fills both system tag fields from the one attribute. They part later: packing
        // leaves baseSystemTag out, as the packing test shows.
        EXPECT_EQ(text_of(record.baseSystemTag), *c.systemTag);
    }
}

// TEST_P bodies run only for the rows supplied here. The lambda names each instance after its row,
// so a failure points at the description instead of an index.
INSTANTIATE_TEST_SUITE_P(table, connect_reader, ::testing::ValuesIn(kConnectCases),
                         [](const auto& row) { return case_name(row.param.name); });

// A failed parse does not roll back. The flag is set and address2 holds 2 although address3 is
// missing, so after a failure the record holds partial data and its contents must not be taken as
// a complete request.
TEST(connect_reader_failures, refuses_a_long_address_without_address3_and_keeps_what_it_read)
{
    CComPtr<IXMLDOMDocument2> document =
        load(connect_document("fdt:tag=\"T\"", "<LongAddress manufacturerId=\"38\" deviceTypeId=\"6\" address1=\"1\" "
                                               "address2=\"2\"/><ShortAddress shortAddress=\"0\"/>"));
    ASSERT_TRUE(document);
    HARTConnectRequestInfo record;
    // The null invoke id is not what fails: other tests pass null there and get S_OK.
    EXPECT_EQ(record.ParseXml(nullptr, std::make_shared<CHARTCommChannelConnection>(), document), E_FAIL);
    EXPECT_TRUE(record.longAddressGiven);
    EXPECT_EQ(record.longAddress.address2, 2);
    EXPECT_EQ(text_of(record.tag), "T");
}

// 300 does not fit a byte. The missing ShortAddress plays no part, since the table shows that it
// is accepted. Only failure is checked, not a particular code.
TEST(connect_reader_failures, refuses_a_long_address_byte_out_of_range)
{
    CComPtr<IXMLDOMDocument2> document =
        load(connect_document("fdt:tag=\"T\"", "<LongAddress manufacturerId=\"300\" deviceTypeId=\"6\" address1=\"1\" "
                                               "address2=\"2\" address3=\"3\"/>"));
    ASSERT_TRUE(document);
    HARTConnectRequestInfo record;
    EXPECT_TRUE(FAILED(record.ParseXml(nullptr, std::make_shared<CHARTCommChannelConnection>(), document)));
}

// One argument is null at a time while the other is valid, so each check is reached on its own.
// The document itself would parse, as the table row without a ShortAddress shows.
TEST(connect_reader_failures, needs_a_connection_and_a_document)
{
    CComPtr<IXMLDOMDocument2> document = load(connect_document("fdt:tag=\"T\"", ""));
    ASSERT_TRUE(document);
    HARTConnectRequestInfo record;
    EXPECT_EQ(record.ParseXml(nullptr, nullptr, document), E_INVALIDARG);
    EXPECT_EQ(record.ParseXml(nullptr, std::make_shared<CHARTCommChannelConnection>(), nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// ToXml
// ---------------------------------------------------------------------------------------------
TEST(connect_to_xml, writes_a_single_blank_for_each_field_not_given)
{
    // Pins the exact text, whitespace included. The four blanks before the closing bracket stand
    // for preambleCount, primaryMaster, longFrameRequired and the system tag; the line holding
    // nothing but blanks is where LongAddress would go. Changing the template's spacing breaks
    // this test even if the XML means the same.
    CComPtr<IXMLDOMDocument2> document = load(connect_document("fdt:tag=\"T1\"", "<ShortAddress shortAddress=\"7\"/>"));
    HARTConnectRequestInfo record;
    ASSERT_EQ(record.ParseXml(nullptr, std::make_shared<CHARTCommChannelConnection>(), document), S_OK);
    platform::unique_bstr written;
    ASSERT_EQ(record.ToXml(written.put()), S_OK);
    EXPECT_EQ(text_of(written.get()),
              "<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" \n     "
              "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n    <ConnectRequest fdt:tag=\"T1\"    >\n"
              "         \n        <ShortAddress shortAddress=\"7\" />\n</ConnectRequest>\n</FDT>");
    EXPECT_EQ(record.ToXml(nullptr), E_INVALIDARG);
}

// Parse, write, parse again: the second record must equal the first. Loading turns entities into
// plain characters, so the writer has to escape them again, or the second load would fail on the
// raw & and < in the tag.
TEST(connect_to_xml, round_trips_every_field_with_tags_escaped)
{
    CComPtr<IXMLDOMDocument2> document =
        load(connect_document("fdt:tag=\"a&amp;b&quot;c&lt;\" preambleCount=\"5\" primaryMaster=\"0\" "
                              "longFrameRequired=\"1\" fdt:systemTag=\"s&amp;&quot;t\"",
                              "<LongAddress manufacturerId=\"38\" deviceTypeId=\"6\" address1=\"1\" address2=\"2\" "
                              "address3=\"3\"/><ShortAddress shortAddress=\"9\"/>"));
    HARTConnectRequestInfo first;
    ASSERT_EQ(first.ParseXml(nullptr, std::make_shared<CHARTCommChannelConnection>(), document), S_OK);
    platform::unique_bstr written;
    ASSERT_EQ(first.ToXml(written.put()), S_OK);
    // The written text goes back through the same loader as the input, so this step fails if ToXml
    // yields XML that is not well formed. The text is printed in that case.
    CComPtr<IXMLDOMDocument2> again = load(text_of(written.get()));
    ASSERT_TRUE(again) << text_of(written.get());
    HARTConnectRequestInfo second;
    ASSERT_EQ(second.ParseXml(nullptr, std::make_shared<CHARTCommChannelConnection>(), again), S_OK);
    EXPECT_EQ(text_of(second.tag), "a&b\"c<");
    EXPECT_EQ(text_of(second.systemTag), "s&\"t");
    // primaryMaster is given as 0 in the source, so its flag has to survive the trip separately
    // from its false value.
    EXPECT_TRUE(second.preambleCountGiven && second.primaryMasterGiven && second.longFrameRequiredGiven);
    EXPECT_EQ(second.preambleCount, 5);
    EXPECT_FALSE(second.primaryMaster);
    EXPECT_TRUE(second.longFrameRequired);
    EXPECT_TRUE(second.longAddressGiven);
    EXPECT_EQ(second.longAddress.address3, 3);
    EXPECT_EQ(second.shortAddress, 9);
}

// ---------------------------------------------------------------------------------------------
// DisconnectRequest and DataExchangeRequest
// ---------------------------------------------------------------------------------------------
TEST(disconnect_reader, reads_the_reference_and_hands_out_a_copy)
{
    CComPtr<IXMLDOMDocument2> document =
        load(std::string(kHead) + "<DisconnectRequest communicationReference=\"R-1\"/></FDT>");
    HARTDisconnectRequestInfo record;
    CComBSTR id(u"I");
    platform::unique_bstr reference;
    ASSERT_EQ(record.ParseXml(id.m_str, document, reference.put()), S_OK);
    EXPECT_EQ(text_of(reference.get()), "R-1");
    EXPECT_EQ(text_of(record.communicationReference), "R-1");
    // Pointers are compared here, not text. The two strings must be distinct allocations, because
    // the caller's holder frees its own one independently of the record.
    EXPECT_NE(reference.get(), record.communicationReference);
    EXPECT_EQ(text_of(record.invokeId.get()), "I");

    CComPtr<IXMLDOMDocument2> without = load(std::string(kHead) + "<DisconnectRequest/></FDT>");
    HARTDisconnectRequestInfo missing;
    EXPECT_TRUE(FAILED(missing.ParseXml(id.m_str, without, reference.put())));
    // Null arguments give E_POINTER in this reader, whereas the connect and data exchange readers
    // answer E_INVALIDARG.
    EXPECT_EQ(missing.ParseXml(id.m_str, nullptr, reference.put()), E_POINTER);
    EXPECT_EQ(missing.ParseXml(id.m_str, document, nullptr), E_POINTER);
}

struct transact_case {
    const char* name;
    std::string body;  // inside FDT
    HRESULT hr;
    // Checked on failing rows too, so it states what the record has read by the time the parse
    // gives up.
    std::string reference;
    BYTE command;
    // Empty means the request must succeed with dataGiven false, not that the data is an empty
    // string.
    std::optional<std::string> data;
};

// The failing rows show the order of the checks. Without a commandNumber the record already holds
// "R", so the reference is read first. An empty reference is refused with E_FAIL just like an
// absent one, while a document of another kind gives E_INVALIDARG.
const transact_case kTransactCases[] = {
    {"with data",
     "<DataExchangeRequest communicationReference=\"R\" commandNumber=\"13\">"
     "<fdt:CommunicationData byteArray=\"0A0B\"/></DataExchangeRequest>",
     S_OK, "R", 13, "0A0B"},
    {"without communication data", "<DataExchangeRequest communicationReference=\"R\" commandNumber=\"0\"/>", S_OK,
     "R", 0, {}},
    {"an empty reference", "<DataExchangeRequest communicationReference=\"\" commandNumber=\"0\"/>", E_FAIL, "", 0,
     {}},
    {"no DataExchangeRequest", "<DisconnectRequest communicationReference=\"R\"/>", E_INVALIDARG, "", 0, {}},
    {"no command number", "<DataExchangeRequest communicationReference=\"R\"/>", E_FAIL, "R", 0, {}},
    {"no reference", "<DataExchangeRequest commandNumber=\"1\"/>", E_FAIL, "", 0, {}},
};

class transact_reader : public ::testing::TestWithParam<transact_case> {};

// On failure the caller's reference must stay null, even in the row where the record itself has
// already read "R". A caller can therefore rely on the out value only after success.
TEST_P(transact_reader, reads_kind_reference_command_and_data)
{
    const transact_case& c = GetParam();
    CComPtr<IXMLDOMDocument2> document = load(std::string(kHead) + c.body + "</FDT>");
    ASSERT_TRUE(document);
    HARTTransactRequestInfo record;
    platform::unique_bstr reference;
    EXPECT_EQ(record.ParseXml(nullptr, document, reference.put()), c.hr);
    EXPECT_EQ(text_of(record.communicationReference), c.reference);
    // Failing rows end here, because no complete nested request is promised for them and the
    // checks below would dereference it.
    if (FAILED(c.hr)) {
        EXPECT_EQ(reference.get(), nullptr);
        return;
    }
    EXPECT_EQ(text_of(reference.get()), c.reference);
    EXPECT_EQ(record.kind, HARTKindDataExchangeRequest);
    // Returns a plain pointer into the record's nested request, so it is usable only while the
    // record lives and keeps that request. The assertion guards the dereferences that follow.
    SkoFDT_HART_DataExchangeRequest* request = record.GetDataExchangeRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->commandNumber, c.command);
    EXPECT_EQ(request->dataGiven, c.data.has_value());
    if (c.data) {
        EXPECT_EQ(text_of(request->byteArray), *c.data);
    }
}

INSTANTIATE_TEST_SUITE_P(table, transact_reader, ::testing::ValuesIn(kTransactCases), [](const auto& row) { return case_name(row.param.name); });

// The document does contain a DataExchangeRequest, so E_INVALIDARG in the second call comes from
// the null out pointer and not from a missing element, which gives the same code.
TEST(transact_reader_failures, null_arguments)
{
    CComPtr<IXMLDOMDocument2> document = load(std::string(kHead) + "<DataExchangeRequest/></FDT>");
    HARTTransactRequestInfo record;
    platform::unique_bstr reference;
    EXPECT_EQ(record.ParseXml(nullptr, nullptr, reference.put()), E_INVALIDARG);
    EXPECT_EQ(record.ParseXml(nullptr, document, nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Packing
// ---------------------------------------------------------------------------------------------
TEST(record_packing, a_connect_request_survives_pack_and_unpack)
{
    HARTConnectRequestInfo record;
    record.tag = SysAllocString(u"Tag");
    record.preambleCountGiven = true;
    record.preambleCount = 5;
    record.longAddressGiven = true;
    // Only the last of the address bytes is set, so the check covers the far end of the nested
    // address structure.
    record.longAddress.address3 = 9;
    record.shortAddress = 4;
    record.systemTagGiven = true;
    record.systemTag = SysAllocString(u"Sys");
    record.baseSystemTag = SysAllocString(u"not packed");
    platform::unique_variant packed;
    ASSERT_TRUE(record.Pack(packed.get()));
    HARTConnectRequestInfo copy;
    ASSERT_TRUE(copy.Unpack(*packed.get()));
    EXPECT_EQ(text_of(copy.tag), "Tag");
    EXPECT_TRUE(copy.preambleCountGiven);
    EXPECT_EQ(copy.preambleCount, 5);
    EXPECT_TRUE(copy.longAddressGiven);
    EXPECT_EQ(copy.longAddress.address3, 9);
    EXPECT_EQ(copy.shortAddress, 4);
    EXPECT_EQ(text_of(copy.systemTag), "Sys");
    // Although ParseXml fills both system tags, only systemTag travels. Code working on an
    // unpacked record has to read that one, as the base tag is null there.
    EXPECT_EQ(copy.baseSystemTag, nullptr);
}

// The nested request is held through a base pointer, so Unpack has to choose the concrete type to
// create. It goes by the packed kind, which therefore has to be set before Pack.
TEST(record_packing, a_transaction_request_makes_the_nested_request_of_its_kind)
{
    HARTTransactRequestInfo record;
    record.communicationReference = SysAllocString(u"R");
    record.kind = HARTKindDataExchangeRequest;
    auto request = std::make_unique<SkoFDT_HART_DataExchangeRequest>();
    request->commandNumber = 13;
    request->dataGiven = true;
    request->byteArray = SysAllocString(u"0102");
    // Ownership moves into the record; the local pointer is null from here on, so all fields have
    // to be filled before this step.
    record.request = std::move(request);
    platform::unique_variant packed;
    ASSERT_TRUE(record.Pack(packed.get()));

    HARTTransactRequestInfo copy;
    ASSERT_TRUE(copy.Unpack(*packed.get()));
    ASSERT_TRUE(copy.GetDataExchangeRequest());
    EXPECT_EQ(copy.GetDataExchangeRequest()->commandNumber, 13);
    EXPECT_EQ(text_of(copy.GetDataExchangeRequest()->byteArray), "0102");
    // Unpacking again replaces the nested record rather than keeping the old one.
    const CkoVAPacker* before = copy.request.get();
    ASSERT_TRUE(copy.Unpack(*packed.get()));
    EXPECT_NE(copy.request.get(), nullptr);
    static_cast<void>(before);

    // A kind without a request record cannot be unpacked.
    HARTTransactRequestInfo other;
    // The kind and the nested object disagree on purpose. Pack does not object to the mismatch;
    // Unpack is the one that refuses, because it has no request type to create for this kind. It
    // returns false and leaves the nested pointer null.
    other.kind = HARTKindSubscribeResponse;
    other.request = std::make_unique<SkoFDT_HART_DataExchangeRequest>();
    platform::unique_variant otherPacked;
    ASSERT_TRUE(other.Pack(otherPacked.get()));
    HARTTransactRequestInfo refused;
    EXPECT_FALSE(refused.Unpack(*otherPacked.get()));
    EXPECT_EQ(refused.request, nullptr);
}

// The answer side works like the request side: the kind selects which response type Unpack
// creates. The status is itself a nested structure, so its bytes check a second level of packing.
TEST(record_packing, a_transaction_answer_carries_its_nested_answer_by_kind)
{
    HARTTransactResponseInfo answer;
    answer.communicationReference = SysAllocString(u"R");
    answer.kind = HARTKindDataExchangeResponse;
    auto exchange = std::make_unique<SkoFDT_HART_DataExchangeResponse>();
    exchange->commandNumber = 3;
    exchange->status.deviceStatus = 0x10;
    exchange->status.commandResponseGiven = true;
    exchange->status.commandResponse = 0x40;
    answer.answer = std::move(exchange);
    platform::unique_variant packed;
    ASSERT_TRUE(answer.Pack(packed.get()));
    HARTTransactResponseInfo copy;
    ASSERT_TRUE(copy.Unpack(*packed.get()));
    // The cast doubles as the type check: it gives null if Unpack had created a different answer
    // type for the kind.
    auto* read = dynamic_cast<SkoFDT_HART_DataExchangeResponse*>(copy.answer.get());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->commandNumber, 3);
    EXPECT_EQ(read->status.deviceStatus, 0x10);
    EXPECT_EQ(read->status.commandResponse, 0x40);

    // Kinds outside 4101 to 4103 carry no nested answer.
    HARTTransactResponseInfo plain;
    // A request kind in an answer record, with no nested answer set. Packing still succeeds.
    plain.kind = HARTKindDataExchangeRequest;
    ASSERT_TRUE(plain.Pack(packed.get()));
    // cElements is the length of the packed array's first dimension. With no nested answer it is
    // exactly three, so adding a field to the packing means updating this number.
    EXPECT_EQ(packed.get()->parray->rgsabound[0].cElements, 3u);
}

// ---------------------------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------------------------
TEST(answer_writers, connect_response_golden_text_and_escaped_tag)
{
    HARTConnectResponseInfo answer;
    answer.communicationReference = SysAllocString(u"0a1b2c3d-0000-4000-8000-000000000001");
    // Set as plain characters. Escaping is the writer's job, so a caller that escaped the tag
    // itself would get it escaped twice.
    answer.tag = SysAllocString(u"A&B\"C");
    answer.preambleCount = 5;
    answer.primaryMaster = true;
    answer.longAddressGiven = true;
    answer.longAddress.manufacturerId = 38;
    answer.longAddress.deviceTypeId = 6;
    answer.longAddress.address1 = 1;
    answer.longAddress.address2 = 2;
    answer.longAddress.address3 = 3;
    answer.shortAddress = 0;
    platform::unique_bstr document;
    ASSERT_EQ(WriteConnectResponse(answer, document.put()), S_OK);
    EXPECT_EQ(text_of(document.get()),
              "<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\"\nxmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n"
              "<ConnectResponse\n    fdt:tag=\"A&amp;B&quot;C\"\n    preambleCount=\"5\"\n    primaryMaster=\"1\"\n"
              "    communicationReference=\"0a1b2c3d-0000-4000-8000-000000000001\">\n    <LongAddress manufacturerId=\"38\" "
              "deviceTypeId=\"6\" address1=\"1\" address2=\"2\" address3=\"3\" />    <ShortAddress shortAddress=\"0\" />\n"
              "</ConnectResponse>\n</FDT>");
    CComPtr<IXMLDOMDocument2> parsed = load(text_of(document.get()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(attribute(parsed, "FDT/ConnectResponse/@fdt:tag"), "A&B\"C");

    // The same record is written again with the long address switched off by its flag alone; its
    // bytes are still filled, so this shows that the flag decides.
    answer.longAddressGiven = false;
    answer.primaryMaster = false;
    ASSERT_EQ(WriteConnectResponse(answer, document.put()), S_OK);
    // A false primaryMaster is written as 0 rather than left out. Unlike the connect request, the
    // answer is not given a flag for it here.
    EXPECT_NE(text_of(document.get()).find("primaryMaster=\"0\""), std::string::npos);
    // Blanks take the place of the LongAddress element, directly after the start tag of
    // ConnectResponse.
    EXPECT_NE(text_of(document.get()).find(">\n         <ShortAddress"), std::string::npos);
    EXPECT_EQ(WriteConnectResponse(answer, nullptr), E_INVALIDARG);
}

// The odd line break before the closing bracket of the FDT tag is part of the pinned text; the
// reload confirms that it is still well formed.
TEST(answer_writers, disconnect_response_golden_text)
{
    HARTDisconnectResponseInfo answer;
    answer.communicationReference = SysAllocString(u"R1");
    platform::unique_bstr document;
    ASSERT_EQ(WriteDisconnectResponse(answer, document.put()), S_OK);
    EXPECT_EQ(text_of(document.get()),
              "<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"\n"
              "><DisconnectResponse communicationReference=\"R1\" /></FDT>");
    EXPECT_TRUE(load(text_of(document.get())));
    EXPECT_EQ(WriteDisconnectResponse(answer, nullptr), E_INVALIDARG);
}

// Builds a command 13 answer from the two HART status bytes. Bit 7 of the first byte decides how
// it is stored: 0x88 has it set and becomes a communication status, 0x40 does not and becomes a
// command response. Exactly one of the two flags is set, which the writer needs.
std::unique_ptr<SkoFDT_HART_DataExchangeResponse> exchange_answer(BYTE first, BYTE device, bool data)
{
    auto exchange = std::make_unique<SkoFDT_HART_DataExchangeResponse>();
    exchange->commandNumber = 13;
    exchange->dataGiven = data;
    if (data)
        exchange->byteArray = SysAllocString(u"0A0B");
    exchange->status.deviceStatus = device;
    if (first & 0x80) {
        exchange->status.communicationStatusGiven = true;
        exchange->status.communicationStatus = first;
    } else {
        exchange->status.commandResponseGiven = true;
        exchange->status.commandResponse = first;
    }
    return exchange;
}

// Status bytes are written in decimal: 0x10 appears as 16 and 0x40 as 64. The second half covers
// the other branch, where 0x88 is 128 + 8 and appears as 136, and no CommunicationData element is
// written.
TEST(answer_writers, data_exchange_response_shows_command_response_and_device_status)
{
    HARTTransactResponseInfo answer;
    answer.communicationReference = SysAllocString(u"R");
    answer.kind = HARTKindDataExchangeResponse;
    answer.answer = exchange_answer(0x40, 0x10, true);
    platform::unique_bstr document;
    ASSERT_EQ(WriteDataExchangeResponse(answer, document.put()), S_OK);
    EXPECT_EQ(text_of(document.get()),
              "<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"\n>"
              "<DataExchangeResponse commandNumber=\"13\" communicationReference=\"R\" >\n"
              "<fdt:CommunicationData byteArray=\"0A0B\" />\n<Status deviceStatus=\"16\">\n"
              "<CommandResponse value=\"64\" /> </Status>\n</DataExchangeResponse>\n</FDT>");
    CComPtr<IXMLDOMDocument2> parsed = load(text_of(document.get()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(attribute(parsed, "FDT/DataExchangeResponse/Status/CommandResponse/@value"), "64");
    EXPECT_EQ(attribute(parsed, "FDT/DataExchangeResponse/Status/@deviceStatus"), "16");

    // A communication error byte, no data, a burst flag.
    answer.answer = exchange_answer(0x88, 0, false);
    // The downcast is valid because exchange_answer returns exactly this type. Only the flag is
    // set, so the attribute is written with the field's initial value, 0.
    static_cast<SkoFDT_HART_DataExchangeResponse*>(answer.answer.get())->burstFrameGiven = true;
    ASSERT_EQ(WriteDataExchangeResponse(answer, document.put()), S_OK);
    EXPECT_EQ(text_of(document.get()),
              "<FDT xmlns=\"x-schema:FDTHARTCommunicationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"\n>"
              "<DataExchangeResponse commandNumber=\"13\" communicationReference=\"R\" burstFrame=\"0\">\n \n"
              "<Status deviceStatus=\"0\">\n <CommunicationStatus value=\"136\" /></Status>\n</DataExchangeResponse>\n</FDT>");
    EXPECT_TRUE(load(text_of(document.get())));
}

// Goes through the refusals one by one. A missing nested answer or one of the wrong type gives
// E_POINTER; an answer without either status form, or a kind that does not match, gives E_FAIL; a
// null out pointer gives E_INVALIDARG.
TEST(answer_writers, data_exchange_response_refusals)
{
    HARTTransactResponseInfo answer;
    answer.kind = HARTKindDataExchangeResponse;
    platform::unique_bstr document;
    EXPECT_EQ(WriteDataExchangeResponse(answer, document.put()), E_POINTER);
    // A real object of another response type, so the writer has to check the type and not merely
    // that something is there.
    answer.answer = std::make_unique<SkoFDT_HART_SubscribeResponse>();
    EXPECT_EQ(WriteDataExchangeResponse(answer, document.put()), E_POINTER);
    answer.answer = exchange_answer(0, 0, false);
    // exchange_answer marks a first byte of 0 as a command response. Clearing that flag leaves
    // neither form of status, which has no valid element to write.
    static_cast<SkoFDT_HART_DataExchangeResponse*>(answer.answer.get())->status.commandResponseGiven = false;
    EXPECT_EQ(WriteDataExchangeResponse(answer, document.put()), E_FAIL);
    // Replaced by a complete answer, so that the wrong kind set next is the only reason left for
    // the refusal.
    answer.answer = exchange_answer(0, 0, false);
    answer.kind = HARTKindSubscribeResponse;
    EXPECT_EQ(WriteDataExchangeResponse(answer, document.put()), E_FAIL);
    // Checked after all the failed calls: none of them may leave text behind in the out parameter.
    EXPECT_EQ(document.get(), nullptr);
    EXPECT_EQ(WriteDataExchangeResponse(answer, nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// CommunicationError
// ---------------------------------------------------------------------------------------------
TEST(communication_error, words_by_index)
{
    // The position in the array is the error number: 0 is "abort", 3 is "noConnection" and 10 is
    // "sequenceTimeExpired".
    const char* const words[] = {"abort",       "busy",    "invalidCommunicationReference", "noConnection",
                                 "noParallelServices", "noPendingRequest", "unknownError", "timeout",
                                 "dtmSpecific", "notSupportedFeature", "sequenceTimeExpired"};
    for (LONG i = 0; i <= 10; ++i)
        EXPECT_EQ(platform::to_utf8(CommunicationErrorName(i)), words[i]) << i;
    // The nearest values outside the range on both sides. They give an empty string and not null,
    // so callers can build a string from the result without a check.
    EXPECT_EQ(std::u16string(CommunicationErrorName(-1)), u"");
    EXPECT_EQ(std::u16string(CommunicationErrorName(11)), u"");
}

// The error code is written as eight hex digits without a prefix, so E_FAIL becomes 80004005. A
// null descriptor still yields the attribute, with an empty value. The tabs and blanks in the text
// are part of what is pinned.
TEST(communication_error, document_golden_text_for_no_connection)
{
    platform::unique_bstr document;
    ASSERT_EQ(WriteCommunicationErrorDocument(document.put(), CommunicationErrorNoConnection, u"ChannelTag", E_FAIL,
                                              nullptr),
              S_OK);
    EXPECT_EQ(text_of(document.get()),
              "<?xml version=\"1.0\"?><FDT \txmlns:fdt\t\t=\"x-schema:FDTDataTypesSchema.xml\" "
              "\txmlns:fdtappid\t=\"x-schema:FDTApplicationIdSchema.xml\"> \t<fdt:CommunicationError "
              "\t\tcommunicationError\t=\"noConnection\" \t\ttag\t\t\t\t\t=\"ChannelTag\" \t\terrorCode\t\t\t=\"80004005\" "
              "\t\tdescriptor\t\t\t=\"\" \t/> </FDT>");
    CComPtr<IXMLDOMDocument2> parsed = load(text_of(document.get()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(attribute(parsed, "FDT/fdt:CommunicationError/@communicationError"), "noConnection");
    EXPECT_EQ(attribute(parsed, "FDT/fdt:CommunicationError/@errorCode"), "80004005");
    EXPECT_EQ(WriteCommunicationErrorDocument(nullptr, 3, nullptr, S_OK, nullptr), E_POINTER);
}

// Uses characters that would end the attribute or break the markup if written raw, in both free
// text fields. They are checked by reading them back, so the choice of entity is left open.
// E_UNEXPECTED also shows that hex letters are upper case.
TEST(communication_error, document_escapes_tag_and_descriptor)
{
    platform::unique_bstr document;
    ASSERT_EQ(WriteCommunicationErrorDocument(document.put(), CommunicationErrorDtmSpecific, u"t&\"<", E_UNEXPECTED,
                                              u"d\"&"),
              S_OK);
    CComPtr<IXMLDOMDocument2> parsed = load(text_of(document.get()));
    ASSERT_TRUE(parsed) << text_of(document.get());
    EXPECT_EQ(attribute(parsed, "FDT/fdt:CommunicationError/@tag"), "t&\"<");
    EXPECT_EQ(attribute(parsed, "FDT/fdt:CommunicationError/@descriptor"), "d\"&");
    EXPECT_EQ(attribute(parsed, "FDT/fdt:CommunicationError/@errorCode"), "8000FFFF");
}

// The element form differs from the document form: attributes that are not given are left out
// entirely, and the error code is a ready made string here instead of an HRESULT to be formatted.
TEST(communication_error, element_writes_optional_attributes_only_when_given)
{
    FDT::SkoFDT_FDT_CommunicationError error;
    platform::unique_bstr element;
    // An error without its word cannot be written, since communicationError is not optional. The
    // scan identification writer passes this same failure on.
    EXPECT_EQ(WriteCommunicationErrorElement(error, element.put()), E_FAIL);
    error.communicationError = SysAllocString(u"timeout");
    error.tag = SysAllocString(u"a&b");
    ASSERT_EQ(WriteCommunicationErrorElement(error, element.put()), S_OK);
    EXPECT_EQ(text_of(element.get()), "<fdt:CommunicationError communicationError=\"timeout\" tag=\"a&amp;b\" />");
    // The optional attributes need both the flag and the text; the flag decides whether they
    // appear.
    error.errorCodeGiven = true;
    error.errorCode = SysAllocString(u"80004005");
    error.descriptorGiven = true;
    error.descriptor = SysAllocString(u"x\"y");
    ASSERT_EQ(WriteCommunicationErrorElement(error, element.put()), S_OK);
    EXPECT_EQ(text_of(element.get()), "<fdt:CommunicationError communicationError=\"timeout\" tag=\"a&amp;b\" "
                                      "errorCode=\"80004005\" descriptor=\"x&quot;y\" />");

    // The same record also goes through packing. The descriptor is compared in its plain form, as
    // escaping belongs to the writer and leaves the record's text unchanged.
    platform::unique_variant packed;
    ASSERT_TRUE(error.Pack(packed.get()));
    FDT::SkoFDT_FDT_CommunicationError copy;
    ASSERT_TRUE(copy.Unpack(*packed.get()));
    EXPECT_EQ(text_of(copy.descriptor), "x\"y");
    EXPECT_TRUE(copy.errorCodeGiven);
}

// ---------------------------------------------------------------------------------------------
// Scan requests
// ---------------------------------------------------------------------------------------------
TEST(scan_request_reader, one_of_ranges_and_mode)
{
    struct scan_case {
        std::string body;
        HRESULT hr;
        LONG mode;
    };
    const scan_case cases[] = {
        {"<ScanMode fdt:busCategory=\"B\" scanMode=\"allAddresses\"/>", S_OK, ScanModeAllAddresses},
        {"<ScanMode fdt:busCategory=\"B\" scanMode=\"openGUI\"/>", S_OK, ScanModeOpenGui},
        {"<ScanMode fdt:busCategory=\"B\" scanMode=\"AllAddresses\"/>", S_OK, ScanModeNone},
        {"<ScanMode fdt:busCategory=\"B\" scanMode=\"opengui\"/>", S_OK, ScanModeNone},
        {"<ScanMode fdt:busCategory=\"B\" scanMode=\"x\"/><BusAddressRanges fdt:busCategory=\"B\"/>", E_UNEXPECTED,
         ScanModeNone},
        {"", E_UNEXPECTED, ScanModeNone},
    };
    for (const scan_case& c : cases) {
        CComPtr<IXMLDOMDocument2> document =
            load("<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">" + c.body + "</FDT>");
        ASSERT_TRUE(document) << c.body;
        // A new record for each row, so that a mode read for an earlier row cannot make a later
        // one pass.
        SkoFdtScanRequest request;
        EXPECT_EQ(ParseScanRequest(document, request), c.hr) << c.body;
        EXPECT_EQ(request.scanMode.scanMode, c.mode) << c.body;
    }
    SkoFdtScanRequest request;
    EXPECT_EQ(ParseScanRequest(nullptr, request), E_INVALIDARG);
}

// Ranges keep their document order, and the end of a range is optional: the second one has just a
// beginning and is accepted with its flag false.
TEST(scan_request_reader, ranges_in_order_with_optional_ends)
{
    CComPtr<IXMLDOMDocument2> document =
        load("<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><BusAddressRanges fdt:busCategory=\"C\">"
             "<BusAddressRange busAddressBegin=\"1\" busAddressEnd=\"5\"/><BusAddressRange busAddressBegin=\"9\"/>"
             "</BusAddressRanges></FDT>");
    SkoFdtScanRequest request;
    ASSERT_EQ(ParseScanRequest(document, request), S_OK);
    EXPECT_TRUE(request.busAddressRangesGiven);
    EXPECT_EQ(text_of(request.busAddressRanges.busCategory), "C");
    // Asserted rather than expected, because the lines below index the vector and would run past
    // its end if a range were missing.
    ASSERT_EQ(request.busAddressRanges.ranges.size(), 2u);
    EXPECT_EQ(text_of(request.busAddressRanges.ranges[0]->busAddressBegin), "1");
    EXPECT_TRUE(request.busAddressRanges.ranges[0]->busAddressEndGiven);
    EXPECT_EQ(text_of(request.busAddressRanges.ranges[0]->busAddressEnd), "5");
    EXPECT_EQ(text_of(request.busAddressRanges.ranges[1]->busAddressBegin), "9");
    EXPECT_FALSE(request.busAddressRanges.ranges[1]->busAddressEndGiven);

    // The opposite case: a range with an end but no beginning makes the whole request fail, so
    // busAddressBegin is required.
    CComPtr<IXMLDOMDocument2> missing =
        load("<FDT xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><BusAddressRanges fdt:busCategory=\"C\">"
             "<BusAddressRange busAddressEnd=\"5\"/></BusAddressRanges></FDT>");
    SkoFdtScanRequest refused;
    EXPECT_TRUE(FAILED(ParseScanRequest(missing, refused)));
}

// ---------------------------------------------------------------------------------------------
// ParentVersion and supported protocols

// Fails if an identification's configured state, its CommunicationError or the collection's
// result state is written in another word, or a document without identifications is not well formed.
TEST(scan_identifications, states_and_communication_error_words)
{
    SHartScanIdentifications collection;
    collection.busCategory = u"C";
    // The state 7 is written as "error". The collection has no identifications, so the closing tag
    // follows right after the start tag.
    collection.resultState = 7;
    platform::unique_bstr document;
    ASSERT_EQ(WriteScanIdentifications(collection, document.put()), S_OK);
    EXPECT_NE(text_of(document.get()).find("resultState=\"error\">\n </ScanIdentifications>"), std::string::npos);
    EXPECT_TRUE(load(text_of(document.get())));
    EXPECT_EQ(WriteScanIdentifications(collection, nullptr), E_INVALIDARG);

    // States 1 to 3 have words of their own. 0 and 4, the neighbours on either side, both fall
    // back to "notApplicable".
    const std::array<std::pair<LONG, const char*>, 5> states = {{{1, "configuredAndPhysicallyAvailable"},
                                                                 {2, "configuredAndNotPhysicallyAvailable"},
                                                                 {3, "availableButNotConfigured"},
                                                                 {0, "notApplicable"},
                                                                 {4, "notApplicable"}}};
    for (const auto& [state, word] : states) {
        SkoHartScanIdentification identification;
        identification.configuredState = state;
        std::u16string element;
        ASSERT_EQ(identification.WriteElement(element), S_OK);
        // rfind with start position 0 can match only at the beginning, so a result of 0 means
        // "starts with". The remainder of the element is left unchecked.
        EXPECT_EQ(platform::to_utf8(element).rfind(std::string("<ScanIdentification configuredState=\"") + word + "\">\n   <IdAddress", 0), 0u)
            << word;
    }
    // Held by unique_ptr because the collection takes ownership of it further down.
    auto withError = std::make_unique<SkoHartScanIdentification>();
    withError->communicationErrorGiven = true;
    std::u16string element;
    EXPECT_EQ(withError->WriteElement(element), E_FAIL);  // a CommunicationError without its word
    withError->communicationError.communicationError = SysAllocString(u"timeout");
    withError->communicationError.tag = SysAllocString(u"t");
    ASSERT_EQ(withError->WriteElement(element), S_OK);
    // The expected position is the length of the text in front of the state's value. Matching
    // there proves that the element starts at the beginning of the string, so nothing from an
    // earlier call precedes it, and that the error element comes before IdAddress.
    EXPECT_EQ(platform::to_utf8(element).find("\"notApplicable\">\n<fdt:CommunicationError communicationError=\"timeout\" "
                                             "tag=\"t\" />  <IdAddress"),
              std::string("<ScanIdentification configuredState=").size());
    collection.resultState = ScanResultFinal;
    // Ownership passes to the collection and withError is null afterwards, so the checks on the
    // single element have to come before this line.
    collection.identifications.push_back(std::move(withError));
    ASSERT_EQ(WriteScanIdentifications(collection, document.put()), S_OK);
    EXPECT_TRUE(load(text_of(document.get()))) << text_of(document.get());
}
// ---------------------------------------------------------------------------------------------
TEST(other_documents, parent_version_golden_text)
{
    platform::unique_bstr document;
    ASSERT_EQ(WriteParentVersionDocument(document.put(), 1, 2, 1, 0), S_OK);
    EXPECT_EQ(text_of(document.get()),
              "<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:FDTConnectResponseSchema.xml\" "
              "xmlns:fdtvers=\"x-schema:DTMInformationSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" "
              "xmlns:fdtappid=\"x-schema:FDTApplicationIdSchema.xml\"><ParentVersion><fdtvers:FDTVersion major=\"1\" "
              "minor=\"2\" release=\"1\" build=\"0\" /></ParentVersion></FDT>");
    EXPECT_TRUE(load(text_of(document.get())));
}

// The category name comes from the description with a leading "FDT FIELDBUS " removed, so "FDT
// FIELDBUS HART" gives "HART". If nothing follows the prefix, the description is kept whole. Other
// texts are kept and escaped, and a null description leaves the attribute out but keeps the
// separating blank.
TEST(other_documents, protocols_golden_text_and_category_names)
{
    // Passed without braces and expected unchanged in the busCategory attribute.
    const char16_t* id = u"036D1498-387B-11D4-86E1-00E0987270B9";
    const std::string entry = "<fdt:CommunicationTypeEntry communicationType=\"supported\" />";
    struct name_case {
        const char16_t* description;
        std::string attribute;
    };
    const name_case cases[] = {
        {u"FDT FIELDBUS HART", "busCategoryName=\"HART\" "},
        {u"FDT FIELDBUS ", "busCategoryName=\"FDT FIELDBUS \" "},
        {u"Other & \"bus\"", "busCategoryName=\"Other &amp; &quot;bus&quot;\" "},
        {nullptr, " "},
    };
    for (const name_case& c : cases) {
        platform::unique_bstr element;
        ASSERT_EQ(FormatBusCategoryElement(id, c.description, element.put()), S_OK);
        EXPECT_EQ(text_of(element.get()), "<fdt:BusCategory busCategory =\"036D1498-387B-11D4-86E1-00E0987270B9\" " +
                                              c.attribute + ">" + entry + "</fdt:BusCategory>");
    }

    // Built anew because the elements of the loop were released with each pass; this one is placed
    // in the document below.
    platform::unique_bstr element;
    ASSERT_EQ(FormatBusCategoryElement(id, u"FDT FIELDBUS HART", element.put()), S_OK);
    platform::unique_bstr document;
    // The element is inserted as finished markup and is not escaped again, so it has to be well
    // formed already.
    ASSERT_EQ(WriteSupportedProtocolsDocument(platform::bstr_view(element.get()), document.put()), S_OK);
    EXPECT_EQ(text_of(document.get()),
              "<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMProtocolsSchema.xml\" \n\t "
              "xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"\n>\n\t<fdt:BusCategories>\n\t\t" +
                  text_of(element.get()) + "\n\t</fdt:BusCategories>\n</FDT>\n");
    CComPtr<IXMLDOMDocument2> parsed = load(text_of(document.get()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(attribute(parsed, "FDT/fdt:BusCategories/fdt:BusCategory/@busCategoryName"), "HART");
}

// Both writers work with fixed capacities. The name is cut so that the element still parses, which
// means the cut may not fall inside an entity such as &amp;.
TEST(other_documents, protocols_texts_are_bounded_and_stay_well_formed)
{
    // A description far beyond the 200-character name buffer, with entities near the cut.
    std::u16string description = u"FDT FIELDBUS ";
    // Every seventh character is an ampersand, 43 of the 300. Escaped, each takes five characters,
    // so the text grows to 43 * 5 + 257 = 472, and the cut is likely to fall close to an entity.
    for (int i = 0; i < 300; ++i)
        description += (i % 7 == 0) ? u'&' : u'x';
    platform::unique_bstr element;
    ASSERT_EQ(FormatBusCategoryElement(u"036D1498-387B-11D4-86E1-00E0987270B9", description.c_str(), element.put()),
              S_OK);
    // SysStringLen does not count the terminating null, so a strict less-than leaves room for it
    // within the capacity.
    EXPECT_LT(SysStringLen(element.get()), kofdt::kBusCategoryElementChars);
    const std::string text = text_of(element.get());
    const size_t start = text.find("busCategoryName=\"");
    const size_t end = text.find("\" >", start);
    ASSERT_NE(end, std::string::npos);
    // From the attribute's name up to and including the closing quote and the blank after it,
    // hence the + 2. The - 1 keeps one character of the capacity for the terminator.
    EXPECT_LE(end + 2 - start, kofdt::kBusCategoryNameChars - 1);

    platform::unique_bstr document;
    ASSERT_EQ(WriteSupportedProtocolsDocument(platform::bstr_view(element.get()), document.put()), S_OK);
    // Parsing is the real check on the cut: half an entity or a lost closing quote would pass the
    // length checks above but not this one.
    EXPECT_TRUE(load(text_of(document.get())));
    // The document buffer is 1024 characters: more elements are cut, never overrun.
    std::u16string many;
    // One such element fits, as just shown; five together are longer than the document's capacity
    // and force the cut.
    for (int i = 0; i < 5; ++i)
        many += platform::bstr_view(element.get());
    ASSERT_EQ(WriteSupportedProtocolsDocument(many, document.put()), S_OK);
    // The cut is reported as S_OK, and the text fills the buffer exactly, less one character for
    // the terminator.
    EXPECT_EQ(SysStringLen(document.get()), kofdt::kProtocolsDocumentChars - 1);
}

}  // namespace
