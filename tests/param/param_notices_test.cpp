// Change notices: the data-modified mark by DTM state, data-change batches that tell the frame
// once, the OnParameterChangedDocument after a load or save with the changed marks cleared, the
// FDT data-set state with control event 9999, and the audit-trail entry of one changed value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtm/koFdtAuditTrail.h"
#include "variant_values.h"
#include "param_test_owner.h"
#include "platform/holder.h"

namespace {

using vkq::test::text;

using platform::unique_bstr;
using platform::unique_variant;
using vkq::test::param_test_owner;
using vkq::test::param_test_owner_ptr;
namespace rows = vkq::test::param_rows;

// Requests only the flags field of the record. A failed lookup is reported but does not stop the
// test, so the returned flags mean something only after S_OK.
ULONG flags_of(param_test_owner& owner, ULONG id)
{
    ParInfo record;
    EXPECT_EQ(owner.GetParInfoFields(id, PIF_FLAGS, &record), S_OK);
    return record.flags;
}

// Counts whole entries that match exactly; an entry with other arguments is not counted.
int count_of(const std::vector<std::string>& log, const std::string& entry)
{
    int n = 0;
    for (const std::string& e : log)
        n += e == entry;
    return n;
}

// Each test gets a new owner with the terminal parameters defined and a frame that records its
// calls. The DTM state is left to the tests, and most set it first because it decides whether a
// change marks the data set.
class NoticeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        owner->define_terminal_parameters();
        owner->keep_frame(true);
    }
    IkoFdtParameterHandler4* itf() { return owner.get(); }
    // Sets through the interface with a string, whatever type the parameter has: "42" for the IP
    // parameter shows up later as a VT_UI4 with the value 42.
    HRESULT set(ULONG id, const char16_t* value)
    {
        unique_variant v(text(value));
        return itf()->SetParameterValue(CFdtVariant(id), *v.get());
    }
    int data_modified_calls() { return count_of(owner->log(), "frame DataModified VKQ_TERMINAL_1"); }

    param_test_owner_ptr owner = param_test_owner::create();
};

TEST_F(NoticeTest, AChangeMarksTheDataSetOnlyOnceTheDtmIsConfigured)
{
    for (LONG state = 1; state <= 12; ++state) {
        // Every state needs a new owner: a data set that is already marked changes the answer, as
        // the state 7 case after the loop shows.
        param_test_owner_ptr fresh = param_test_owner::create();
        fresh->keep_frame(true);
        fresh->state = state;
        EXPECT_EQ(fresh->SetDataModified(true), S_OK) << state;
        // States 8 to 12 count as configured here. For 7 the call is still S_OK, but there is no
        // mark and no frame call; for 8 there is the mark and one call.
        const bool configured = state >= 8;
        EXPECT_EQ(fresh->IsDataModified(), configured) << state;
        EXPECT_EQ(count_of(fresh->log(), "frame DataModified VKQ_TERMINAL_1"), configured ? 1 : 0) << state;
    }
    // Once marked, state 7 reports again; a state of 13 does not.
    owner->state = 8;
    ASSERT_EQ(owner->SetDataModified(true), S_OK);
    owner->state = 7;
    // Empties the log, so the count of 1 below comes from the call in state 7 alone.
    owner->clear_records();
    EXPECT_EQ(owner->SetDataModified(true), S_OK);
    EXPECT_EQ(data_modified_calls(), 1);
    owner->state = 13;
    EXPECT_EQ(owner->SetDataModified(true), S_OK);
    // The count stays at 1: in state 13 the call returns S_OK without telling the frame, although
    // the data set is marked.
    EXPECT_EQ(data_modified_calls(), 1);
}

