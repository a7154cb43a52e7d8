// Access notifications and subscriptions, the transfer lists, single device reads and writes by DTM
// state, parameter kind and offered interface, the completion of an exchange and the cancels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_device_fixture.h"

namespace {

using namespace param_device_fixture;
using param_list_fixture::array_of;
using param_list_fixture::str;
using param_list_fixture::ui4;
using platform::unique_variant;

using AccessTest = DeviceFixture;

// Turns the stored value into text, so one expected string such as "5" or "42" serves whatever the
// parameter's type is.
std::string stored(param_test_owner& owner, ULONG id)
{
    unique_variant value;
    owner.GetValueRaw(id, value.get());
    return id_text(*value.get());
}

// ---------------------------------------------------------------------------------------------
// Notifications
// ---------------------------------------------------------------------------------------------
TEST_F(AccessTest, EveryPhaseRunsItsOwnCallbackAndOnlyDeviceAccessesGoOnToSubscriptions)
{
    // Without IDeviceParameterAccess the subscription step of phases 1 to 4 answers E_POINTER
    // after the callback ran; the set phases end with the callback.
    for (ULONG phase = 1; phase <= 6; ++phase) {
        // Without this the log would still hold the callbacks of the earlier phases, and the
        // comparison with a single entry would fail from phase 2 on.
        owner->clear_records();
        EXPECT_EQ(owner->NotifyDeviceAccess(P_WATCHED, phase), phase <= 4 ? E_POINTER : S_OK) << phase;
        // The whole log is compared, so exactly one callback ran, and it was the one of this
        // phase.
        EXPECT_EQ(owner->log(), std::vector<std::string>{"callback " + std::to_string(phase) + " 204"});
    }
    // With the device interface but no list store nothing can match.
    offer_device();
    // S_FALSE tells that there was no list store to search. Compare the subscription tests below,
    // where a search that finds nothing answers S_OK.
    EXPECT_EQ(owner->NotifyDeviceAccess(P_WATCHED, 1), S_FALSE);

    callback_result = E_ACCESSDENIED;  // a failing callback ends the notification
    EXPECT_EQ(owner->NotifyDeviceAccess(P_WATCHED, 2), E_ACCESSDENIED);
    // The failing callback_result is still set, so S_FALSE shows that no callback was asked for
    // this parameter and phase.
    EXPECT_EQ(owner->NotifyDeviceAccess(P_BOTH, 5), S_FALSE);  // no callback
    // Phases run from 1 to 6. Another phase, like an unknown id, is refused with E_INVALIDARG and
    // not with the callback's E_ACCESSDENIED.
    EXPECT_EQ(owner->NotifyDeviceAccess(P_WATCHED, 7), E_INVALIDARG);
    EXPECT_EQ(owner->NotifyDeviceAccess(4711, 1), E_INVALIDARG);
}

// Logs what it was handed and answers S_FALSE, a result the test can recognise when
// NotifyDeviceAccess passes it on. The cast holds because the tests only ever use a
// param_test_owner as handler.
HRESULT subscription_callback(IkoFdtParameterHandler4* handler, IDeviceParameterAccess* access, VARIANT id,
                              ULONG* proceed)
{
    auto* owner = static_cast<param_test_owner*>(handler);
    // The incoming value of proceed has to be logged before the next line overwrites it.
    owner->record("subscription " + id_text(id) + " " + std::to_string(*proceed) + (access ? " access" : ""));
    *proceed = 7;
    return S_FALSE;
}

TEST_F(AccessTest, SubscriptionsMatchByBothMasksTheWatchedListAndItsMembers)
{
    offer_lists();
    offer_device();
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The three empty variants create a plain list without a base. The next line makes 204 its
    // only member.
    lists.CreateList(*str(u"Watched").get(), kofdt::kEmptyVariant, kofdt::kEmptyVariant, kofdt::kEmptyVariant, &ok);
    lists.AddMembers(*str(u"Watched").get(), *array_of({ui4(P_WATCHED).get()}).get(), &ok);
    // A second list holds P_BOTH, so that parameter is a member of some list but not of the one
    // subscribed to.
    lists.CreateList(*str(u"Other").get(), kofdt::kEmptyVariant, kofdt::kEmptyVariant, kofdt::kEmptyVariant, &ok);
    lists.AddMembers(*str(u"Other").get(), *array_of({ui4(P_BOTH).get()}).get(), &ok);

    SParamAccessSubscription subscription;
    subscription.firstMask = CFdtVariant(0x01UL);   // codes 0x15 and 0x25 share bit 0 ...
    subscription.secondMask = CFdtVariant(0x20UL);  // ... but only 0x25 shares bit 5
    subscription.listName = CFdtVariant(u"Watched");
    subscription.callback = &subscription_callback;
    owner->AddAccessSubscription(subscription);

    // S_FALSE is the callback's own answer, and S_OK means that the search ran and found no
    // subscription. Phases 1 to 4 are matched under the codes 0x15, 0x25, 0x16 and 0x26.
    struct Case {
        ULONG id;
        ULONG phase;
        HRESULT hr;
        bool called;
    } cases[] = {
        {P_WATCHED, 2, S_FALSE, true},  // 0x25: both masks, a member of the watched list
        {P_WATCHED, 1, S_OK, false},    // 0x15: the second mask misses
        {P_WATCHED, 3, S_OK, false},    // 0x16: the first mask misses
        {P_WATCHED, 4, S_OK, false},    // 0x26
        {P_BOTH, 2, S_OK, false},       // not a member of the watched list
    };
    for (const Case& c : cases) {
        owner->clear_records();
        EXPECT_EQ(owner->NotifyDeviceAccess(c.id, c.phase), c.hr) << c.id << " " << c.phase;
        // The result code alone would not prove the call, since S_FALSE is also the answer without
        // a list store. The log decides.
        EXPECT_EQ(log_of("subscription").size(), c.called ? 1u : 0u) << c.id << " " << c.phase;
    }
    owner->clear_records();
    owner->NotifyDeviceAccess(P_WATCHED, 2);
    // The callback gets proceed with all bits set, 4294967295 as ULONG, and a device interface
    // that is not null.
    EXPECT_EQ(log_of("subscription"), std::vector<std::string>{"subscription 204 4294967295 access"});

    // A name of another type does not name the list.
    SParamAccessSubscription found;
    // The second subscription keeps the same masks and differs only in its list name, the number
    // 7, so the name found below tells which of the two matched.
    subscription.listName = CFdtVariant(7UL);
    owner->AddAccessSubscription(subscription);
    EXPECT_EQ(owner->MatchAccessSubscriptions(*ui4(P_WATCHED).get(), 0x25, &found), S_OK);
    EXPECT_EQ(kofdt::VariantPayload32(found.listName), 0u);
    EXPECT_EQ(found.listName.vt(), VT_BSTR);  // the first subscription matched
    // The output record is required, even where a match exists.
    EXPECT_EQ(owner->MatchAccessSubscriptions(*ui4(P_WATCHED).get(), 0x25, nullptr), E_INVALIDARG);
}

TEST_F(AccessTest, SubscriptionsLookUpTheirListsUnderTheHandlersBase)
{
    offer_lists();
    offer_device();
    VARIANT_BOOL ok = VARIANT_FALSE;
    lists.CreateList(*str(u"Base").get(), kofdt::kEmptyVariant, kofdt::kEmptyVariant, kofdt::kEmptyVariant, &ok);
    // "Derived" names "Base" as its base, so it is kept below "Base" and not at the top level.
    lists.CreateList(*str(u"Derived").get(), *str(u"Base").get(), kofdt::kEmptyVariant, kofdt::kEmptyVariant, &ok);
    lists.AddMembers(*str(u"Derived").get(), *array_of({ui4(P_WATCHED).get()}).get(), &ok);
    SParamAccessSubscription subscription;
    // 0x15 shares bits with 0xFF, so both masks pass and only the list lookup decides the result.
    subscription.firstMask = CFdtVariant(0xFFUL);
    subscription.secondMask = CFdtVariant(0xFFUL);
    subscription.listName = CFdtVariant(u"Derived");
    subscription.callback = &subscription_callback;
    owner->AddAccessSubscription(subscription);

    SParamAccessSubscription found;
    // A search without a match still answers S_OK. Callers have to look at the callback, which is
    // null, to tell the two outcomes apart.
    EXPECT_EQ(owner->MatchAccessSubscriptions(*ui4(P_WATCHED).get(), 0x15, &found), S_OK);
    EXPECT_EQ(found.callback, nullptr);  // "Derived" is not among the lists without base
    // From here on the list name is looked up under "Base", and the subscription that missed
    // before now matches without being registered again.
    owner->SetAccessSubscriptionBase(*str(u"Base").get());
    EXPECT_EQ(owner->MatchAccessSubscriptions(*ui4(P_WATCHED).get(), 0x15, &found), S_OK);
    EXPECT_EQ(found.callback, &subscription_callback);
}

TEST_F(AccessTest, WithoutAListStoreNothingMatchesAndNoTransferListCanBeBuilt)
{
    offer_device();
    SParamAccessSubscription found;
    // Filled in beforehand, so the null found afterwards proves that the record is reset even when
    // the search cannot start.
    found.callback = &subscription_callback;
    EXPECT_EQ(owner->MatchAccessSubscriptions(*ui4(P_WATCHED).get(), 0x15, &found), S_FALSE);
    EXPECT_EQ(found.callback, nullptr);
    unique_variant name;
    EXPECT_EQ(owner->BuildDownloadList(name.get()), E_NOINTERFACE);
    EXPECT_EQ(owner->BuildUploadList(name.get()), E_NOINTERFACE);
    // Offered now so that the missing output argument is the only reason left for the refusal.
    offer_lists();
    EXPECT_EQ(owner->BuildDownloadList(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Transfer lists
// ---------------------------------------------------------------------------------------------
TEST_F(AccessTest, TransferListsTakeDeviceParametersByTheirFlagsAndAreReusedUnchanged)
{
    offer_lists();
    unique_variant download, upload;
    ASSERT_EQ(owner->BuildDownloadList(download.get()), S_OK);
    ASSERT_EQ(owner->BuildUploadList(upload.get()), S_OK);
    // The type is asserted because the lines below read the variant as text.
    ASSERT_EQ(download.get()->vt, VT_BSTR);
    EXPECT_EQ(param_list_fixture::text(*download.get()), u"DownloadList");
    EXPECT_EQ(param_list_fixture::text(*upload.get()), u"UploadList");
    // 0x71 and 0x61 download, 0x71 and 0x51 upload, 0x31 neither; kind 0 rows (0x71 too) never.
    EXPECT_EQ(members_of(&lists, *download.get()), "200,201,204");
    // The flags 0x71, 0x61 and 0x51 belong to 200, 201 and 202, and 204 has 0x71. This fits
    // download needing the bits 0x40 and 0x20, and upload 0x40 and 0x10; 0x31 lacks 0x40 and so is
    // in neither list.
    EXPECT_EQ(members_of(&lists, *upload.get()), "200,202,204");

    ParInfo changed;
    changed.flags = 0x71;
    // With 0x71 this parameter would now belong in both lists. The second build still answers the
    // members of the first, because an existing list is reused by its name and not filled again.
    owner->SetParInfoFields(P_NEITHER, PIF_FLAGS, changed);
    unique_variant again;
    ASSERT_EQ(owner->BuildDownloadList(again.get()), S_OK);
    EXPECT_EQ(param_list_fixture::text(*again.get()), u"DownloadList");
    EXPECT_EQ(members_of(&lists, *again.get()), "200,201,204");
    // No further list was created under another name by the repeated build.
    EXPECT_EQ(list_names(), (std::vector<std::u16string>{u"DownloadList", u"UploadList"}));
}

TEST(TransferListTest, WithNoDeviceParameterTheListExistsEmpty)
{
    auto owner = param_test_owner::create();
    owner->define_terminal_parameters();  // all of kind 0, as in this system
    param_list_fixture::TestLists lists;
    // The cast picks the interface that goes with the IID, so the owner gets the pointer to that
    // base and not to the whole test object.
    owner->offer(IID_IkoFDTParamList, static_cast<IkoFDTParamList*>(&lists));
    unique_variant name;
    // Finding no parameter to transfer is a success. The caller gets the name of a list that
    // exists and has no members.
    ASSERT_EQ(owner->BuildDownloadList(name.get()), S_OK);
    EXPECT_EQ(members_of(&lists, *name.get()), "");
}

// ---------------------------------------------------------------------------------------------
// Reads and writes by state, kind and interface
// ---------------------------------------------------------------------------------------------
enum class Op { Read, ReadIo, WriteIo, Write };

// One row of the table: the call to make, the DTM state and interface to make it in, and all that
// may change through it.
struct AccessCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    Op op;
    LONG state;
    ULONG id;
    bool device;
    HRESULT hr;
    VARIANT_BOOL result;
    const char* deviceCall;  // the device call logged, or "" for none
    const char* value;       // the stored value afterwards (written 42 over 5)
    bool differs;            // PF_DIFFERS afterwards
};

// Adds the table row to the device fixture, so every row starts with new parameters, a new device
// and an empty log.
class AccessTable : public DeviceFixture, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTable, AnswersByStateKindAndInterface)
{
    const AccessCase& c = GetParam();
    offer_dtm();
    if (c.device)
        offer_device();
    owner->state = c.state;
    device.answer = VARIANT_FALSE;  // what the device writes is kept only by the requests
    ParInfo start;
    // Set before the call so that the last check can tell a cleared flag from one left alone. The
    // other flags are carried over, since they decide whether the device is asked.
    start.flags = flags_of(c.id) | PF_DIFFERS;
    owner->SetParInfoFields(c.id, PIF_FLAGS, start);

    // 5 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, so a path that leaves the result
    // unset is noticed. E_UNEXPECTED does the same for the return code.
    VARIANT_BOOL result = 5;
    HRESULT hr = E_UNEXPECTED;
    switch (c.op) {
    case Op::Read:
        hr = owner->ReadDeviceParameter(*ui4(c.id).get(), &result);
        break;
    case Op::ReadIo:
        hr = owner->ReadParameterFromDevice(*ui4(c.id).get(), &result);
        break;
    case Op::WriteIo:
        hr = owner->WriteParameterToDevice(*ui4(c.id).get(), *ui4(42).get(), &result);
        break;
    case Op::Write:
        hr = owner->WriteDeviceParameter(*ui4(c.id).get(), *ui4(42).get(), &result);
        break;
    }
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(result, c.result);
    // Only the device's own entries are taken. The front of the list is printed only when the
    // check for an empty list has failed, so it is never read from an empty vector.
    const auto calls = log_of("device");
    if (*c.deviceCall)
        EXPECT_EQ(calls, std::vector<std::string>{c.deviceCall});
    else
        EXPECT_TRUE(calls.empty()) << calls.front();
    // Checked for reads as well: a read that has only been requested leaves the data set at its
    // old value.
    EXPECT_EQ(stored(*owner, c.id), c.value);
    EXPECT_EQ((flags_of(c.id) & PF_DIFFERS) != 0, c.differs);
}

constexpr VARIANT_BOOL T = VARIANT_TRUE;
constexpr VARIANT_BOOL F = VARIANT_FALSE;
// P_BOTH is also used by the tests above this line, so the fixture supplies it too, and the value
// here has to agree with that one.
constexpr ULONG P_BOTH = 200, P_WRITE = 201, P_READ = 202, P_LOCAL = 1006;

// State 12 is the one in which the device is reached; 8 and 9 stand for the others. The two writes
// differ offline: WriteParameterToDevice leaves the 5, WriteDeviceParameter stores 42.
// WriteOnlineNotWritable and WriteKind0 succeed without the interface, because the device is not
// needed for them.
INSTANTIATE_TEST_SUITE_P(
    Device, AccessTable,
    ::testing::Values(
        // Reads: nothing outside 12; in 12 the missing interface is E_FAIL; only kind 1 with
        // PF_DEVICE_READ asks the device.
        AccessCase{"ReadOffline", Op::Read, 8, P_BOTH, true, S_OK, F, "", "5", true},
        AccessCase{"ReadOnlineNoInterface", Op::Read, 12, P_BOTH, false, E_FAIL, F, "", "5", true},
        AccessCase{"ReadOnline", Op::Read, 12, P_BOTH, true, S_OK, F, "device ReadParameterRequest 200", "5", true},
        AccessCase{"ReadOnlineNotReadable", Op::Read, 12, P_WRITE, true, S_OK, F, "", "5", true},
        AccessCase{"ReadOnlineKind0", Op::Read, 12, P_LOCAL, true, S_OK, F, "", "0", true},
        AccessCase{"ReadIoOffline", Op::ReadIo, 9, P_BOTH, true, S_OK, F, "", "5", true},
        AccessCase{"ReadIoOnlineNoInterface", Op::ReadIo, 12, P_BOTH, false, E_FAIL, F, "", "5", true},
        AccessCase{"ReadIoOnline", Op::ReadIo, 12, P_BOTH, true, S_OK, F, "device ReadParameter 200", "5", true},
        // WriteParameterToDevice: TRUE outside 12 with nothing written or stored; in 12 TRUE
        // whatever the device wrote; a parameter the device does not write is set in the data set.
        AccessCase{"WriteIoOffline", Op::WriteIo, 8, P_BOTH, false, S_OK, T, "", "5", true},
        AccessCase{"WriteIoOnlineNoInterface", Op::WriteIo, 12, P_BOTH, false, E_FAIL, F, "", "5", true},
        AccessCase{"WriteIoOnline", Op::WriteIo, 12, P_BOTH, true, S_OK, T, "device WriteParameter 200", "5", true},
        AccessCase{"WriteIoOnlineNotWritable", Op::WriteIo, 12, P_READ, true, S_OK, T, "", "42", false},
        // WriteDeviceParameter: offline a device parameter is set and marked as differing from
        // the device; online it is requested; other parameters are set and match.
        AccessCase{"WriteOffline", Op::Write, 8, P_BOTH, false, S_OK, T, "", "42", true},
        AccessCase{"WriteOnlineNoInterface", Op::Write, 12, P_BOTH, false, E_FAIL, F, "", "5", true},
        AccessCase{"WriteOnline", Op::Write, 12, P_BOTH, true, S_OK, T, "device WriteParameterRequest 200", "5", true},
        AccessCase{"WriteOnlineNotWritable", Op::Write, 12, P_READ, false, S_OK, T, "", "42", false},
        AccessCase{"WriteKind0", Op::Write, 12, P_LOCAL, false, S_OK, T, "", "42", false}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(AccessTest, DeviceExchangesAreNotifiedBeforeAndAfterButRequestedWritesAreNot)
{
    offer_dtm();
    offer_device();
    owner->state = 12;
    VARIANT_BOOL result = VARIANT_FALSE;
    // One call of each kind in a row. The read is framed by the phases 1 and 2, the direct write
    // by 3 and 4, and the requested write adds only its device call.
    ASSERT_EQ(owner->ReadDeviceParameter(*ui4(P_WATCHED).get(), &result), S_OK);
    ASSERT_EQ(owner->WriteParameterToDevice(*ui4(P_WATCHED).get(), *ui4(42).get(), &result), S_OK);
    ASSERT_EQ(owner->WriteDeviceParameter(*ui4(P_WATCHED).get(), *ui4(42).get(), &result), S_OK);
    std::vector<std::string> steps;
    // Keeps the entries that begin with either word, in their order, and so leaves out events and
    // other records that are not part of the sequence.
    for (const auto& e : owner->log())
        if (e.rfind("callback", 0) == 0 || e.rfind("device", 0) == 0)
            steps.push_back(e);
    EXPECT_EQ(steps, (std::vector<std::string>{"callback 1 204", "device ReadParameterRequest 204",
                                                      "callback 2 204", "callback 3 204", "device WriteParameter 204",
                                                      "callback 4 204", "device WriteParameterRequest 204"}));
    // A failing notification before the exchange stops it.
    owner->clear_records();
    // The read passes on the callback's error, and the device log stays empty because phase 1
    // comes before the exchange.
    callback_result = E_ACCESSDENIED;
    EXPECT_EQ(owner->ReadDeviceParameter(*ui4(P_WATCHED).get(), &result), E_ACCESSDENIED);
    EXPECT_TRUE(log_of("device").empty());
}

TEST_F(AccessTest, IdsAreCheckedBeforeTheState)
{
    offer_dtm();
    // No device interface is offered here. If the state were looked at first, a bad id would
    // answer S_OK in state 8 and E_FAIL in state 12, so the same error in both shows the order of
    // the checks.
    for (LONG state : {8, 12}) {
        owner->state = state;
        VARIANT_BOOL result = VARIANT_TRUE;
        EXPECT_EQ(owner->ReadDeviceParameter(*ui4(PARAM_ID_NONE).get(), &result), E_INVALIDARG);
        EXPECT_EQ(owner->ReadDeviceParameter(*ui4(P_BOTH).get(), nullptr), E_INVALIDARG);
        EXPECT_EQ(owner->WriteParameterToDevice(*ui4(PARAM_ID_NONE).get(), *ui4(1).get(), &result), E_INVALIDARG);
        EXPECT_EQ(owner->WriteDeviceParameter(*ui4(PARAM_ID_NONE).get(), *ui4(1).get(), &result), E_INVALIDARG);
        // A text is accepted as an id if it reads as a number. "abc" does not, and the conversion
        // error comes back unchanged instead of E_INVALIDARG.
        EXPECT_EQ(owner->ReadDeviceParameter(*str(u"abc").get(), &result), DISP_E_TYPEMISMATCH);
    }
    owner->state = 8;
    VARIANT_BOOL result = VARIANT_FALSE;
    EXPECT_EQ(owner->WriteDeviceParameter(*str(u"200").get(), *ui4(42).get(), &result), S_OK);  // the text names 200
    EXPECT_EQ(stored(*owner, P_BOTH), "42");
}

// ---------------------------------------------------------------------------------------------
// Completion of an exchange
// ---------------------------------------------------------------------------------------------
TEST_F(AccessTest, ASuccessfulResponseClearsDiffersAndUnconfirmedAndStoresTheDeviceValue)
{
    offer_dtm();
    offer_events();
    // In state 8 the write below only reaches the data set: it stores 42 and leaves PF_DIFFERS
    // set, the starting point for the response.
    owner->state = 8;
    VARIANT_BOOL result = VARIANT_FALSE;
    ASSERT_EQ(owner->WriteDeviceParameter(*ui4(P_BOTH).get(), *ui4(42).get(), &result), S_OK);
    ParInfo marked;
    // PF_UNCONFIRMED is set by hand, together with the flags already there, so that the PF_DIFFERS
    // left by the write is not lost.
    marked.flags = flags_of(P_BOTH) | PF_UNCONFIRMED;
    owner->SetParInfoFields(P_BOTH, PIF_FLAGS, marked);
    // Makes sure both flags are set, as otherwise the later check that they are cleared would
    // prove nothing.
    ASSERT_EQ(flags_of(P_BOTH) & (PF_DIFFERS | PF_UNCONFIRMED), PF_DIFFERS | PF_UNCONFIRMED);

    owner->clear_records();
    // Arguments in the order of the operation: success, id, value, error text.
    ASSERT_EQ(owner->DeviceParameterResponse(VARIANT_TRUE, *str(u"200").get(), *ui4(17).get(), nullptr), S_OK);
    EXPECT_EQ(flags_of(P_BOTH) & (PF_DIFFERS | PF_UNCONFIRMED), 0u);
    // Only the two marks go; the bits that decide about reading, writing and transfer stay as they
    // were.
    EXPECT_EQ(flags_of(P_BOTH) & 0x71, 0x71u);
    ParInfo record;
    owner->GetParInfoFields(P_BOTH, PIF_DEVICE_VALUE, &record);
    // The device's 17 goes into a field of its own, so it can be compared with the 42 the data set
    // keeps.
    EXPECT_EQ(id_text(record.deviceValue), "17");
    EXPECT_EQ(stored(*owner, P_BOTH), "42");  // the data set keeps its own value
    const auto log = owner->log();
    // Asserted because the front of an empty log must not be read.
    ASSERT_FALSE(log.empty());
    // The event is the first entry, so the end of the exchange is announced before anything else
    // the response sets off.
    EXPECT_EQ(log.front(), "dtm event 9 200");  // the refresh timer's exchange ended
    EXPECT_EQ(log_of("event 9997").size(), 1u);
}

TEST_F(AccessTest, AFailedResponseGoesToTheControlsAndTheTraceAsPlainText)
{
    owner->clear_records();
    // The text holds format directives on purpose. It has to reach the trace and the controls
    // unchanged, so it may be passed on only as an argument and never as a format string.
    unique_variant error = str(u"device says %d%s");
    ASSERT_EQ(owner->DeviceParameterResponse(VARIANT_FALSE, *ui4(P_BOTH).get(), *ui4(3).get(), error.get()->bstrVal),
              S_OK);
    EXPECT_EQ(owner->traces(), std::vector<std::string>{"device says %d%s"});
    ASSERT_EQ(owner->frame_calls().size(), 1u);
    // The controls get the parameter id in front of the message, the trace only the message.
    EXPECT_EQ(owner->frame_calls()[0].detail, "200 device says %d%s");
    EXPECT_EQ(flags_of(P_BOTH) & PF_DIFFERS, 0u);

    owner->clear_records();
    // An empty error text is a valid response that leaves nothing in the trace.
    unique_variant empty = str(u"");
    ASSERT_EQ(owner->DeviceParameterResponse(VARIANT_FALSE, *ui4(P_BOTH).get(), *ui4(3).get(), empty.get()->bstrVal),
              S_OK);
    EXPECT_TRUE(owner->traces().empty());
    // The broadcast's result becomes the result of the response, so a refusing control is visible
    // to the caller.
    owner->eventResult = E_ACCESSDENIED;  // a control that refuses the broadcast
    EXPECT_EQ(owner->DeviceParameterResponse(VARIANT_FALSE, *ui4(P_BOTH).get(), *ui4(3).get(), error.get()->bstrVal),
              E_ACCESSDENIED);
    // The refusing control is still set, so E_INVALIDARG shows that an unknown id is turned down
    // before any broadcast result counts.
    EXPECT_EQ(owner->DeviceParameterResponse(VARIANT_TRUE, *ui4(4711).get(), *ui4(3).get(), nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// Cancels
// ---------------------------------------------------------------------------------------------
TEST_F(AccessTest, CancelsSetTheAbortFlagOnlyWhenTheyReachATransfer)
{
    // Starts as TRUE, so the FALSE below shows that the result is reset even when there is no
    // device interface.
    VARIANT_BOOL result = VARIANT_TRUE;
    unique_variant invoke = str(u"job-1");
    EXPECT_EQ(owner->CancelParameterTransfer(invoke.get()->bstrVal, &result), E_NOINTERFACE);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_FALSE(owner->GetTransferAbort());

    offer_device();
    // The device is called but fails. Its error is returned and the abort flag stays clear, so a
    // running transfer is not taken for cancelled.
    device.result_hr = E_ACCESSDENIED;
    EXPECT_EQ(owner->CancelParameterTransfer(invoke.get()->bstrVal, &result), E_ACCESSDENIED);
    EXPECT_FALSE(owner->GetTransferAbort());
    device.result_hr = S_OK;
    // The device answers FALSE and the result is still TRUE: the success of the call counts, not
    // the answer it gives.
    device.answer = VARIANT_FALSE;
    EXPECT_EQ(owner->CancelParameterTransfer(invoke.get()->bstrVal, &result), S_OK);
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_TRUE(owner->GetTransferAbort());
    // Two entries for three attempts: the first one ended at the missing interface, and the
    // failing one did reach the device with its job id.
    EXPECT_EQ(log_of("device"),
              (std::vector<std::string>{"device CancelTransfer job-1", "device CancelTransfer job-1"}));
    EXPECT_EQ(owner->CancelParameterTransfer(invoke.get()->bstrVal, nullptr), E_INVALIDARG);

    // Reset, because the flag is still set from the cancel above and would hide whether
    // RequestTransferCancel sets it.
    owner->SetTransferAbort(false);
    EXPECT_EQ(owner->RequestTransferCancel(nullptr), E_INVALIDARG);
    EXPECT_EQ(owner->RequestTransferCancel(&result), S_OK);
    EXPECT_TRUE(owner->GetTransferAbort());
}

}  // namespace
