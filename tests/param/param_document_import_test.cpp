// The import of the device DTM's parameter document: the guards (state, user level, a document
// that loads, the frame's data-set lock), the tag taken first, the checking pass that stops
// everything on one invalid value, the writing pass, variables found by name at any depth, and
// parameters the document may not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "param_test_owner.h"
#include "platform/holder.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using platform::unique_bstr;
using vkq::test::param_test_owner;

namespace ids {
// The owner's log names parameters by number, so "set hook 1", "set hook 100" and "set hook 102"
// in the ordering test mean tag, low and mode. Renumbering here means changing those strings too.
constexpr ULONG tag = 1;
constexpr ULONG low = 100;         // VT_I4 0..1000, display text
constexpr ULONG high = 101;        // VT_R8 0..1000, fdt:Variant
constexpr ULONG mode = 102;        // VT_UI1 0..200, display text
constexpr ULONG deviceRead = 105;  // kind 1 without PF_DEVICE_WRITE
constexpr ULONG readOnly = 106;    // kind 0 without PF_EDITABLE
constexpr ULONG hidden = 110;      // representation 0
}  // namespace ids

// A DTMParameterSchema document: the DtmDevice attributes as given, the variables below the top
// group.
std::u16string parameter_document(const std::u16string& deviceAttributes, const std::u16string& variables,
                                  bool exported = true)
{
    // Both arguments are pasted in as raw XML, so callers must escape quotes themselves. Empty
    // deviceAttributes give a DtmDevice without fdt:tag.
    std::u16string text = u"<?xml version=\"1.0\"?><FDT xmlns=\"x-schema:DTMParameterSchema.xml\" "
                          u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\"><DtmDevice " +
                          deviceAttributes + u">";
    // With exported false the whole group is left out, which is a different document from an empty
    // group (exported true, variables empty). TagAloneIsAnImport covers both forms.
    if (exported)
        text += u"<ExportedVariables><fdt:DtmVariables name=\"ExportedVariables\">" + variables +
                u"</fdt:DtmVariables></ExportedVariables>";
    return text + u"</DtmDevice></FDT>";
}
// Value given as display text. Name and value land inside quoted attributes, so a quote in either
// must arrive as &quot;.
std::u16string display(const std::u16string& name, const std::u16string& value)
{
    return u"<fdt:DtmVariable name=\"" + name + u"\"><fdt:Value readAccess=\"1\" writeAccess=\"1\"><fdt:Display string=\"" +
           value + u"\"/></fdt:Value></fdt:DtmVariable>";
}
// Value given as a typed number. The blank ahead of NumberData puts character data before the
// element, so the number has to be found by element and not simply as whatever comes first.
std::u16string variant(const std::u16string& name, const std::u16string& type, const std::u16string& number)
{
    return u"<fdt:DtmVariable name=\"" + name + u"\"><fdt:Value><fdt:Variant dataType=\"" + type +
           u"\"> <fdt:NumberData number=\"" + number + u"\"/></fdt:Variant></fdt:Value></fdt:DtmVariable>";
}
std::u16string group(const std::u16string& name, const std::u16string& content)
{
    return u"<fdt:DtmVariables name=\"" + name + u"\">" + content + u"</fdt:DtmVariables>";
}

// googletest builds a new fixture, and so a new owner, for each test; values changed by one test
// never reach the next.
struct ImportTest : ::testing::Test {
    vkq::test::param_test_owner_ptr owner = param_test_owner::create();

