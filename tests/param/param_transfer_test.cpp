// Online data-set transfer: upload and download of the whole data set with and without the device
// interfaces, the temporary data set handed to the transfer interface (created, notified, deleted,
// also on failure), the abort flag and the data-set state after a transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtm/koFdtOnlineRequests.h"
#include "param_device_fixture.h"

namespace {

using namespace param_device_fixture;
using param_list_fixture::array_of;
using param_list_fixture::str;
using param_list_fixture::ui4;
using platform::unique_bstr;
using platform::unique_variant;

// The device DTM as the upload of its device parameters sees it: the DTM state and the data-set
// lock are the owner's, the progress goes to the DTM double's log.
struct uploading_dtm {
    // Both members are borrowed references. The adapter is built on the stack for one call of the
    // event 53 handler, so it must not be kept beyond that call.
    param_test_owner& owner;
    fake_base_dtm& dtm;
    HRESULT GetState(LONG* state) { return owner.GetState(state); }
    HRESULT LockDataSet(bool count) { return owner.LockDataSet(count); }
    HRESULT ReleaseDataSetLock() { return owner.ReleaseDataSetLock(); }
    bool IsDataSetLocked() { return owner.IsDataSetLocked(); }
    HRESULT ReportProgress(BSTR title, SHORT percent, VARIANT_BOOL show)
    {
        return dtm.ReportProgress(title, percent, show);
    }
};

class TransferTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // State 12 is one in which transfers are let through. With state 8 the same calls end in
        // E_FAIL, as the abort-flag test shows, so a test that wants a refusal overwrites this
        // value.
        owner->state = 12;
        // The device DTM answers its upload event 53 with the system's own handling of it.
        dtm.on_event = [this](const std::string& id, const VARIANT& data) -> HRESULT {
            // The other events, such as the pair of 52 events around an upload, are answered with
            // S_OK and have no further effect here.
            if (id != "53")
                return S_OK;
            // The flag has to be sampled inside the event: it is down again once the upload has
            // returned, so a test that asked the owner afterwards would see false in either case.
            suspendedDuringUpload = owner->GetRelationsSuspended();
            uploading_dtm device_dtm{*owner, dtm};
            // The event data is read as a BSTR without a look at its type, so event 53 must carry
            // the invoke id as text. The result of this call becomes the result of the event, and
            // UploadParameters turns a failure into a FALSE flag.
            return kofdt::OnUploadDeviceParametersEvent(device_dtm, *owner, data.bstrVal);
        };
    }

    HRESULT download(const char16_t* invoke, VARIANT_BOOL* ok)
    {
        // The holder owns the BSTR for the length of the call and frees it on return, also when a
        // test expects the call to fail.
        unique_bstr id = platform::make_bstr(invoke);
        return owner->DownloadParameters(nullptr, id.get(), ok);
    }
    HRESULT upload(const char16_t* invoke, VARIANT_BOOL* ok)
    {
        unique_bstr id = platform::make_bstr(invoke);
        return owner->UploadParameters(nullptr, id.get(), ok);
    }
    // This reads the log and not the state field, so it tells whether state 3 was set at some
    // point since the records were last cleared.
    bool state_set_to_3() { return !log_of("state 3").empty(); }

    // It starts as false, so a test in which event 53 does not reach the handler cannot pass a
    // check for true by accident.
    bool suspendedDuringUpload = false;
};

