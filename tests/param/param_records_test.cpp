// Parameter records and the collection: construction rules of ParInfo, deep copies, every
// field-select bit through GetFields and SetFields, order and lookup of the collection, callbacks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "variant_values.h"
#include "runtime/koFdtVariant.h"
#include "param/koParamCollection.h"
#include "platform/holder.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace {

using vkq::test::i4;

using platform::unique_variant;

// Builds parameter records, runs one operation on them or on a collection, and compares the
// resulting fields. Records come from the long ParInfo constructor where conversion and ownership
// matter, or from a default record whose members are set directly, which leaves the values as
// written. The field-select tests share one table whose rows mark a field and later recognise the
// mark, so one copy is checked against all listed fields. The helpers return newly allocated
// texts, which the receiver has to free or pass on.
BSTR bstr(const char16_t* text) { return SysAllocString(text); }

// Copies the characters, so comparisons go by content; tests that need separate storage compare
// the BSTR pointers themselves.
std::u16string text_of(BSTR b) { return std::u16string(platform::bstr_view(b)); }

// The result owns its BSTR. Put it into a unique_variant or pass it to a constructor argument that
// takes it over, but never both, or the text is freed twice.
VARIANT text_variant(const char16_t* text)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(text);
    return x;
}

// Holds 4711 only, so 4712 can serve as an id without a text.
inline constexpr platform::string_resource kNames[] = {{4711, u"Resource name"}};

// ---------------------------------------------------------------------------------------------
// ParInfo construction
// ---------------------------------------------------------------------------------------------

TEST(ParInfo, DefaultRecordIsTheEmptyRecord)
{
    // These defaults are the baseline for the field-select tests: a mark in field_rows() has to
    // differ from the value given here, or an uncopied field would look copied.
    ParInfo r;
    EXPECT_EQ(r.kind, 0u);
    EXPECT_EQ(r.id, PARAM_ID_NONE);
    EXPECT_EQ(r.flags, 0x71u);
    EXPECT_EQ(r.userLevel, 1u);
    EXPECT_TRUE(r.persistent);
    EXPECT_EQ(r.varType, VT_EMPTY);
    EXPECT_EQ(r.value.vt, VT_EMPTY);
    EXPECT_EQ(r.name, nullptr);
    EXPECT_EQ(r.strId, nullptr);
    EXPECT_EQ(r.CallbackOf(PCB_BEFORE_SET), nullptr);
}

TEST(ParInfo, EmptyStringIdBecomesTheName)
{
    ParInfo r(0, 7, kofdt::kEmptyVariant, bstr(u"Tag"), 0, VT_BSTR);
    EXPECT_EQ(text_of(r.strId), u"Tag");
    EXPECT_NE(r.strId, r.name);  // a copy, not the same text

    ParInfo given(0, 7, kofdt::kEmptyVariant, bstr(u"Tag"), 0, VT_BSTR, kofdt::kEmptyVariant,
                  kofdt::kEmptyVariant, kofdt::kEmptyVariant, kofdt::kEmptyVariant, TRUE, 0x71, 1, 0, nullptr, 0,
                  nullptr, 0, kofdt::kEmptyVariant, kofdt::kEmptyVariant, kofdt::kEmptyVariant, nullptr, nullptr,
                  nullptr, nullptr, nullptr, nullptr, bstr(u"key"));
    EXPECT_EQ(text_of(given.strId), u"key");
}

TEST(ParInfo, NameResourceReplacesTheNameAndGivesTheStringId)
{
    // The table must be registered before the record is built, because the constructor looks the
    // text up. It is taken out again at the end so that later tests do not find 4711.
    platform::register_string_table(kNames);
    ParInfo r(0, 7, kofdt::kEmptyVariant, bstr(u"Given"), 4711, VT_BSTR);
    EXPECT_EQ(text_of(r.name), u"Resource name");
    EXPECT_EQ(text_of(r.strId), u"Resource name");
    EXPECT_EQ(r.nameResourceId, 4711u);
    // An id without a text keeps the given name.
    ParInfo missing(0, 8, kofdt::kEmptyVariant, bstr(u"Given"), 4712, VT_BSTR);
    EXPECT_EQ(text_of(missing.name), u"Given");
    platform::unregister_string_table(kNames);
}

