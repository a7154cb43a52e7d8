// Validation: one case table per check (range, text length, declared type, enumeration, bit
// enumeration), the status word's invalid and differs flags, the failures of Validate, and
// ValidateAndSet storing every value with its verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "variant_values.h"
#include "param/handler/koParamHandlerBodies.h"  // the handler of this test's own owner is compiled here
#include "param_test_owner.h"
#include "platform/atlcom.h"
#include "platform/holder.h"

namespace {

using vkq::test::i4;
using vkq::test::ui4;
using vkq::test::r8;

using platform::unique_variant;
using vkq::test::param_test_owner;

// Only the type tag is set and nothing is allocated. A value of an array type made this way owns
// no array and must not be released as if it did.
VARIANT of_type(VARTYPE vt)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = vt;
    return x;
}
// A VT_BSTR owned by the case table (freed at the end of the process by its holder).
VARIANT text(const char16_t* t)
{
    // The holder in this vector owns the string, and the VARIANT returned is a plain copy that
    // shares its pointer. Callers must not clear it. Growth of the vector moves the holders but
    // not the strings, so earlier results stay valid.
    static std::vector<platform::unique_variant> keep;
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(t);
    keep.emplace_back(x);
    return x;
}

struct CheckCase {
    const char* name;
    // The value is a plain VARIANT that is not freed with the case, which suits numbers, bare type
    // tags and the strings kept by text().
    VARIANT value;
    bool valid;
};

constexpr DWORD kFlags = PF_DEFAULT_FLAGS;

// The status Validate gives a parameter of kind 0 with kFlags for a value unequal to the stored one.
DWORD status_for(bool valid) { return (valid ? kFlags : kFlags | PF_INVALID) | PF_DIFFERS; }

struct ValidationTest : ::testing::Test {
    vkq::test::param_test_owner_ptr owner = param_test_owner::create();
    // Parameters added here are unknown to the owner until install() hands the collection over, so
    // each test adds its parameters first and installs them once.
    CParamCollection fresh;
    IkoFdtParameterValidation* validation() { return owner.get(); }

    void install()
    {
        owner->SwapParamCollection(fresh);
        // Whatever the set-up logged is dropped here, so that an entry found later must come from
        // the validation itself.
        owner->clear_records();
    }
    // The expected status includes PF_DIFFERS for every case, so no case may use the value the
    // parameter has stored. Level, for example, stores 12, and its table leaves 12 out. For it, 10
    // must give kFlags with PF_DIFFERS, and 9 must give PF_INVALID on top.
    void check(ULONG id, const std::vector<CheckCase>& cases)
    {
        for (const CheckCase& c : cases) {
            DWORD status = 0;
            // An invalid value is not an error: Validate returns S_OK for it and gives the verdict
            // only in the status word.
            EXPECT_EQ(validation()->Validate(ui4(id), c.value, &status), S_OK) << c.name;
            EXPECT_EQ(status, status_for(c.valid)) << c.name;
        }
        EXPECT_TRUE(owner->log().empty());  // validation tells nobody
    }
};

