// The configuration page against a recording host: what it asks the terminal, what it shows,
// what it stores in the DTM, and what it leaves alone without the user's right to edit.
#include "PageCfg.h"
#include "TerminalQuery.h"
#include "VKQ_UDP_DtmTables.h"
#include "resources/ModuleResources.h"

#include "platform/atlctrls.h"
#include "platform/holder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A host that answers terminal requests from a script, keeps parameters, and records it all.
class recording_host : public CToolkitConnection {
public:
    // One ShowMessage call as the page made it. The style is kept too, because the tests compare
    // it with kPageCfgErrorStyle.
    struct message {
        std::string text;
        std::string caption;
        UINT type;
    };

    bool GetParameter(ULONG id, VARIANT* value) override
    {
        // An id that was never stored fails the same way as read_fails does, and the caller's
        // VARIANT is left untouched. On success VariantCopy gives the caller a copy of its own.
        auto found = parameters.find(id);
        if (read_fails || found == parameters.end())
            return false;
        return SUCCEEDED(VariantCopy(value, &found->second));
    }
    bool SetParameter(ULONG id, const VARIANT& value) override
    {
        // The attempt is logged before the refusal is looked up, so writes lists refused ids as
        // well. ApplyTellsAFailedStoreAndKeepsTheControlOpen counts on that to see how far Apply
        // came.
        writes.push_back(id);
        if (refused.count(id))
            return false;
        parameters[id] = value;
        return true;
    }
    void SetModified() override { ++modified; }
    std::string SendCommand(const std::string& request) override
    {
        // Every request is logged, scripted or not. One without a script entry gets an empty
        // string, which is how the tests play a terminal that does not answer: they erase the key.
        sent.push_back(request);
        auto found = replies.find(request);
        return found == replies.end() ? std::string() : found->second;
    }
    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override
    {
        messages.push_back({text, caption, type});
        return IDOK;
    }
    std::string GetUserMessage(UINT, const std::string&) override { return {}; }
    std::string GetEnumText(ULONG, const VARIANT&) override { return {}; }
    LONG GetDtmState() override { return 12; }
    IkoFdtParameterHandler4* GetDtm() override { return nullptr; }
    bool IsObserverLevel() override { return observer; }
    bool IsEditAllowed() override { return edit_allowed; }

    // The terminal of the default simulator: modules 0 and 1 with HART (4 and 2 channels), module 2 without.
    void script_terminal()
    {
        // The assignment replaces the whole map, so a test has to call this before it overrides or
        // erases single replies. In "=2=0,1" the HART module numbers stand behind the second
        // equals sign.
        replies = {{"dm", "=3"},
                   {"ht", "=2=0,1"},
                   {"ht0", "=4"},
                   {"ht1", "=2"},
                   {"dm0", "=1,12,AI4-HART,analogue input, 4 channels"},
                   {"dm1", "=2,5,AO2-HART,analogue output"},
                   {"dm2", "=7,1,DI8,digital input"}};
    }
    // The module list stored as 1007: (Number1, Number2, HartChannelCount) per module.
    std::vector<std::tuple<ULONG, ULONG, LONG>> stored_modules() const
    {
        // An absent parameter, one of another type and an empty array all come back as an empty
        // vector. A test that must tell them apart checks the variant type itself.
        std::vector<std::tuple<ULONG, ULONG, LONG>> out;
        auto found = parameters.find(PARAM_MODULE_DATA);
        if (found == parameters.end() || found->second.vt != (VT_ARRAY | VT_VARIANT))
            return out;
        // Starting at -1 keeps the loop from running if the bound cannot be read. An array without
        // elements and with lower bound 0 gives -1 as well.
        LONG upper = -1;
        SafeArrayGetUBound(found->second.parray, 1, &upper);
        for (LONG i = 0; i <= upper; ++i) {
            // SafeArrayGetElement hands out a copy that the caller has to clear, so each pass has
            // a holder of its own.
            platform::unique_variant element;
            SafeArrayGetElement(found->second.parray, &i, element.get());
            CModuleData module;
            EXPECT_TRUE(module.Unpack(*element.get()));
            out.emplace_back(module.Number1, module.Number2, module.HartChannelCount);
        }
        return out;
    }

    std::map<std::string, std::string> replies;
    std::vector<std::string> sent;
    std::map<ULONG, CComVariant> parameters;
    // Ids that SetParameter turns down. The value stored before stays as it was.
    std::set<ULONG> refused;
    // Makes GetParameter fail for every id while the stored values stay in place, so a test can
    // switch reading off and on again.
    bool read_fails = false;
    // Ids in the order of the attempts, refused ones included. Tests compare the whole list, so an
    // extra or repeated write fails them.
    std::vector<ULONG> writes;
    std::vector<message> messages;
    int modified = 0;
    bool observer = false;
    bool edit_allowed = true;
};

// WS_VISIBLE of the window itself, whatever its parents.
bool has_visible_style(HWND window)
{
    // IsWindowVisible would also ask for visible parents, and some tests look at items of a page
    // they never show. The style bit answers for the item alone.
    return (static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_VISIBLE) != 0;
}

