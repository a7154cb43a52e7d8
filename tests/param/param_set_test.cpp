// The write path: the order of a set's side effects for changed and unchanged values, imports and
// channel owners; conversion to the parameter's type; the flags and device-value events; the set
// phases of the access notification; the pair builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "variant_values.h"
#include "param_test_owner.h"
#include "platform/holder.h"

namespace {

using vkq::test::i2;
using vkq::test::ui4;
using vkq::test::text;

using platform::unique_variant;
using vkq::test::param_test_owner;
namespace rows = vkq::test::param_rows;

// The ids 100 and 101 stand as text in the expected logs ("set hook 100", "relations 101 1"), so
// changing one here means changing those strings too. The two parameters differ in kind and
// persistence, which is why a set of 101 logs no "state 1", event 9999 or frame call.
constexpr ULONG P_DEVICE_LEVEL = 100;  // kind 1, persistent, VT_UI1, value 5, both set callbacks
constexpr ULONG P_LOCAL_LEVEL = 101;   // kind 0, not persistent, VT_UI1, value 5, both set callbacks

// The downcast is unchecked. It holds because the contexts that reach these callbacks come from a
// param_test_owner.
param_test_owner& owner_of(IkoFdtParameterHandler4* context) { return *static_cast<param_test_owner*>(context); }

// Reads the stored value and turns it into text, so values of different variant types can be
// compared and logged as strings. A failed read gives "?", which then shows up as a mismatch in
// the comparison instead of ending the test.
std::string stored_text(param_test_owner& owner, DWORD id)
{
    unique_variant value;
    if (FAILED(owner.GetValueRaw(id, value.get())))
        return "?";
    platform::unique_bstr t;
    VariantToText(value.get(), t.put());
    return platform::to_utf8(platform::bstr_view(t.get()));
}

// The set callbacks log the value they find stored: before the store the old one, after it the new.
HRESULT before_set(IkoFdtParameterHandler4* context, DWORD id)
{
    // The stored value is read at the moment of the call, so the log line shows on which side of
    // the store the callback ran: a set from 5 to 7 gives "before-set 5" and then "after-set 7".
    owner_of(context).record("before-set " + stored_text(owner_of(context), id));
    // The set path still answers S_OK after this failure, while NotifyDeviceAccess hands the same
    // code back to its caller. Returning a failure lets the tests tell the two apart.
    return E_FAIL;  // not looked at
}
HRESULT after_set(IkoFdtParameterHandler4* context, DWORD id)
{
    owner_of(context).record("after-set " + stored_text(owner_of(context), id));
    return E_FAIL;
}

// EXPECT is used because an ASSERT macro cannot stand in a function that returns a value. If the
// read fails, the test is marked failed and the flags of the default-built record are returned.
DWORD flags_of(param_test_owner& owner, DWORD id)
{
    ParInfo record;
    EXPECT_EQ(owner.GetParInfoFields(id, PIF_FLAGS, &record), S_OK);
    return record.flags;
}

// GoogleTest builds a new fixture for each test, so the stored values, logs and forced results of
// one test do not reach the next. Within one test they persist, and several tests build on that.
struct SetTest : ::testing::Test {
    vkq::test::param_test_owner_ptr owner = param_test_owner::create();
    IkoFdtParameterHandler4* itf() { return owner.get(); }

