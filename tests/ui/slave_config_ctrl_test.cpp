// The slave address control: who may start an address change and when, the change through the
// channel, its result as a status text, and the German texts of the dialog.
#include "address_control_support.h"

#include "runtime/koFdtTranslation.h"

#include "platform/registry.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using vkq::test::address_control_test;
using vkq::test::address_rig;
using vkq::test::load_german;
using vkq::test::register_user_type;

constexpr int IDC_EditTarget = 2022;
constexpr int IDC_BtnClose = 2024;
constexpr int IDC_EditSource = 2033;
constexpr int IDC_BtnSetNewAddress = 2035;
constexpr int IDC_StaticStatus = 2037;
constexpr int IDC_StaticChannel = 2039;
constexpr int kGated[] = {IDC_BtnSetNewAddress, IDC_EditSource, IDC_EditTarget};

VARIANT boolean(bool value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

class slave_config : public address_control_test<CSlaveConfigCtrl> {
protected:
    void user_level(ULONG level) { control->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventUserLevel), CFdtVariant(level)); }
    void editable(bool value) { control->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventDataSetEditable), boolean(value)); }
    // Whether all three gated items are enabled (true) or all disabled (false); fails on a mix.
    bool gated_enabled() const
    {
        const bool first = enabled(kGated[0]);
        for (const int id : kGated)
            EXPECT_EQ(enabled(id), first) << id;
        return first;
    }
};

// Fails if the source, the target or the button can be used outside states 9 and 12, while the
// data set may not be edited, or by an observer; or if a click there reaches the channel.
TEST_F(slave_config, TheAddressChangeIsOpenOnlyOnlineToAnEditor)
{
    ASSERT_TRUE(open(6));
    EXPECT_EQ(text(IDC_EditSource), "3");
    EXPECT_EQ(text(IDC_StaticChannel), "Channel 1");
    struct row {
        bool editAllowed;
        bool observer;
    };
    for (const row r : {row{true, false}, row{false, false}, row{true, true}}) {
        user_level(r.observer ? 1 : 8);
        editable(r.editAllowed);
        for (LONG state = 0; state <= 12; ++state) {
            SCOPED_TRACE(::testing::Message() << "state " << state << " edit " << r.editAllowed << " observer "
                                              << r.observer);
            EXPECT_EQ(control->OnDtmStateChanged(state), S_OK);
            const bool open = (state == 9 || state == 12) && r.editAllowed && !r.observer;
            EXPECT_EQ(gated_enabled(), open);
            set_text(IDC_EditTarget, "5");
            click(IDC_BtnSetNewAddress);
            EXPECT_EQ(channel.log.size(), open ? 1u : 0u);
            channel.log.clear();
        }
    }
}

// Fails if the controls keep the state of before a user-level or data-set-editable event.
TEST_F(slave_config, TheUserLevelAndTheEditableFlagSwitchTheControls)
{
    ASSERT_TRUE(open(6));
    ASSERT_TRUE(gated_enabled());
    user_level(1);
    EXPECT_FALSE(gated_enabled());
    user_level(8);
    editable(false);
    EXPECT_FALSE(gated_enabled());
    editable(true);
    EXPECT_TRUE(gated_enabled());
}

// Fails if a refresh of the source's row (the DTM announces a new 1012) enables the source while
// no address change may start.
TEST_F(slave_config, ARefreshedSourceKeepsTheRule)
{
    ASSERT_TRUE(open(6));
    control->OnDtmStateChanged(8);
    ASSERT_FALSE(gated_enabled());
    dtm.values[PARAM_SELECTED_DEVICE_ADDRESS] = ui1(4);
    CComVariant pair;
    pair.vt = VT_ARRAY | VT_VARIANT;
    pair.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    CComVariant id(static_cast<ULONG>(PARAM_SELECTED_DEVICE_ADDRESS));
    CComVariant value = ui1(4);
    LONG i = 0;
    SafeArrayPutElement(pair.parray, &i, &id);
    i = 1;
    SafeArrayPutElement(pair.parray, &i, &value);
    EXPECT_EQ(control->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventParameterValue), pair), S_OK);
    EXPECT_EQ(text(IDC_EditSource), "4");
    EXPECT_FALSE(gated_enabled());
}