constexpr DWORD kShownAddress = 0x7F000002u;  // 127.0.0.2
// Differs from the shown address, so an assertion can tell the value read from the host from the
// one standing in the field.
constexpr DWORD kStoredAddress = 0x7F000009u;

// Holds one page under a plain popup window, with a scripted host and a scripted search in place
// of the network. Tests attach the host, operate the page through window messages as a user would,
// and then compare what the host recorded with what the controls show.
class page_cfg : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterModuleResources();
        parent = CreateWindowExA(0, "Static", "control", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        host.parameters[PARAM_TERMINAL_IP] = CComVariant(static_cast<ULONG>(kStoredAddress));
        // The page gets its window here but no host yet. Tests that need one call attach(), and
        // WithoutAHostNothingHappens works in exactly this state.
        ASSERT_NE(page.Create(parent), nullptr);
        ShowWindow(page.m_hWnd, SW_SHOW);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a failed ASSERT in SetUp, so the page may have no
        // window here.
        if (page.m_hWnd)
            page.DestroyWindow();
        DestroyWindow(parent);
        // Messages still queued are worked off here, so that they do not run into the next test.
        platform::run_until_idle();
    }

    HWND item(int id) const { return GetDlgItem(page.m_hWnd, id); }
    // Attaches the host, puts an address other than the stored one in the field and then empties
    // the record, so a test sees only the writes and requests it causes itself. The modified
    // counter and the messages are not reset. A failed ASSERT leaves this helper only, not the
    // calling test.
    void attach()
    {
        ASSERT_TRUE(page.Attach(&host));
        SendMessageA(item(IDC_PAGECFG_ADDRESS), IPM_SETADDRESS, 0, static_cast<LPARAM>(kShownAddress));
        host.writes.clear();
        host.sent.clear();
    }
    DWORD shown_address() const
    {
        // A field without an address reads as 0, which is what AttachShowsTheStoredAddressOrNone
        // expects after a failed read.
        DWORD address = 0;
        SendMessageA(item(IDC_PAGECFG_ADDRESS), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
        return address;
    }
    // Sends the notification straight to the page, past the state of the item. A disabled button
    // cannot be clicked, so this is how the tests reach the handler's own check of host and
    // permission.
    void command(int id, WORD code) { SendMessageA(page.m_hWnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(item(id))); }
    void check() { ASSERT_TRUE(platform::click(item(IDC_PAGECFG_CHECK))); }
    // The module tree: one line per item, a channel indented, with its item data.
    std::vector<std::string> tree_lines() const
    {
        CTreeViewCtrl tree(item(IDC_PAGECFG_MODULES));
        std::vector<std::string> lines;
        // Gives for example "  HART Channel 0 #65537": indent, item text, then the item data in
        // decimal. GetItem fills only what the mask names, so both text and data have to be asked
        // for.
        auto line = [&](HTREEITEM it, const char* indent) {
            char text[256] = {};
            TVITEMA tv{};
            tv.mask = TVIF_TEXT | TVIF_PARAM;
            tv.hItem = it;
            tv.pszText = text;
            tv.cchTextMax = sizeof text;
            tree.GetItem(&tv);
            lines.push_back(std::string(indent) + text + " #" + std::to_string(tv.lParam));
        };
        for (HTREEITEM m = tree.GetRootItem(); m; m = tree.GetNextSiblingItem(m)) {
            line(m, "");
            for (HTREEITEM c = tree.GetChildItem(m); c; c = tree.GetNextSiblingItem(c))
                line(c, "  ");
        }
        return lines;
    }
    // Both arguments are positions counted from 0. The tree lists modules without channels too, so
    // the position of a module is also its number. Past the end of either level the result is
    // null.
    HTREEITEM channel_item(int module, int channel) const
    {
        CTreeViewCtrl tree(item(IDC_PAGECFG_MODULES));
        HTREEITEM m = tree.GetRootItem();
        for (int i = 0; m && i < module; ++i)
            m = tree.GetNextSiblingItem(m);
        HTREEITEM c = m ? tree.GetChildItem(m) : nullptr;
        for (int i = 0; c && i < channel; ++i)
            c = tree.GetNextSiblingItem(c);
        return c;
    }
    bool shown(int id) const { return has_visible_style(item(id)); }
    bool enabled(int id) const { return IsWindowEnabled(item(id)) != FALSE; }
    std::vector<std::string> combo_texts(int id) const
    {
        std::vector<std::string> texts;
        const auto count = SendMessageA(item(id), CB_GETCOUNT, 0, 0);
        // A failed count is CB_ERR, which is negative, so the loop does not run. CB_GETLBTEXT
        // takes no buffer size, so an entry has to fit in 63 characters and the terminator.
        for (LRESULT i = 0; i < count; ++i) {
            char text[64] = {};
            SendMessageA(item(id), CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            texts.emplace_back(text);
        }
        return texts;
    }

    recording_host host;
    // What the next search reports. It is copied out on each search, so a test can change it
    // between two clicks.
    std::vector<DWORD> found_terminals;
    // The time window passed to each search, one entry per search, so its size also tells how many
    // searches ran.
    std::vector<DWORD> discovery_windows;
    // Takes the place of the real search. It reaches the two vectors above through this, so they
    // are declared before the page: they are built earlier and destroyed later than the function
    // that uses them.
    CPageCfg page{[this](std::vector<DWORD>& addresses, DWORD windowMs) {
        discovery_windows.push_back(windowMs);
        addresses = found_terminals;
    }};
    HWND parent = nullptr;
};

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Dialog, attach, terminal requests
// ---------------------------------------------------------------------------------------------
TEST_F(page_cfg, DialogTabsThroughTheOperatedItemsInTemplateOrder)
{
    // Fails if an item the user operates lacks its tab stop or the template order is off.
    attach();
    // GetNextDlgTabItem passes over hidden and disabled items. These two start hidden, so they
    // must be shown here, and attach() with editing allowed has enabled them.
    ShowWindow(item(IDC_PAGECFG_MODE), SW_SHOW);
    ShowWindow(item(IDC_PAGECFG_TERMINALS), SW_SHOW);
    std::vector<int> order;
    HWND first = GetNextDlgTabItem(page.m_hWnd, nullptr, FALSE);
    // The search for the next tab stop wraps round, so the walk ends when it is back at the first
    // item. The limit of 10 ends it if the ring never returns there.
    for (HWND at = first; at && order.size() < 10;) {
        order.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(page.m_hWnd, at, FALSE);
        if (at == first)
            break;
    }
    EXPECT_EQ(order, (std::vector<int>{3052, 3053, 3056, 3057, 3067, 3068}));
    // The order of the entries matters beyond display: the index is the mode number exchanged with
    // the terminal. "0..20mA" is entry 3, and choosing it sends "=3".
    EXPECT_EQ(combo_texts(IDC_PAGECFG_MODE), (Strings{"inactive", "4..20mA without HART", "4..20mA with HART", "0..20mA"}));
}

TEST_F(page_cfg, InitialisationHidesTheModeAndTheFoundTerminals)
{
    CPageCfg fresh;
    ASSERT_NE(fresh.Create(parent), nullptr);
    for (int id : {IDC_PAGECFG_MODE, IDC_PAGECFG_MODE_NOTE, IDC_PAGECFG_TERMINALS})
        EXPECT_FALSE(has_visible_style(GetDlgItem(fresh.m_hWnd, id))) << id;
    EXPECT_TRUE(has_visible_style(GetDlgItem(fresh.m_hWnd, IDC_PAGECFG_CHECK)));
    EXPECT_FALSE(fresh.Apply());  // no host: the control stays open
    fresh.DestroyWindow();
}

TEST_F(page_cfg, AttachShowsTheStoredAddressOrNone)
{
    // Attaches directly, since the attach() helper would overwrite the field with the shown
    // address.
    ASSERT_TRUE(page.Attach(&host));
    EXPECT_EQ(shown_address(), kStoredAddress);
    // The field holds the stored address from the first attach, so reading 0 afterwards proves
    // that a failed read empties it.
    host.read_fails = true;
    ASSERT_TRUE(page.Attach(&host));
    EXPECT_EQ(shown_address(), 0u);
    EXPECT_TRUE(host.writes.empty());
    EXPECT_TRUE(host.sent.empty());

    // Attached before its window is made, the page shows the address and the permission then.
    CPageCfg early;
    ASSERT_TRUE(early.Attach(&host));
    // Reading works again only after Attach and before Create. The stored address can therefore
    // appear only if the page reads it when its window is made.
    host.read_fails = false;
    ASSERT_NE(early.Create(parent), nullptr);
    DWORD address = 0;
    SendDlgItemMessageA(early.m_hWnd, IDC_PAGECFG_ADDRESS, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    EXPECT_EQ(address, kStoredAddress);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(early.m_hWnd, IDC_PAGECFG_SEARCH)));
    early.DestroyWindow();
}

