// The handler's "<PARAMETERS>" document: the export's exact text and its two switches, escaping,
// and the import into a fresh handler with its checks (type name, unknown ids, duplicates, values
// that do not convert), which writes through the set hook without marking anything changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_test_owner.h"
#include "platform/holder.h"

namespace {

using platform::unique_bstr;
using platform::unique_variant;
using vkq::test::param_test_owner;
using vkq::test::param_test_owner_ptr;

std::string utf8(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }

unique_bstr bstr(const std::string& text) { return unique_bstr(SysAllocString(platform::to_utf16(text).c_str())); }

// Asks for the flags field alone, so the other members of the record are not to be relied on.
ULONG flags_of(param_test_owner& owner, ULONG id)
{
    ParInfo record;
    EXPECT_EQ(owner.GetParInfoFields(id, PIF_FLAGS, &record), S_OK);
    return record.flags;
}

// The current flags are read first, so PF_CHANGED is added without dropping the others. The field
// mask limits the write to the flags; the rest of the record is unfilled and must not reach the
// parameter.
void mark_changed(param_test_owner& owner, ULONG id)
{
    ParInfo record;
    record.flags = flags_of(owner, id) | PF_CHANGED;
    ASSERT_EQ(owner.SetParInfoFields(id, PIF_FLAGS, record), S_OK);
}

// Text makes values of different types comparable but hides the type: a VT_I4 and a VT_UI4 of 42
// read the same. Use value_type where the type matters.
std::string value_text(param_test_owner& owner, ULONG id)
{
    unique_variant value;
    EXPECT_EQ(owner.GetValueRaw(id, value.get()), S_OK);
    unique_bstr text;
    VariantToText(value.get(), text.put());
    return utf8(text.get());
}

VARTYPE value_type(param_test_owner& owner, ULONG id)
{
    unique_variant value;
    EXPECT_EQ(owner.GetValueRaw(id, value.get()), S_OK);
    return value.get()->vt;
}

// A small set: 10 text (persistent), 20 VT_UI4 (persistent), 30 VT_UI1 (not persistent),
// 40 VT_I4 (persistent).
void define_small_set(param_test_owner& owner)
{
    CParamCollection c;
    // The one parameter with a string id of its own. The others have none, and their export
    // repeats the name as str_id.
    owner.AddStringParameter(&c, 0, 10, -1, "Tag", 0, VT_BSTR, "", "", "", "first", TRUE, 0x71, 1, 0, nullptr, 0,
                             nullptr, PCK_RANGE, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, "TAG_ID");
    owner.AddNumericParameter(&c, 0, 20, -1, "IP", 0, VT_UI4, 0, 0, 0, 7, TRUE);
    owner.AddNumericParameter(&c, 0, 30, -1, "Level", 0, VT_UI1, 0, 0, 0, 3, FALSE);
    owner.AddNumericParameter(&c, 0, 40, -1, "Offset", 0, VT_I4, 0, 0, 0, -5, TRUE);
    owner.SwapParamCollection(c);
}

// The exact layout of one exported element. The value is inserted as given, so a caller has to
// pass it already escaped. The import tests use the same text as input.
std::string element(ULONG id, const std::string& strId, const std::string& name, const std::string& type,
                    const std::string& value)
{
    return "<Parameter \r\n\tid    =\"" + std::to_string(id) + "\" \r\n\tstr_id=\"" + strId + "\" \r\n\tname  =\"" +
           name + "\" \r\n\ttype  =\"" + type + "\" \r\n\tvalue =\"" + value + "\" \r\n/> \r\n";
}

std::string document(const std::string& elements) { return "<PARAMETERS> \r\n" + elements + "</PARAMETERS> \r\n"; }

// Base of the import tests too, which thereby start from the same four parameters.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override { define_small_set(*owner); }