// Fails if a result of the change shows another text than its own.
TEST_F(slave_config, EveryResultShowsItsStatusText)
{
    ASSERT_TRUE(open(6));
    struct row {
        HRESULT result;
        const char* text;
    };
    const row rows[] = {
        {S_OK, "address change successful"},
        {static_cast<HRESULT>(0xD0120001), "target address exists"},
        {static_cast<HRESULT>(0xD0120002), "source not found"},
        {static_cast<HRESULT>(0xD0120003), "FAILED"},
        {static_cast<HRESULT>(0xD0120004), "not found at new address"},
        {static_cast<HRESULT>(0xD0120005), "device is in use"},
        {static_cast<HRESULT>(0xD0120006), "no channel found"},
        {static_cast<HRESULT>(0xD0120007), "The address for the HART slave device is out of range."},
        {S_FALSE, "FAILED"},
        {E_INVALIDARG, "FAILED"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        SetDlgItemTextA(control->m_hWnd, IDC_EditSource, "3");
        set_text(IDC_EditTarget, "5");
        channel.change_result = r.result;
        click(IDC_BtnSetNewAddress);
        EXPECT_EQ(text(IDC_StaticStatus), r.text);
    }
}

// Fails if the change does not go from the shown source to the entered target, or a successful
// change leaves the old source for the next one.
TEST_F(slave_config, ASuccessfulChangeMakesTheTargetTheSource)
{
    ASSERT_TRUE(open(6));
    set_text(IDC_EditTarget, "5");
    click(IDC_BtnSetNewAddress);
    EXPECT_EQ(channel.log, std::vector<std::string>{"ChangeAddress 3 5"});
    EXPECT_EQ(text(IDC_StaticStatus), "address change successful");
    EXPECT_EQ(text(IDC_EditSource), "5");
    EXPECT_TRUE(gated_enabled());

    channel.change_result = static_cast<HRESULT>(0xD0120001);
    set_text(IDC_EditTarget, "7");
    click(IDC_BtnSetNewAddress);
    EXPECT_EQ(channel.log.back(), "ChangeAddress 5 7");
    EXPECT_EQ(text(IDC_EditSource), "5");
}

// Fails if a field that does not read as a number reaches the channel as address 0.
TEST_F(slave_config, OnlyNumbersReachTheChannel)
{
    ASSERT_TRUE(open(6));
    struct row {
        const char* source;
        const char* target;
        const char* status;
    };
    const row rows[] = {
        {"3", "", "The address for the HART slave device is out of range."},
        {"3", "x", "The address for the HART slave device is out of range."},
        {"", "5", "FAILED"},
        {"", "", "FAILED"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.source) + " to " + r.target);
        SetDlgItemTextA(control->m_hWnd, IDC_EditSource, r.source);
        SetDlgItemTextA(control->m_hWnd, IDC_EditTarget, r.target);
        click(IDC_BtnSetNewAddress);
        EXPECT_EQ(text(IDC_StaticStatus), r.status);
        EXPECT_TRUE(gated_enabled());
    }
    EXPECT_TRUE(channel.log.empty());
    SetDlgItemTextA(control->m_hWnd, IDC_EditSource, "3");
    set_text(IDC_EditTarget, "0");
    click(IDC_BtnSetNewAddress);
    EXPECT_EQ(channel.log, std::vector<std::string>{"ChangeAddress 3 0"});
}

// Fails if the target takes more than two characters from the keyboard.
TEST_F(slave_config, TheTargetTakesTwoCharacters)
{
    ASSERT_TRUE(open(6));
    for (const char c : {'1', '2', '3'})
        SendMessageA(item(IDC_EditTarget), WM_CHAR, static_cast<WPARAM>(c), 0);
    EXPECT_EQ(text(IDC_EditTarget), "12");
}

// Fails if a click without a channel calls anything or tells the user nothing.
TEST_F(slave_config, WithoutAChannelNothingIsCalled)
{
    ASSERT_NE(create(), nullptr);
    control->OnDtmStateChanged(12);
    user_level(8);
    set_text(IDC_EditSource, "3");
    set_text(IDC_EditTarget, "5");
    click(IDC_BtnSetNewAddress);
    EXPECT_EQ(text(IDC_StaticStatus), "no channel found");
    EXPECT_TRUE(channel.log.empty());
    EXPECT_TRUE(dtm.log.empty());
}