TEST_F(page_cfg, ChangingTheAddressMarksTheControlModified)
{
    attach();
    ASSERT_TRUE(platform::type_text(item(IDC_PAGECFG_ADDRESS), "127.0.0.5"));
    // Moving the focus away ends the edit in the address field. Typing may raise more than one
    // change, so the test asks only for a count above 0.
    SetFocus(item(IDC_PAGECFG_CHECK));
    EXPECT_GT(host.modified, 0);
    EXPECT_TRUE(host.writes.empty());
}

TEST(TerminalQuery, ReadsTheNumberOrTheTextAfterTheEqualsSign)
{
    struct row {
        const char* reply;
        LONG number;
    };
    // Without an equals sign at the start the result is -1, with one but no number behind it 0, so
    // callers can tell silence from zero. Values too large stop at the limits of a LONG. The
    // lowest one is written as a subtraction because 2147483648 does not fit a 32-bit int.
    const row rows[] = {
        {"=42", 42},      {"=  -7x", -7},          {"=+3", 3},  {"=abc", 0},  {"=", 0},
        {"42", -1},       {"", -1},                {"ERR", -1}, {"=99999999999", 2147483647},
        {"=-99999999999", -2147483647 - 1},
    };
    for (const row& r : rows)
        EXPECT_EQ(ParseTerminalNumber(r.reply), r.number) << r.reply;
    EXPECT_EQ(QueryTerminalNumber(static_cast<CToolkitConnection*>(nullptr), "dm"), -1);
    // The text is filled beforehand so that the failed query can be seen to empty it.
    std::string text = "old";
    EXPECT_FALSE(QueryTerminalText(static_cast<CToolkitConnection*>(nullptr), text, "dm%d", 1));
    EXPECT_EQ(text, "");
    recording_host host;
    host.replies = {{"dm1", "=1,2,x,y"}, {"dm2", "1,2"}};
    EXPECT_TRUE(QueryTerminalText(&host, text, "dm%d", 1));
    EXPECT_EQ(text, "1,2,x,y");
    // The reply "1,2" has no equals sign. The text of the query before must not survive that
    // failure.
    EXPECT_FALSE(QueryTerminalText(&host, text, "dm%d", 2));
    EXPECT_EQ(text, "");
    EXPECT_EQ(host.sent, (Strings{"dm1", "dm2"}));
}