TEST_F(TransferTest, DownloadHandsATemporaryCopyOfDownloadListToTheDeviceAndDeletesIt)
{
    offer_all();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(download(u"job-1", &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(log_of("device"), std::vector<std::string>{"device WriteDataSet guid [200,201,204] -1 job-1"});
    EXPECT_EQ(members_of(&lists, *device.lastDataSet.get()), "-");  // deleted after the call
    // The store has no lists before the transfer, so DownloadList was built by this call. It stays
    // behind, while the temporary copy made from it is gone.
    EXPECT_EQ(list_names(), std::vector<std::u16string>{u"DownloadList"});
    EXPECT_TRUE(log_of("callback").empty());  // a download sends no access notifications
    EXPECT_EQ(log_of("frame DataChangeBatch"),
              (std::vector<std::string>{"frame DataChangeBatch open", "frame DataChangeBatch close"}));
    EXPECT_EQ(log_of("dtm progress"), std::vector<std::string>{"dtm progress '' 0 hidden"});
    EXPECT_TRUE(state_set_to_3());
}

TEST_F(TransferTest, AFailedDownloadStillDeletesItsTemporaryListAndLeavesTheStateAlone)
{
    offer_all();
    for (HRESULT failure : {E_ACCESSDENIED, S_OK}) {  // a failing call, then a refusing one
        // Without this the entries of the first pass would still be in the log, and the counts of
        // 1 below would be 2 in the second pass.
        owner->clear_records();
        device.result_hr = failure;
        device.answer = VARIANT_FALSE;
        // The flag starts as TRUE, so finding FALSE afterwards proves that the failing call wrote
        // it.
        VARIANT_BOOL ok = VARIANT_TRUE;
        // A failing call comes back unchanged, here E_ACCESSDENIED. A call that succeeds but
        // answers FALSE has no error code of its own and is turned into E_FAIL.
        EXPECT_EQ(download(u"job-2", &ok), failure == S_OK ? E_FAIL : failure);
        EXPECT_EQ(ok, VARIANT_FALSE);
        EXPECT_EQ(log_of("device WriteDataSet guid").size(), 1u);
        EXPECT_EQ(list_names(), std::vector<std::u16string>{u"DownloadList"});
        EXPECT_EQ(log_of("dtm progress").size(), 1u);
        EXPECT_FALSE(state_set_to_3());
    }
}

TEST_F(TransferTest, DownloadAllHandsTheDeviceANullInvokeId)
{
    offer_all();
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The members are the same three that DownloadParameters sends. The difference is the invoke
    // id, which reaches the device as a null string.
    ASSERT_EQ(owner->DownloadAllParameters(nullptr, &ok), S_OK);
    EXPECT_EQ(log_of("device"), std::vector<std::string>{"device WriteDataSet guid [200,201,204] -1 (null)"});
}

TEST_F(TransferTest, UploadReadsUploadListThroughTheDtmEventWithNotificationsAndAnAuditTransaction)
{
    offer_all();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(upload(u"job-3", &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_TRUE(suspendedDuringUpload);
    EXPECT_FALSE(owner->GetRelationsSuspended());
    EXPECT_FALSE(owner->GetNoDeviceRead());
    std::vector<std::string> steps;
    // The filter drops the frame and progress entries but keeps the order across the DTM, device,
    // callback and state entries, which separate log_of calls could not show.
    for (const auto& e : owner->log())
        if (e.rfind("dtm event", 0) == 0 || e.rfind("device", 0) == 0 || e.rfind("callback", 0) == 0 ||
            e.rfind("state", 0) == 0)
            steps.push_back(e);
    // The order is the contract: event 53 starts the upload, event 52 with -1 opens the
    // transaction, the callbacks enclose the read, event 52 with 0 closes it, and state 3 is set
    // last. Three members are read, but only 204 is announced to the callback.
    EXPECT_EQ(steps, (std::vector<std::string>{"dtm event 53 'job-3'", "dtm event 52 -1", "callback 1 204",
                                               "device ReadDataSet guid [200,202,204] -1 job-3", "callback 2 204",
                                               "dtm event 52 0", "state 3"}));
    EXPECT_EQ(members_of(&lists, *device.lastDataSet.get()), "-");
    // The event's handling locked the data set against the frame around the read, and let it go.
    EXPECT_EQ(log_of("frame LockDataSet").size(), 1u);
    EXPECT_EQ(log_of("frame UnlockDataSet").size(), 1u);
    // One lock and one unlock could still leave a holder registered with the owner, so the owner's
    // own count is tested as well.
    EXPECT_EQ(owner->lock_holders(), 0u);
}

TEST_F(TransferTest, AFailedUploadAnswersFalseAndLeavesTheStateAlone)
{
    offer_all();
    device.answer = VARIANT_FALSE;
    VARIANT_BOOL ok = VARIANT_TRUE;
    // A refused upload returns S_OK, where a refused download returns E_FAIL. A caller of the
    // upload has to look at the flag to see that nothing was read.
    ASSERT_EQ(upload(u"job-4", &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(log_of("dtm event 52").size(), 2u);  // the transaction is closed all the same
    EXPECT_EQ(list_names(), std::vector<std::u16string>{u"UploadList"});
    EXPECT_FALSE(state_set_to_3());  // nothing was loaded
    EXPECT_FALSE(owner->GetRelationsSuspended());
}

TEST_F(TransferTest, WithoutTheDeviceInterfacesTransfersFailAsThisSystemAnswers)
{
    // These three calls offer the list store, the DTM and its events. The device is left out, so
    // the transfers get as far as asking for it.
    offer_lists();
    offer_dtm();
    offer_events();
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(download(u"d", &ok), E_NOINTERFACE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(list_names(), std::vector<std::u16string>{u"DownloadList"});  // built before the engine failed
    EXPECT_EQ(log_of("dtm progress").size(), 1u);
    ok = VARIANT_TRUE;
    EXPECT_EQ(upload(u"u", &ok), S_OK);  // the event failed with E_NOINTERFACE
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_FALSE(state_set_to_3());

    unique_variant name = str(u"UploadList");
    // Called directly, without event 53 in between, both functions return the missing interface as
    // their result and do not reduce it to a FALSE flag.
    EXPECT_EQ(owner->ReadDataSetWithResult(*name.get(), nullptr, &ok), E_NOINTERFACE);
    EXPECT_EQ(owner->WriteDataSetToDevice(*name.get(), nullptr, &ok), E_NOINTERFACE);
}

TEST_F(TransferTest, TheAbortFlagIsTestedBeforeTheStateAndTheStateBeforeAnything)
{
    offer_all();
    VARIANT_BOOL result = VARIANT_FALSE;
    owner->RequestTransferCancel(&result);
    // State 8 alone would give E_FAIL. Getting E_ABORT for 8 as well as for 12 shows that the
    // abort flag is tested first, and four refusals in a row show that testing the flag does not
    // reset it.
    for (LONG state : {8, 12}) {
        owner->state = state;
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(download(u"a", &ok), E_ABORT);
        EXPECT_EQ(ok, VARIANT_FALSE);
        EXPECT_EQ(upload(u"a", &ok), E_ABORT);
    }
    // The flag stays set until it is taken back explicitly. Without this line the state check
    // below would not be reached.
    owner->SetTransferAbort(false);
    owner->state = 8;
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(download(u"a", &ok), E_FAIL);
    EXPECT_EQ(upload(u"a", &ok), E_FAIL);
    // Neither refusal touched the device or built a list, so an aborted or refused transfer leaves
    // nothing to clean up.
    EXPECT_TRUE(log_of("device").empty());
    EXPECT_TRUE(list_names().empty());
    // The state is still 8 here, which alone would give E_FAIL, so the missing result pointer is
    // noticed before the state is tested.
    EXPECT_EQ(owner->DownloadParameters(nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(TransferTest, AnObjectWithoutTheDtmInterfaceCannotTransfer)
{
    offer_lists();
    offer_device();  // a HART channel: no IkoFdtBaseDTM
    VARIANT_BOOL ok = VARIANT_TRUE;
    // A value other than 0 is planted so that the check below can see the download reset the
    // progress, although it then fails for want of the DTM interface.
    owner->SetLastProgress(40);
    EXPECT_EQ(download(u"c", &ok), E_NOINTERFACE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(owner->GetLastProgress(), 0);
    EXPECT_EQ(owner->UploadAllParameters(nullptr, &ok), E_NOINTERFACE);
    offer_dtm();
    dtm.offerEvents = false;
    EXPECT_EQ(upload(u"c", &ok), E_NOINTERFACE);  // the DTM without its event interface
}

TEST_F(TransferTest, AListWithoutMembersIsSentEmptyWithoutNotifications)
{
    offer_all();
    VARIANT_BOOL ok = VARIANT_FALSE;
    unique_variant empty = str(u"Empty");
    lists.CreateList(*empty.get(), kofdt::kEmptyVariant, kofdt::kEmptyVariant, kofdt::kEmptyVariant, &ok);
    ASSERT_EQ(owner->ReadDataSetWithResult(*empty.get(), nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // The number after the members is 0 for this empty list, while the filled lists of the other
    // tests give -1. The device is still called once, with no members.
    EXPECT_EQ(log_of("device"), std::vector<std::string>{"device ReadDataSet guid [] 0 (null)"});
    EXPECT_TRUE(log_of("callback").empty());
    // A list that does not exist is not read.
    unique_variant missing = str(u"Missing");
    // Reading a missing list from the device is an error, but ReadParameterList reads a missing
    // list as empty and returns S_OK. The two must not be used in place of each other to test for
    // existence.
    EXPECT_EQ(owner->ReadDataSetWithResult(*missing.get(), nullptr, &ok), E_FAIL);
    EXPECT_EQ(ok, VARIANT_FALSE);
}

// A list store that refuses to add members (the temporary data set's second step).
class refusing_lists final : public vkq::test::counted_dispatch<refusing_lists, IkoFDTParamList> {
public:
    // The inner store is kept as a plain pointer without a reference of its own, so it must
    // outlive this object.
    explicit refusing_lists(IkoFDTParamList* inner) : m_inner(inner) {}
    HRESULT CreateList(VARIANT n, VARIANT b, VARIANT k, VARIANT v, VARIANT_BOOL* ok) override
    {
        return m_inner->CreateList(n, b, k, v, ok);
    }
    HRESULT DeleteList(VARIANT n, VARIANT_BOOL* ok) override { return m_inner->DeleteList(n, ok); }
    HRESULT ListExists(VARIANT n, VARIANT_BOOL* e, VARIANT_BOOL* ok) override { return m_inner->ListExists(n, e, ok); }
    HRESULT GetDerivedListNames(VARIANT b, VARIANT* n, VARIANT_BOOL* ok) override
    {
        return m_inner->GetDerivedListNames(b, n, ok);
    }
    HRESULT AddMembers(VARIANT, VARIANT, VARIANT_BOOL* ok) override
    {
        *ok = VARIANT_FALSE;
        return addResult;
    }
    HRESULT RemoveMembers(VARIANT n, VARIANT m, VARIANT_BOOL* r) override { return m_inner->RemoveMembers(n, m, r); }
    HRESULT GetMembers(VARIANT n, VARIANT* m, VARIANT_BOOL* ok) override { return m_inner->GetMembers(n, m, ok); }
    HRESULT SetAttributes(VARIANT n, VARIANT k, VARIANT v, VARIANT_BOOL* ok) override
    {
        return m_inner->SetAttributes(n, k, v, ok);
    }
    HRESULT GetAttributes(VARIANT n, VARIANT k, VARIANT* v, VARIANT_BOOL* ok) override
    {
        return m_inner->GetAttributes(n, k, v, ok);
    }
    // AddMembers sets its flag to FALSE in either case. S_OK here therefore means a refusal by
    // flag alone, and a failure code means a failing call.
    HRESULT addResult = S_OK;

private:
    IkoFDTParamList* m_inner;
};

TEST_F(TransferTest, ATemporaryDataSetWhoseMembersCannotBeAddedIsDeletedAgain)
{
    refusing_lists refusing(&lists);
    // Creating and deleting still reach the real store through the forwarding methods, so
    // list_names() shows what is really left after the refused second step.
    owner->offer(IID_IkoFDTParamList, static_cast<IkoFDTParamList*>(&refusing));
    std::vector<CFdtVariant> members{CFdtVariant(200UL)};
    for (HRESULT failure : {S_OK, E_OUTOFMEMORY}) {  // a FALSE flag, then a failing call
        refusing.addResult = failure;
        unique_variant name;
        EXPECT_EQ(owner->CreateTemporaryDataSet(members, name.get()), failure == S_OK ? E_FAIL : failure);
        // On failure the name stays VT_EMPTY, so the caller holds no name of a list that has
        // already been deleted.
        EXPECT_EQ(name.get()->vt, VT_EMPTY);
        EXPECT_TRUE(list_names().empty());
    }
    // addResult still holds E_OUTOFMEMORY from the last pass, and passing no place for the name
    // does not change that answer.
    EXPECT_EQ(owner->CreateTemporaryDataSet(members, nullptr), E_OUTOFMEMORY);
}

TEST_F(TransferTest, TheTemporaryDataSetIsAGuidNamedCopyOfTheMembersInOrder)
{
    offer_lists();
    // The ids are unsorted and 202 appears twice, so a copy that sorted its members or dropped
    // duplicates would fail the check below.
    std::vector<CFdtVariant> members{CFdtVariant(202UL), CFdtVariant(200UL), CFdtVariant(202UL)};
    unique_variant name;
    ASSERT_EQ(owner->CreateTemporaryDataSet(members, name.get()), S_OK);
    ASSERT_EQ(name.get()->vt, VT_BSTR);
    const std::u16string text(platform::bstr_view(name.get()->bstrVal));
    // A GUID in text form has 32 hexadecimal digits and 4 hyphens, which makes 36. With braces it
    // would be 38.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text.find_first_of(u"abcdef{}"), std::u16string::npos);  // upper case, no braces
    EXPECT_EQ(members_of(&lists, *name.get()), "202,200,202");

    std::vector<CFdtVariant> read;
    ASSERT_EQ(owner->ReadParameterList(*name.get(), read), S_OK);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(id_text(read[1]), "200");
    unique_variant missing = str(u"Missing");
    // The vector is emptied by hand, so the check that follows proves only that a missing list
    // adds nothing, not that ReadParameterList clears what it is given.
    read.clear();
    EXPECT_EQ(owner->ReadParameterList(*missing.get(), read), S_OK);  // a missing list reads as empty
    EXPECT_TRUE(read.empty());
}

}  // namespace