    std::string exported(BSTR title, BOOL persistentOnly, BOOL changedOnly)
    {
        unique_bstr result;
        EXPECT_EQ(owner->ExportParametersXml(title, persistentOnly, changedOnly, result.put()), S_OK);
        // "(null)" keeps a null result apart from an empty text.
        return result.get() ? utf8(result.get()) : std::string("(null)");
    }

    param_test_owner_ptr owner = param_test_owner::create();
};

TEST_F(ExportTest, NothingChangedExportsANullTextAndSOk)
{
    // The query starts from the handler interface, the way a caller that holds this interface
    // reaches import and export.
    CComQIPtr<IkoFdtParametersImportExport> io(static_cast<IkoFdtParameterHandler4*>(owner.get()));
    ASSERT_TRUE(io);
    BSTR result = SysAllocString(u"stale");
    // The call overwrites the pointer without freeing what it held, as is usual for an out
    // parameter, so the test keeps a second pointer to free the string itself.
    BSTR stale = result;
    EXPECT_EQ(io->ExportParameters(&result), S_OK);
    EXPECT_EQ(result, nullptr);
    SysFreeString(stale);
    EXPECT_EQ(io->ExportParameters(nullptr), E_POINTER);
}

TEST_F(ExportTest, TheDocumentIsRootedInParametersWithOneElementPerParameterInIdOrder)
{
    unique_variant tag;
    tag.get()->vt = VT_BSTR;
    tag.get()->bstrVal = SysAllocString(u"a\"b&c<d>");
    ASSERT_EQ(owner->SetValueRaw(10, *tag.get()), S_OK);
    unique_variant ip;
    ip.get()->vt = VT_UI4;
    ip.get()->ulVal = 42;
    ASSERT_EQ(owner->SetValueRaw(20, *ip.get()), S_OK);
    // Marked in reverse on purpose: the export must follow the ids, not the order in which the
    // parameters were changed.
    mark_changed(*owner, 20);
    mark_changed(*owner, 10);

    EXPECT_EQ(exported(nullptr, FALSE, TRUE),
              document(element(10, "TAG_ID", "Tag", "VT_BSTR", "a&quot;b&amp;c&lt;d&gt;") +
                       element(20, "IP", "IP", "VT_UI4", "42")));
}