// Fails if a state change that arrives while the change runs enables the controls before it ends.
TEST_F(slave_config, AStateChangeDuringTheChangeKeepsTheControlsDisabled)
{
    ASSERT_TRUE(open(6));
    bool enabledDuring = true;
    std::string statusDuring;
    channel.on_change = [&] {
        control->OnDtmStateChanged(9);
        enabledDuring = gated_enabled();
        statusDuring = text(IDC_StaticStatus);
        EXPECT_TRUE(control->IsBusy());
    };
    set_text(IDC_EditTarget, "5");
    click(IDC_BtnSetNewAddress);
    EXPECT_FALSE(enabledDuring);
    EXPECT_EQ(statusDuring, " ");
    EXPECT_FALSE(control->IsBusy());
    EXPECT_TRUE(gated_enabled());
}

// Fails if Close does not post the close message that reaches the DTM, or calls the channel.
TEST_F(slave_config, ClosePostsTheCloseMessage)
{
    ASSERT_TRUE(open(6));
    click(IDC_BtnClose);
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, control->m_hWnd, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, 0x1600u);
    EXPECT_EQ(close_requests(), 1);
    EXPECT_TRUE(channel.log.empty());
}

// Fails if the dialog loses its size or its tab order.
TEST_F(slave_config, TheDialogIsTheTemplate)
{
    // 308 x 199 dialog units are 462 x 323 pixels, at 96 pixels per inch in HIMETRIC.
    EXPECT_EQ(control->GetExtent().cx, MulDiv(462, 2540, 96));
    EXPECT_EQ(control->GetExtent().cy, MulDiv(323, 2540, 96));
    ASSERT_TRUE(open(6));
    EXPECT_EQ(vkq::test::tab_order(control->m_hWnd), (std::vector<int>{IDC_EditSource, IDC_EditTarget, IDC_BtnSetNewAddress, IDC_BtnClose}));
}

// ---------------------------------------------------------------------------------------------
// The German texts
// ---------------------------------------------------------------------------------------------
class slave_config_german : public slave_config {
protected:
    void SetUp() override
    {
        platform::registry_reset_for_test("");
        register_user_type(CLSID_SlaveConfigCtrl, "SlaveConfigCtrl Class");
    }
    void TearDown() override
    {
        dtm.translation_document = nullptr;
        platform::registry_reset_for_test("");
    }
    // Opens the control with the German file of the fixture folder in force.
    void open_in_german(const char* file)
    {
        ASSERT_NO_FATAL_FAILURE(load_german(document, std::string("translation/address/") + file));
        dtm.translation_document = &document;
        ASSERT_TRUE(open(6));
        ASSERT_EQ(control->OnActiveXEvent(CFdtVariant(kofdt::kCtlEventLanguage), kofdt::ControlI4(1031)), S_OK);
    }
    kofdt::TranslationDocument document;
};

// Fails if the button keeps its English text, if an entry by name wins over the one by id, or if
// a status text by key wins over the one by id.
TEST_F(slave_config_german, TheButtonTakesItsTextByIdFirst)
{
    open_in_german("de.xml");
    EXPECT_EQ(text(IDC_BtnSetNewAddress), "Neue Adresse setzen");
    channel.change_result = static_cast<HRESULT>(0xD0120003);
    set_text(IDC_EditTarget, "5");
    click(IDC_BtnSetNewAddress);
    EXPECT_EQ(text(IDC_StaticStatus), "FEHLER");
}

// Fails if an entry by the button's name is not taken when there is none by its id.
TEST_F(slave_config_german, TheButtonTakesItsTextByNameWithoutAnIdEntry)
{
    open_in_german("de_by_name.xml");
    EXPECT_EQ(text(IDC_BtnSetNewAddress), "Adresse umstellen");
    // No status text in this file: the string table's.
    channel.change_result = static_cast<HRESULT>(0xD0120003);
    set_text(IDC_EditTarget, "5");
    click(IDC_BtnSetNewAddress);
    EXPECT_EQ(text(IDC_StaticStatus), "FAILED");
}

}  // namespace
