// The trace page with a fake host standing in for the configuration control and its DTM: the rows
// made of the terminal's trace entries, the lamps, the label, Refresh and Clear.
#include "PageTrace.h"
#include "UdpTransport.h"
#include "VKQ_UDP_DtmTables.h"
#include "resources/ModuleResources.h"

#include "platform/commctrl.h"
#include "platform/resource.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace trace_page;

// A terminal behind the host: the trace status, the entries and the requests it was sent. A
// silent terminal answers nothing (the transport's empty reply after its time-out).
class fake_host final : public CToolkitConnection {
public:
    bool silent = false;
    // A reply to every request in place of the terminal's (a terminal that answers "ERR").
    std::string every_reply;
    LONG status = 0;
    // Entries the terminal counts beyond those it has (their requests answer "ERR").
    size_t missing = 0;
    // Entry requests from this index on get no reply (a terminal that falls silent).
    size_t silent_from_entry = SIZE_MAX;
    std::vector<std::string> entries;
    std::vector<std::string> requests;
    // Texts by key that stand in for a translation; the rest come from the string table.
    std::map<std::string, std::string> translated;
    std::map<LONG, std::string> enum_texts{{20, "Fault in parametrizing signal range"}, {150, "NETOS fatal error"}};
    std::vector<std::string> enum_requests;

    bool GetParameter(ULONG, VARIANT*) override { return false; }
    bool SetParameter(ULONG, const VARIANT&) override { return false; }
    void SetModified() override {}
    std::string SendCommand(const std::string& request) override
    {
        requests.push_back(request);
        if (silent)
            return "";
        if (!every_reply.empty())
            return every_reply;
        if (request == "TS")
            return "=" + std::to_string(status);
        if (request == "TE")
            return "=" + std::to_string(entries.size() + missing);
        if (request == "TC") {
            entries.clear();
            return "=0";
        }
        if (request.size() > 1 && request[0] == 'T') {
            const size_t i = std::stoul(request.substr(1));
            if (i >= silent_from_entry)
                return "";
            return i < entries.size() ? "=" + entries[i] : "ERR";
        }
        return "ERR";
    }
    int ShowMessage(const std::string&, const std::string&, UINT) override { return 0; }
    std::string GetUserMessage(UINT resourceId, const std::string& key) override
    {
        if (auto found = translated.find(key); found != translated.end())
            return found->second;
        char text[256] = {};
        LoadStringA(platform::module_of_address(reinterpret_cast<const void*>(&PageTraceResources)), resourceId, text,
                    static_cast<int>(sizeof text));
        return text;
    }
    std::string GetEnumText(ULONG id, const VARIANT& value) override
    {
        enum_requests.push_back(std::to_string(id) + (value.vt == VT_I4 ? " VT_I4 " + std::to_string(value.lVal) : " other"));
        auto found = enum_texts.find(value.vt == VT_I4 ? value.lVal : -1);
        return found != enum_texts.end() ? found->second : "";
    }
    LONG GetDtmState() override { return 12; }
    IkoFdtParameterHandler4* GetDtm() override { return nullptr; }
    bool IsObserverLevel() override { return false; }
    bool IsEditAllowed() override { return true; }

    size_t count(const std::string& request) const { return static_cast<size_t>(std::count(requests.begin(), requests.end(), request)); }
};

// One row of the list: the image of column 0 and the texts of columns 1 to 5.
struct row_view {
    int image;
    std::string number, time, slot, channel, diagnosis;
    bool operator==(const row_view&) const = default;
};
std::ostream& operator<<(std::ostream& out, const row_view& r)
{
    return out << "{" << r.image << ", \"" << r.number << "\", \"" << r.time << "\", \"" << r.slot << "\", \"" << r.channel
               << "\", \"" << r.diagnosis << "\"}";
}

class PageTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterModuleResources();
        INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&classes));
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "VkqTracePageParent";
        RegisterClassA(&wc);
        m_parent = CreateWindowExA(0, "VkqTracePageParent", "", WS_OVERLAPPED, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_parent, nullptr);
        m_page.m_localTime = [](SYSTEMTIME* now) {
            *now = SYSTEMTIME{};
            now->wYear = 2026;
            now->wMonth = 12;
            now->wDay = 19;
            now->wHour = 9;
            now->wMinute = 5;
            now->wSecond = 7;
        };
        ASSERT_TRUE(m_page.Attach(&m_host));
        ASSERT_NE(m_page.Create(m_parent), nullptr);
        m_list = m_page.GetDlgItem(IDC_TRACE_LIST);
    }
    void TearDown() override
    {
        if (m_page.m_hWnd)
            m_page.DestroyWindow();
        DestroyWindow(m_parent);
    }

    std::string text(int column, int row) const
    {
        char buffer[512] = {};
        CListViewCtrl(m_list).GetItemText(row, column, buffer, static_cast<int>(sizeof buffer));
        return buffer;
    }
    std::vector<row_view> rows() const
    {
        std::vector<row_view> out;
        const int n = CListViewCtrl(m_list).GetItemCount();
        for (int i = 0; i < n; ++i) {
            LVITEMA item{};
            item.mask = LVIF_IMAGE;
            item.iItem = i;
            CListViewCtrl(m_list).GetItem(&item);
            out.push_back({item.iImage, text(1, i), text(2, i), text(3, i), text(4, i), text(5, i)});
        }
        return out;
    }
    std::string label() const
    {
        char buffer[256] = {};
        GetWindowTextA(m_page.GetDlgItem(IDC_TRACE_LAST_REFRESH), buffer, static_cast<int>(sizeof buffer));
        return buffer;
    }
    HICON lamp(int id) const { return reinterpret_cast<HICON>(m_page.SendDlgItemMessage(id, STM_GETICON, 0, 0)); }

    fake_host m_host;
    CPageTrace m_page;
    HWND m_parent = nullptr;
    HWND m_list = nullptr;
};

TEST_F(PageTrace, DialogListAndImagesAfterInitialisation)
{
    for (int id : {IDC_TRACE_LAMP_OVERFLOW, IDC_TRACE_TEXT_OVERFLOW, IDC_TRACE_LAMP_STOPPED, IDC_TRACE_TEXT_STOPPED,
                   IDC_TRACE_LAST_REFRESH, IDC_TRACE_REFRESH, IDC_TRACE_CLEAR})
        EXPECT_NE(m_page.GetDlgItem(id), nullptr) << id;
    ASSERT_NE(m_list, nullptr);
    const char* headers[] = {"", "#", "Time", "Slot", "Channel", "Diagnosis"};
    const int widths[] = {20, 40, 120, 40, 60, 180};
    for (int i = 0; i < 6; ++i) {
        char header[32] = {};
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = header;
        column.cchTextMax = static_cast<int>(sizeof header);
        ASSERT_TRUE(SendMessageA(m_list, LVM_GETCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)));
        EXPECT_STREQ(header, headers[i]);
        EXPECT_EQ(column.cx, widths[i]);
    }
    const DWORD ex = CListViewCtrl(m_list).GetExtendedListViewStyle();
    EXPECT_EQ(ex, LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);

    // Bitmap 250 cut into three images of 14 by 16, its top-left colour transparent.
    auto images = reinterpret_cast<HIMAGELIST>(SendMessageA(m_list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 3);
    int cx = 0;
    int cy = 0;
    ImageList_GetIconSize(images, &cx, &cy);
    EXPECT_EQ(cx, 14);
    EXPECT_EQ(cy, 16);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(platform::image_list_pixel(images, i, 0, 0), CLR_NONE) << i;
        EXPECT_NE(platform::image_list_pixel(images, i, 3, 8), CLR_NONE) << i;
    }
    EXPECT_EQ(platform::image_list_pixel(images, 1, 3, 8), RGB(220, 30, 30)) << "a diagnosis: red";
    EXPECT_EQ(platform::image_list_pixel(images, 2, 3, 8), RGB(30, 170, 60)) << "no error: green";

    // Both lamps off until a refresh; the icons are 16 by 16.
    EXPECT_NE(lamp(IDC_TRACE_LAMP_OVERFLOW), nullptr);
    EXPECT_EQ(lamp(IDC_TRACE_LAMP_OVERFLOW), lamp(IDC_TRACE_LAMP_STOPPED));
    const HINSTANCE module = platform::module_of_address(reinterpret_cast<const void*>(&PageTraceResources));
    for (UINT id : {IDI_LAMP_ON, IDI_LAMP_OFF}) {
        platform::unique_hicon exact(static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0)));
        EXPECT_TRUE(exact) << id;
    }
    EXPECT_TRUE(m_host.requests.empty()) << "nothing is read before the page is shown";
}