// ---------------------------------------------------------------------------------------------
// One table per check
// ---------------------------------------------------------------------------------------------
TEST_F(ValidationTest, Range)
{
    // The limits are 10 and 20, and the stored value is 12. The type is VT_UI1, so the table can
    // also offer numbers that the type itself could not hold.
    owner->AddNumericParameter(&fresh, PK_DTM, 1, 1, "Level", 0, VT_UI1, 10, 20, 10, 12, TRUE, kFlags);
    owner->AddNumericParameter(&fresh, PK_DTM, 2, 1, "Open", 0, VT_I4, 0, 0, 0, 7, TRUE, kFlags);
    owner->AddNumericParameter(&fresh, PK_DTM, 3, 1, "Switch", 0, VT_BOOL, 0, 0, 0, 0, TRUE, kFlags);
    // The limits "1" and "2" are there to be ignored. If they were applied to a byte array, the
    // value 1000 in its table would be refused.
    owner->AddStringParameter(&fresh, PK_DTM, 4, 1, "Bytes", 0, VT_ARRAY | VT_UI1, "1", "2", "01", "01", TRUE,
                              kFlags);
    install();
    // The value is compared as a number, not in the parameter's own type: 10.5 passes although a
    // VT_UI1 cannot hold it, and 300 is judged out of range without an overflow error. Text takes
    // part when it converts to a number, so "25" is refused, while "abc" skips the comparison and
    // passes.
    check(1, {
                 {"lower limit", ui4(10), true},
                 {"upper limit", ui4(20), true},
                 {"inside", i4(15), true},
                 {"below", ui4(9), false},
                 {"above", i4(21), false},
                 {"above the type", ui4(300), false},
                 {"negative", i4(-1), false},
                 {"digits", text(u"15"), true},
                 {"digits above", text(u"25"), false},
                 {"a fraction inside", r8(10.5), true},
                 {"NaN compares with nothing", r8(std::numeric_limits<double>::quiet_NaN()), false},
                 {"VT_EMPTY", of_type(VT_EMPTY), false},
                 {"VT_NULL is not refused by the emptiness step", of_type(VT_NULL), true},
                 {"letters do not convert to a double: no range step", text(u"abc"), true},
             });
    // Equal limits switch the comparison off altogether. They do not mean that only the value 0 is
    // allowed. The test for VT_EMPTY is a separate step and still applies.
    check(2, {
                 {"equal limits: any number", i4(-100000), true},
                 {"equal limits: any text", text(u"x"), true},
                 {"equal limits: still not VT_EMPTY", of_type(VT_EMPTY), false},
             });
    check(3, {{"VT_BOOL has no range", i4(100), true}});
    check(4, {{"a byte array has no range", ui4(1000), true}});
}

TEST_F(ValidationTest, TextLength)
{
    // Text parameters take their limits as text, here a minimum of "0" and a maximum of "5"
    // characters. The stored value is a word that no case uses, so PF_DIFFERS is expected
    // throughout.
    owner->AddStringParameter(&fresh, PK_DTM, 5, 1, "Five", 0, VT_BSTR, "0", "5", "", "stored", TRUE, kFlags);
    owner->AddStringParameter(&fresh, PK_DTM, 4, 1, "Four", 0, VT_BSTR, "0", "4", "", "stored", TRUE, kFlags);
    owner->AddStringParameter(&fresh, PK_DTM, 0, 1, "Zero", 0, VT_BSTR, "0", "0", "", "stored", TRUE, kFlags);
    owner->AddStringParameter(&fresh, PK_DTM, 9, 1, "Free", 0, VT_BSTR, "", "", "", "stored", TRUE, kFlags);
    owner->AddStringParameter(&fresh, PK_DTM, 7, 1, "Named", 0, VT_BSTR, "", "many", "", "stored", TRUE, kFlags);
    install();
    // Only text is measured. The number 1234567 would have seven digits if written out, more than
    // the maximum, and passes all the same.
    check(5, {
                 {"5 of 5", text(u"12345"), true},
                 {"6 of an odd 5 passes", text(u"123456"), true},
                 {"7 of 5", text(u"1234567"), false},
                 {"the empty text always passes", text(u""), true},
                 {"a number is not measured", ui4(1234567), true},
             });
    check(4, {
                 {"4 of 4", text(u"1234"), true},
                 {"5 of an even 4", text(u"12345"), false},
             });
    // A maximum of 0 is a real limit for text and leaves only the empty one. This differs from
    // numeric limits, where 0 and 0 mean no limit.
    check(0, {
                 {"maximum 0: the empty text", text(u""), true},
                 {"maximum 0: one character", text(u"a"), false},
             });
    // text() copies the characters into a BSTR, so the temporary string of 500 characters may go
    // at the end of the statement.
    check(9, {{"no maximum", text(std::u16string(500, u'x').c_str()), true}});
    check(7, {{"a maximum that is not a number sets no limit", text(u"0123456789"), true}});
}

