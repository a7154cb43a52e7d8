// The parameter handler: slot layout, the id conversion of every interface method, value access,
// the raw record operations, callbacks called without the lock, no exception across a method,
// the channel's device stubs and the test owner's switches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "variant_values.h"
#include "param_test_owner.h"
#include "platform/holder.h"

namespace {

using vkq::test::i4;
using vkq::test::ui4;
using vkq::test::text;

using platform::unique_variant;
using vkq::test::param_test_owner;
using Handler = CkoFDT_ParameterHandlerImpl<param_test_owner>;
namespace rows = vkq::test::param_rows;

// Drives one handler both through the interface pointer a client holds and through the class's own
// C++ operations, often writing by one route and reading back by another. A call that names a
// parameter converts the id, then finds the record, then converts or copies the value. The result
// tells which step failed: a DISP_E code for a conversion or copy, E_INVALIDARG for a missing
// record or a null out pointer. Fixture tests start from the terminal rows, while the slot,
// channel and owner tests set up what they need themselves.
std::u16string text_of(BSTR b) { return std::u16string(platform::bstr_view(b)); }

// Each test gets a fresh owner with the 15 terminal rows, so indices 0 to 14 are taken and changes
// do not carry over. The pointer from itf() is borrowed from the owner, and the tests do not
// release it.
struct HandlerTest : ::testing::Test {
    vkq::test::param_test_owner_ptr owner = param_test_owner::create();
    void SetUp() override { owner->define_terminal_parameters(); }
    IkoFdtParameterHandler4* itf() { return owner.get(); }
};

// ---------------------------------------------------------------------------------------------
// Slot layout
// ---------------------------------------------------------------------------------------------

// The vtable slot of a virtual member function in this ABI (Itanium C++: a pointer to a virtual
// member holds 1 + the byte offset of its slot).
template <typename M>
size_t slot_of(M member)
{
    // A member pointer in this ABI is two words, the slot or address and then the adjustment of
    // this. Under another layout the copy below would read the wrong bytes, so the build stops
    // here.
    static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t raw[2];
    std::memcpy(raw, &member, sizeof raw);
    // The low bit tells a virtual member from a plain function address. The check is an EXPECT
    // because an ASSERT returns without a value, which a function returning size_t cannot do.
    EXPECT_EQ(raw[0] & 1, 1u) << "not virtual";
    // With 8-byte pointers a raw word of 49 gives (49 - 1) / 8 = 6, the slot expected of Invoke.
    return (raw[0] - 1) / sizeof(void*);
}

TEST(SlotLayout, InterfaceMethodsInTheirSlots)
{
    using I = IkoFdtParameterHandler4;
    // The cast picks the two-argument virtual function, since QueryInterface also has the
    // one-argument form that takes a typed pointer, as used in the owner tests below.
    EXPECT_EQ(slot_of(static_cast<HRESULT (IUnknown::*)(REFIID, void**)>(&IUnknown::QueryInterface)), 0u);
    EXPECT_EQ(slot_of(&I::Invoke), 6u);
    // IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so the handler's own methods begin at 7.
    // Binary callers reach a method by its slot, so inserting or reordering one breaks them even
    // though the source still compiles.
    EXPECT_EQ(slot_of(&I::ReadDeviceParameter), 7u);
    EXPECT_EQ(slot_of(&I::WriteDeviceParameter), 8u);
    EXPECT_EQ(slot_of(&I::GetParameterInfo), 9u);
    EXPECT_EQ(slot_of(&I::DeviceParameterResponse), 10u);
    EXPECT_EQ(slot_of(&I::GetParameterAddress), 11u);
    EXPECT_EQ(slot_of(&I::SetParameterValueAndFlags), 12u);
    EXPECT_EQ(slot_of(&I::GetParameterValue), 13u);
    EXPECT_EQ(slot_of(&I::SetParameterValue), 14u);
    EXPECT_EQ(slot_of(&I::SetParameterAddress), 15u);
    EXPECT_EQ(slot_of(&I::GetParameterKind), 16u);
    EXPECT_EQ(slot_of(&I::PersistDataHook), 17u);
    EXPECT_EQ(slot_of(&I::LoadParameters), 18u);
    EXPECT_EQ(slot_of(&I::SaveParameters), 19u);
    EXPECT_EQ(slot_of(&I::UploadAllParameters), 20u);
    EXPECT_EQ(slot_of(&I::DownloadAllParameters), 21u);
    EXPECT_EQ(slot_of(&I::RequestTransferCancel), 22u);
    EXPECT_EQ(slot_of(&I::ReadParameterFromDevice), 23u);
    EXPECT_EQ(slot_of(&I::WriteParameterToDevice), 24u);
}

// The class's own virtual operations follow in their order. The virtual destructor takes two
// entries here (complete and deleting), so slot n of the list is entry n + 1.
TEST(SlotLayout, ClassOperationsInTheirOrder)
{
    // Keep this list in the order of the declarations. A new virtual operation placed in the
    // middle moves all that follow it and shows up as a run of failures starting at that place.
    const size_t order[] = {
        slot_of(&Handler::GetParameterDescription),     slot_of(&Handler::SetValueAndFlags),
        slot_of(&Handler::GetParameterCount),           slot_of(&Handler::GetParameterIdByIndex),
        slot_of(&Handler::GetDisplayString),            slot_of(&Handler::ProcessParameterExpressions),
        slot_of(&Handler::ProcessUpdateExpression),     slot_of(&Handler::SetParameterFlags),
        slot_of(&Handler::EvaluateInactiveRelation),    slot_of(&Handler::EvaluateWriteAccessRelation),
        slot_of(&Handler::EvaluateEnumerationRelation), slot_of(&Handler::EvaluateValueRelation),
        slot_of(&Handler::EvaluateDefaultRelation),     slot_of(&Handler::EvaluateMaximumRelation),
        slot_of(&Handler::EvaluateMinimumRelation),     slot_of(&Handler::EvaluateUnitRelation),
        slot_of(&Handler::SetValueRaw),                 slot_of(&Handler::GetValueRaw),
        slot_of(&Handler::SetParInfoFields),            slot_of(&Handler::GetParInfoFields),
        slot_of(&Handler::PutParInfo),                  slot_of(&Handler::RemoveParameter),
        slot_of(&Handler::RemoveAllParameters),         slot_of(&Handler::GetParInfoCount),
        slot_of(&Handler::GetParInfo),                  slot_of(&Handler::GetParInfoByIndex),
        slot_of(&Handler::CallParameterCallback),       slot_of(&Handler::GetParameterIndex),
        slot_of(&Handler::ParameterExists),
    };
    // The interface ends at entry 24 and the destructor fills 25 and 26, so the first operation is
    // expected at 26 + 0 + 1 = 27 and the last of the 29 at 55.
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(order[i], 26 + i + 1) << "operation of slot " << 26 + i;
}

TEST(SlotLayout, InterfaceId)
{
    EXPECT_EQ(IID_IkoFdtParameterHandler4, platform::make_guid("DB1358ED-5FAF-4F19-8373-65D28CC8B9B4"));
}

// ---------------------------------------------------------------------------------------------
// Id conversion of every interface method that names a parameter
// ---------------------------------------------------------------------------------------------

using IdCall = std::function<HRESULT(IkoFdtParameterHandler4*, VARIANT)>;

// One method under test, reduced to a call in which only the id varies. The name goes into the
// failure message, because the same check runs for each row.
struct IdMethod {
    const char* name;
    IdCall call;
};

// The other arguments are fixed and out values are dropped, as the tests compare only the HRESULT.
// A new interface method that takes an id has to be added here by hand, or the two id tests below
// pass without covering it.
std::vector<IdMethod> id_methods()
{
    return {
        {"ReadDeviceParameter", [](auto* h, VARIANT id) { VARIANT_BOOL b; return h->ReadDeviceParameter(id, &b); }},
        {"WriteDeviceParameter",
         [](auto* h, VARIANT id) { VARIANT_BOOL b; return h->WriteDeviceParameter(id, ui4(1), &b); }},
        {"GetParameterInfo",
         [](auto* h, VARIANT id) {
             unique_variant v;
             return h->GetParameterInfo(id, v.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         }},
        {"DeviceParameterResponse",
         [](auto* h, VARIANT id) { return h->DeviceParameterResponse(VARIANT_TRUE, id, ui4(1), nullptr); }},
        {"GetParameterAddress",
         [](auto* h, VARIANT id) { unique_variant v; return h->GetParameterAddress(id, v.get()); }},
        {"SetParameterValueAndFlags",
         [](auto* h, VARIANT id) { return h->SetParameterValueAndFlags(id, nullptr, nullptr); }},
        {"GetParameterValue", [](auto* h, VARIANT id) { unique_variant v; return h->GetParameterValue(id, v.get()); }},
        {"SetParameterValue", [](auto* h, VARIANT id) { return h->SetParameterValue(id, ui4(1)); }},
        {"SetParameterAddress", [](auto* h, VARIANT id) { return h->SetParameterAddress(id, ui4(1)); }},
        {"GetParameterKind", [](auto* h, VARIANT id) { unique_variant v; return h->GetParameterKind(id, v.get()); }},
        {"ReadParameterFromDevice",
         [](auto* h, VARIANT id) { VARIANT_BOOL b; return h->ReadParameterFromDevice(id, &b); }},
        {"WriteParameterToDevice",
         [](auto* h, VARIANT id) { VARIANT_BOOL b; return h->WriteParameterToDevice(id, ui4(1), &b); }},
    };
}

TEST_F(HandlerTest, AnIdThatDoesNotConvertIsAnsweredWithTheConversionsFailure)
{
    unique_variant letters(text(u"abc"));
    // A number, but one that no unsigned id can hold, so it fails with an overflow, where the
    // letters fail with a type mismatch.
    VARIANT negative = i4(-1);
    // Channel mode matters because its device stubs answer S_OK even for an id that has no record.
    // The failure expected here shows that they convert the id before they answer.
    for (bool channel : {false, true}) {
        owner->set_channel(channel);
        for (const IdMethod& m : id_methods()) {
            // The VARIANT goes by value as a shallow copy. The string still belongs to letters,
            // which outlives the call.
            EXPECT_EQ(m.call(itf(), *letters.get()), DISP_E_TYPEMISMATCH) << m.name << " channel " << channel;
            EXPECT_EQ(m.call(itf(), negative), DISP_E_OVERFLOW) << m.name << " channel " << channel;
        }
    }
}

// VT_UI4, VT_I4 and the digits as VT_BSTR name the same parameter: every method answers the three
// forms alike (the methods of parts still to come included).
TEST_F(HandlerTest, EveryMethodAnswersTheFormsOfOneIdAlike)
{
    unique_variant digits(text(u"1006"));
    for (bool channel : {false, true}) {
        owner->set_channel(channel);
        for (const IdMethod& m : id_methods()) {
            // The answer differs between methods and modes, so the VT_UI4 form serves as the
            // yardstick and the other two forms are compared with it.
            const HRESULT asUi4 = m.call(itf(), ui4(rows::PARAM_TERMINAL_IP));
            EXPECT_EQ(m.call(itf(), i4(rows::PARAM_TERMINAL_IP)), asUi4) << m.name;
            EXPECT_EQ(m.call(itf(), *digits.get()), asUi4) << m.name;
            // Without this, a method that refused all three forms with a type mismatch would count
            // as answering them alike.
            EXPECT_NE(asUi4, DISP_E_TYPEMISMATCH) << m.name;
        }
    }
}

TEST_F(HandlerTest, IdFormsOfTheBuiltMethods)
{
    // The value of 1006 as each form of its id reads it.
    unique_variant digits(text(u"1006"));
    // The third entry shares its string with digits and does not own it, so digits has to live as
    // long as the array.
    const VARIANT forms[] = {ui4(1006), i4(1006), *digits.get()};
    for (const VARIANT& id : forms) {
        unique_variant value;
        EXPECT_EQ(itf()->GetParameterValue(id, value.get()), S_OK) << id.vt;
        EXPECT_EQ(value.vt, VT_UI4);
        VARIANT flags = ui4(0x31);
        EXPECT_EQ(itf()->SetParameterValueAndFlags(id, nullptr, &flags), S_OK) << id.vt;
    }
    // The id that stands for no parameter.
    unique_variant value;
    // This id converts without error but names no record, so the answer is E_INVALIDARG and not a
    // conversion code.
    EXPECT_EQ(itf()->GetParameterValue(ui4(PARAM_ID_NONE), value.get()), E_INVALIDARG);
    EXPECT_EQ(itf()->SetParameterValueAndFlags(ui4(PARAM_ID_NONE), nullptr, nullptr), E_INVALIDARG);
    // The channel stubs accept an id without looking for its record, yet they still refuse this
    // one.
    owner->set_channel(true);
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_EQ(itf()->ReadDeviceParameter(ui4(PARAM_ID_NONE), &done), E_INVALIDARG);
    EXPECT_EQ(itf()->ReadParameterFromDevice(ui4(PARAM_ID_NONE), &done), E_INVALIDARG);
    EXPECT_EQ(itf()->WriteParameterToDevice(ui4(PARAM_ID_NONE), ui4(1), &done), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Value access
// ---------------------------------------------------------------------------------------------

TEST_F(HandlerTest, GetParameterValueCopiesTheStoredValue)
{
    unique_variant value;
    EXPECT_EQ(itf()->GetParameterValue(ui4(rows::PARAM_TAG), value.get()), S_OK);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(text_of(value.bstrVal), u"VKQ-Terminal DTM");
    EXPECT_EQ(itf()->GetParameterValue(ui4(rows::PARAM_TAG), nullptr), E_INVALIDARG);
    EXPECT_EQ(itf()->GetParameterValue(ui4(4242), value.get()), E_INVALIDARG);
}

TEST_F(HandlerTest, SetParameterValueAndFlagsConvertsTheValueAndTakesTheFlagBits)
{
    // The string is converted to the type of the record, so it reads back below as VT_UI4.
    unique_variant digits(text(u"2130706434"));  // 127.0.0.2
    VARIANT flags = i4(0x31);                     // any type: the first 32 bits count
    EXPECT_EQ(itf()->SetParameterValueAndFlags(ui4(rows::PARAM_TERMINAL_IP), digits.get(), &flags), S_OK);
    ParInfo r;
    owner->GetParInfo(rows::PARAM_TERMINAL_IP, &r);
    EXPECT_EQ(r.value.vt, VT_UI4);
    EXPECT_EQ(r.value.ulVal, 2130706434u);
    EXPECT_EQ(r.flags, 0x31u);

    // A null flags pointer leaves the flag word.
    VARIANT five = ui4(5);
    EXPECT_EQ(itf()->SetParameterValueAndFlags(ui4(rows::PARAM_TERMINAL_IP), &five, nullptr), S_OK);
    owner->GetParInfo(rows::PARAM_TERMINAL_IP, &r);
    EXPECT_EQ(r.value.ulVal, 5u);
    EXPECT_EQ(r.flags, 0x31u);
    EXPECT_TRUE(owner->events().empty());  // no notices of any kind
}

TEST_F(HandlerTest, AValueThatDoesNotConvertWritesNeitherValueNorFlags)
{
    unique_variant letters(text(u"abc"));
    // Passed along with both bad values. If the flags were written before the value had converted,
    // the word read back at the end would be 0x1 instead of the original 0x10.
    DWORD flags = 0x1;
    EXPECT_EQ(owner->SetValueAndFlags(rows::PARAM_SELECTED_DEVICE_ADDRESS, letters.get(), &flags),
              DISP_E_TYPEMISMATCH);
    // The record holds one byte, so 300 is over its limit of 255. The type of the value is
    // acceptable and its size is not, hence the overflow code.
    VARIANT big = ui4(300);
    EXPECT_EQ(owner->SetValueAndFlags(rows::PARAM_SELECTED_DEVICE_ADDRESS, &big, &flags), DISP_E_OVERFLOW);
    ParInfo r;
    owner->GetParInfo(rows::PARAM_SELECTED_DEVICE_ADDRESS, &r);
    EXPECT_EQ(r.value.bVal, 0);
    EXPECT_EQ(r.flags, 0x10u);
    // The record must exist even when there is nothing to write. With both pointers null, an
    // unknown id is refused while a known one gives S_OK.
    EXPECT_EQ(owner->SetValueAndFlags(4242, nullptr, &flags), E_INVALIDARG);
    EXPECT_EQ(owner->SetValueAndFlags(PARAM_ID_NONE, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(owner->SetValueAndFlags(rows::PARAM_TAG, nullptr, nullptr), S_OK);  // nothing to write
}

TEST_F(HandlerTest, PersistDataHookAnswersTrue)
{
    // Starts as the opposite of the expected answer, so a method that returned S_OK without
    // writing the result would be caught.
    VARIANT_BOOL result = VARIANT_FALSE;
    EXPECT_EQ(itf()->PersistDataHook(&result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
}

// ---------------------------------------------------------------------------------------------
// Raw record operations
// ---------------------------------------------------------------------------------------------

TEST_F(HandlerTest, RawValuesKeepTheirType)
{
    unique_variant letters(text(u"letters"));
    // The row otherwise holds a VT_UI4 address. The raw route stores the string as it comes, where
    // SetParameterValueAndFlags would refuse it with DISP_E_TYPEMISMATCH.
    EXPECT_EQ(owner->SetValueRaw(rows::PARAM_TERMINAL_IP, *letters.get()), S_OK);  // no change of type
    unique_variant out;
    EXPECT_EQ(owner->GetValueRaw(rows::PARAM_TERMINAL_IP, out.get()), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(owner->SetValueRaw(4242, ui4(1)), E_INVALIDARG);
    EXPECT_EQ(owner->GetValueRaw(4242, out.get()), E_INVALIDARG);
    EXPECT_EQ(owner->GetValueRaw(rows::PARAM_TAG, nullptr), E_INVALIDARG);
}

TEST_F(HandlerTest, RecordsInOutAndAway)
{
    ULONG count = 0;
    EXPECT_EQ(owner->GetParInfoCount(&count), S_OK);
    EXPECT_EQ(count, 15u);
    EXPECT_EQ(owner->GetParInfoCount(nullptr), E_INVALIDARG);

    ParInfo device;
    device.id = 5000;
    device.kind = PK_DEVICE;
    EXPECT_EQ(owner->PutParInfo(device), S_OK);
    ParInfo back;
    EXPECT_EQ(owner->GetParInfoFields(5000, PIF_FLAGS, &back), S_OK);
    EXPECT_EQ(back.flags, 0x471u);
    // PutParInfo inserts but does not update. For an id already present it answers S_OK and drops
    // the new record, so the flag word stays 0x471 and S_OK alone does not prove that the record
    // was stored.
    device.flags = 0;
    EXPECT_EQ(owner->PutParInfo(device), S_OK);  // present: unchanged
    EXPECT_EQ(owner->GetParInfo(5000, &back), S_OK);
    EXPECT_EQ(back.flags, 0x471u);
    EXPECT_EQ(back.id, 5000u);
    EXPECT_EQ(owner->GetParInfo(5001, &back), E_INVALIDARG);
    EXPECT_EQ(owner->GetParInfo(5000, nullptr), E_INVALIDARG);

    // The mask decides which fields are taken from the patch, so the rest of it can keep its
    // defaults. The record is chosen by the id argument, not by the id inside the patch.
    ParInfo patch;
    patch.userLevel = 8;
    EXPECT_EQ(owner->SetParInfoFields(5000, PIF_USER_LEVEL, patch), S_OK);
    EXPECT_EQ(owner->GetParInfoFields(5000, PIF_USER_LEVEL, &back), S_OK);
    EXPECT_EQ(back.userLevel, 8u);
    // An empty mask asks for no change, but a missing record is still an error.
    EXPECT_EQ(owner->SetParInfoFields(5001, 0, patch), E_INVALIDARG);

    // The terminal rows hold indices 0 to 14, so the new record sits at 15, and 16 is the first
    // index past the end.
    EXPECT_EQ(owner->GetParameterIndex(5000), 15);
    EXPECT_EQ(owner->GetParInfoByIndex(15, &back), S_OK);
    EXPECT_EQ(back.id, 5000u);
    EXPECT_EQ(owner->GetParInfoByIndex(16, &back), E_INVALIDARG);
    // GetParameterIndex answers -1 for an unknown id. The read by index refuses that value, so a
    // failed lookup can be passed straight on and ends in E_INVALIDARG.
    EXPECT_EQ(owner->GetParInfoByIndex(-1, &back), E_INVALIDARG);
    EXPECT_TRUE(owner->ParameterExists(5000));

    EXPECT_EQ(owner->RemoveParameter(5000), S_OK);
    EXPECT_EQ(owner->RemoveParameter(5000), E_INVALIDARG);
    EXPECT_FALSE(owner->ParameterExists(5000));
    EXPECT_EQ(owner->GetParameterIndex(5000), -1);

    EXPECT_EQ(owner->RemoveAllParameters(), S_OK);
    owner->GetParInfoCount(&count);
    EXPECT_EQ(count, 0u);
}

TEST_F(HandlerTest, SwapParamCollectionExchangesTheWholeSet)
{
    CParamCollection fresh;
    // The row goes into the collection passed in, not into the owner's current set, which keeps
    // its 15 records until the swap.
    owner->AddNumericParameter(&fresh, 0, 77, -1, "Only", 0, VT_UI4, 0, 0, 0, 7);
    owner->SwapParamCollection(fresh);
    EXPECT_EQ(fresh.Count(), 15u);  // the old records, now the caller's
    ULONG count = 0;
    owner->GetParInfoCount(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(owner->ParameterExists(77));
}

// ---------------------------------------------------------------------------------------------
// Callbacks
// ---------------------------------------------------------------------------------------------

std::atomic<IkoFdtParameterHandler4*> g_seenContext{nullptr};
std::atomic<bool> g_writerFinished{false};

// Hands the id back as its result, so a single call shows that the id reached the callback and
// that its return value comes out unchanged: 600 in, 600 out.
HRESULT remember_context(IkoFdtParameterHandler4* context, DWORD id)
{
    g_seenContext = context;
    return static_cast<HRESULT>(id);
}

// Another thread writes the same handler while the callback runs; it can finish only if the
// callback is called without the handler's lock.
HRESULT write_from_another_thread(IkoFdtParameterHandler4* context, DWORD)
{
    // The cast holds only for a handler that belongs to a param_test_owner. It is needed because
    // SetValueRaw is an operation of the class and not of the interface.
    auto* owner = static_cast<param_test_owner*>(context);
    g_writerFinished = false;
    std::thread writer([owner] {
        owner->SetValueRaw(rows::PARAM_TERMINAL_IP, ui4(99));
        g_writerFinished = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_writerFinished && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Taken before the join. Afterwards the flag is true in any case, and a writer that had been
    // kept waiting would look like one that finished in time.
    const bool finished = g_writerFinished;
    writer.join();  // finishes at the latest once the lock is given back
    // The callback also reads through the handler itself.
    unique_variant value;
    const HRESULT hr = context->GetParameterValue(ui4(rows::PARAM_TERMINAL_IP), value.get());
    // All three conditions are needed: the writer finished during the wait, the read through the
    // handler worked, and it returned the 99 the writer stored.
    return finished && hr == S_OK && value.ulVal == 99 ? S_OK : E_FAIL;
}

// A plain C++ exception carries no HRESULT, so the handler answers E_FAIL for it. The COM error
// below brings its own code, which has to reach the caller as it is.
HRESULT throw_runtime_error(IkoFdtParameterHandler4*, DWORD) { throw std::runtime_error("callback failed"); }
HRESULT throw_com_error(IkoFdtParameterHandler4*, DWORD) { _com_issue_error(E_ACCESSDENIED); }

TEST_F(HandlerTest, CallParameterCallbackByPhaseWithTheContext)
{
    ParInfo r;
    r.id = 600;
    r.onBeforeSet = remember_context;
    owner->PutParInfo(r);
    EXPECT_EQ(owner->CallParameterCallback(600, PCB_BEFORE_SET, owner->ParamHandlerInterface()), 600);
    EXPECT_EQ(g_seenContext.load(), static_cast<IkoFdtParameterHandler4*>(owner.get()));
    // The record exists but has no callback for this phase, which gives S_FALSE, a success code.
    // An unknown phase (0 or 7) or an unknown id is an error instead.
    EXPECT_EQ(owner->CallParameterCallback(600, PCB_AFTER_SET, itf()), S_FALSE);
    EXPECT_EQ(owner->CallParameterCallback(600, 0, itf()), E_INVALIDARG);
    EXPECT_EQ(owner->CallParameterCallback(600, 7, itf()), E_INVALIDARG);
    EXPECT_EQ(owner->CallParameterCallback(601, PCB_BEFORE_SET, itf()), E_INVALIDARG);
}

// Fails if the handler holds its lock while it calls out: a writer on another thread cannot then
// finish while the callback waits for it.
TEST_F(HandlerTest, ACallbackRunsWithoutTheHandlersLock)
{
    ParInfo r;
    r.id = 601;
    r.onAfterSet = write_from_another_thread;
    // The callback writes the terminal address row, not record 601, so the test relies on the rows
    // the fixture defined.
    owner->PutParInfo(r);
    EXPECT_EQ(owner->CallParameterCallback(601, PCB_AFTER_SET, itf()), S_OK);
}

// Fails if an exception crosses a method of the handler: it answers the HRESULT instead.
TEST_F(HandlerTest, ExceptionsBecomeResults)
{
    ParInfo r;
    r.id = 602;
    r.onBeforeSet = throw_runtime_error;
    r.onAfterSet = throw_com_error;
    owner->PutParInfo(r);
    EXPECT_EQ(owner->CallParameterCallback(602, PCB_BEFORE_SET, itf()), E_FAIL);
    EXPECT_EQ(owner->CallParameterCallback(602, PCB_AFTER_SET, itf()), E_ACCESSDENIED);

    // A stored record that cannot be copied: whole-record reads answer the copy's failure.
    CParamCollection fresh;
    ParInfo bad;
    bad.id = 603;
    // 0x7F is no valid variant type, so copying this field fails with DISP_E_BADVARTYPE.
    bad.deviceValue.vt = 0x7F;
    // Moved straight into a collection and swapped in, because PutParInfo refuses a record it
    // cannot copy, as the last part of this test shows.
    fresh.Insert(std::move(bad));
    owner->SwapParamCollection(fresh);
    ParInfo out;
    EXPECT_EQ(owner->GetParInfo(603, &out), DISP_E_BADVARTYPE);
    EXPECT_EQ(owner->GetParInfoByIndex(0, &out), DISP_E_BADVARTYPE);
    EXPECT_EQ(out.id, PARAM_ID_NONE);  // the caller's record untouched
    unique_variant value;
    // This read copies only the value field, so the bad deviceValue beside it does no harm.
    EXPECT_EQ(itf()->GetParameterValue(ui4(603), value.get()), S_OK);  // the value itself copies
    ParInfo copyable;
    copyable.id = 604;
    copyable.value.vt = 0x7F;
    EXPECT_EQ(owner->PutParInfo(copyable), DISP_E_BADVARTYPE);
    copyable.value.vt = VT_EMPTY;
    EXPECT_FALSE(owner->ParameterExists(604));
    // Gives the stored record a valid type again before the owner is destroyed with it, as was
    // done for the local record above.
    owner->WriteParams([](CParamCollection& params) { params.Find(603)->deviceValue.vt = VT_EMPTY; });
}

// ---------------------------------------------------------------------------------------------
// Channel stubs and the test owner
// ---------------------------------------------------------------------------------------------

TEST(ChannelStubs, ReadsAnswerFalseAndWritesTrueForAnyId)
{
    auto owner = param_test_owner::create();
    owner->set_channel(true);
    owner->define_channel_parameters();
    IkoFdtParameterHandler4* itf = owner.get();
    // One id with a record and one without. The same answers for both show that the stubs do not
    // look the record up.
    for (ULONG id : {rows::PARAM_CHANNEL_TAG, ULONG(4242)}) {
        // Preset to the opposite of the expected answer before each read. The write needs no
        // preset, as the read before it leaves VARIANT_FALSE.
        VARIANT_BOOL done = VARIANT_TRUE;
        EXPECT_EQ(itf->ReadDeviceParameter(ui4(id), &done), S_OK);
        EXPECT_EQ(done, VARIANT_FALSE);
        done = VARIANT_TRUE;
        EXPECT_EQ(itf->ReadParameterFromDevice(ui4(id), &done), S_OK);
        EXPECT_EQ(done, VARIANT_FALSE);
        EXPECT_EQ(itf->WriteParameterToDevice(ui4(id), ui4(1), &done), S_OK);
        EXPECT_EQ(done, VARIANT_TRUE);
    }
    EXPECT_EQ(itf->ReadDeviceParameter(ui4(1), nullptr), E_INVALIDARG);
    EXPECT_EQ(itf->WriteParameterToDevice(ui4(1), ui4(1), nullptr), E_INVALIDARG);
    // Nothing was written.
    unique_variant tag;
    // The writes above passed the number 1 for this very parameter, so finding the original text
    // shows that they left the record alone.
    itf->GetParameterValue(ui4(rows::PARAM_CHANNEL_TAG), tag.get());
    EXPECT_EQ(text_of(tag.bstrVal), u"ChannelTag");
}

// Answers every interface with itself.
struct any_interface final : vkq::test::counted<any_interface, IUnknown> {
    HRESULT before_table(REFIID, void** ppv)
    {
        // The caller's reference is taken here, before the pointer is handed out. The test gives
        // it back with other.Release().
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
};

TEST(TestOwner, QueryInterfaceAnswersAsSwitched)
{
    // Counted outside the inner block so that the owner is gone when the number is compared again.
    // A reference left over from any query in the block would keep it alive and fail the last
    // check.
    const int before = param_test_owner::live();
    {
        auto owner = param_test_owner::create();
        IUnknown* unknown = owner->GetControllingUnknown();
        IkoFdtParameterHandler4* handler = nullptr;
        ASSERT_EQ(unknown->QueryInterface(&handler), S_OK);
        EXPECT_EQ(static_cast<IUnknown*>(handler), unknown);
        handler->Release();

        IkoFdtActiveXContainer* container = nullptr;
        ASSERT_EQ(unknown->QueryInterface(&container), S_OK);
        container->Release();
        owner->refuse(IID_IkoFdtActiveXContainer);
        EXPECT_EQ(unknown->QueryInterface(&container), E_NOINTERFACE);
        // The pointer still held the address from the successful query, so this shows that a
        // refused query clears it.
        EXPECT_EQ(container, nullptr);
        // The refusal is lifted first, so the next E_NOINTERFACE can come only from channel mode.
        owner->allow(IID_IkoFdtActiveXContainer);
        owner->set_channel(true);
        EXPECT_EQ(unknown->QueryInterface(&container), E_NOINTERFACE);

        // An interface of another object answered for the owner.
        const IID someIid = platform::make_guid("11111111-2222-3333-4444-555555555555");
        void* answered = nullptr;
        EXPECT_EQ(unknown->QueryInterface(someIid, &answered), E_NOINTERFACE);
        any_interface other;
        owner->offer(someIid, &other);
        EXPECT_EQ(unknown->QueryInterface(someIid, &answered), S_OK);
        EXPECT_EQ(answered, static_cast<void*>(&other));
        EXPECT_EQ(other.refs(), 2u);
        other.Release();
        owner->refuse(IID_IUnknown);
        EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, &answered), E_NOINTERFACE);
        // Back to the one reference held by the test: the answered queries were each released, and
        // the refused ones took none.
        EXPECT_EQ(owner->refs(), 1u);
    }
    EXPECT_EQ(param_test_owner::live(), before);
}

TEST(TestOwner, TheHandlerFindsTheOwnersInterfaces)
{
    auto owner = param_test_owner::create();
    IkoFdtActiveXContainer* container = nullptr;
    ASSERT_EQ(owner->QueryOwnerInterface(&container), S_OK);
    EXPECT_EQ(container, static_cast<IkoFdtActiveXContainer*>(owner.get()));
    container->Release();
    owner->set_channel(true);  // a channel offers no control container
    EXPECT_EQ(owner->QueryOwnerInterface(&container), E_NOINTERFACE);
    EXPECT_EQ(container, nullptr);
    // The type is written out because a bare nullptr gives the template nothing to deduce it from.
    EXPECT_EQ(owner->QueryOwnerInterface<IkoFdtActiveXContainer>(nullptr), E_POINTER);
    EXPECT_EQ(owner->refs(), 1u);
}

TEST(TestOwner, RecordsEventsInOrder)
{
    auto owner = param_test_owner::create();
    // Borrowed by plain conversion and not obtained by a query, so there is nothing to release.
    IkoFdtActiveXContainer* container = owner.get();
    EXPECT_EQ(container->FireActiveXEvent(i4(9985), ui4(1006)), S_OK);
    // Sets what the owner answers to the next events. The event is recorded all the same, so both
    // appear below.
    owner->eventResult = E_FAIL;
    EXPECT_EQ(container->FireActiveXEvent(ui4(9994), ui4(1)), E_FAIL);
    owner->record_frame_call("SetDataModified", "1");
    owner->record_audit({"IP", "0", "1", ""});
    const auto events = owner->events();
    // Frame calls and audits do not count as events. They appear only in the log, which keeps all
    // four entries in the order of the calls.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 9985);
    EXPECT_EQ(events[0].data.value().ulVal, 1006u);
    EXPECT_EQ(owner->log(),
              (std::vector<std::string>{"event 9985", "event 9994", "frame SetDataModified 1", "audit IP 0 -> 1"}));
}

}  // namespace