// Batches nest by a depth count. While it is above zero the frame call is held back, and only the
// close that brings it to zero makes it, once for all sets in between.
TEST_F(NoticeTest, ThreeNestedBatchesAroundThreeSetsGiveOneFrameCallAtTheLastClose)
{
    owner->state = 8;
    const ULONG ids[] = {rows::PARAM_TAG, rows::PARAM_TERMINAL_IP, rows::PARAM_DEVICE_LIST_REVISION};
    const char16_t* values[] = {u"A", u"17", u"3"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(owner->DataChangeBatch(true), S_OK);
        // The sets run at depths 1, 2 and 3, so changes made at different levels all wait for the
        // same outermost close.
        ASSERT_EQ(set(ids[i], values[i]), S_OK);
    }
    EXPECT_EQ(owner->GetBatchDepth(), 3u);
    EXPECT_EQ(data_modified_calls(), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(owner->DataChangeBatch(false), S_OK);
        // The closes take the depth from 3 to 2, 1 and 0; only the third, with i == 2, reaches the
        // frame.
        EXPECT_EQ(data_modified_calls(), i == 2 ? 1 : 0) << i;
    }
    EXPECT_FALSE(owner->IsBatchOpen());
    EXPECT_TRUE(owner->IsDataModified());

    // Every outermost close hears it again while the data set stays modified; a close too many
    // changes nothing.
    owner->DataChangeBatch(true);
    // No value was set in this batch, yet the count goes from 1 to 2: the modified mark decides,
    // not what happened inside the batch.
    owner->DataChangeBatch(false);
    EXPECT_EQ(data_modified_calls(), 2);
    owner->DataChangeBatch(false);
    // The depth is unsigned and stays at 0 on a surplus close; wrapping round would leave a batch
    // open for good.
    EXPECT_EQ(owner->GetBatchDepth(), 0u);
    EXPECT_EQ(data_modified_calls(), 2);
}

// The set marks the data set by itself, with no SetDataModified call, and with no batch open the
// frame hears it at once. State 12 is the last one that counts as configured.
TEST_F(NoticeTest, ASetOutsideABatchTellsTheFrameAtOnce)
{
    owner->state = 12;
    ASSERT_EQ(set(rows::PARAM_TAG, u"B"), S_OK);
    EXPECT_EQ(data_modified_calls(), 1);
}

TEST_F(NoticeTest, SetDataModifiedFalsePostsTheChangedPersistentParametersAndClearsEveryMark)
{
    owner->state = 8;
    ASSERT_EQ(set(rows::PARAM_TERMINAL_IP, u"42"), S_OK);  // persistent
    ASSERT_EQ(set(rows::PARAM_SYSTEM_LABEL, u"L"), S_OK);  // not persistent
    // Both sets leave the changed mark, persistent or not. The difference shows only in which
    // parameters are posted.
    ASSERT_NE(flags_of(*owner, rows::PARAM_SYSTEM_LABEL) & PF_CHANGED, 0u);
    owner->clear_records();

    EXPECT_EQ(owner->SetDataModified(false), S_OK);
    const std::vector<std::string> documents = owner->parameter_changed_documents();
    // Two parameters changed, but the document names only 1006, the persistent one.
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0],
              "<?xml version=\"1.0\"?> \r\n<OnParameterChangedDocument> \r\n\t<PARAMETERS> \r\n<Parameter \r\n\tid    "
              "=\"1006\" \r\n\tstr_id=\"IP\" \r\n\tname  =\"IP\" \r\n\ttype  =\"VT_UI4\" \r\n\tvalue =\"42\" \r\n/> "
              "\r\n</PARAMETERS> \r\n \r\n</OnParameterChangedDocument> \r\n");
    // The order is fixed: the frame gets the document first, and only then is the data set
    // unlocked.
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"frame NotifyParameterChanged", "frame UnlockDataSet"}));
    EXPECT_FALSE(owner->IsDataModified());
    EXPECT_EQ(flags_of(*owner, rows::PARAM_TERMINAL_IP) & PF_CHANGED, 0u);
    // The mark goes although this parameter was never posted, so a change to a non-persistent
    // parameter is not carried over to a later notice.
    EXPECT_EQ(flags_of(*owner, rows::PARAM_SYSTEM_LABEL) & PF_CHANGED, 0u);

    // Nothing changed any more: nothing posted, the data set still unlocked.
    owner->clear_records();
    EXPECT_EQ(owner->SetDataModified(false), S_OK);
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"frame UnlockDataSet"}));
}