    void SetUp() override
    {
        // A fatal failure here ends SetUp and keeps the test body from running against an owner
        // without schemas.
        ASSERT_EQ(owner->init_schemas(vkq::test::fixture_path("schemas")), S_OK);
        // State 8 is the lower end of the accepted range 8 to 12, and user level 2 is just above
        // the refused level 1. Tests that leave these alone therefore pass both guards.
        owner->state = 8;
        owner->userLevel = 2;
        CParamCollection c;
        // Adds a number with the range 0 to max and the given start value. The same strId is
        // passed as the fifth and the last argument, and the last is the name the documents use
        // for the variable.
        auto num = [&](ULONG kind, ULONG id, VARTYPE vt, double max, double value, ULONG flags, ULONG publish,
                       const char* strId) {
            owner->AddNumericParameter(&c, kind, id, kind == PK_DEVICE ? 5 : -1, strId, 0, vt, 0, max, 0, value, 1,
                                       flags, 1, 0, "Device", publish, nullptr, PCK_RANGE, nullptr, 0, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, strId);
        };
        // "Old tag" is what the tests compare against to show that no tag was taken.
        owner->AddStringParameter(&c, 0, ids::tag, -1, "Tag", 0, VT_BSTR, "", "", "", "Old tag", 1, 0x71, 2);
        num(0, ids::low, VT_I4, 1000, 10, 0x71, 1, "Low");
        num(0, ids::high, VT_R8, 1000, 12.5, 0x71, 2, "High");
        num(0, ids::mode, VT_UI1, 200, 3, 0x71, 1, "Mode");
        // This row and the next two each withhold something the writable rows have: the
        // device-write flag, the editable flag, and for Hidden, which keeps the full 0x71, only
        // the representation.
        num(PK_DEVICE, ids::deviceRead, VT_I4, 1000, 4, PF_EDITABLE | PF_DEVICE_READ, 1, "DeviceRead");
        num(0, ids::readOnly, VT_I4, 1000, 6, PF_DEVICE_READ | PF_DEVICE_WRITE, 1, "ReadOnly");
        num(0, ids::hidden, VT_I4, 1000, 7, 0x71, 0, "Hidden");
        owner->SwapParamCollection(c);
        // Cleared last, so that a test's log and traces start with its own calls and not with the
        // setup.
        owner->clear_records();
    }