// An owner whose handler reads type information: a stand-in for the attribute part's reader of
// "type" in "TypeInformation/Simple", here a plain search for type="...".
class CTypedOwner : public CComObjectRootEx<CComMultiThreadModel>,
                    public CkoFDT_ParameterHandlerImpl<CTypedOwner> {
public:
    using interfaces = platform::interface_table<CTypedOwner, platform::entry<IkoFdtParameterHandler4>,
                                                 platform::entry<IkoFdtParameterValidation>,
                                                 platform::entry_as<IDispatch, IkoFdtParameterHandler4>>;

    // The parameter's type information is fetched and searched for the attribute name followed by
    // an equals sign and a quote. An unknown parameter, one without type information and a missing
    // attribute all give E_FAIL and leave the output untouched. On success the caller owns the
    // returned string.
    HRESULT GetSimpleTypeAttribute(VARIANT id, BSTR attribute, BSTR* text)
    {
        ULONG number = 0;
        ParInfo record;
        // Only the type information field is asked for. A parameter defined without it has no BSTR
        // there, and that is how parameter 3 below ends up with nothing to check.
        if (FAILED(ParamIdFromVariant(id, &number)) || FAILED(GetParInfoFields(number, PIF_TYPE_INFO, &record)) ||
            record.typeInformation.vt != VT_BSTR)
            return E_FAIL;
        const std::u16string info(platform::bstr_view(record.typeInformation.bstrVal));
        const std::u16string key = std::u16string(platform::bstr_view(attribute)) + u"=\"";
        const size_t at = info.find(key);
        if (at == std::u16string::npos)
            return E_FAIL;
        const size_t start = at + key.size();
        // For parameter 1 the key is six characters long, and the text from behind it to the next
        // quote is VT_UI1. If the closing quote were missing, find would give npos and substr
        // would take the rest of the string.
        const std::u16string value = info.substr(start, info.find(u'"', start) - start);
        *text = SysAllocString(value.c_str());
        return S_OK;
    }
};