// ---------------------------------------------------------------------------------------------
// Module list
// ---------------------------------------------------------------------------------------------
TEST_F(page_cfg, HartModuleListIsReadBehindTheSecondEqualsSign)
{
    attach();
    struct row {
        const char* reply;
        std::vector<BYTE> modules;
    };
    // The list is what stands behind the second equals sign, one entry per comma-separated field,
    // and an empty field counts as 0: "1,3," gives 1, 3, 0. The leading number does not set the
    // length, since "=2" gives a single 0. A reply that does not start with the sign gives no
    // entries. 300 keeps its low 8 bits: 300 - 256 = 44.
    const row rows[] = {
        {"=2=1,3", {1, 3}}, {"=3=1,3,", {1, 3, 0}}, {"=2", {0}}, {"2=1,3", {}},
        {"", {}},           {"=1=", {0}},           {"=1=300", {44}},  // kept in 8 bits
    };
    for (const row& r : rows) {
        host.replies = {{"ht", r.reply}};
        // The 99 must be gone after every row, also where the reply is unusable: the list is
        // replaced, not added to.
        std::vector<BYTE> modules{99};
        page.ReadHartModuleList(modules);
        EXPECT_EQ(modules, r.modules) << r.reply;
    }
}

TEST_F(page_cfg, ModuleRepliesAndChannelCountsMakeTheTree)
{
    attach();
    // Makes two fields of 60 characters. In the first, 58 zeros precede the 42, so the first 49
    // characters read as 0. In the second the 42 comes first and blanks follow, so it reads as 42.
    // Hence (000:042).
    const std::string zeros58(58, '0');
    struct row {
        const char* what;
        std::string module_reply;  // "dm0"
        std::string count_reply;   // "ht0"
        LONG channels;
        std::string module_line;
    };
    // The module is on the HART list in every row, so a failed or too large count gives 0. The -1
    // of a module that is not on the list does not occur here.
    const row rows[] = {
        {"four fields, commas in the last", "=12,34,ABC,x, y,z", "=2", 2, "Module 00: (012:034) ABC (x, y,z) #0"},
        {"three fields: no texts", "=12,34,ABC", "=1", 1, "Module 00: (012:034)  () #0"},
        {"no comma: defaults", "=1234", "=1", 1, "Module 00: (000:000)  () #0"},
        {"a 60-character field counts its first 49 characters", "=" + zeros58 + "42," + "42" + std::string(58, ' ') + ",T,U",
         "=0", 0, "Module 00: (000:042) T (U) #0"},
        {"a silent module reply keeps the defaults", "", "=0", 0, "Module 00: (000:000)  () #0"},
        {"a count of 256 gives no channels", "=1,2,A,B", "=256", 0, "Module 00: (001:002) A (B) #0"},
        {"a failed count gives no channels", "=1,2,A,B", "", 0, "Module 00: (001:002) A (B) #0"},
        {"a count of 255 is kept", "=1,2,A,B", "=255", 255, "Module 00: (001:002) A (B) #0"},
    };
    for (const row& r : rows) {
        host.replies = {{"dm", "=1"}, {"ht", "=1=0"}, {"dm0", r.module_reply}, {"ht0", r.count_reply}};
        check();
        Strings expected{r.module_line};
        // The item data holds the module number plus 1 in the high word and the channel plus 1 in
        // the low word. Channel 0 of module 0 is 65536 + 1 = 65537. Both are shifted by one, so 0
        // is left for the module items.
        for (LONG c = 0; c < r.channels; ++c)
            expected.push_back("  HART Channel " + std::to_string(c) + " #" + std::to_string((1 << 16) + c + 1));
        EXPECT_EQ(tree_lines(), expected) << r.what;
        std::vector<CModuleData> modules;
        // An unanswered module request is shown, but the list says it is incomplete.
        EXPECT_EQ(page.ReadModuleList(modules), !r.module_reply.empty()) << r.what;
        ASSERT_EQ(modules.size(), 1u);
        EXPECT_EQ(modules[0].HartChannelCount, r.channels) << r.what;
    }
    // A silent "dm0" or "ht0" raises no message from Check. Only a missing module count does.
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(page_cfg, ModulesOutsideTheHartListHaveNoChannelCount)
{
    attach();
    host.script_terminal();
    host.replies["ht"] = "=2=1,5";  // module 5 does not exist; module 0 is not listed
    host.replies["ht5"] = "=3";
    std::vector<CModuleData> modules;
    ASSERT_TRUE(page.ReadModuleList(modules));
    ASSERT_EQ(modules.size(), 3u);
    // -1 says the module is not on the HART list, as opposed to 0 for a listed module without
    // usable channels.
    EXPECT_EQ(modules[0].HartChannelCount, -1);
    EXPECT_EQ(modules[1].HartChannelCount, 2);
    EXPECT_EQ(modules[2].HartChannelCount, -1);
    // The HART list and its counts are read before the module count. That is why "ht5" is asked at
    // all: nothing is known yet about how many modules exist, and its count is simply not used.
    EXPECT_EQ(host.sent, (Strings{"ht", "ht1", "ht5", "dm", "dm0", "dm1", "dm2"}));

    // An answer of zero modules is a success with an empty list, a missing answer is a failure
    // with an empty list. Apply needs the difference: it stores the first and keeps the old list
    // on the second.
    host.replies["dm"] = "=0";
    EXPECT_TRUE(page.ReadModuleList(modules));
    EXPECT_TRUE(modules.empty());
    host.replies.erase("dm");
    EXPECT_FALSE(page.ReadModuleList(modules));
    EXPECT_TRUE(modules.empty());
}

// ---------------------------------------------------------------------------------------------
// Check
// ---------------------------------------------------------------------------------------------
TEST_F(page_cfg, CheckStoresTheShownAddressThenFillsTheTree)
{
    attach();
    host.script_terminal();
    check();
    ASSERT_EQ(host.writes, (std::vector<ULONG>{PARAM_TERMINAL_IP}));
    EXPECT_EQ(host.parameters[PARAM_TERMINAL_IP].vt, VT_UI4);
    EXPECT_EQ(host.parameters[PARAM_TERMINAL_IP].ulVal, kShownAddress);
    // The first "dm" is Check's own test whether the terminal answers. The seven requests after it
    // are those of ReadModuleList, which asks for the count again.
    EXPECT_EQ(host.sent, (Strings{"dm", "ht", "ht0", "ht1", "dm", "dm0", "dm1", "dm2"}));
    EXPECT_EQ(tree_lines(), (Strings{"Module 00: (001:012) AI4-HART (analogue input, 4 channels) #0",
                                     "  HART Channel 0 #65537", "  HART Channel 1 #65538", "  HART Channel 2 #65539",
                                     "  HART Channel 3 #65540", "Module 01: (002:005) AO2-HART (analogue output) #0",
                                     "  HART Channel 0 #131073", "  HART Channel 1 #131074",
                                     "Module 02: (007:001) DI8 (digital input) #0"}));
    EXPECT_EQ(host.modified, 0);
    // Check only shows the modules. Storing them is left to Apply.
    EXPECT_EQ(host.parameters.count(PARAM_MODULE_DATA), 0u);
}

TEST_F(page_cfg, CheckWithoutAModuleCountTellsTheUserAndLeavesTheTreeEmpty)
{
    attach();
    host.script_terminal();
    check();
    // The tree has to be filled first, otherwise its being empty after the failed check would
    // prove nothing.
    ASSERT_FALSE(tree_lines().empty());
    host.replies.erase("dm");
    check();
    EXPECT_TRUE(tree_lines().empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "Error getting module count. Maybe the IP is wrong or not reachable.");
    EXPECT_EQ(host.messages[0].caption, "Error");
    EXPECT_EQ(host.messages[0].type, kPageCfgErrorStyle);
    // The missing count ends the check: no HART list is asked for after it.
    EXPECT_EQ(host.sent.back(), "dm");
}

// ---------------------------------------------------------------------------------------------
// Channel modes
// ---------------------------------------------------------------------------------------------
TEST_F(page_cfg, SelectingAChannelReadsItsMode)
{
    attach();
    host.script_terminal();
    check();
    struct row {
        int module;
        int channel;
        const char* request;
        const char* reply;
        LRESULT selected;
    };
    // The third number of the request is twice the channel: channel 1 asks for 2, channel 3 for 6.
    // The reply is the index of the entry. The silent row follows one that selected entry 2, so
    // CB_ERR shows that the old selection was cleared, and 7 lies beyond the last entry, 3.
    const row rows[] = {
        {0, 1, "pi0.30.2.2", "=3", 3},
        {1, 0, "pi1.30.0.2", "=2", 2},
        {0, 3, "pi0.30.6.2", "", CB_ERR},  // failed: no entry selected
        {0, 0, "pi0.30.0.2", "=7", CB_ERR},
    };
    for (const row& r : rows) {
        host.replies[r.request] = r.reply;
        HTREEITEM it = channel_item(r.module, r.channel);
        ASSERT_NE(it, nullptr);
        host.sent.clear();
        CTreeViewCtrl(item(IDC_PAGECFG_MODULES)).SelectItem(it);
        // The single request also shows that setting the combo box from the reply does not send
        // the mode back to the terminal.
        EXPECT_EQ(host.sent, (Strings{r.request}));
        EXPECT_EQ(SendMessageA(item(IDC_PAGECFG_MODE), CB_GETCURSEL, 0, 0), r.selected) << r.request;
        EXPECT_TRUE(shown(IDC_PAGECFG_MODE));
        EXPECT_TRUE(shown(IDC_PAGECFG_MODE_NOTE));
    }
    // A module item is no channel: the mode goes out of sight.
    host.sent.clear();
    CTreeViewCtrl tree(item(IDC_PAGECFG_MODULES));
    tree.SelectItem(tree.GetRootItem());
    EXPECT_TRUE(host.sent.empty());
    EXPECT_FALSE(shown(IDC_PAGECFG_MODE));
    EXPECT_FALSE(shown(IDC_PAGECFG_MODE_NOTE));
    BYTE module = 9, channel = 9;
    EXPECT_FALSE(page.GetSelectedModuleChannel(module, channel));
}

TEST_F(page_cfg, ChoosingAModeSendsItToTheTerminalAtOnce)
{
    attach();
    host.script_terminal();
    host.replies["dm"] = "=3";
    // One HART module, number 2. Modules 0 and 1 are still listed in the tree but have no
    // channels, so the module number cannot be mistaken for the first one.
    host.replies["ht"] = "=1=2";
    host.replies["ht2"] = "=1";
    check();
    HTREEITEM it = channel_item(2, 0);
    ASSERT_NE(it, nullptr);
    CTreeViewCtrl(item(IDC_PAGECFG_MODULES)).SelectItem(it);
    // The starting values differ from the expected 2 and 0, so both must really have been written.
    BYTE module = 0, channel = 9;
    ASSERT_TRUE(page.GetSelectedModuleChannel(module, channel));
    EXPECT_EQ(module, 2);
    EXPECT_EQ(channel, 0);
    host.sent.clear();
    ASSERT_TRUE(platform::choose_entry(item(IDC_PAGECFG_MODE), ChannelSignalMode0To20mA));
    // The write is the read request with "=" and the entry's index appended. The read sent on
    // selection was cleared from the record just before.
    EXPECT_EQ(host.sent, (Strings{"pi2.30.0.2=3"}));
    EXPECT_EQ(host.modified, 0);
    EXPECT_EQ(host.writes, (std::vector<ULONG>{PARAM_TERMINAL_IP}));  // Check's only
}

// ---------------------------------------------------------------------------------------------
// Search
// ---------------------------------------------------------------------------------------------
TEST_F(page_cfg, SearchListsTheFoundTerminalsSortedAndPutsTheChosenOneInTheAddress)
{
    attach();
    page.m_dwDiscoveryWindowMs = 25;
    found_terminals = {0x7F000014u, 0x7F000003u, 0x7F000064u};  // .20, .3, .100
    ASSERT_TRUE(platform::click(item(IDC_PAGECFG_SEARCH)));
    EXPECT_EQ(discovery_windows, (std::vector<DWORD>{25}));
    EXPECT_TRUE(shown(IDC_PAGECFG_TERMINALS));
    // The order is that of the text, not of the number: "100" comes before "20" and "20" before
    // "3".
    EXPECT_EQ(combo_texts(IDC_PAGECFG_TERMINALS), (Strings{"127.0.0.100", "127.0.0.20", "127.0.0.3"}));
    // Entry 1 of the list is .20, while the second address found was .3. Taking the index into the
    // found addresses would put the wrong one in the field.
    ASSERT_TRUE(platform::choose_entry(item(IDC_PAGECFG_TERMINALS), 1));
    EXPECT_EQ(shown_address(), 0x7F000014u);
    EXPECT_TRUE(host.writes.empty());  // nothing stored before Check or Apply
    EXPECT_TRUE(host.sent.empty());

    // A second search replaces the list; one without a terminal hides it.
    found_terminals = {0x7F000005u};
    ASSERT_TRUE(platform::click(item(IDC_PAGECFG_SEARCH)));
    EXPECT_EQ(combo_texts(IDC_PAGECFG_TERMINALS), (Strings{"127.0.0.5"}));
    found_terminals.clear();
    ASSERT_TRUE(platform::click(item(IDC_PAGECFG_SEARCH)));
    EXPECT_FALSE(shown(IDC_PAGECFG_TERMINALS));
}

TEST_F(page_cfg, WithoutAHostNothingHappens)
{
    // The terminal and the search could both answer, so the empty records below are due to the
    // missing host alone.
    host.script_terminal();
    found_terminals = {0x7F000003u};
    check();
    EXPECT_FALSE(enabled(IDC_PAGECFG_SEARCH));
    command(IDC_PAGECFG_SEARCH, BN_CLICKED);
    command(IDC_PAGECFG_MODE, CBN_SELCHANGE);
    // Without a host Apply answers false, while for an attached user who may not edit it answers
    // true.
    EXPECT_FALSE(page.Apply());
    EXPECT_TRUE(discovery_windows.empty());
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(host.writes.empty());
    EXPECT_TRUE(tree_lines().empty());
}

// ---------------------------------------------------------------------------------------------
// Apply
// ---------------------------------------------------------------------------------------------
TEST_F(page_cfg, ApplyReadsTheListAgainAndStoresAddressThenModules)
{
    attach();
    host.script_terminal();
    check();
    // The terminal changed since Check: Apply stores what it says now, not the tree.
    host.replies["dm"] = "=2";
    host.writes.clear();
    host.sent.clear();
    EXPECT_TRUE(page.Apply());
    EXPECT_EQ(host.writes, (std::vector<ULONG>{PARAM_TERMINAL_IP, PARAM_MODULE_DATA}));
    EXPECT_EQ(host.parameters[PARAM_TERMINAL_IP].ulVal, kShownAddress);
    // Unlike Check, Apply sends no "dm" of its own beforehand. It reads the list once.
    EXPECT_EQ(host.sent, (Strings{"ht", "ht0", "ht1", "dm", "dm0", "dm1"}));
    using M = std::tuple<ULONG, ULONG, LONG>;
    EXPECT_EQ(host.stored_modules(), (std::vector<M>{M{1, 12, 4}, M{2, 5, 2}}));
    // The tree still shows Check's nine lines, 3 modules and 4 + 2 channels, although only two
    // modules were stored.
    EXPECT_EQ(tree_lines().size(), 9u);
    EXPECT_TRUE(host.messages.empty());

    // A terminal that answers with no modules is stored as it says.
    host.replies["dm"] = "=0";
    EXPECT_TRUE(page.Apply());
    EXPECT_TRUE(host.stored_modules().empty());
    // The type is checked as well, since stored_modules() is also empty for a value that is no
    // array.
    EXPECT_EQ(host.parameters[PARAM_MODULE_DATA].vt, VT_ARRAY | VT_VARIANT);
}

TEST_F(page_cfg, ApplyTellsAFailedStoreAndKeepsTheControlOpen)
{
    struct row {
        ULONG refused;
        std::vector<ULONG> writes;
        const char* message;
        size_t requests;
    };
    // The address goes first and its refusal ends Apply: no write of the module list and no
    // request to the terminal. If only the list is refused, the address stays stored and the seven
    // requests have already been sent.
    const row rows[] = {
        {PARAM_TERMINAL_IP, {PARAM_TERMINAL_IP},
         "The terminal's IP address could not be stored. The module list was not stored either.", 0},
        {PARAM_MODULE_DATA, {PARAM_TERMINAL_IP, PARAM_MODULE_DATA}, "The module list could not be stored.", 7},
    };
    for (const row& r : rows) {
        attach();
        host.script_terminal();
        host.refused = {r.refused};
        host.parameters.erase(PARAM_MODULE_DATA);
        host.messages.clear();
        EXPECT_FALSE(page.Apply()) << r.refused;
        EXPECT_EQ(host.writes, r.writes);
        EXPECT_EQ(host.sent.size(), r.requests);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text, r.message);
        EXPECT_EQ(host.messages[0].caption, "Error");
        EXPECT_EQ(host.messages[0].type, kPageCfgErrorStyle);
        EXPECT_EQ(host.parameters.count(PARAM_MODULE_DATA), 0u);
    }
}

