// The set address control: the device DTM's tag and address shown from the channel, the entry
// checked before the channel is called, and what OK and Cancel do.
#include "address_control_support.h"

namespace {

using vkq::test::address_control_test;

constexpr int IDC_EditDtmTag = 2021;
constexpr int IDC_EditAddress = 2022;
constexpr int IDC_BtnApply = 2023;
constexpr int IDC_BtnCancel = 2024;
constexpr int IDC_StaticSystemTag = 2027;
constexpr int IDC_StaticInfoText = 2030;
constexpr const char* kOutOfRange = "The address for the HART slave device is out of range.";

class set_address : public address_control_test<CSetAddressCtrl> {
protected:
    // The user messages the DTM was asked to show.
    size_t messages() const { return dtm.questions.size(); }
};

// Fails if the note is shown from the device list (function 4) or hidden for a new device DTM
// (function 5), or if the dialog does not show what the channel knows of the device DTM.
TEST_F(set_address, TheNoteShowsOnlyForANewDeviceDtm)
{
    ASSERT_TRUE(open(4));
    EXPECT_FALSE(IsWindowVisible(item(IDC_StaticInfoText)));
    EXPECT_EQ(text(IDC_StaticSystemTag), "SYS-7");
    EXPECT_EQ(text(IDC_EditDtmTag), "PT-101");
    EXPECT_EQ(text(IDC_EditAddress), "12");
    for (const int id : {IDC_EditDtmTag, IDC_EditAddress, IDC_BtnApply})
        EXPECT_TRUE(enabled(id)) << id;

    vkq::test::address_rig<CSetAddressCtrl> other;
    ASSERT_TRUE(other.open(5));
    EXPECT_TRUE(IsWindowVisible(other.item(IDC_StaticInfoText)));
}

// Fails if a device DTM that the channel does not know leaves anything to enter, or a window made
// after Init misses what Init found.
TEST_F(set_address, AnUnknownDeviceDtmLeavesTheEntriesEmptyAndDisabled)
{
    dtm.values[PARAM_NEW_DEVICE_SYSTEM_TAG] = CComVariant(u"SYS-9");
    ASSERT_TRUE(open(5));
    EXPECT_EQ(text(IDC_StaticSystemTag), "SYS-9");
    EXPECT_EQ(text(IDC_EditDtmTag), "");
    EXPECT_EQ(text(IDC_EditAddress), "");
    for (const int id : {IDC_EditDtmTag, IDC_EditAddress, IDC_BtnApply})
        EXPECT_FALSE(enabled(id)) << id;

    vkq::test::address_rig<CSetAddressCtrl> later;
    ASSERT_EQ(later.init(4), S_OK);
    ASSERT_NE(later.create(), nullptr);
    EXPECT_EQ(later.text(IDC_EditDtmTag), "PT-101");
    EXPECT_FALSE(IsWindowVisible(later.item(IDC_StaticInfoText)));
}

// Fails if the entries can be used while the data set may not be edited at Init.
TEST_F(set_address, TheEntriesFollowTheEditPermissionAtInit)
{
    dtm.on_get_channels = [this] {
        VARIANT locked;
        VariantInit(&locked);
        locked.vt = VT_BOOL;
        locked.boolVal = VARIANT_FALSE;
        control->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventDataSetEditable), locked);
    };
    ASSERT_TRUE(open(4));
    EXPECT_EQ(text(IDC_EditDtmTag), "PT-101");
    for (const int id : {IDC_EditDtmTag, IDC_EditAddress, IDC_BtnApply})
        EXPECT_FALSE(enabled(id)) << id;
}

// Fails if an address outside 0 to 63, or one that is no number, reaches the channel (300 would
// arrive as 44) or closes the control without telling the user.
TEST_F(set_address, OnlyAddressesZeroToSixtyThreeReachTheChannel)
{
    ASSERT_TRUE(open(4));
    set_text(IDC_EditDtmTag, "PT-102");
    struct row {
        const char* entry;
        bool passes;
    };
    for (const row& r : {row{"64", false}, row{"300", false}, row{"", false}, row{"-1", false}, row{"0", true},
                         row{"63", true}}) {
        SCOPED_TRACE(r.entry);
        channel.log.clear();
        const size_t shown = messages();
        channel.set_result = E_FAIL;  // the dialog stays for the next row
        set_text(IDC_EditAddress, r.entry);
        click(IDC_BtnApply);
        if (r.passes) {
            ASSERT_EQ(channel.log.size(), 1u);
            EXPECT_EQ(channel.log[0], std::string("SetDeviceDtmInfo SYS-7 ") + r.entry + " PT-102");
            EXPECT_EQ(messages(), shown);
        } else {
            EXPECT_TRUE(channel.log.empty());
            ASSERT_EQ(messages(), shown + 1);
            EXPECT_EQ(dtm.questions.back(), std::string("Change DTM Tag/Address|") + kOutOfRange + "|48");
        }
    }
    EXPECT_EQ(close_requests(), 0);
}