TEST(ValidationTypes, DeclaredType)
{
    CComObject<CTypedOwner>* object = nullptr;
    ASSERT_EQ(CComObject<CTypedOwner>::CreateInstance(&object), S_OK);
    // CreateInstance hands out the object with a reference count of 0. This AddRef takes the only
    // reference, and the Release at the end of the test must bring it back to 0 and destroy the
    // object.
    object->AddRef();
    CParamCollection fresh;
    // The limits are 0 and 0, so the range step accepts any number and a refusal in the table can
    // only come from the type step. The long row of default arguments is needed to reach the type
    // information at the end.
    auto define = [&](ULONG id, const char* typeInformation) {
        object->AddNumericParameter(&fresh, PK_DTM, id, 1, "Typed", 0, VT_UI4, 0, 0, 0, 0, TRUE, kFlags, 1, 0,
                                    nullptr, 0, nullptr, PCK_RANGE, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, 0, typeInformation);
    };
    define(1, "<TypeInformation><Simple type=\"VT_UI1\"/></TypeInformation>");
    define(2, "<TypeInformation><Simple type=\"VT_NOTHING\"/></TypeInformation>");
    define(3, nullptr);
    object->SwapParamCollection(fresh);

    // The declared type wins over the parameter's own: 300 fits VT_UI4 but not VT_UI1, whose
    // highest value is 255. The text "abc" is refused for parameter 1 and passes for parameter 3,
    // so it is the type information that brings in the check.
    struct {
        ULONG id;
        VARIANT value;
        bool valid;
        const char* name;
    } const cases[] = {
        {1, ui4(200), true, "fits the declared VT_UI1"},
        {1, ui4(300), false, "does not fit the declared VT_UI1 (the parameter is VT_UI4)"},
        {1, text(u"abc"), false, "letters"},
        {2, ui4(300), true, "an unknown name falls back to the parameter's VT_UI4"},
        {2, i4(-1), false, "-1 does not fit VT_UI4"},
        {3, text(u"abc"), true, "no type information: nothing to check"},
    };
    IkoFdtParameterValidation* validation = object;
    for (const auto& c : cases) {
        DWORD status = 0;
        EXPECT_EQ(validation->Validate(ui4(c.id), c.value, &status), S_OK) << c.name;
        EXPECT_EQ(status, status_for(c.valid)) << c.name;
    }
    // The check on its own: without type information S_FALSE and the verdict untouched.
    ParInfo record;
    ASSERT_EQ(object->GetParInfo(3, &record), S_OK);
    // BOOL is an integer type, so 7 can stand for a value that is neither TRUE nor FALSE and shows
    // whether the check wrote its output.
    BOOL valid = 7;
    EXPECT_EQ(object->IsValidTypedValue(record, ui4(1), &valid), S_FALSE);
    EXPECT_EQ(valid, 7);
    ASSERT_EQ(object->GetParInfo(1, &record), S_OK);
    // The check on its own reports the failed conversion as DISP_E_OVERFLOW. Validate gave S_OK
    // and an invalid mark for the same value, so it takes this error as a verdict and does not
    // pass it on.
    EXPECT_EQ(object->IsValidTypedValue(record, ui4(300), &valid), DISP_E_OVERFLOW);
    EXPECT_EQ(valid, FALSE);
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ValidationTest, Enumeration)
{
    // Each entry is a number and a label separated by a semicolon. The array is passed without a
    // count, so the empty string at the end is needed to mark where it stops.
    static const char* const list[] = {"1;One", "2;Two", "0x10;Sixteen", ""};
    owner->AddEnumerationParameter(&fresh, PK_DTM, 1, "", "Choice", 0, VT_UI1, PCK_ENUMERATION, list, 1, 1, TRUE,
                                   kFlags);
    // This parameter is given no list at all, which the last lines of the test use for the failure
    // case.
    owner->AddEnumerationParameter(&fresh, PK_DTM, 2, "", "NoList", 0, VT_UI1, PCK_ENUMERATION, nullptr, 1, 1,
                                   TRUE, kFlags);
    install();
    // The value is converted to a number before it is looked up, so 16 matches the entry written
    // as 0x10 and the text "2" matches the entry 2. A value that cannot be converted matches no
    // entry and is therefore invalid.
    check(1, {
                 {"an entry", ui4(2), true},
                 {"an entry written in hexadecimal", i4(16), true},
                 {"as digits", text(u"2"), true},
                 {"no entry", ui4(3), false},
                 {"does not fit the parameter's type: invalid, not an error", ui4(300), false},
                 {"letters", text(u"abc"), false},
             });
    DWORD status = 0;
    EXPECT_EQ(validation()->Validate(ui4(2), ui4(1), &status), E_FAIL);  // no list to check against
    // When the check cannot be made, the status holds the flags as stored, with no verdict added.
    EXPECT_EQ(status, kFlags);
}