TEST_F(ExportTest, TheTwoSwitchesSelectByPersistentFieldAndChangedFlag)
{
    mark_changed(*owner, 30);  // not persistent
    mark_changed(*owner, 40);
    const std::string e10 = element(10, "TAG_ID", "Tag", "VT_BSTR", "first");
    const std::string e20 = element(20, "IP", "IP", "VT_UI4", "7");
    const std::string e30 = element(30, "Level", "Level", "VT_UI1", "3");
    const std::string e40 = element(40, "Offset", "Offset", "VT_I4", "-5");
    struct Row {
        BOOL persistentOnly, changedOnly;
        std::string expected;
    };
    // The switches combine with AND. 30 is changed but not persistent, 40 is both, 10 and 20 are
    // persistent but unchanged, so each of the four settings selects a different set.
    const Row rows[] = {
        {FALSE, FALSE, document(e10 + e20 + e30 + e40)},
        {TRUE, FALSE, document(e10 + e20 + e40)},
        {FALSE, TRUE, document(e30 + e40)},
        {TRUE, TRUE, document(e40)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(exported(nullptr, row.persistentOnly, row.changedOnly), row.expected)
            << row.persistentOnly << row.changedOnly;
}

TEST_F(ExportTest, TheTypeIsThatOfTheValueAsStored)
{
    // A value held in another type than declared names the type it is held in.
    unique_variant held;
    // Parameter 20 is declared as VT_UI4 but now holds a VT_I2, and the element must say VT_I2.
    held.get()->vt = VT_I2;
    held.get()->iVal = 9;
    ASSERT_EQ(owner->SetValueRaw(20, *held.get()), S_OK);
    mark_changed(*owner, 20);
    EXPECT_EQ(exported(nullptr, TRUE, TRUE), document(element(20, "IP", "IP", "VT_I2", "9")));
}

TEST_F(ExportTest, ATitleReportsEveryPositionAndClosesTheDisplay)
{
    owner->clear_records();
    unique_bstr title = bstr("Export");
    exported(title.get(), TRUE, FALSE);
    const std::vector<std::string> log = owner->log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "progress Export 0 hidden");
    // An empty title closes the display, hence the two spaces: the title would stand between them.
    EXPECT_EQ(log.back(), "progress  0 hidden");

    owner->clear_records();
    // Without a title the log must stay empty altogether, so the export reports no progress and
    // calls none of the recorded hooks.
    exported(nullptr, TRUE, FALSE);
    EXPECT_TRUE(owner->log().empty());
}

// ---------------------------------------------------------------------------------------------
// Import
// ---------------------------------------------------------------------------------------------
class ImportTest : public ExportTest {
protected:
    // The null title switches progress reports off, so these tests see the import alone.
    HRESULT import(const std::string& xml)
    {
        unique_bstr text = bstr(xml);
        return owner->ImportParametersXml(text.get(), nullptr);
    }
};

TEST_F(ImportTest, AnExportRestoresItsValuesInAFreshHandlerWithoutMarkingThemChanged)
{
    unique_variant tag;
    tag.get()->vt = VT_BSTR;
    // These characters have to be escaped by the export and restored by the parser, so the round
    // trip covers both directions.
    tag.get()->bstrVal = SysAllocString(u"x\"y&z<w>");
    ASSERT_EQ(owner->SetValueRaw(10, *tag.get()), S_OK);
    unique_variant ip;
    ip.get()->vt = VT_UI4;
    ip.get()->ulVal = 42;
    ASSERT_EQ(owner->SetValueRaw(20, *ip.get()), S_OK);
    unique_bstr xml;
    // Both switches are off, so 30 is exported too although it is not persistent, and all four
    // values reach the new handler.
    ASSERT_EQ(owner->ExportParametersXml(nullptr, FALSE, FALSE, xml.put()), S_OK);

    param_test_owner_ptr fresh = param_test_owner::create();
    define_small_set(*fresh);
    // Drops what the definition logged; the hook count below then covers the import alone.
    fresh->clear_records();
    EXPECT_EQ(fresh->ImportParametersXml(xml.get(), nullptr), S_OK);
    EXPECT_EQ(value_text(*fresh, 10), "x\"y&z<w>");
    EXPECT_EQ(value_text(*fresh, 20), "42");
    // The text "42" would look the same in another type, so the type is checked separately.
    EXPECT_EQ(value_type(*fresh, 20), VT_UI4);
    EXPECT_EQ(value_text(*fresh, 30), "3");
    EXPECT_EQ(value_text(*fresh, 40), "-5");
    for (ULONG id : {10u, 20u, 30u, 40u})
        EXPECT_EQ(flags_of(*fresh, id) & PF_CHANGED, 0u) << id;
    // Each value went through the set hook, once per parameter.
    int hooks = 0;
    for (const std::string& entry : fresh->log())
        hooks += entry.rfind("set hook ", 0) == 0;
    // One call for each of the four elements, including 30 and 40, whose values are the same as
    // before.
    EXPECT_EQ(hooks, 4);

    // Nothing is marked, so the changed-only export of the fresh handler is still empty.
    unique_bstr changed;
    EXPECT_EQ(fresh->ExportParameters(changed.put()), S_OK);
    EXPECT_EQ(changed.get(), nullptr);
}

TEST_F(ImportTest, ElementsThatDoNotFitArePassedOverSilently)
{
    struct Row {
        const char* what;
        std::string elements;
        std::string expected20;
    };
    // The type name has to match exactly, and the first element with an id wins: 11 then 12 leaves
    // 11. An element that does not fit is skipped without stopping the ones after it, as the row
    // that starts with the unknown id 4242 shows.
    const Row rows[] = {
        {"declared type VT_UI4, element VT_I4", element(20, "", "", "VT_I4", "99"), "7"},
        {"type name compared case-sensitively", element(20, "", "", "vt_ui4", "99"), "7"},
        {"no type attribute", "<Parameter id=\"20\" value=\"99\"/>", "7"},
        {"value that does not convert", element(20, "", "", "VT_UI4", "abc"), "7"},
        {"no value attribute", "<Parameter id=\"20\" type=\"VT_UI4\"/>", "7"},
        {"matching type", element(20, "", "", "VT_UI4", "99"), "99"},
        {"the first of two elements with one id",
         element(20, "", "", "VT_UI4", "11") + element(20, "", "", "VT_UI4", "12"), "11"},
        {"an unknown id and any order", element(4242, "", "", "VT_UI4", "5") + element(40, "", "", "VT_I4", "1") +
                                            element(20, "", "", "VT_UI4", "13"),
         "13"},
    };
    for (const Row& row : rows) {
        // Restores 7 before each row; otherwise the 99 of the matching row would carry over into
        // the next.
        define_small_set(*owner);
        EXPECT_EQ(import(document(row.elements)), S_OK) << row.what;
        EXPECT_EQ(value_text(*owner, 20), row.expected20) << row.what;
        // No row has an element for parameter 10, so this shows that a parameter missing from the
        // text keeps its value.
        EXPECT_EQ(value_text(*owner, 10), "first") << row.what;
        // An unknown id must not create a parameter.
        EXPECT_FALSE(owner->ParameterExists(4242));
    }
}

TEST_F(ImportTest, ATextThatDoesNotLoadFailsAndChangesNothing)
{
    EXPECT_EQ(owner->ImportParametersXml(nullptr, nullptr), E_POINTER);
    // The Parameter element is complete in itself, but the document is never closed. The load
    // fails as a whole and the 1 is not applied.
    EXPECT_EQ(import("<PARAMETERS><Parameter id=\"20\" type=\"VT_UI4\" value=\"1\">"), E_FAIL);
    EXPECT_EQ(value_text(*owner, 20), "7");
    // Another root is a document all the same; it simply holds no parameter.
    EXPECT_EQ(import("<Other><Parameter id=\"20\" type=\"VT_UI4\" value=\"1\"/></Other>"), S_OK);
    // S_OK therefore does not tell a caller that any value was taken.
    EXPECT_EQ(value_text(*owner, 20), "7");
}

TEST_F(ImportTest, ImportParametersOfTheInterfaceHasNoProgressAndATitleCloses)
{
    CComQIPtr<IkoFdtParametersImportExport> io(static_cast<IkoFdtParameterHandler4*>(owner.get()));
    ASSERT_TRUE(io);
    unique_bstr xml = bstr(document(element(20, "", "", "VT_UI4", "21")));
    owner->clear_records();
    EXPECT_EQ(io->ImportParameters(xml.get()), S_OK);
    EXPECT_EQ(value_text(*owner, 20), "21");
    // The log may hold set hook entries from the import, so the check looks for progress entries
    // instead of expecting an empty log.
    for (const std::string& entry : owner->log())
        EXPECT_NE(entry.rfind("progress", 0), 0u) << entry;

    owner->clear_records();
    unique_bstr title = bstr("Import");
    EXPECT_EQ(owner->ImportParametersXml(xml.get(), title.get()), S_OK);
    const std::vector<std::string> log = owner->log();
    ASSERT_FALSE(log.empty());
    // Same frame as for the export: the title opens the display at 0 and an empty title closes it.
    EXPECT_EQ(log.front(), "progress Import 0 hidden");
    EXPECT_EQ(log.back(), "progress  0 hidden");
}

}  // namespace