// The entries of the trace against the rows they give: image, number, time, slot, channel and
// diagnosis.
TEST_F(PageTrace, EntriesBecomeRows)
{
    struct entry_case {
        const char* entry;
        row_view row;  // number filled in below
    };
    const entry_case cases[] = {
        // Input channel 2 of module 4, diagnosis 20, over channels 2 to 4.
        {"0,1,2,3,45,0,4,130,20,2", {1, "", "0 Days, 01:02:03.450", "#4", "I2-4", "20 - Fault in parametrizing signal range"}},
        // Codes 128 to 199 concern the module: no range.
        {"0,1,2,3,45,0,4,130,150,2", {1, "", "0 Days, 01:02:03.450", "#4", "I2", "150 - NETOS fatal error"}},
        {"0,0,0,0,0,0,4,130,128,2", {1, "", "0 Days, 00:00:00.000", "#4", "I2", "128 - "}},
        {"0,0,0,0,0,0,4,130,199,2", {1, "", "0 Days, 00:00:00.000", "#4", "I2", "199 - "}},
        {"0,0,0,0,0,0,4,130,127,2", {1, "", "0 Days, 00:00:00.000", "#4", "I2-4", "127 - "}},
        {"0,0,0,0,0,0,4,130,200,1", {1, "", "0 Days, 00:00:00.000", "#4", "I2-3", "200 - "}},
        // No further channels, or a count below 1: one channel.
        {"0,0,0,0,0,0,4,130,20,0", {1, "", "0 Days, 00:00:00.000", "#4", "I2", "20 - Fault in parametrizing signal range"}},
        {"0,0,0,0,0,0,4,130,20,-3", {1, "", "0 Days, 00:00:00.000", "#4", "I2", "20 - Fault in parametrizing signal range"}},
        // Module 63: no slot, no channel.
        {"1,0,0,0,0,0,63,130,20,2", {1, "", "1 Days, 00:00:00.000", "", "", "20 - Fault in parametrizing signal range"}},
        // A start of the terminal, with and without a module.
        {"0,0,0,0,0,0,63,1,0,0", {2, "", "0 Days, 00:00:00.000", "", "", "System Start"}},
        {"0,0,0,0,0,0,2,1,0,0", {2, "", "0 Days, 00:00:00.000", "#2", "O1", "System Start"}},
        // Code 0 on another channel: no error, image 2.
        {"0,0,0,0,0,0,2,5,0,0", {2, "", "0 Days, 00:00:00.000", "#2", "O5", "0 - "}},
        // Direction bits 01 and 11 give no channel text; the channel number is the low six bits.
        {"0,0,0,0,0,0,3,67,20,0", {1, "", "0 Days, 00:00:00.000", "#3", "", "20 - Fault in parametrizing signal range"}},
        {"0,0,0,0,0,0,3,195,20,0", {1, "", "0 Days, 00:00:00.000", "#3", "", "20 - Fault in parametrizing signal range"}},
        {"0,0,0,0,0,0,3,191,20,0", {1, "", "0 Days, 00:00:00.000", "#3", "I63", "20 - Fault in parametrizing signal range"}},
        // Only the low seven bits of field 4 count; field 5 is not used.
        {"12,23,59,58,227,77,0,0,20,0", {1, "", "12 Days, 23:59:58.990", "#0", "O0", "20 - Fault in parametrizing signal range"}},
        // A code without a text gives the number and nothing after the dash.
        {"0,0,0,0,0,0,1,0,77,0", {1, "", "0 Days, 00:00:00.000", "#1", "O0", "77 - "}},
        // Blanks before a number and signs as "%d" reads them; text after the tenth number is ignored.
        {" 0, 1,+2,3,45,0,4,130,20,2,99,x", {1, "", "0 Days, 01:02:03.450", "#4", "I2-4", "20 - Fault in parametrizing signal range"}},
    };
    for (const entry_case& c : cases)
        m_host.entries.push_back(c.entry);
    m_page.Refresh();
    const std::vector<row_view> got = rows();
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        row_view want = cases[i].row;
        want.number = std::to_string(i + 1);
        EXPECT_EQ(got[i], want) << cases[i].entry;
    }
    // The diagnosis texts come from the module-status enumeration, the code as VT_I4.
    EXPECT_EQ(m_host.enum_requests.front(), std::to_string(PARAM_MODULE_STATUS) + " VT_I4 20");
    EXPECT_EQ(m_host.enum_requests.size(), std::size(cases) - 2) << "a start of the terminal asks for no text";
}