// Fails if a refused change closes the dialog, shows something or touches the revision, or if
// the dialog cannot be used again after it.
TEST_F(set_address, ARefusedChangeKeepsTheDialogOpen)
{
    ASSERT_TRUE(open(4));
    channel.set_result = E_POINTER;
    click(IDC_BtnApply);
    EXPECT_EQ(channel.log.size(), 1u);
    EXPECT_EQ(close_requests(), 0);
    EXPECT_TRUE(dtm.questions.empty());
    EXPECT_TRUE(dtm_calls("SetParameterValue").empty());

    channel.set_result = S_OK;
    click(IDC_BtnApply);
    EXPECT_EQ(channel.log.size(), 2u);
    EXPECT_EQ(close_requests(), 1);
}

// Fails if a successful change does not raise the device list revision by one, or does not ask
// to be closed, also when the revision cannot be raised.
TEST_F(set_address, SuccessRaisesTheRevisionAndClosesTheControl)
{
    struct row {
        const char* name;
        std::function<void(vkq::test::fake_control_dtm&)> arrange;
        bool raised;
    };
    const row rows[] = {
        {"revision 7", [](vkq::test::fake_control_dtm&) {}, true},
        {"revision not a number",
         [](vkq::test::fake_control_dtm& d) { d.values[PARAM_DEVICE_LIST_REVISION] = CComVariant(u"x"); }, false},
        {"revision unreadable",
         [](vkq::test::fake_control_dtm& d) { d.read_results[PARAM_DEVICE_LIST_REVISION] = E_FAIL; }, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        vkq::test::address_rig<CSetAddressCtrl> rig;
        ASSERT_TRUE(rig.open(4));
        r.arrange(rig.dtm);
        rig.set_text(IDC_EditAddress, "5");
        rig.click(IDC_BtnApply);
        EXPECT_EQ(rig.channel.log, std::vector<std::string>{"SetDeviceDtmInfo SYS-7 5 PT-101"});
        EXPECT_EQ(rig.dtm_calls("SetParameterValue").size(), r.raised ? 1u : 0u);
        if (r.raised) {
            const CComVariant& revision = rig.dtm.values[PARAM_DEVICE_LIST_REVISION];
            EXPECT_EQ(revision.vt, VT_UI4);
            EXPECT_EQ(revision.ulVal, 8u);
        }
        EXPECT_EQ(rig.close_requests(), 1);
    }
}

// Fails if a long tag, or one beyond ASCII, reaches the channel cut or changed.
TEST_F(set_address, TheTagReachesTheChannelWhole)
{
    ASSERT_TRUE(open(4));
    const std::string tag = std::string(300, 'x') + "\xc3\xa4";
    set_text(IDC_EditDtmTag, tag.c_str());
    click(IDC_BtnApply);
    EXPECT_EQ(channel.log, std::vector<std::string>{"SetDeviceDtmInfo SYS-7 12 " + tag});
}

// Fails if Cancel calls the channel or touches the revision, or does not ask to be closed.
TEST_F(set_address, CancelClosesWithoutCallingAnything)
{
    ASSERT_TRUE(open(5));
    set_text(IDC_EditAddress, "9");
    click(IDC_BtnCancel);
    EXPECT_EQ(close_requests(), 1);
    EXPECT_TRUE(channel.log.empty());
    EXPECT_TRUE(dtm_calls("SetParameterValue").empty());
}

// Fails if the dialog loses its size, or an item the user operates is no tab stop, or the tab
// order differs from the template's.
TEST_F(set_address, TheDialogIsTheTemplate)
{
    EXPECT_EQ(control->GetExtent().cx, 299);
    EXPECT_EQ(control->GetExtent().cy, 175);
    ASSERT_TRUE(open(4));
    std::vector<int> order;
    HWND first = GetNextDlgTabItem(control->m_hWnd, nullptr, FALSE);
    for (HWND at = first; at; at = GetNextDlgTabItem(control->m_hWnd, at, FALSE)) {
        order.push_back(GetDlgCtrlID(at));
        if (order.size() > 10 || GetNextDlgTabItem(control->m_hWnd, at, FALSE) == first)
            break;
    }
    EXPECT_EQ(order, (std::vector<int>{IDC_EditDtmTag, IDC_EditAddress, IDC_BtnApply, IDC_BtnCancel}));
    EXPECT_EQ(text(IDC_BtnCancel), "Cancel");
}

}  // namespace