    // Builds a new collection and swaps it in, which puts both parameters back to value 5 with the
    // default flags however often it is called. The records are cleared last, so a log compared
    // afterwards begins with the set itself.
    void define_levels()
    {
        CParamCollection fresh;
        // before_set and after_set take the first and last of the four callback places; the two
        // between them stay null.
        owner->AddNumericParameter(&fresh, PK_DEVICE, P_DEVICE_LEVEL, 7, "Level", 0, VT_UI1, 0, 100, 0, 5, TRUE,
                                   PF_DEFAULT_FLAGS, 1, 0, nullptr, 0, nullptr, PCK_RANGE, nullptr, 0, nullptr,
                                   before_set, nullptr, nullptr, after_set);
        owner->AddNumericParameter(&fresh, PK_DTM, P_LOCAL_LEVEL, 8, "Local", 0, VT_UI1, 0, 100, 0, 5, FALSE,
                                   PF_DEFAULT_FLAGS, 1, 0, nullptr, 0, nullptr, PCK_RANGE, nullptr, 0, nullptr,
                                   before_set, nullptr, nullptr, after_set);
        owner->SwapParamCollection(fresh);
        owner->clear_records();
    }
};

// ---------------------------------------------------------------------------------------------
// The order of the side effects
// ---------------------------------------------------------------------------------------------
struct OrderCase {
    const char* name;
    bool channel;
    bool import;
    ULONG id;
    const char16_t* value;  // as text: the conversion to VT_UI1 is part of every set
    // Compared as a whole with the owner's log, so a missing, additional or moved step fails the
    // case.
    std::vector<std::string> log;
};

// Each case starts from 5 and sets "7" (a change) or "5" (no change). For a change the audit comes
// before the store, the value event after the after-set callback, and the relations after any
// modified mark. An unchanged value skips the audit, both callbacks, the marks and the relations.
TEST_F(SetTest, TheSideEffectsOfASetComeInTheirOrder)
{
    const OrderCase cases[] = {
        {"changed, device DTM, persistent device parameter",
         false,
         false,
         P_DEVICE_LEVEL,
         u"7",
         {"batch open", "set hook 100", "audit Level 5 -> 7", "frame DataChangeBatch open", "before-set 5", "state 1",
          "event 9999", "after-set 7", "event 9985", "frame SetDataModified", "frame DataChangeBatch close",
          "relations 100 1", "batch close"}},
        {"changed, device DTM, parameter of the DTM that is not persistent",
         false,
         false,
         P_LOCAL_LEVEL,
         u"7",
         {"batch open", "set hook 101", "audit Local 5 -> 7", "before-set 5", "after-set 7", "event 9985",
          "relations 101 1", "batch close"}},
        {"unchanged: only the value event",
         false,
         false,
         P_DEVICE_LEVEL,
         u"5",
         {"batch open", "set hook 100", "event 9985", "batch close"}},
        {"import: not marked changed, data set not marked modified",
         false,
         true,
         P_DEVICE_LEVEL,
         u"7",
         {"batch open", "set hook 100", "audit Level 5 -> 7", "frame DataChangeBatch open", "before-set 5", "state 1",
          "event 9999", "after-set 7", "event 9985", "frame DataChangeBatch close", "relations 100 1", "batch close"}},
        {"channel: no set hook, no batch, no control event, the parent marked modified",
         true,
         false,
         P_DEVICE_LEVEL,
         u"7",
         {"batch open", "audit Level 5 -> 7", "before-set 5", "state 1", "after-set 7", "frame SetParentModified",
          "relations 100 1", "batch close"}},
        {"channel import", true, true, P_DEVICE_LEVEL, u"7",
         {"batch open", "audit Level 5 -> 7", "before-set 5", "state 1", "after-set 7", "relations 100 1",
          "batch close"}},
        {"channel, unchanged: nothing at all", true, false, P_DEVICE_LEVEL, u"5", {"batch open", "batch close"}},
    };
    for (const OrderCase& c : cases) {
        // Needed in each round: the first case leaves parameter 100 at 7, so without the reset the
        // later case that sets "5" would count as a change.
        define_levels();
        owner->set_channel(c.channel);
        // PF_CHANGED is set after the value event and before the data set is marked modified.
        std::vector<std::string> changedAt;
        // Runs while the set is still in progress and notes the log entries at which PF_CHANGED is
        // already stored. This dates the flag write, which has no log entry of its own.
        owner->on_log = [&](const std::string& entry) {
            if (flags_of(*owner, c.id) & PF_CHANGED)
                changedAt.push_back(entry);
        };
        unique_variant value(text(c.value));
        // An import takes the plain id and is called on the owner, a normal set takes the id as a
        // variant and goes through the interface. Both get the same text value and must convert
        // it.
        const HRESULT hr = c.import ? owner->ImportParameterValue(c.id, *value.get())
                                    : itf()->SetParameterValue(ui4(c.id), *value.get());
        // The hook refers to changedAt and c, which end with this round, so it is removed before
        // they do. The reads below then no longer add to changedAt.
        owner->on_log = nullptr;
        EXPECT_EQ(hr, S_OK) << c.name;
        EXPECT_EQ(owner->log(), c.log) << c.name;

        // The string view compares the characters; comparing the two pointers would say nothing
        // about the text. 5 is the value define_levels has just stored.
        const bool changed = std::u16string_view(c.value) != u"5";
        EXPECT_EQ(stored_text(*owner, c.id), changed ? "7" : "5") << c.name;
        // An import stores the new value but leaves PF_CHANGED clear, so a changed value alone is
        // not enough to expect the flag.
        const bool marked = changed && !c.import;
        EXPECT_EQ((flags_of(*owner, c.id) & PF_CHANGED) != 0, marked) << c.name;
        // The first step that sees the flag: the modified mark, or the relations when not persistent.
        const std::string firstMarked = c.id == P_LOCAL_LEVEL ? "relations 101 1"
                                        : c.channel           ? "frame SetParentModified"
                                                              : "frame SetDataModified";
        // The first entry is enough to place the flag write between two steps. For the persistent
        // device parameter it is "frame SetDataModified", which shows that the flag was still
        // clear at "event 9985" just before it.
        if (marked)
            EXPECT_EQ(changedAt.front(), firstMarked) << c.name;
        else
            EXPECT_TRUE(changedAt.empty()) << c.name;

        // The value event carries the converted value.
        for (const auto& e : owner->events()) {
            if (e.id == 9999)
                continue;  // the data-set state of a device parameter
            // The event data is a pair: element 0 is the id as VT_UI4, element 1 the value in the
            // parameter's type. Text "7" must therefore arrive as VT_UI1 7. Channel cases send no
            // events and do not enter this loop.
            ASSERT_EQ(e.data.vt(), VT_ARRAY | VT_VARIANT) << c.name;
            unique_variant first, second;
            ASSERT_EQ(GetVariantArrayElement(first.get(), 0, e.data), S_OK);
            ASSERT_EQ(GetVariantArrayElement(second.get(), 1, e.data), S_OK);
            EXPECT_EQ(first.get()->vt, VT_UI4);
            EXPECT_EQ(first.get()->ulVal, c.id);
            EXPECT_EQ(second.get()->vt, VT_UI1) << c.name;
            EXPECT_EQ(second.get()->bVal, changed ? 7 : 5) << c.name;
        }
        // Restored so that define_levels in the next round runs on a device owner again.
        owner->set_channel(false);
    }
}

TEST_F(SetTest, TheAuditEntryGetsTheNameAndBothValuesAndNoComment)
{
    owner->define_terminal_parameters();
    owner->clear_records();
    unique_variant value(text(u"New tag"));
    ASSERT_EQ(itf()->SetParameterValue(ui4(rows::PARAM_TAG), *value.get()), S_OK);
    const auto audits = owner->audits();
    // An ASSERT, because the lines below index the first entry and must not run on an empty list.
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].name, "Tag");
    // The text that define_terminal_parameters gave the tag. It can still appear here because the
    // audit entry is made before the new value is stored.
    EXPECT_EQ(audits[0].oldText, "VKQ-Terminal DTM");
    EXPECT_EQ(audits[0].newText, "New tag");
    EXPECT_EQ(audits[0].comment, "");
}