TEST_F(PageTrace, AnUnparsableEntryIsLeftOutAndTheNumbersStayConsecutive)
{
    m_host.entries = {"0,0,0,0,0,0,63,1,0,0",
                      "",
                      "1,2,3,4,5,6,7,8,9",
                      "a,b,c,d,e,f,g,h,i,j",
                      "1;2;3;4;5;6;7;8;9;10",
                      "1 ,2,3,4,5,6,7,8,9,10",
                      "99999999999,0,0,0,0,0,63,1,0,0",
                      "0,0,0,0,0,0,63,1,0,-",
                      "0,0,0,0,0,0,63,1,0,+-1",
                      "0,1,2,3,45,0,4,130,20,2"};
    m_page.Refresh();
    const std::vector<row_view> got = rows();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].number, "1");
    EXPECT_EQ(got[0].diagnosis, "System Start");
    EXPECT_EQ(got[1].number, "2");
    EXPECT_EQ(got[1].channel, "I2-4");

    // An entry the terminal refuses ("ERR") is left out the same way.
    m_host.entries = {"0,0,0,0,0,0,63,1,0,0"};
    m_host.missing = 2;
    m_host.requests.clear();
    m_page.Refresh();
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(m_host.requests, (std::vector<std::string>{"TS", "TE", "T0", "T1", "T2"}));
}

TEST_F(PageTrace, ATerminalFallingSilentEndsTheList)
{
    m_host.entries = {"0,0,0,0,0,0,63,1,0,0", "0,1,2,3,45,0,4,130,20,2", "0,0,0,0,0,0,63,1,0,0"};
    m_host.missing = 1000;
    m_host.silent_from_entry = 1;
    m_page.Refresh();
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(m_host.requests, (std::vector<std::string>{"TS", "TE", "T0", "T1"}));
}

TEST_F(PageTrace, StatusBitsLightTheLamps)
{
    m_page.Refresh();
    const HICON off = lamp(IDC_TRACE_LAMP_OVERFLOW);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(lamp(IDC_TRACE_LAMP_STOPPED), off);
    m_host.status = 3;
    m_page.Refresh();
    const HICON on = lamp(IDC_TRACE_LAMP_OVERFLOW);
    EXPECT_NE(on, nullptr);
    EXPECT_NE(on, off);
    EXPECT_EQ(lamp(IDC_TRACE_LAMP_STOPPED), on);

    struct lamp_case {
        LONG status;
        bool overflow;
        bool stopped;
    };
    for (const lamp_case c : {lamp_case{0, false, false}, lamp_case{1, true, false}, lamp_case{2, false, true},
                              lamp_case{3, true, true}, lamp_case{4, false, false}}) {
        m_host.status = c.status;
        m_page.Refresh();
        EXPECT_EQ(lamp(IDC_TRACE_LAMP_OVERFLOW), c.overflow ? on : off) << c.status;
        EXPECT_EQ(lamp(IDC_TRACE_LAMP_STOPPED), c.stopped ? on : off) << c.status;
    }
}

TEST_F(PageTrace, LabelShowsTheTimeOfTheSetClock)
{
    m_page.Refresh();
    EXPECT_EQ(label(), "Time of last refresh: 09:05:07");
    EXPECT_EQ(m_page.FormatCurrentTime(), "09:05:07");
    EXPECT_EQ(m_host.requests, (std::vector<std::string>{"TS", "TE"})) << "an empty trace asks for no entry";
}

TEST_F(PageTrace, NoAnswerToTSEndsTheRefreshWithNoDataYet)
{
    m_host.status = 3;
    m_host.entries = {"0,1,2,3,45,0,4,130,20,2"};
    m_page.Refresh();
    ASSERT_EQ(rows().size(), 1u);

    m_host.silent = true;
    m_host.requests.clear();
    m_page.Refresh();
    EXPECT_EQ(label(), "Time of last refresh: no data yet");
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(m_host.requests, std::vector<std::string>{"TS"}) << "the refresh ends at the unanswered TS";
    m_host.status = 0;
    m_host.silent = false;
    m_page.Refresh();
    const HICON off = lamp(IDC_TRACE_LAMP_OVERFLOW);
    m_host.silent = true;
    m_host.status = 3;
    m_page.Refresh();
    EXPECT_EQ(lamp(IDC_TRACE_LAMP_OVERFLOW), off);
    EXPECT_EQ(lamp(IDC_TRACE_LAMP_STOPPED), off);

    // A reply without "=" counts as no answer too; the texts are the host's.
    m_host.silent = false;
    m_host.every_reply = "ERR";
    m_host.translated["IDS_NoRefresh"] = "noch keine Daten";
    m_page.Refresh();
    EXPECT_EQ(label(), "Time of last refresh: noch keine Daten");
}