TEST(ParInfo, ValuesAreChangedToTheTypeAndUnconvertibleOnesCleared)
{
    unique_variant letters(text_variant(u"abc"));
    unique_variant twelve(text_variant(u"12"));
    unique_variant minText(text_variant(u"xyz"));
    const VARIANT three = i4(3);
    // After the type come minimum, maximum, default and value, here "xyz", 3, "abc" and "12". The
    // holders still own their texts after the call, so the constructor has to copy these four
    // arguments, unlike the name.
    ParInfo r(0, 1, kofdt::kEmptyVariant, nullptr, 0, VT_UI1, *minText.get(), three, *letters.get(), *twelve.get());
    EXPECT_EQ(r.value.vt, VT_UI1);
    EXPECT_EQ(r.value.bVal, 12);
    EXPECT_EQ(r.defaultValue.vt, VT_EMPTY);  // text without a number
    EXPECT_EQ(r.deviceValue.vt, VT_EMPTY);   // a copy of that default
    EXPECT_EQ(r.minValue.vt, VT_BSTR);       // a limit that does not convert keeps its type
    EXPECT_EQ(r.maxValue.vt, VT_UI1);
    EXPECT_EQ(r.maxValue.bVal, 3);
}

TEST(ParInfo, DeviceValueStartsAsACopyOfTheDefault)
{
    // The default arrives as VT_I4 and is converted first, so the device value is a copy of the
    // converted VT_UI4 5. The value was not given and becomes 0 of the type, not the default.
    const VARIANT five = i4(5);
    ParInfo r(0, 1, kofdt::kEmptyVariant, nullptr, 0, VT_UI4, kofdt::kEmptyVariant, kofdt::kEmptyVariant, five);
    EXPECT_EQ(r.deviceValue.vt, VT_UI4);
    EXPECT_EQ(r.deviceValue.ulVal, 5u);
    EXPECT_EQ(r.value.vt, VT_UI4);  // VT_EMPTY changed to the type
    EXPECT_EQ(r.value.ulVal, 0u);
}