TEST_F(SetTest, AChannelsPersistentParameterMarksItsParent)
{
    owner->set_channel(true);
    owner->define_channel_parameters();
    owner->clear_records();
    ASSERT_EQ(itf()->SetParameterValue(ui4(rows::PARAM_CHANNEL_MODULE), ui4(3)), S_OK);
    EXPECT_EQ(owner->audits().size(), 1u);
    EXPECT_TRUE(owner->events().empty());
    const auto calls = owner->frame_calls();
    // Exactly one call also rules out SetDataModified and the opening and closing of a
    // DataChangeBatch, which a device owner makes for its persistent device parameter.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "SetParentModified");
}

// ---------------------------------------------------------------------------------------------
// Conversion and failures
// ---------------------------------------------------------------------------------------------
TEST_F(SetTest, VtI2MinusOneAndZeroBecomeVtBool)
{
    owner->define_terminal_parameters();
    struct {
        SHORT given;
        VARIANT_BOOL stored;
    } const steps[] = {{-1, VARIANT_TRUE}, {0, VARIANT_FALSE}};
    // The order matters: the parameter starts as FALSE, so -1 and then 0 are both changes. With 0
    // first, that step would be an unchanged value. PF_CHANGED is still set at the end although
    // the value is back where it started, since the flag is not withdrawn when an earlier value
    // returns.
    for (const auto& step : steps) {
        owner->clear_records();
        ASSERT_EQ(itf()->SetParameterValue(ui4(rows::PARAM_CHANNEL_SCAN_ACTIVE), i2(step.given)), S_OK);
        unique_variant value;
        ASSERT_EQ(owner->GetValueRaw(rows::PARAM_CHANNEL_SCAN_ACTIVE, value.get()), S_OK);
        // VARIANT_TRUE is itself -1, so the number alone would look right even if the value had
        // been stored as VT_I2. The type check is what proves the conversion.
        EXPECT_EQ(value.get()->vt, VT_BOOL);
        EXPECT_EQ(value.get()->boolVal, step.stored);
        const auto events = owner->events();
        ASSERT_EQ(events.size(), 1u);
        unique_variant second;
        ASSERT_EQ(GetVariantArrayElement(second.get(), 1, events[0].data), S_OK);
        EXPECT_EQ(second.get()->vt, VT_BOOL);
        EXPECT_EQ(second.get()->boolVal, step.stored);
    }
    // The first step changed FALSE to TRUE (audited), the second TRUE back to FALSE.
    EXPECT_EQ(flags_of(*owner, rows::PARAM_CHANNEL_SCAN_ACTIVE) & PF_CHANGED, PF_CHANGED);
}