TEST_F(PageTrace, ClearSendsTCAndShowsTheEmptiedTrace)
{
    m_host.entries = {"0,0,0,0,0,0,63,1,0,0", "0,1,2,3,45,0,4,130,20,2"};
    ShowWindow(m_parent, SW_SHOW);
    ShowWindow(m_page, SW_SHOW);
    ASSERT_EQ(rows().size(), 2u);
    m_host.requests.clear();
    ASSERT_TRUE(platform::click(m_page.GetDlgItem(IDC_TRACE_CLEAR)));
    EXPECT_EQ(m_host.requests, (std::vector<std::string>{"TC", "TS", "TE"}));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(label(), "Time of last refresh: 09:05:07");

    m_host.entries = {"0,0,0,0,0,0,63,1,0,0"};
    m_host.requests.clear();
    ASSERT_TRUE(platform::click(m_page.GetDlgItem(IDC_TRACE_REFRESH)));
    EXPECT_EQ(m_host.requests, (std::vector<std::string>{"TS", "TE", "T0"}));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(PageTrace, ShowingThePageRefreshesItHidingItDoesNot)
{
    m_host.entries = {"0,0,0,0,0,0,63,1,0,0"};
    ShowWindow(m_page, SW_SHOW);
    EXPECT_EQ(m_host.count("TS"), 1u);
    EXPECT_EQ(rows().size(), 1u);
    ShowWindow(m_page, SW_HIDE);
    EXPECT_EQ(m_host.count("TS"), 1u);
    SendMessageA(m_page, WM_SHOWWINDOW, FALSE, 0);
    EXPECT_EQ(m_host.count("TS"), 1u);
    SendMessageA(m_page, WM_SHOWWINDOW, TRUE, 0);
    EXPECT_EQ(m_host.count("TS"), 2u);
}

TEST_F(PageTrace, WithoutAHostNothingHappens)
{
    m_page.Attach(nullptr);
    ShowWindow(m_page, SW_SHOW);
    m_page.Refresh();
    m_page.OnClear();
    EXPECT_TRUE(m_host.requests.empty());
    EXPECT_EQ(label(), "Time since last refresh: hh:mm:ss");
}

TEST_F(PageTrace, TranslatedFormatsAreUsedAndAFaultyOneCannotHarm)
{
    m_host.translated["IDS_TimeFormat"] = "%dd %02d:%02d:%02d,%03d";
    m_host.translated["IDS_I_Channel"] = "E%d";
    m_host.entries = {"0,1,2,3,45,0,4,130,20,2"};
    m_page.Refresh();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].time, "0d 01:02:03,450");
    EXPECT_EQ(rows()[0].channel, "E2-4");

    // A text in the place of a number, or more conversions than numbers, give a marked text.
    m_host.translated["IDS_TimeFormat"] = "%s %d %d %d %d %d %n";
    m_host.translated["IDS_UnknownError"] = "?";
    m_host.translated["IDS_SystemStart"] = "";
    m_host.entries = {"0,1,2,3,45,0,4,130,20,2", "0,0,0,0,0,0,63,1,0,0"};
    m_page.Refresh();
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_NE(rows()[0].time.find("[%s: wrong argument type]"), std::string::npos) << rows()[0].time;
    EXPECT_NE(rows()[0].time.find("missing argument"), std::string::npos) << rows()[0].time;
    EXPECT_EQ(rows()[1].diagnosis, "?") << "an empty text gives way to the unknown error's";
}

// Fails if the lamps or the row images outlive the page (its window and then the object).
TEST_F(PageTrace, IconsAndImagesGoWithThePage)
{
    const size_t objects = platform::gdi_object_count();
    const size_t lists = platform::image_list_count();
    {
        CPageTrace other;
        ASSERT_NE(other.Create(m_parent), nullptr);
        EXPECT_GT(platform::gdi_object_count(), objects + 1) << "two lamp icons at least";
        EXPECT_EQ(platform::image_list_count(), lists + 1);
        other.DestroyWindow();
        EXPECT_EQ(platform::image_list_count(), lists) << "the list destroys its images";
    }
    EXPECT_EQ(platform::gdi_object_count(), objects);
}

}  // namespace