TEST_F(NoticeTest, TheChannelCollectionFollowsTheParametersAndItsPersistFlagIsCleared)
{
    owner->state = 8;
    // With this flag set, the channel text is added to the document and the frame is told to clear
    // its persist flag afterwards.
    owner->channelPersist = true;
    owner->channelCollectionXml = "<ChannelCollection/>";
    ASSERT_EQ(set(rows::PARAM_TAG, u"T"), S_OK);
    owner->clear_records();
    EXPECT_EQ(owner->SetDataModified(false), S_OK);
    const std::vector<std::string> documents = owner->parameter_changed_documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_NE(documents[0].find("</PARAMETERS> \r\n<ChannelCollection/> \r\n</OnParameterChangedDocument>"),
              std::string::npos);
    // The persist flag is cleared after the document was handed over and before the data set is
    // unlocked.
    EXPECT_EQ(owner->log(), (std::vector<std::string>{"frame NotifyParameterChanged", "frame SetChannelPersistFlag FALSE",
                                                      "frame UnlockDataSet"}));

    // Only the channel text: it is posted alone.
    owner->clear_records();
    EXPECT_EQ(owner->SetDataModified(false), S_OK);
    // clear_records empties the log but keeps the posted documents, so the new one is the second.
    // No parameter carries a changed mark any more, and the document therefore has no PARAMETERS
    // element.
    ASSERT_EQ(owner->parameter_changed_documents().size(), 2u);
    EXPECT_EQ(owner->parameter_changed_documents()[1],
              "<?xml version=\"1.0\"?> \r\n<OnParameterChangedDocument> \r\n\t<ChannelCollection/> "
              "\r\n</OnParameterChangedDocument> \r\n");

    // A channel text that cannot be had: nothing posted, the marks cleared all the same.
    ASSERT_EQ(set(rows::PARAM_TAG, u"U"), S_OK);
    // The failure stays inside: SetDataModified(false) still returns S_OK. The count of documents
    // stays at 2, so the new value "U" is not announced, neither now nor later, since its mark is
    // gone too.
    owner->channelCollectionResult = E_FAIL;
    EXPECT_EQ(owner->SetDataModified(false), S_OK);
    EXPECT_EQ(owner->parameter_changed_documents().size(), 2u);
    EXPECT_EQ(flags_of(*owner, rows::PARAM_TAG) & PF_CHANGED, 0u);
}

TEST_F(NoticeTest, WithoutFrameOrSystemTagTheClearingStopsEarly)
{
    owner->state = 8;
    ASSERT_EQ(set(rows::PARAM_TAG, u"V"), S_OK);
    // Without a frame nobody can take the document. The call is still S_OK and drops the modified
    // mark, but the parameter keeps its changed mark.
    owner->keep_frame(false);
    owner->clear_records();
    EXPECT_EQ(owner->SetDataModified(false), S_OK);
    EXPECT_TRUE(owner->log().empty());
    EXPECT_FALSE(owner->IsDataModified());
    EXPECT_NE(flags_of(*owner, rows::PARAM_TAG) & PF_CHANGED, 0u);  // reported at the next notice

    owner->keep_frame(true);
    owner->state = 9;
    // The first half cleared the modified mark, so it is set again here to make its clearing
    // visible in the second half.
    ASSERT_EQ(owner->SetDataModified(true), S_OK);
    owner->systemTagResult = E_FAIL;
    // A system tag that cannot be had gives S_FALSE, while a missing frame above gave S_OK.
    // SUCCEEDED() holds for both.
    EXPECT_EQ(owner->SetDataModified(false), S_FALSE);
    EXPECT_FALSE(owner->IsDataModified());  // what was done up to then stays done
    EXPECT_TRUE(owner->parameter_changed_documents().empty());
}

// ---------------------------------------------------------------------------------------------
// Data-set state
// ---------------------------------------------------------------------------------------------
TEST_F(NoticeTest, TheDataSetStateIsStoredAndSentAsEvent9999WithAVtUi2)
{
    // Starts at 99 so that the 0 below must have been written by the call: a new owner has state
    // 0.
    DWORD state = 99;
    EXPECT_EQ(owner->GetDataSetState(&state), S_OK);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(owner->GetDataSetState(nullptr), E_INVALIDARG);
    // Ends with 0, so going back to the initial state sends an event like any other change.
    for (DWORD value : {1u, 2u, 3u, 0u}) {
        owner->clear_records();
        EXPECT_EQ(owner->SetModifiedState(value), S_OK);
        EXPECT_EQ(owner->GetDataSetState(&state), S_OK);
        EXPECT_EQ(state, value);
        const auto events = owner->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, 9999);
        // The state is kept as a DWORD but travels as a 16-bit VT_UI2, so the receiver has to read
        // uiVal.
        EXPECT_EQ(events[0].data.vt(), VT_UI2);
        EXPECT_EQ(events[0].data.value().uiVal, value);
    }
    // A control that fails the event does not fail the call.
    owner->eventResult = E_FAIL;
    EXPECT_EQ(owner->SetModifiedState(1), S_OK);
}

// For a channel the state is stored and read back as usual, but no control event is fired.
TEST_F(NoticeTest, AChannelOnlyStoresTheState)
{
    owner->set_channel(true);
    owner->clear_records();
    EXPECT_EQ(owner->SetModifiedState(3), S_OK);
    DWORD state = 0;
    EXPECT_EQ(owner->GetDataSetState(&state), S_OK);
    EXPECT_EQ(state, 3u);
    EXPECT_TRUE(owner->events().empty());
}