TEST_F(SetTest, AValueThatDoesNotConvertChangesNothingAndSendsNothing)
{
    define_levels();
    unique_variant letters(text(u"abc"));
    EXPECT_EQ(itf()->SetParameterValue(ui4(P_DEVICE_LEVEL), *letters.get()), DISP_E_TYPEMISMATCH);
    // The set hook runs before the conversion, so it is called even for a value that is then
    // refused. The batch is closed on this failure path as well.
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"batch open", "set hook 100", "batch close"}));
    EXPECT_EQ(stored_text(*owner, P_DEVICE_LEVEL), "5");
}

TEST_F(SetTest, IdsThatNameNoParameterAreRefusedBeforeAnything)
{
    define_levels();
    // Two kinds of bad id are tried: PARAM_ID_NONE, and 4711, which define_levels does not define.
    // The set, apply and import entries answer both kinds with E_INVALIDARG.
    EXPECT_EQ(itf()->SetParameterValue(ui4(PARAM_ID_NONE), ui4(1)), E_INVALIDARG);
    EXPECT_EQ(itf()->SetParameterValue(ui4(4711), ui4(1)), E_INVALIDARG);
    EXPECT_EQ(owner->ApplyParameter(PARAM_ID_NONE, ui4(1), TRUE), E_INVALIDARG);
    EXPECT_EQ(owner->ImportParameterValue(4711, ui4(1)), E_INVALIDARG);
    EXPECT_TRUE(owner->events().empty());
    EXPECT_TRUE(owner->audits().empty());
}