TEST_F(page_cfg, ApplyWithASilentTerminalKeepsTheStoredModuleList)
{
    // Fails if an unanswered "dm" stores an empty list, which would drop every HART channel.
    attach();
    host.script_terminal();
    ASSERT_TRUE(page.Apply());
    using M = std::tuple<ULONG, ULONG, LONG>;
    // Module 2 is not on the HART list, so it is stored with -1.
    const std::vector<M> stored{M{1, 12, 4}, M{2, 5, 2}, M{7, 1, -1}};
    ASSERT_EQ(host.stored_modules(), stored);
    // None of these replies has an equals sign, so each counts as no answer. The empty one is
    // played by leaving "dm" out of the script.
    for (const char* silent : {"", "ERR", "-"}) {
        host.replies.clear();
        if (*silent)
            host.replies["dm"] = silent;
        host.writes.clear();
        host.messages.clear();
        // The address was stored and the old list kept, so the control may close despite the
        // message. Only a refused store or a missing host makes Apply answer false.
        EXPECT_TRUE(page.Apply()) << silent;
        EXPECT_EQ(host.writes, (std::vector<ULONG>{PARAM_TERMINAL_IP})) << silent;
        EXPECT_EQ(host.stored_modules(), stored);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text,
                  "The terminal did not answer. Maybe the IP is wrong or not reachable. The stored module list was kept.");
        EXPECT_EQ(host.messages[0].caption, "Error");
    }
    // A terminal falling silent during the list: its defaults never take the place of real modules.
    host.script_terminal();
    // "dm" still answers 3, so the list would have three entries, the second filled with defaults.
    // ReadModuleList reports it as incomplete and Apply must then leave the parameter alone.
    host.replies.erase("dm1");
    host.writes.clear();
    host.messages.clear();
    EXPECT_TRUE(page.Apply());
    EXPECT_EQ(host.writes, (std::vector<ULONG>{PARAM_TERMINAL_IP}));
    EXPECT_EQ(host.stored_modules(), stored);
    EXPECT_EQ(host.messages.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Permission
// ---------------------------------------------------------------------------------------------
TEST_F(page_cfg, OnlyAnEditingUserChangesTheDtmOrTheTerminal)
{
    struct row {
        const char* who;
        bool observer;
        bool edit_allowed;
        bool may_edit;
    };
    // All four combinations of the two rights. Editing needs both: the host allows it and the user
    // is no observer.
    const row rows[] = {
        {"observer", true, true, false},
        {"edit refused", false, false, false},
        {"observer, edit refused", true, false, false},
        {"allowed", false, true, true},
    };
    for (const row& r : rows) {
        // The rights are set before attach(), which is when the items take them over.
        host.observer = r.observer;
        host.edit_allowed = r.edit_allowed;
        host.parameters.erase(PARAM_MODULE_DATA);
        attach();
        host.script_terminal();
        discovery_windows.clear();
        found_terminals = {0x7F000003u};
        for (int id : {IDC_PAGECFG_ADDRESS, IDC_PAGECFG_SEARCH, IDC_PAGECFG_TERMINALS, IDC_PAGECFG_MODE})
            EXPECT_EQ(enabled(id), r.may_edit) << r.who << " " << id;
        EXPECT_TRUE(enabled(IDC_PAGECFG_CHECK)) << r.who;
        EXPECT_TRUE(enabled(IDC_PAGECFG_MODULES)) << r.who;

        // Check reads the terminal either way; only an editing user stores the address.
        check();
        EXPECT_EQ(host.writes, r.may_edit ? std::vector<ULONG>{PARAM_TERMINAL_IP} : std::vector<ULONG>{}) << r.who;
        EXPECT_EQ(tree_lines().size(), 9u) << r.who;

        // Search: the button, and its command sent directly.
        EXPECT_EQ(platform::click(item(IDC_PAGECFG_SEARCH)), r.may_edit) << r.who;
        command(IDC_PAGECFG_SEARCH, BN_CLICKED);
        // For an editing user the click and the command make one search each. For the others the
        // click fails on the disabled button and the command is turned down by the handler.
        EXPECT_EQ(discovery_windows.size(), r.may_edit ? 2u : 0u) << r.who;

        // The mode: read on selection; written only by an editing user.
        host.replies["pi0.30.0.2"] = "=2";
        CTreeViewCtrl(item(IDC_PAGECFG_MODULES)).SelectItem(channel_item(0, 0));
        host.sent.clear();
        EXPECT_EQ(platform::choose_entry(item(IDC_PAGECFG_MODE), 1), r.may_edit) << r.who;
        // CB_SETCURSEL sends no notification, so the command has to follow. Together they imitate
        // a choice in a combo box that may be disabled. For an editing user this repeats the
        // choice just made, hence two equal requests.
        SendMessageA(item(IDC_PAGECFG_MODE), CB_SETCURSEL, 1, 0);
        command(IDC_PAGECFG_MODE, CBN_SELCHANGE);
        EXPECT_EQ(host.sent, r.may_edit ? (Strings{"pi0.30.0.2=1", "pi0.30.0.2=1"}) : Strings{}) << r.who;

        // Apply stores nothing for a user who may not edit, and lets the control close.
        host.writes.clear();
        host.sent.clear();
        EXPECT_TRUE(page.Apply()) << r.who;
        EXPECT_EQ(host.writes, r.may_edit ? (std::vector<ULONG>{PARAM_TERMINAL_IP, PARAM_MODULE_DATA}) : std::vector<ULONG>{})
            << r.who;
        EXPECT_EQ(host.sent.empty(), !r.may_edit) << r.who;
        EXPECT_TRUE(host.messages.empty()) << r.who;
    }
}

TEST_F(page_cfg, ItemsFollowThePermissionOnUpdateAndOnShow)
{
    host.observer = true;
    attach();
    EXPECT_FALSE(enabled(IDC_PAGECFG_ADDRESS));
    // The user level changes: the control tells its pages.
    host.observer = false;
    // Nothing tells the page by itself that the host's answer has changed. Update makes it ask
    // again.
    page.Update();
    for (int id : {IDC_PAGECFG_ADDRESS, IDC_PAGECFG_SEARCH, IDC_PAGECFG_TERMINALS, IDC_PAGECFG_MODE})
        EXPECT_TRUE(enabled(id)) << id;
    // Edit mode taken away while the page is out of sight: it follows when shown again.
    ShowWindow(page.m_hWnd, SW_HIDE);
    host.edit_allowed = false;
    // The page is hidden first so that this is a real change from hidden to shown. No Update is
    // called, so the items can follow only through the showing itself.
    ShowWindow(page.m_hWnd, SW_SHOW);
    for (int id : {IDC_PAGECFG_ADDRESS, IDC_PAGECFG_SEARCH, IDC_PAGECFG_TERMINALS, IDC_PAGECFG_MODE})
        EXPECT_FALSE(enabled(id)) << id;
}

}  // namespace