    // The text is held as a BSTR only for the length of the call. Result is passed through
    // untouched, so tests preset it to the opposite of what they expect and thereby prove that the
    // call wrote it.
    HRESULT import(const std::u16string& text, VARIANT_BOOL* result)
    {
        unique_bstr xml = platform::make_bstr(text);
        return owner->SetParametersDocument(xml.get(), result);
    }
    // Compares values as text, whatever their type. A VT_R8 comes out with six decimals, so 99.5
    // reads "99.500000".
    std::string value_of(ULONG id)
    {
        platform::unique_variant value;
        EXPECT_EQ(owner->GetValueRaw(id, value.get()), S_OK);
        platform::unique_bstr text;
        VariantToText(value.get(), text.put());
        return platform::to_utf8(platform::bstr_view(text.get()));
    }
    // Matches a whole entry, not a prefix. The log is held in a local so that both iterators
    // belong to the same container.
    bool logged(const std::string& entry)
    {
        const auto log = owner->log();
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
};

TEST_F(ImportTest, WritesTagAndValuesUnderTheLockInOneBatch)
{
    VARIANT_BOOL result = VARIANT_FALSE;
    // The document mixes both value forms and puts High inside a group, so one import covers
    // display text, typed numbers and nesting.
    ASSERT_EQ(import(parameter_document(u"fdt:tag=\"New tag\"",
                                        display(u"Low", u"20") + group(u"Device", variant(u"High", u"double", u"99.5")) +
                                            display(u"Mode", u"7")),
                     &result),
              S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(value_of(ids::tag), "New tag");
    EXPECT_EQ(value_of(ids::low), "20");
    EXPECT_EQ(value_of(ids::high), "99.500000");
    EXPECT_EQ(value_of(ids::mode), "7");
    EXPECT_EQ(owner->lock_holders(), 0u);
    EXPECT_FALSE(owner->IsDataSetLocked());

    // Lock, batch open, the values, the data-set state, batch close, unlock, in this order.
    const auto log = owner->log();
    // Gives the index of the first matching entry, or log.size() when there is none. A missing
    // entry therefore looks like a very late one.
    auto at = [&](const std::string& entry) {
        return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    const auto lock = at("frame LockDataSet");
    const auto open = at("frame DataChangeBatch open");
    const auto firstSet = at("set hook 1");
    const auto state = at("state 1");
    const auto unlock = at("frame UnlockDataSet");
    // Unlock is the right-hand end of the order checks, where a missing entry would pass as
    // "later". This must hold before the comparisons below mean anything.
    ASSERT_LT(unlock, static_cast<long>(log.size())) << "no unlock";
    EXPECT_LT(lock, open);
    EXPECT_LT(open, firstSet);
    // The tag is set before the first of the variables.
    EXPECT_LT(firstSet, at("set hook 100"));
    EXPECT_LT(at("set hook 102"), state);
    EXPECT_LT(state, unlock);
    // The set path opens and closes its own batches; the import's own close comes after the state.
    const auto lastClose = log.rend() - std::find(log.rbegin(), log.rend(), "frame DataChangeBatch close") - 1;
    // lastClose is searched from the back: a match at index 9 gives 10 - 1 = 9. Without any close
    // it would be -1 and fail here.
    EXPECT_LT(state, lastClose);
    EXPECT_LT(lastClose, unlock);
    EXPECT_TRUE(owner->traces().empty());
}

// One invalid value stops the import before any value is written; only the tag, taken first,
// has changed.
TEST_F(ImportTest, AnInvalidValueChangesNothingButTheTag)
{
    VARIANT_BOOL result = VARIANT_TRUE;
    // Low is valid and stands before High, whose 5000 exceeds its maximum of 1000. An import that
    // checked and wrote in a single pass would already have stored 20 in Low.
    EXPECT_EQ(import(parameter_document(u"fdt:tag=\"New tag\"", display(u"Low", u"20") +
                                                                    variant(u"High", u"double", u"5000") +
                                                                    display(u"Mode", u"7")),
                     &result),
              S_FALSE);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_EQ(value_of(ids::tag), "New tag");
    EXPECT_EQ(value_of(ids::low), "10");
    EXPECT_EQ(value_of(ids::high), "12.500000");
    EXPECT_EQ(value_of(ids::mode), "3");
    const auto traces = owner->traces();
    // Fatal, because the next line reads the first trace.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], "An error occurred during IDtmParameter::SetParameters");
    EXPECT_EQ(owner->lock_holders(), 0u);
    // A holder count of zero would also be true if the lock had never been taken; the logged
    // unlock shows that the failing path took it and gave it back.
    EXPECT_TRUE(logged("frame UnlockDataSet"));
}

TEST_F(ImportTest, WithoutTagNothingChanges)
{
    VARIANT_BOOL result = VARIANT_TRUE;
    // Low's 20 is within its range, so the absent fdt:tag is the only reason for the refusal.
    EXPECT_EQ(import(parameter_document(u"", display(u"Low", u"20")), &result), S_FALSE);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_EQ(value_of(ids::tag), "Old tag");
    EXPECT_EQ(value_of(ids::low), "10");
    EXPECT_EQ(owner->lock_holders(), 0u);
}

TEST_F(ImportTest, TagAloneIsAnImport)
{
    for (bool exported : {false, true}) {
        VARIANT_BOOL result = VARIANT_FALSE;
        // The tag text differs in each round, so the second round cannot pass on the value left by
        // the first.
        EXPECT_EQ(import(parameter_document(exported ? u"fdt:tag=\"Empty group\"" : u"fdt:tag=\"No variables\"", u"",
                                            exported),
                         &result),
                  S_OK);
        EXPECT_EQ(result, VARIANT_TRUE);
        EXPECT_EQ(value_of(ids::tag), exported ? "Empty group" : "No variables");
    }
    EXPECT_EQ(value_of(ids::low), "10");
}

TEST_F(ImportTest, UnreadableValueLeavesItsParameterAlone)
{
    VARIANT_BOOL result = VARIANT_FALSE;
    // "abc" cannot be read as a number, which is not the same as a readable number out of range:
    // the variable is skipped, the import goes on to Mode and still reports success.
    EXPECT_EQ(import(parameter_document(u"fdt:tag=\"T\"", display(u"Low", u"abc") + display(u"Mode", u"9")), &result),
              S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(value_of(ids::low), "10");
    EXPECT_EQ(value_of(ids::mode), "9");
}

TEST_F(ImportTest, VariablesFoundByNameAtAnyDepthFirstMatchCounts)
{
    VARIANT_BOOL result = VARIANT_FALSE;
    // Low appears twice: 30 two groups down, then 40 at the top level. Document order decides, not
    // depth, so 30 wins.
    EXPECT_EQ(import(parameter_document(u"fdt:tag=\"T\"", group(u"Elsewhere", group(u"Deeper", display(u"Low", u"30"))) +
                                                             display(u"Mode", u"11") + display(u"Low", u"40")),
                     &result),
              S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(value_of(ids::low), "30");
    EXPECT_EQ(value_of(ids::mode), "11");
}

// A string id is matched as a name, never read as part of an XPath.
TEST_F(ImportTest, StringIdsAreComparedNotPastedIntoAnXPath)
{
    ParInfo odd;
    ASSERT_EQ(owner->GetParInfo(ids::low, &odd), S_OK);
    // A new id turns the copy into a further parameter beside Low, with Low's range and flags, so
    // 55 is a value it can take.
    odd.id = 120;
    // The copied string is released before its pointer is overwritten; otherwise it would leak.
    SysFreeString(odd.strId);
    // Pasted between the quotes of //fdt:DtmVariable[@name="..."], this id would close the first
    // test and add a second path that selects Mode. Parameter 120 would then receive 66 instead of
    // 55.
    odd.strId = SysAllocString(u"x\"] | //fdt:DtmVariable[@name=\"Mode");
    ASSERT_EQ(owner->PutParInfo(odd), S_OK);

    VARIANT_BOOL result = VARIANT_FALSE;
    // The parser turns &quot; back into a quote, so the second variable's name equals the string
    // id character for character. Mode comes first, so a wrongly widened match would meet it
    // first.
    EXPECT_EQ(import(parameter_document(u"fdt:tag=\"T\"", display(u"Mode", u"66") +
                                                             display(u"x&quot;] | //fdt:DtmVariable[@name=&quot;Mode",
                                                                     u"55")),
                     &result),
              S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(value_of(120), "55");
    EXPECT_EQ(value_of(ids::mode), "66");
}

TEST_F(ImportTest, ParametersTheDocumentMayNotWriteStayAsTheyWere)
{
    VARIANT_BOOL result = VARIANT_FALSE;
    // 44, 66 and 77 all lie within 0 to 1000, so the range is not what keeps them out. Skipping
    // them is no failure: the call still succeeds.
    EXPECT_EQ(import(parameter_document(u"fdt:tag=\"T\"", display(u"DeviceRead", u"44") + display(u"ReadOnly", u"66") +
                                                             display(u"Hidden", u"77")),
                     &result),
              S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(value_of(ids::deviceRead), "4");
    EXPECT_EQ(value_of(ids::readOnly), "6");
    EXPECT_EQ(value_of(ids::hidden), "7");
    // A value that is not written is not checked either: out of range here, and no failure.
    EXPECT_EQ(import(parameter_document(u"fdt:tag=\"T\"", display(u"ReadOnly", u"99999")), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
}

// What GetParameters writes, SetParameters reads back: every exported, writable value returns.
TEST_F(ImportTest, TheDtmsOwnDocumentReadsBack)
{
    owner->set_device_type_xml(u"<fdt:DtmDeviceType fdt:name=\"VKQ\"/>");
    unique_bstr written;
    ASSERT_EQ(owner->GetParametersDocument(written.put()), S_OK);
    // A document with the tag alone also imports successfully, so the presence of the variables is
    // checked before reading back.
    ASSERT_NE(std::u16string(platform::bstr_view(written.get())).find(u"ExportedVariables"), std::u16string::npos);

    // Overwrites the values with 0, so that 10, 12.5 and 3 can only return from the document.
    for (ULONG id : {ids::low, ids::high, ids::mode}) {
        VARIANT zero;
        VariantInit(&zero);
        zero.vt = VT_I4;
        zero.lVal = 0;
        platform::unique_variant changed;
        // Zero is converted to each parameter's own type before it is stored: VT_R8 for high,
        // VT_UI1 for mode, VT_I4 for low.
        ASSERT_EQ(VariantChangeType(changed.get(), &zero, 0, id == ids::high ? VT_R8 : id == ids::mode ? VT_UI1 : VT_I4),
                  S_OK);
        ASSERT_EQ(owner->SetValueRaw(id, *changed.get()), S_OK);
    }
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(owner->SetParametersDocument(written.get(), &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(value_of(ids::tag), "Old tag");
    EXPECT_EQ(value_of(ids::low), "10");
    EXPECT_EQ(value_of(ids::high), "12.500000");
    EXPECT_EQ(value_of(ids::mode), "3");
}

TEST_F(ImportTest, RefusalsBeforeTheImportChangeNothing)
{
    struct Case {
        const char* what;
        LONG state;
        ULONG level;
        bool grant;
        const char16_t* text;
    };
    // Both the tag and Low would change if this document were let through, so unchanged values
    // prove the refusal.
    const std::u16string good = parameter_document(u"fdt:tag=\"New tag\"", display(u"Low", u"20"));
    // States 7 and 13 lie just outside the accepted range. The row with an observer and a broken
    // document fails two guards at once and shows their order: the level is checked before the
    // text is loaded.
    const Case cases[] = {
        {"state 7", 7, 8, true, good.c_str()},
        {"state 13", 13, 8, true, good.c_str()},
        {"observer", 12, 1, true, good.c_str()},
        {"observer, a document that does not load", 8, 1, true, u"<FDT"},
        {"a document that does not load", 8, 8, true, u"<FDT"},
        {"the frame refuses the lock", 8, 8, false, good.c_str()},
    };
    for (const Case& c : cases) {
        // The rows share one owner, so records are cleared and all the settings assigned anew for
        // each; the trace checks below then concern this row alone.
        owner->clear_records();
        owner->state = c.state;
        owner->userLevel = c.level;
        owner->frameGrantsLock = c.grant;
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ(import(c.text, &result), S_FALSE) << c.what;
        EXPECT_EQ(result, VARIANT_FALSE) << c.what;
        EXPECT_EQ(value_of(ids::tag), "Old tag") << c.what;
        EXPECT_EQ(value_of(ids::low), "10") << c.what;
        EXPECT_EQ(owner->lock_holders(), 0u) << c.what;
        EXPECT_FALSE(logged("frame DataChangeBatch open")) << c.what;
        // Restates the state and level guards to predict the parse trace. Level 8 in state 8 with
        // "<FDT" expects one; level 1 with the same text expects none.
        const bool guardsPass = c.level > 1 && c.state >= 8 && c.state <= 12;
        const bool malformed = std::u16string(c.text) == u"<FDT";
        // Only a document the guards let through is loaded (and its parse error reported); no
        // refusal leaves the import's own message.
        EXPECT_EQ(!owner->traces().empty(), guardsPass && malformed) << c.what;
        // rfind from position 0 is a prefix test, so the parser's own wording after the prefix may
        // vary.
        for (const std::string& trace : owner->traces())
            EXPECT_EQ(trace.rfind("::LoadXMLDocument (ParseError)", 0), 0u) << c.what << ": " << trace;
    }
    // Null arguments are a caller error and answer E_INVALIDARG, unlike the refusals above, which
    // return S_FALSE and set the result to false.
    EXPECT_EQ(owner->SetParametersDocument(nullptr, nullptr), E_INVALIDARG);
}

}  // namespace