// The steps build on each other: 5 becomes 8, then 9, and the last set repeats 9 to get the
// unchanged path. The forced results are reset in between so that one failure is at work at a
// time.
TEST_F(SetTest, OnlyTheRelationsDecideTheAnswerOfAChangedValue)
{
    define_levels();
    // A failing control event does not stop the path.
    owner->eventResult = E_ACCESSDENIED;
    EXPECT_EQ(itf()->SetParameterValue(ui4(P_DEVICE_LEVEL), ui4(8)), S_OK);
    EXPECT_EQ(stored_text(*owner, P_DEVICE_LEVEL), "8");
    owner->eventResult = S_OK;
    // The relations' failure is answered, with the value already stored and marked.
    owner->relationsResult = E_UNEXPECTED;
    // A failure answer here does not mean that nothing happened: 9 is stored, and the caller must
    // not take the error as a rollback.
    EXPECT_EQ(itf()->SetParameterValue(ui4(P_DEVICE_LEVEL), ui4(9)), E_UNEXPECTED);
    EXPECT_EQ(stored_text(*owner, P_DEVICE_LEVEL), "9");
    owner->relationsResult = S_OK;
    // An unchanged value answers its event's result.
    owner->eventResult = E_ACCESSDENIED;
    // 9 is already stored by the failed set above, so this is an unchanged value. Its value event
    // is the last step that can fail, and its result becomes the answer.
    EXPECT_EQ(itf()->SetParameterValue(ui4(P_DEVICE_LEVEL), ui4(9)), E_ACCESSDENIED);
}

// Overwrites the whole flags field with PF_INVALID, dropping the bits that were there, from inside
// the after-set callback.
HRESULT mark_invalid(IkoFdtParameterHandler4* context, DWORD id)
{
    ParInfo update;
    update.flags = PF_INVALID;
    return owner_of(context).SetParInfoFields(id, PIF_FLAGS, update);
}

TEST_F(SetTest, TheChangedFlagIsWrittenOverTheFlagsReadBeforeTheCallbacks)
{
    CParamCollection fresh;
    owner->AddNumericParameter(&fresh, PK_DTM, 200, 1, "Marked", 0, VT_UI4, 0, 0, 0, 0, TRUE, 0x31, 1, 0, nullptr,
                               0, nullptr, PCK_RANGE, nullptr, 0, nullptr, nullptr, nullptr, nullptr, mark_invalid);
    owner->SwapParamCollection(fresh);
    // The value must differ from the starting 0, since the callbacks do not run for an unchanged
    // value.
    ASSERT_EQ(itf()->SetParameterValue(ui4(200), ui4(1)), S_OK);
    // The set path read 0x31 before the callback wrote PF_INVALID and then stored 0x31 with
    // PF_CHANGED added. What a set callback writes to the flags is therefore lost when the value
    // changed.
    EXPECT_EQ(flags_of(*owner, 200), 0x31u | PF_CHANGED);
}