// Fails if the limits of an array type become arrays: they are element counts and stay VT_UI4.
TEST(ParInfo, ArrayLimitsStayElementCounts)
{
    // One variant serves as both limits, so each must be copied on its own. The count 4 says
    // nothing about the element type VT_UI1.
    CFdtVariant four(4UL);
    ParInfo r(0, 1, kofdt::kEmptyVariant, nullptr, 0, VT_ARRAY | VT_UI1, four, four);
    EXPECT_EQ(r.minValue.vt, VT_UI4);
    EXPECT_EQ(r.minValue.ulVal, 4u);
    EXPECT_EQ(r.maxValue.vt, VT_UI4);
    EXPECT_EQ(r.maxValue.ulVal, 4u);
    ParInfo empty(0, 2, kofdt::kEmptyVariant, nullptr, 0, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(empty.minValue.vt, VT_UI4);
    EXPECT_EQ(empty.minValue.ulVal, 0u);
}

// The constructor owns its BSTR and by-value VARIANT arguments; ASan reports a leak otherwise.
TEST(ParInfo, ConstructorTakesOverItsTextArguments)
{
    // These two variants are deliberately not cleared here: they are passed by value and the
    // record frees their texts. Clearing them as well would free the same BSTR twice.
    VARIANT typeInfo = text_variant(u"<TypeInformation/>");
    VARIANT privateProps = text_variant(u"<PrivateProperties/>");
    ParInfo r(0, 1, kofdt::kEmptyVariant, bstr(u"n"), 0, VT_BSTR, kofdt::kEmptyVariant, kofdt::kEmptyVariant,
              kofdt::kEmptyVariant, kofdt::kEmptyVariant, TRUE, 0x71, 1, 0, bstr(u"g"), 0, bstr(u"d"), 0,
              kofdt::kEmptyVariant, kofdt::kEmptyVariant, kofdt::kEmptyVariant, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, bstr(u"s"), 0, typeInfo, privateProps);
    EXPECT_EQ(text_of(r.groupPath), u"g");
    EXPECT_EQ(text_of(r.description), u"d");
    EXPECT_EQ(text_of(r.typeInformation.bstrVal), u"<TypeInformation/>");
    EXPECT_EQ(text_of(r.privateProperties.bstrVal), u"<PrivateProperties/>");
}

HRESULT callback_a(IkoFdtParameterHandler4*, DWORD) { return S_OK; }
// Answers the id it was called with, so a test can see from the result that the id reached the
// callback and that its answer came back.
HRESULT callback_b(IkoFdtParameterHandler4*, DWORD id) { return static_cast<HRESULT>(id); }

TEST(ParInfo, CopiesAreDeepAndCarryEveryField)
{
    CFdtVariant value(u"value");
    ParInfo r(1, 9, kofdt::kEmptyVariant, bstr(u"n"), 0, VT_BSTR, kofdt::kEmptyVariant, kofdt::kEmptyVariant,
              kofdt::kEmptyVariant, value);
    r.onAfterSet = callback_a;
    r.itemKinds = 0x4000001;
    ParInfo copy(r);
    EXPECT_EQ(copy.id, 9u);
    EXPECT_EQ(copy.kind, 1u);
    EXPECT_EQ(copy.onAfterSet, &callback_a);
    EXPECT_EQ(copy.itemKinds, 0x4000001u);
    // Different pointers are required because both records free their texts when destroyed; a
    // shared BSTR would be freed twice.
    EXPECT_NE(copy.name, r.name);
    EXPECT_NE(copy.value.bstrVal, r.value.bstrVal);
    EXPECT_EQ(text_of(copy.value.bstrVal), u"value");

    ParInfo target;
    r.AssignTo(target);
    EXPECT_EQ(target.id, 9u);
    EXPECT_EQ(text_of(target.name), u"n");

    ParInfo& self = target;
    // Assignment must not free the old texts before it has copied the source, since here both are
    // the same record.
    target = self;  // onto itself: nothing changes
    EXPECT_EQ(text_of(target.name), u"n");
    EXPECT_EQ(text_of(target.value.bstrVal), u"value");
}

TEST(ParInfo, AFailedCopyRaisesAndLeavesTheTargetAsItWas)
{
    ParInfo bad;
    bad.id = 3;
    bad.deviceValue.vt = 0x7F;  // no such VARTYPE: VariantCopy refuses it
    ParInfo target;
    target.id = 5;
    // The id is a plain number that could be written at once, yet it stays 5. The assignment
    // therefore has to finish the copies that can fail before it changes the target.
    EXPECT_THROW(target = bad, _com_error);
    EXPECT_EQ(target.id, 5u);
    // Puts a valid type back so that the record is not destroyed with a variant that cannot be
    // cleared.
    bad.deviceValue.vt = VT_EMPTY;
}

// ---------------------------------------------------------------------------------------------
// Field-select bits
// ---------------------------------------------------------------------------------------------

struct FieldRow {
    // The select bit under test, one per row; the coverage test rejects a bit used by two rows.
    DWORD bit;
    const char* field;
    std::function<void(ParInfo&)> mark;           // gives the field a value no default has
    std::function<bool(const ParInfo&)> marked;  // the field holds that value
};

// Frees the old text first, so the record keeps exactly one BSTR in the field. A field that is
// still null is fine, as SysFreeString ignores null. The new text must not point into the old one.
void set_text(BSTR& field, const char16_t* text)
{
    SysFreeString(field);
    field = SysAllocString(text);
}
// Clearing first releases a text or array the field may hold; the plain VT_I4 written afterwards
// owns nothing.
void set_variant(VARIANT& field, LONG v)
{
    VariantClear(&field);
    field = i4(v);
}
// Compares the type as well as the number, so a value that was converted on the way does not count
// as the mark.
bool is_variant(const VARIANT& field, LONG v) { return field.vt == VT_I4 && field.lVal == v; }

// The rows are built once and stay in place, which expect_only() needs because it tells rows apart
// by address. The marks of the VARIANT fields are all different, as are those of the text fields,
// so a copy into the wrong field of the same type is noticed too. A new record field with a select
// bit needs a row here.
const std::vector<FieldRow>& field_rows()
{
    static const std::vector<FieldRow> rows = {
        {PIF_KIND, "kind", [](ParInfo& r) { r.kind = 1; }, [](const ParInfo& r) { return r.kind == 1; }},
        {PIF_ADDRESS, "address", [](ParInfo& r) { set_variant(r.address, 2); },
         [](const ParInfo& r) { return is_variant(r.address, 2); }},
        {PIF_NAME, "name", [](ParInfo& r) { set_text(r.name, u"name"); },
         [](const ParInfo& r) { return text_of(r.name) == u"name"; }},
        {PIF_NAME_RESOURCE, "nameResourceId", [](ParInfo& r) { r.nameResourceId = 8; },
         [](const ParInfo& r) { return r.nameResourceId == 8; }},
        {PIF_VARTYPE, "varType", [](ParInfo& r) { r.varType = VT_R8; },
         [](const ParInfo& r) { return r.varType == VT_R8; }},
        {PIF_MIN, "minValue", [](ParInfo& r) { set_variant(r.minValue, 32); },
         [](const ParInfo& r) { return is_variant(r.minValue, 32); }},
        {PIF_MAX, "maxValue", [](ParInfo& r) { set_variant(r.maxValue, 64); },
         [](const ParInfo& r) { return is_variant(r.maxValue, 64); }},
        {PIF_VALUE, "value", [](ParInfo& r) { set_variant(r.value, 128); },
         [](const ParInfo& r) { return is_variant(r.value, 128); }},
        {PIF_DEFAULT, "defaultValue", [](ParInfo& r) { set_variant(r.defaultValue, 256); },
         [](const ParInfo& r) { return is_variant(r.defaultValue, 256); }},
        {PIF_PERSISTENT, "persistent", [](ParInfo& r) { r.persistent = FALSE; },
         [](const ParInfo& r) { return r.persistent == FALSE; }},
        {PIF_USER_LEVEL, "userLevel", [](ParInfo& r) { r.userLevel = 8; },
         [](const ParInfo& r) { return r.userLevel == 8; }},
        {PIF_EXTRA, "extraAttribute", [](ParInfo& r) { r.extraAttribute = 0x800; },
         [](const ParInfo& r) { return r.extraAttribute == 0x800; }},
        {PIF_GROUP, "groupPath", [](ParInfo& r) { set_text(r.groupPath, u"a.b"); },
         [](const ParInfo& r) { return text_of(r.groupPath) == u"a.b"; }},
        {PIF_PUBLISH, "publishMask", [](ParInfo& r) { r.publishMask = 0x2000; },
         [](const ParInfo& r) { return r.publishMask == 0x2000; }},
        {PIF_FLAGS, "flags", [](ParInfo& r) { r.flags = 0x404; }, [](const ParInfo& r) { return r.flags == 0x404; }},
        {PIF_DESCRIPTION, "description", [](ParInfo& r) { set_text(r.description, u"desc"); },
         [](const ParInfo& r) { return text_of(r.description) == u"desc"; }},
        {PIF_ENUMERATION, "enumeration", [](ParInfo& r) { set_variant(r.enumeration, 0x10000); },
         [](const ParInfo& r) { return is_variant(r.enumeration, 0x10000); }},
        {PIF_CHECK_KIND, "checkKind", [](ParInfo& r) { r.checkKind = 2; },
         [](const ParInfo& r) { return r.checkKind == 2; }},
        {PIF_UNIT, "unit", [](ParInfo& r) { set_variant(r.unit, 0x40000); },
         [](const ParInfo& r) { return is_variant(r.unit, 0x40000); }},
        {PIF_EXPRESSION, "expression", [](ParInfo& r) { set_variant(r.expression, 0x80000); },
         [](const ParInfo& r) { return is_variant(r.expression, 0x80000); }},
        {PIF_STR_ID, "strId", [](ParInfo& r) { set_text(r.strId, u"str"); },
         [](const ParInfo& r) { return text_of(r.strId) == u"str"; }},
        {PIF_DEVICE_VALUE, "deviceValue", [](ParInfo& r) { set_variant(r.deviceValue, 0x200000); },
         [](const ParInfo& r) { return is_variant(r.deviceValue, 0x200000); }},
        {PIF_TYPE_INFO, "typeInformation", [](ParInfo& r) { set_variant(r.typeInformation, 0x400000); },
         [](const ParInfo& r) { return is_variant(r.typeInformation, 0x400000); }},
        {PIF_PRIVATE_PROPERTIES, "privateProperties", [](ParInfo& r) { set_variant(r.privateProperties, 0x800000); },
         [](const ParInfo& r) { return is_variant(r.privateProperties, 0x800000); }},
    };
    return rows;
}

// Sets the members directly instead of using the constructor, so no conversion takes place: the
// type can be VT_R8 while the values remain VT_I4. Only the id comes from the caller, as it has no
// row in the table.
ParInfo marked_record(ULONG id)
{
    ParInfo r;
    r.id = id;
    for (const FieldRow& row : field_rows())
        row.mark(r);
    return r;
}

// Only the selected field differs from an unmarked record.
void expect_only(const ParInfo& r, const FieldRow& selected)
{
    // Compares rows by address, so the mark is expected in the selected row and nowhere else. This
    // catches a field that was not copied as well as one copied without being asked for.
    for (const FieldRow& row : field_rows())
        EXPECT_EQ(row.marked(r), &row == &selected) << "selected " << selected.field << ", field " << row.field;
}

TEST(FieldSelect, TheTableCoversEveryBitOnce)
{
    // Collects the bits seen so far. An overlap fails at the row that repeats a bit, and the final
    // comparison fails when a bit of PIF_ALL_FIELDS has no row or a row uses a bit outside it.
    DWORD all = 0;
    for (const FieldRow& row : field_rows()) {
        EXPECT_EQ(all & row.bit, 0u) << row.field;
        all |= row.bit;
    }
    EXPECT_EQ(all, PIF_ALL_FIELDS);
}

TEST(FieldSelect, GetFieldsCopiesOnlyTheSelectedField)
{
    CParamCollection params;
    // Insert may add 0x400 to the flags, depending on the kind. The flags mark 0x404 already
    // contains that bit, so it is stored unchanged whatever the marked kind means.
    params.Insert(marked_record(10));
    for (const FieldRow& row : field_rows()) {
        // A new record for each row; fields copied for an earlier row would otherwise still carry
        // their marks.
        ParInfo out;
        ASSERT_EQ(params.GetFields(10, row.bit, &out), S_OK) << row.field;
        expect_only(out, row);
        EXPECT_EQ(out.id, PARAM_ID_NONE);  // the id has no select bit
    }
}

TEST(FieldSelect, SetFieldsWritesOnlyTheSelectedField)
{
    for (const FieldRow& row : field_rows()) {
        CParamCollection params;
        ParInfo plain;
        plain.id = 10;
        params.Insert(plain);
        // The source has id 99 while the stored record has id 10. The id must not be taken over,
        // because the collection finds and orders its records by it.
        ASSERT_EQ(params.SetFields(10, row.bit, marked_record(99)), S_OK) << row.field;
        expect_only(*params.Find(10), row);
        EXPECT_EQ(params.Find(10)->id, 10u);
    }
}

TEST(FieldSelect, AllFieldsAndNone)
{
    CParamCollection params;
    ParInfo plain;
    plain.id = 10;
    params.Insert(plain);
    // Selecting no field is a success that writes nothing, provided the id is present.
    EXPECT_EQ(params.SetFields(10, 0, marked_record(10)), S_OK);
    for (const FieldRow& row : field_rows())
        EXPECT_FALSE(row.marked(*params.Find(10))) << row.field;
    EXPECT_EQ(params.SetFields(10, PIF_ALL_FIELDS, marked_record(10)), S_OK);
    for (const FieldRow& row : field_rows())
        EXPECT_TRUE(row.marked(*params.Find(10))) << row.field;
}

TEST(FieldSelect, AbsentIdsAndNullRecords)
{
    CParamCollection params;
    ParInfo out;
    EXPECT_EQ(params.GetFields(1, PIF_VALUE, &out), E_INVALIDARG);
    // An absent id is refused even when no field is selected, so the lookup comes before the
    // select bits are looked at.
    EXPECT_EQ(params.SetFields(1, 0, out), E_INVALIDARG);
    params.Insert(marked_record(1));
    EXPECT_EQ(params.GetFields(1, PIF_VALUE, nullptr), E_INVALIDARG);
}

TEST(FieldSelect, AFailingCopyEndsTheReadWithItsResult)
{
    CParamCollection params;
    ParInfo stored = marked_record(1);
    params.Insert(stored);
    // Find gives access to the stored record itself, so the type can be spoiled in place. Doing it
    // before Insert would make the insertion copy a variant that cannot be copied.
    params.Find(1)->value.vt = 0x7F;  // cannot be copied
    ParInfo out;
    // Fields are copied in a fixed order, here name, value, flags, and the first failure ends the
    // read. Unlike record assignment there is no rollback, so after an error the output can be
    // partly filled.
    EXPECT_EQ(params.GetFields(1, PIF_NAME | PIF_VALUE | PIF_FLAGS, &out), DISP_E_BADVARTYPE);
    EXPECT_EQ(text_of(out.name), u"name");  // copied before the failure
    EXPECT_EQ(out.flags, 0x71u);            // after it: untouched
    params.Find(1)->value.vt = VT_EMPTY;
}

// ---------------------------------------------------------------------------------------------
// The collection
// ---------------------------------------------------------------------------------------------

ParInfo record(ULONG id, ULONG kind = 0, ULONG flags = 0x71)
{
    // Starts from the default record, so just the id, kind and flags differ from it and no text is
    // allocated.
    ParInfo r;
    r.id = id;
    r.kind = kind;
    r.flags = flags;
    return r;
}

TEST(CParamCollection, PositionsFollowAscendingIdsWhateverTheInsertionOrder)
{
    CParamCollection params;
    // The ids go in unsorted: 1006 is inserted first but ends at position 3, behind 1, 2 and 990.
    // A position is therefore no lasting handle, as inserting a smaller id moves the records
    // behind it.
    for (ULONG id : {1006u, 1u, 990u, 2u, 1013u})
        EXPECT_EQ(params.Insert(record(id)), S_OK);
    EXPECT_EQ(params.Count(), 5u);
    const ULONG ascending[] = {1, 2, 990, 1006, 1013};
    for (LONG i = 0; i < 5; ++i) {
        EXPECT_EQ(params.IndexOf(ascending[i]), i);
        ParInfo at;
        ASSERT_EQ(params.GetAt(i, &at), S_OK);
        EXPECT_EQ(at.id, ascending[i]);
    }
    std::vector<ULONG> walked;
    // Iteration has to give the same order as GetAt, so a loop over the collection and a loop over
    // positions can be exchanged.
    for (const auto& [id, r] : params)
        walked.push_back(r.id);
    EXPECT_EQ(walked, std::vector<ULONG>(std::begin(ascending), std::end(ascending)));
    EXPECT_EQ(params.IndexOf(3), -1);
    ASSERT_NE(params.Find(990), nullptr);
    EXPECT_EQ(params.Find(990)->id, 990u);
    EXPECT_EQ(params.Find(3), nullptr);
}

TEST(CParamCollection, GetAtRefusesIndexesOutsideTheCollection)
{
    CParamCollection params;
    ParInfo out;
    // In an empty collection even position 0 is outside.
    EXPECT_EQ(params.GetAt(0, &out), E_INVALIDARG);
    EXPECT_EQ(params.IndexOf(1), -1);
    EXPECT_EQ(params.Find(1), nullptr);
    params.Insert(record(1));
    params.Insert(record(2));
    // With two records the valid positions are 0 and 1. The index is signed, so -1 needs its own
    // check and must not turn into a large unsigned number.
    EXPECT_EQ(params.GetAt(2, &out), E_INVALIDARG);
    EXPECT_EQ(params.GetAt(-1, &out), E_INVALIDARG);
    EXPECT_EQ(params.GetAt(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(params.GetAt(1, &out), S_OK);
}

TEST(CParamCollection, AnIdAlreadyPresentKeepsItsRecord)
{
    CParamCollection params;
    params.Insert(record(5, 0, 0x10));
    // A second insert of the same id answers S_OK but drops the new record, so the result does not
    // tell the caller whether anything was stored. Changing an existing record goes through
    // SetFields.
    EXPECT_EQ(params.Insert(record(5, 0, 0x20)), S_OK);
    EXPECT_EQ(params.Count(), 1u);
    EXPECT_EQ(params.Find(5)->flags, 0x10u);
}

TEST(CParamCollection, ADeviceParameterEntersUnconfirmed)
{
    CParamCollection params;
    params.Insert(record(5, PK_DEVICE, 0x71));
    params.Insert(record(6, PK_DTM, 0x71));
    ParInfo out;
    ASSERT_EQ(params.GetFields(5, PIF_FLAGS, &out), S_OK);
    // Insert adds bit 0x400 to a device parameter: 0x71 | 0x400 = 0x471. The DTM parameter below
    // keeps 0x71, so the kind decides.
    EXPECT_EQ(out.flags, 0x471u);
    ASSERT_EQ(params.GetFields(6, PIF_FLAGS, &out), S_OK);
    EXPECT_EQ(out.flags, 0x71u);
}

TEST(CParamCollection, EraseClearAndSwap)
{
    CParamCollection params, other;
    params.Insert(record(1));
    params.Insert(record(2));
    other.Insert(record(9));
    EXPECT_EQ(params.Erase(1), S_OK);
    // Erasing is not repeatable: once the id is gone the same call is an error.
    EXPECT_EQ(params.Erase(1), E_INVALIDARG);
    // Exchanges the contents: params now holds 9 and other holds 2. The Clear below empties params
    // alone.
    params.Swap(other);
    EXPECT_NE(params.Find(9), nullptr);
    EXPECT_NE(other.Find(2), nullptr);
    params.Clear();
    EXPECT_TRUE(params.Empty());
}

TEST(CParamCollection, CallParameterCallbackByPhase)
{
    CParamCollection params;
    ParInfo r = record(77);
    r.onBeforeDeviceRead = callback_b;
    r.onAfterSet = callback_a;
    params.Insert(r);
    // The result 77 is the id returned by callback_b, so both the id and the answer pass through
    // unchanged.
    EXPECT_EQ(params.CallParameterCallback(77, PCB_BEFORE_DEVICE_READ, nullptr), 77);
    EXPECT_EQ(params.CallParameterCallback(77, PCB_AFTER_SET, nullptr), S_OK);
    // A valid phase without a callback answers S_FALSE, which still counts as success. Phases
    // outside 1 to 6 and unknown ids are errors instead.
    EXPECT_EQ(params.CallParameterCallback(77, PCB_BEFORE_SET, nullptr), S_FALSE);
    EXPECT_EQ(params.CallParameterCallback(77, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(params.CallParameterCallback(77, 7, nullptr), E_INVALIDARG);
    EXPECT_EQ(params.CallParameterCallback(78, PCB_AFTER_SET, nullptr), E_INVALIDARG);
}

TEST(ParInfo, EachPhaseHasItsCallback)
{
    ParInfo r;
    // Each function answers the number of the phase it is assigned to, so the loop needs no second
    // table: CallbackOf(4) must return the function that answers 4, the one for after a device
    // write. Two members mixed up in the lookup would show as a wrong number.
    ParamCallback fns[6] = {};
    // Distinct addresses: six lambdas converted to function pointers.
    fns[0] = [](IkoFdtParameterHandler4*, DWORD) -> HRESULT { return 1; };
    fns[1] = [](IkoFdtParameterHandler4*, DWORD) -> HRESULT { return 2; };
    fns[2] = [](IkoFdtParameterHandler4*, DWORD) -> HRESULT { return 3; };
    fns[3] = [](IkoFdtParameterHandler4*, DWORD) -> HRESULT { return 4; };
    fns[4] = [](IkoFdtParameterHandler4*, DWORD) -> HRESULT { return 5; };
    fns[5] = [](IkoFdtParameterHandler4*, DWORD) -> HRESULT { return 6; };
    r.onBeforeDeviceRead = fns[0];
    r.onAfterDeviceRead = fns[1];
    r.onBeforeDeviceWrite = fns[2];
    r.onAfterDeviceWrite = fns[3];
    r.onBeforeSet = fns[4];
    r.onAfterSet = fns[5];
    for (DWORD phase = 1; phase <= 6; ++phase)
        EXPECT_EQ(r.CallbackOf(phase)(nullptr, 0), static_cast<HRESULT>(phase));
}

// ---------------------------------------------------------------------------------------------
// Type sizes
// ---------------------------------------------------------------------------------------------

TEST(VarTypeSizes, BytesAndBits)
{
    struct Row {
        VARTYPE vt;
        ULONG bytes;
        HRESULT bitResult;
        ULONG bits;
    };
    // Bytes and bits are separate answers and neither follows from the other: VT_DATE has 8 bytes
    // but 48 bits, VT_DECIMAL has 0 bytes but 96 bits, and VT_ERROR has 4 bytes but no bit size at
    // all. A byte size of 0 stands for a type without one.
    const Row rows[] = {
        {VT_I1, 1, S_OK, 8},     {VT_BOOL, 2, S_OK, 16},   {VT_I4, 4, S_OK, 32},      {VT_ERROR, 4, E_FAIL, 0},
        {VT_R8, 8, S_OK, 64},    {VT_CY, 8, E_FAIL, 0},    {VT_DATE, 8, S_OK, 48},    {VT_HRESULT, 0, S_OK, 32},
        {VT_DECIMAL, 0, S_OK, 96}, {VT_BSTR, 0, E_FAIL, 0}, {VT_UI8, 8, S_OK, 64},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(VarTypeByteSize(row.vt), row.bytes) << row.vt;
        ULONG bits = 0;
        EXPECT_EQ(VarTypeBitSize(row.vt, &bits), row.bitResult) << row.vt;
        // The bit count is compared on success only; after E_FAIL the result code alone is
        // checked.
        if (row.bitResult == S_OK) {
            EXPECT_EQ(bits, row.bits) << row.vt;
        }
    }
    // The type is valid here, so the refusal comes from the null output pointer.
    EXPECT_EQ(VarTypeBitSize(VT_I4, nullptr), E_INVALIDARG);
}

}  // namespace