// ---------------------------------------------------------------------------------------------
// Audit entry
// ---------------------------------------------------------------------------------------------
struct recording_audit_trail final : vkq::test::counted<recording_audit_trail, IkoFdtAuditTrail> {
    using interfaces = platform::interface_table<recording_audit_trail, platform::entry<IkoFdtAuditTrail>,
                                                 platform::entry_as<IDispatch, IkoFdtAuditTrail>>;
    // The texts are copied because the pointers are only known to be valid during the call.
    // nullComment is kept apart since a null comment is stored as an empty string and would look
    // the same as "".
    struct call {
        std::string comment, label, oldText, newText;
        bool nullComment;
    };
    std::vector<call> calls;

    // Only VariableEvent is needed here; the other methods fail with E_NOTIMPL so that the class
    // can be instantiated.
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT SetTransaction(BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SendAuditTrailDocument(BSTR) override { return E_NOTIMPL; }
    HRESULT DeviceStatusEvent(LPCOLESTR, VARIANT, VARIANT, LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT FunctionEvent(LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT VariableEvent(LPCOLESTR comment, LPCOLESTR label, LPCOLESTR oldText, LPCOLESTR newText) override
    {
        // Null becomes an empty view first, because building a string view from a null pointer is
        // undefined.
        auto u8 = [](LPCOLESTR t) { return platform::to_utf8(t ? std::u16string_view(t) : std::u16string_view()); };
        calls.push_back({u8(comment), u8(label), u8(oldText), u8(newText), comment == nullptr});
        return E_FAIL;  // not looked at
    }
};

// The texts go plain: the audit trail escapes them once, as it writes its document.
TEST_F(NoticeTest, TheAuditEntryNamesTheTypeAndPassesBothTextsPlain)
{
    unique_variant oldText(text(u"a<b"));
    unique_variant newText(text(u"\"c\"&d"));
    unique_variant empty;
    unique_variant number;
    number.get()->vt = VT_I4;
    number.get()->lVal = 5;

    // Without an audit trail nothing is written, and that is no failure.
    EXPECT_EQ(owner->handler::WriteAuditEntry("Tag", *oldText.get(), *newText.get(), nullptr), S_OK);

    recording_audit_trail trail;
    owner->offer(IID_IkoFdtAuditTrail, &trail);
    // The qualified name calls the handler's own implementation directly, past any virtual
    // override. The call returns S_OK although the trail answers E_FAIL, so a failing trail does
    // not hold up a change.
    EXPECT_EQ(owner->handler::WriteAuditEntry("Tag", *oldText.get(), *newText.get(), nullptr), S_OK);
    EXPECT_EQ(owner->handler::WriteAuditEntry("Tag", *empty.get(), *newText.get(), "why"), S_OK);
    ASSERT_EQ(trail.calls.size(), 2u);
    // The label is the parameter name followed by the variant type in brackets.
    EXPECT_EQ(trail.calls[0].label, "Tag (VT_BSTR)");
    EXPECT_EQ(trail.calls[0].oldText, "a<b");
    EXPECT_EQ(trail.calls[0].newText, "\"c\"&d");
    EXPECT_TRUE(trail.calls[0].nullComment);
    // An empty old value is allowed next to a string and is written as this fixed text. The VT_I4
    // old value below is refused, because it has a type and that type differs.
    EXPECT_EQ(trail.calls[1].oldText, "Not Initialized");
    EXPECT_EQ(trail.calls[1].comment, "why");

    // An old value of another type than the new one, or no name: refused, nothing written.
    EXPECT_EQ(owner->handler::WriteAuditEntry("Tag", *number.get(), *newText.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(owner->handler::WriteAuditEntry(nullptr, *empty.get(), *newText.get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(trail.calls.size(), 2u);

    // The set path writes one entry per changed value.
    ASSERT_EQ(set(rows::PARAM_TAG, u"new tag"), S_OK);
    ASSERT_EQ(trail.calls.size(), 3u);
    EXPECT_EQ(trail.calls[2].label, "Tag (VT_BSTR)");
    // The old text is the value the parameter had before the set, so it has to be read before the
    // new one is stored.
    EXPECT_EQ(trail.calls[2].oldText, "VKQ-Terminal DTM");
    EXPECT_EQ(trail.calls[2].newText, "new tag");
    owner->refuse(IID_IkoFdtAuditTrail);  // the trail ends before the owner
}

}  // namespace