// ---------------------------------------------------------------------------------------------
// Flags and device values
// ---------------------------------------------------------------------------------------------
TEST_F(SetTest, SetParameterFlagsWritesTheFlagsAndSendsEvent9994)
{
    define_levels();
    ASSERT_EQ(owner->SetParameterFlags(P_LOCAL_LEVEL, 0x13), S_OK);
    EXPECT_EQ(flags_of(*owner, P_LOCAL_LEVEL), 0x13u);
    const auto events = owner->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 9994);
    unique_variant first, second;
    ASSERT_EQ(GetVariantArrayElement(first.get(), 0, events[0].data), S_OK);
    ASSERT_EQ(GetVariantArrayElement(second.get(), 1, events[0].data), S_OK);
    EXPECT_EQ(first.get()->ulVal, P_LOCAL_LEVEL);
    // The event names the parameter but does not carry the flags; a receiver has to read them
    // itself.
    EXPECT_EQ(second.get()->vt, VT_EMPTY);
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"event 9994"}));  // no audit, state or relations

    // A control that fails the event is answered, with the flags already written.
    owner->eventResult = E_ACCESSDENIED;
    EXPECT_EQ(owner->SetParameterFlags(P_LOCAL_LEVEL, 0x71), E_ACCESSDENIED);
    EXPECT_EQ(flags_of(*owner, P_LOCAL_LEVEL), 0x71u);
    owner->eventResult = S_OK;

    EXPECT_EQ(owner->SetParameterFlags(PARAM_ID_NONE, 1), E_INVALIDARG);
    EXPECT_EQ(owner->SetParameterFlags(4711, 1), E_INVALIDARG);
    // A channel sends nothing and succeeds.
    owner->set_channel(true);
    // Drops the events of the device calls above, so the empty check covers the channel's call
    // alone.
    owner->clear_records();
    EXPECT_EQ(owner->SetParameterFlags(P_LOCAL_LEVEL, 0x31), S_OK);
    EXPECT_TRUE(owner->events().empty());
}

TEST_F(SetTest, StoreDeviceValueStoresConvertedSendsEvent9997AndRunsTheRelations)
{
    define_levels();
    unique_variant digits(text(u"42"));
    ASSERT_EQ(owner->StoreDeviceValue(P_DEVICE_LEVEL, *digits.get()), S_OK);
    ParInfo record;
    ASSERT_EQ(owner->GetParInfoFields(P_DEVICE_LEVEL, PIF_DEVICE_VALUE | PIF_VALUE, &record), S_OK);
    EXPECT_EQ(record.deviceValue.vt, VT_UI1);
    EXPECT_EQ(record.deviceValue.bVal, 42);
    EXPECT_EQ(record.value.bVal, 5);  // the value itself stays
    // The last number of the relations entry tells the two paths apart: 2 for a device value, 1
    // for a set of the value. There is also no batch, set hook, audit or set callback here.
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"event 9997", "relations 100 2"}));
    const auto events = owner->events();
    unique_variant second;
    ASSERT_EQ(GetVariantArrayElement(second.get(), 1, events[0].data), S_OK);
    EXPECT_EQ(second.get()->vt, VT_UI1);
    EXPECT_EQ(second.get()->bVal, 42);

    // A failed event: answered, the device value stored, the relations not run.
    owner->clear_records();
    owner->eventResult = E_ACCESSDENIED;
    // Unlike a changed value in SetParameterValue, a failed event ends this path before the
    // relations. The store comes first, so 43 stays.
    EXPECT_EQ(owner->StoreDeviceValue(P_DEVICE_LEVEL, ui4(43)), E_ACCESSDENIED);
    ASSERT_EQ(owner->GetParInfoFields(P_DEVICE_LEVEL, PIF_DEVICE_VALUE, &record), S_OK);
    EXPECT_EQ(record.deviceValue.bVal, 43);
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"event 9997"}));
    owner->eventResult = S_OK;

    // Conversion failures and unknown ids store nothing.
    unique_variant letters(text(u"abc"));
    EXPECT_EQ(owner->StoreDeviceValue(P_DEVICE_LEVEL, *letters.get()), DISP_E_TYPEMISMATCH);
    // 300 does not fit VT_UI1, which ends at 255, so the conversion itself fails with an overflow.
    EXPECT_EQ(owner->StoreDeviceValue(P_DEVICE_LEVEL, ui4(300)), DISP_E_OVERFLOW);
    EXPECT_EQ(owner->StoreDeviceValue(4711, ui4(1)), E_INVALIDARG);
    EXPECT_EQ(owner->StoreDeviceValue(PARAM_ID_NONE, ui4(1)), E_INVALIDARG);
    ASSERT_EQ(owner->GetParInfoFields(P_DEVICE_LEVEL, PIF_DEVICE_VALUE, &record), S_OK);
    // Still the 43 from the step with the failed event, so none of the four refused calls touched
    // it.
    EXPECT_EQ(record.deviceValue.bVal, 43);
}