TEST_F(ValidationTest, BitEnumeration)
{
    // The entries 1, 2 and 8 together cover the bits of 11. Bit 4 is left out on purpose so that a
    // gap inside the range can be tested.
    static const char* const list[] = {"1;A", "2;B", "8;D", ""};
    owner->AddEnumerationParameter(&fresh, PK_DTM, 1, "", "Bits", 0, VT_UI4, PCK_BIT_ENUMERATION, list, 0, 0, TRUE,
                                   kFlags);
    owner->AddEnumerationParameter(&fresh, PK_DTM, 2, "", "NoBits", 0, VT_UI4, PCK_BIT_ENUMERATION, list, 0, 0,
                                   TRUE, kFlags);
    install();
    // An empty list.
    ParInfo update;
    update.enumeration.vt = VT_ARRAY | VT_BSTR;
    // A vector of length 0 is a list without entries. It is not the same as a missing array, which
    // fails with E_UNEXPECTED further down.
    update.enumeration.parray = SafeArrayCreateVector(VT_BSTR, 0, 0);
    ASSERT_EQ(owner->SetParInfoFields(2, PIF_ENUMERATION, update), S_OK);

    // A value is valid when each of its bits has an entry: 9 is 1 and 8 and passes, while 4 lies
    // outside 11 and is refused. The shift uses 1u because bit 31 does not fit a signed int.
    check(1, {
                 {"11 = 1 | 2 | 8", ui4(11), true},
                 {"4 has no entry", ui4(4), false},
                 {"a bit beyond the list", ui4(1u << 31), false},
                 {"as digits", text(u"9"), true},
             });
    // 0 is equal to the stored value, so PF_DIFFERS stays as stored (kind 0).
    DWORD status = 0;
    EXPECT_EQ(validation()->Validate(ui4(1), ui4(0), &status), S_OK);
    EXPECT_EQ(status, kFlags);
    check(2, {{"an empty list: only 0", ui4(1), false}});

    // The failures: the value does not convert, the list has no array, the list is no list.
    EXPECT_EQ(validation()->Validate(ui4(1), text(u"abc"), &status), DISP_E_TYPEMISMATCH);
    // Text that is no number is an error for a bit enumeration, whereas a plain enumeration just
    // marks it invalid. The status keeps the stored flags in that case.
    EXPECT_EQ(status, kFlags);
    struct {
        VARIANT list;
        HRESULT expected;
    } const lists[] = {{of_type(VT_EMPTY), E_INVALIDARG}, {of_type(VT_ARRAY | VT_BSTR), E_UNEXPECTED}};
    for (const auto& l : lists) {
        ParInfo record;
        ASSERT_EQ(owner->GetParInfo(1, &record), S_OK);
        // The list that came with the record is released first. The plain assignment on the next
        // line would otherwise overwrite its pointer without freeing it.
        VariantClear(&record.enumeration);
        record.enumeration = l.list;
        BOOL valid = TRUE;
        EXPECT_EQ(owner->IsValidBitEnumerationValue(record, ui4(1), &valid), l.expected);
        // The type is set back so that the record does not try to release an array that of_type
        // never created.
        record.enumeration.vt = VT_EMPTY;
    }
    // Each of the two dimensions has one element and a lower bound of 0. The array has the right
    // element type but the wrong shape, because a list must have one dimension.
    SAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
    ParInfo record;
    ASSERT_EQ(owner->GetParInfo(1, &record), S_OK);
    VariantClear(&record.enumeration);
    record.enumeration.vt = VT_ARRAY | VT_BSTR;
    record.enumeration.parray = SafeArrayCreate(VT_BSTR, 2, bounds);
    BOOL valid = TRUE;
    EXPECT_EQ(owner->IsValidBitEnumerationValue(record, ui4(1), &valid), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// The status word and the failures of Validate
// ---------------------------------------------------------------------------------------------
TEST_F(ValidationTest, DiffersIsClearedForAnEqualValueOnlyOnADeviceParameter)
{
    // PF_DIFFERS and PF_INVALID are stored as already set, so the table can show which of them
    // Validate clears and which it merely carries over.
    owner->AddNumericParameter(&fresh, PK_DTM, 1, 1, "Own", 0, VT_UI4, 0, 0, 0, 5, TRUE, kFlags | PF_DIFFERS);
    owner->AddNumericParameter(&fresh, PK_DEVICE, 2, 1, "Device", 0, VT_UI4, 0, 0, 0, 5, TRUE, kFlags | PF_DIFFERS);
    owner->AddNumericParameter(&fresh, PK_DTM, 3, 1, "Invalid", 0, VT_UI4, 0, 10, 0, 5, TRUE, kFlags | PF_INVALID);
    install();
    // With the stored value 5, parameter 1 keeps PF_DIFFERS while the device parameter loses it.
    // The device parameter also shows PF_UNCONFIRMED, which was not among the flags passed when it
    // was added. For parameter 3 the value 5 lies within 0 to 10 and clears PF_INVALID, and 11
    // sets both flags.
    struct {
        ULONG id;
        VARIANT value;
        DWORD status;
    } const cases[] = {
        {1, ui4(5), kFlags | PF_DIFFERS},
        {2, ui4(5), kFlags | PF_UNCONFIRMED},
        {2, ui4(6), kFlags | PF_UNCONFIRMED | PF_DIFFERS},
        {3, ui4(5), kFlags},
        {3, ui4(11), kFlags | PF_INVALID | PF_DIFFERS},
    };
    for (const auto& c : cases) {
        DWORD status = 0;
        EXPECT_EQ(validation()->Validate(ui4(c.id), c.value, &status), S_OK) << c.id;
        EXPECT_EQ(status, c.status) << c.id;
    }
}

TEST_F(ValidationTest, FailuresOfValidate)
{
    owner->AddNumericParameter(&fresh, PK_DTM, 1, 1, "Unchecked", 0, VT_UI4, 0, 10, 0, 5, TRUE, kFlags | PF_UNCHECKED);
    owner->AddNumericParameter(&fresh, PK_DTM, 2, 1, "Odd", 0, VT_UI4, 0, 10, 0, 5, TRUE, kFlags);
    install();
    ParInfo update;
    // The check kind is replaced after the installation, because SetParInfoFields works on
    // parameters the owner already has. The mask PIF_CHECK_KIND confines the change to that one
    // field.
    update.checkKind = 7;
    ASSERT_EQ(owner->SetParInfoFields(2, PIF_CHECK_KIND, update), S_OK);

    EXPECT_EQ(validation()->Validate(ui4(1), ui4(1), nullptr), E_INVALIDARG);
    // The status is written on failure too. As long as no parameter has been found it is
    // PF_UNCHECKED alone, and afterwards it is the parameter's stored flags. The value 1000 is far
    // above the limit of 10, so its S_OK shows that an unchecked parameter skips the range step.
    struct {
        VARIANT id;
        VARIANT value;
        HRESULT result;
        DWORD status;
        const char* name;
    } const cases[] = {
        {ui4(4711), ui4(1), E_INVALIDARG, PF_UNCHECKED, "no such parameter"},
        {text(u"abc"), ui4(1), DISP_E_TYPEMISMATCH, PF_UNCHECKED, "an id that is no number"},
        {ui4(1), ui4(1000), S_OK, kFlags | PF_UNCHECKED, "unchecked: nothing checked"},
        {ui4(2), ui4(1), E_FAIL, kFlags, "an unknown check kind"},
    };
    for (const auto& c : cases) {
        DWORD status = 0;
        EXPECT_EQ(validation()->Validate(c.id, c.value, &status), c.result) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// ValidateAndSet
// ---------------------------------------------------------------------------------------------
TEST_F(ValidationTest, ValidateAndSetStoresAnInvalidValueMarkedInvalid)
{
    owner->AddNumericParameter(&fresh, PK_DTM, 1, 1, "Level", 0, VT_UI1, 10, 20, 10, 12, TRUE, kFlags);
    install();
    VARIANT_BOOL taken = VARIANT_FALSE;
    ASSERT_EQ(validation()->ValidateAndSet(ui4(1), ui4(30), &taken), S_OK);
    // The flag says that the value was stored, not that it is valid: 30 is above the limit of 20
    // and is taken all the same. Only the parameter's flags tell the two apart.
    EXPECT_EQ(taken, VARIANT_TRUE);
    unique_variant value;
    ASSERT_EQ(owner->GetValueRaw(1, value.get()), S_OK);
    EXPECT_EQ(value.get()->bVal, 30);
    ParInfo record;
    ASSERT_EQ(owner->GetParInfoFields(1, PIF_FLAGS, &record), S_OK);
    // PF_INVALID and PF_DIFFERS are the verdict of the validation. PF_CHANGED is not part of what
    // Validate reports in the other tests and appears here once the value has been set.
    EXPECT_EQ(record.flags, kFlags | PF_INVALID | PF_DIFFERS | PF_CHANGED);
    // Set through the ordinary set path: hook, audit, event, modified mark.
    const auto log = owner->log();
    EXPECT_NE(std::find(log.begin(), log.end(), "set hook 1"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "event 9985"), log.end());

    // A valid value clears the mark again.
    ASSERT_EQ(validation()->ValidateAndSet(ui4(1), ui4(15), &taken), S_OK);
    ASSERT_EQ(owner->GetParInfoFields(1, PIF_FLAGS, &record), S_OK);
    // Only this one flag is tested, since 15 still differs from the value stored before it and the
    // other marks are not at issue.
    EXPECT_EQ(record.flags & PF_INVALID, 0u);
}

TEST_F(ValidationTest, ValidateAndSetLeavesAnUncheckedParameterAlone)
{
    owner->AddNumericParameter(&fresh, PK_DTM, 1, 1, "Unchecked", 0, VT_UI1, 10, 20, 10, 12, TRUE,
                               kFlags | PF_UNCHECKED);
    install();
    VARIANT_BOOL taken = VARIANT_FALSE;
    ASSERT_EQ(validation()->ValidateAndSet(ui4(1), ui4(30), &taken), S_OK);
    // An unchecked parameter answers S_OK and TRUE although nothing is stored, so a caller cannot
    // tell from the flag that the value was passed over.
    EXPECT_EQ(taken, VARIANT_TRUE);
    unique_variant value;
    ASSERT_EQ(owner->GetValueRaw(1, value.get()), S_OK);
    EXPECT_EQ(value.get()->bVal, 12);
    ParInfo record;
    ASSERT_EQ(owner->GetParInfoFields(1, PIF_FLAGS, &record), S_OK);
    // Not even PF_DIFFERS is added for 30 against the stored 12, so the flags are left as they
    // were along with the value.
    EXPECT_EQ(record.flags, kFlags | PF_UNCHECKED);
    EXPECT_TRUE(owner->log().empty());
}

TEST_F(ValidationTest, ValidateAndSetFailures)
{
    owner->AddNumericParameter(&fresh, PK_DTM, 1, 1, "Open", 0, VT_UI1, 0, 0, 0, 12, TRUE, kFlags);
    install();
    EXPECT_EQ(validation()->ValidateAndSet(ui4(1), ui4(1), nullptr), E_INVALIDARG);
    VARIANT_BOOL taken = VARIANT_TRUE;
    EXPECT_EQ(validation()->ValidateAndSet(ui4(4711), ui4(1), &taken), E_INVALIDARG);
    // The flag was TRUE before the call, so it is written on failure as well.
    EXPECT_EQ(taken, VARIANT_FALSE);
    // Valid for the open range, but no VT_UI1: the set's failure, with the status already stored.
    taken = VARIANT_TRUE;
    EXPECT_EQ(validation()->ValidateAndSet(ui4(1), text(u"abc"), &taken), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(taken, VARIANT_FALSE);
    ParInfo record;
    ASSERT_EQ(owner->GetParInfoFields(1, PIF_FLAGS | PIF_VALUE, &record), S_OK);
    // The status is stored before the value is set and is not taken back when the set fails.
    // PF_DIFFERS therefore stays on although the value is still 12.
    EXPECT_EQ(record.flags, kFlags | PF_DIFFERS);
    EXPECT_EQ(record.value.bVal, 12);
    // Without the object's own validation interface.
    owner->refuse(IID_IkoFdtParameterValidation);
    // The test still gets in, because validation() converts the owner pointer directly and asks
    // for no interface. The failure comes from within ValidateAndSet, which needs the refused
    // interface to do its work.
    EXPECT_EQ(validation()->ValidateAndSet(ui4(1), ui4(1), &taken), E_NOINTERFACE);
    owner->allow(IID_IkoFdtParameterValidation);
}

}  // namespace