// ---------------------------------------------------------------------------------------------
// Set phases of the access notification, the pair builder
// ---------------------------------------------------------------------------------------------
TEST_F(SetTest, NotifyDeviceAccessRunsTheSetCallbacks)
{
    define_levels();
    EXPECT_EQ(owner->NotifyDeviceAccess(P_DEVICE_LEVEL, PCB_BEFORE_SET), E_FAIL);  // the callback's answer
    EXPECT_EQ(owner->NotifyDeviceAccess(P_DEVICE_LEVEL, PCB_AFTER_SET), E_FAIL);
    // Nothing is stored between the two phases, so both callbacks find 5. NotifyDeviceAccess runs
    // the callback without doing a set.
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"before-set 5", "after-set 5"}));

    owner->define_terminal_parameters();
    EXPECT_EQ(owner->NotifyDeviceAccess(rows::PARAM_TAG, PCB_BEFORE_SET), S_FALSE);  // no callback
    // 7 is not a phase the function accepts. That is an error, whereas a valid phase without a
    // callback gives S_FALSE.
    EXPECT_EQ(owner->NotifyDeviceAccess(rows::PARAM_TAG, 7), E_INVALIDARG);
    EXPECT_EQ(owner->NotifyDeviceAccess(4711, PCB_AFTER_SET), E_INVALIDARG);
    // Without the owner's parameter interface there is no context for the callback.
    owner->refuse(IID_IkoFdtParameterHandler4);
    // This parameter has no callback, yet the answer is E_POINTER and not S_FALSE: the context is
    // obtained before the callback is looked at.
    EXPECT_EQ(owner->NotifyDeviceAccess(rows::PARAM_TAG, PCB_BEFORE_SET), E_POINTER);
    owner->allow(IID_IkoFdtParameterHandler4);
}

TEST_F(SetTest, ASetGoesOnWhenTheCallbacksHaveNoContext)
{
    define_levels();
    owner->refuse(IID_IkoFdtParameterHandler4);
    // Called on the owner directly, as the interface is being refused. The callbacks are skipped,
    // but the store and the value event still take place.
    EXPECT_EQ(owner->SetParameterValue(ui4(P_DEVICE_LEVEL), ui4(9)), S_OK);
    owner->allow(IID_IkoFdtParameterHandler4);
    EXPECT_EQ(stored_text(*owner, P_DEVICE_LEVEL), "9");
    // One local copy is kept because both iterators passed to count must belong to the same
    // container.
    const auto log = owner->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "before-set 5"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "event 9985"), 1);
}

TEST(MakeVariantPair, HoldsCopiesOfBothInAnArrayFromZero)
{
    unique_variant second(text(u"two"));
    unique_variant pair;
    ASSERT_EQ(MakeVariantPair(ui4(1), *second.get(), pair.get()), S_OK);
    ASSERT_EQ(pair.get()->vt, VT_ARRAY | VT_VARIANT);
    ULONG count = 0;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    LONG lower = -1;
    ASSERT_EQ(GetVariantArrayBounds(&count, &lower, *pair.get()), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(lower, 0);
    unique_variant element;
    ASSERT_EQ(GetVariantArrayElement(element.get(), 1, *pair.get()), S_OK);
    EXPECT_EQ(element.get()->vt, VT_BSTR);
    // The pointers must differ because each variant frees its own string; a shared one would be
    // freed twice.
    EXPECT_NE(element.get()->bstrVal, second.get()->bstrVal);  // a copy
    EXPECT_EQ(MakeVariantPair(ui4(1), ui4(2), nullptr), E_POINTER);
}

}  // namespace
