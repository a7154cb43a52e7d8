// The trace page: its requests to the terminal, the entry parser and the rows of the list.
#include "PageTrace.h"

#include "TerminalQuery.h"
#include "UdpTransport.h"
#include "VKQ_UDP_DtmTables.h"
#include "runtime/koFdtText.h"

#include "platform/fs.h"

#include <cctype>
#include <charconv>
#include <iterator>

using namespace trace_page;
using namespace TerminalCommandProtocol;

namespace {

// The list's columns: header and width in pixels.
struct trace_column {
    const char* header;
    int width;
};
// The index in this table is the sub-item number that AddEntry writes to, so both must change
// together.
constexpr trace_column kColumns[] = {{"", 20}, {"#", 40}, {"Time", 120}, {"Slot", 40}, {"Channel", 60}, {"Diagnosis", 180}};

// Row images of bitmap 250.
constexpr int kImageDiagnosis = 1;
constexpr int kImageNoError = 2;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TraceEntry
// ---------------------------------------------------------------------------------------------
bool TraceEntry::Parse(const std::string& text)
{
    // The order of this array is the order of the numbers in the text. "0,1,2,3,50,0,2,133,130,0"
    // gives day 0, 01:02:03, hundredths 50, module 2, channel code 133 and diagnosis 130.
    int* const fields[] = {&days, &hours, &minutes, &seconds, &hundredths, &unused, &module, &channelCode, &diagnosis,
                           &furtherChannels};
    // Numbers are collected here first, so a text that fails halfway leaves the entry unchanged.
    int values[std::size(fields)] = {};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) {
            if (at == end || *at != ',')
                return false;
            ++at;
        }
        // Blanks are accepted before a number but not between a number and its comma. The cast is
        // needed because isspace is undefined for negative char values.
        while (at != end && std::isspace(static_cast<unsigned char>(*at)))
            ++at;
        // One sign; from_chars takes a '-' only.
        if (at != end && *at == '+' && ++at != end && *at == '-')
            return false;
        // Fails on a missing number as well as on one too large for int; either rejects the whole
        // text.
        const auto [next, error] = std::from_chars(at, end, values[i]);
        if (error != std::errc())
            return false;
        at = next;
    }
    // Reached only with all ten numbers read. Anything after the tenth is ignored.
    for (size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = values[i];
    return true;
}

// ---------------------------------------------------------------------------------------------
// CPageTrace
// ---------------------------------------------------------------------------------------------
LRESULT CPageTrace::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    m_list = GetDlgItem(IDC_TRACE_LIST);
    m_label = GetDlgItem(IDC_TRACE_LAST_REFRESH);
    m_lampOverflow = GetDlgItem(IDC_TRACE_LAMP_OVERFLOW);
    m_lampStopped = GetDlgItem(IDC_TRACE_LAMP_STOPPED);

    // The address of a constant in this module yields the module's own handle, so icons and bitmap
    // come from its resources and not from those of the host program.
    const HINSTANCE module = platform::module_of_address(kColumns);
    m_iconOff.reset(static_cast<HICON>(::LoadImageA(module, MAKEINTRESOURCEA(IDI_LAMP_OFF), IMAGE_ICON, 16, 16, 0)));
    m_iconOn.reset(static_cast<HICON>(::LoadImageA(module, MAKEINTRESOURCEA(IDI_LAMP_ON), IMAGE_ICON, 16, 16, 0)));
    m_images.CreateFromImage(IDB_TRACE_IMAGES, kTraceImageWidth, 0, CLR_DEFAULT, IMAGE_BITMAP, LR_DEFAULTCOLOR, module);
    m_list.SetImageList(m_images, LVSIL_SMALL);

    m_list.SetExtendedListViewStyle(LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        const trace_column& column = kColumns[i];
        m_list.InsertColumn(i, column.header, LVCFMT_LEFT, m_list.GetStringWidth(column.header) + 15, i);
        m_list.SetColumnWidth(i, column.width);
    }
    // Must come after the icons are loaded, because SetLamp hands them to the controls.
    SetLamp(m_lampOverflow, false);
    SetLamp(m_lampStopped, false);
    // The template's resizing and scrolling set-up follows.
    bHandled = FALSE;
    return TRUE;
}

LRESULT CPageTrace::OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
{
    // Only showing the page queries the terminal; hiding it does not.
    if (wParam)
        Refresh();
    bHandled = FALSE;
    return 0;
}

LRESULT CPageTrace::OnRefreshClicked(WORD, WORD, HWND, BOOL&)
{
    Refresh();
    return 0;
}

LRESULT CPageTrace::OnClearClicked(WORD, WORD, HWND, BOOL&)
{
    OnClear();
    return 0;
}

std::string CPageTrace::UserMessage(UINT id, const char* key) const
{
    // Without a host every message is an empty string, which callers have to expect.
    return m_pHost ? m_pHost->GetUserMessage(id, key) : std::string();
}

void CPageTrace::SetLamp(HWND lamp, bool on) const
{
    ::SendMessageA(lamp, STM_SETICON, reinterpret_cast<WPARAM>(on ? m_iconOn.get() : m_iconOff.get()), 0);
}

std::string CPageTrace::FormatCurrentTime() const
{
    // Zeroed so that a page without a time source shows 00:00:00.
    SYSTEMTIME now{};
    if (m_localTime)
        m_localTime(&now);
    return FormatStdString("%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
}

void CPageTrace::Refresh()
{
    if (!m_pHost || !m_hWnd)
        return;
    std::string label = UserMessage(IDS_LastRefreshTime, "IDS_LastRefreshTime") + " ";
    // Lamps and rows are reset before the first query, so a silent terminal leaves no old state
    // beside the "no refresh" text.
    SetLamp(m_lampOverflow, false);
    SetLamp(m_lampStopped, false);
    m_list.DeleteAllItems();

    const LONG status = QueryTerminalNumber(*this, CMD_TRACE_STATUS);
    if (status == -1) {
        label += UserMessage(IDS_NoRefresh, "IDS_NoRefresh");
        ::SetWindowTextA(m_label, label.c_str());
        return;
    }
    // Bit 0 is the overflow and bit 1 the stopped trace: status 2 lights only the second lamp,
    // status 3 both.
    SetLamp(m_lampOverflow, (status & 1) != 0);
    SetLamp(m_lampStopped, (status & 2) != 0);

    // A count of 0 or a failed query with -1 skips the loop and leaves the list empty.
    const LONG count = QueryTerminalNumber(*this, CMD_TRACE_COUNT);
    for (LONG i = 0; i < count; ++i) {
        const std::string reply = m_pHost->SendCommand(FormatStdString(CMD_TRACE_ENTRY, i));
        // A terminal that falls silent ends the list: every further entry would hold the page for
        // the transport's time-out.
        if (reply.empty())
            break;
        std::string entry;
        // The result may be ignored, since AddEntry drops a text that is empty or does not parse.
        static_cast<void>(TerminalReplyText(reply, entry));
        AddEntry(entry);
    }
    // The time is added even when the loop ended early.
    label += FormatCurrentTime();
    ::SetWindowTextA(m_label, label.c_str());
}

void CPageTrace::OnClear()
{
    if (!m_pHost)
        return;
    // Whether the command succeeded is not checked; the Refresh that follows shows what the
    // terminal still holds.
    static_cast<void>(m_pHost->SendCommand(CMD_TRACE_CLEAR));
    Refresh();
}

void CPageTrace::AddEntry(const std::string& text)
{
    TraceEntry entry;
    if (!m_hWnd || !entry.Parse(text))
        return;
    const int row = m_list.GetItemCount();
    const int at = m_list.InsertItem(row, "", entry.diagnosis != 0 ? kImageDiagnosis : kImageNoError);
    if (at < 0)
        return;
    // Numbered by row and not by the terminal's index, so dropped entries leave no gap.
    m_list.SetItemText(at, 1, FormatStdString("%d", at + 1).c_str());
    // The user message is itself the format string and has to take these five integers in this
    // order. Only the low seven bits of hundredths count: 50 and 178 both give 500.
    const std::string time = FormatStdString(UserMessage(IDS_TimeFormat, "IDS_TimeFormat").c_str(), entry.days, entry.hours,
                                             entry.minutes, entry.seconds, (entry.hundredths & 127) * 10);
    m_list.SetItemText(at, 2, time.c_str());

    // An entry without a module keeps the slot and channel cells empty.
    if (entry.module != kNoModule) {
        m_list.SetItemText(at, 3, FormatStdString("#%d", entry.module).c_str());
        // Bits 6 and 7 hold the direction and the low six bits the channel. Code 133 is direction
        // 2, channel 5; code 65 is direction 1, for which no channel is shown.
        const int direction = (entry.channelCode >> 6) & 3;
        if (direction == 0 || direction == 2) {
            const int channel = entry.channelCode & 63;
            const std::string format = direction == 0 ? UserMessage(IDS_O_Channel, "IDS_O_Channel")
                                                      : UserMessage(IDS_I_Channel, "IDS_I_Channel");
            // Channel 4 with 3 further channels gets "-7" appended. The sum is made in long long
            // because furtherChannels may be any int the text contained.
            std::string shown = FormatStdString(format.c_str(), channel);
            // Codes 128 to 199 concern the module as a whole: no range of channels.
            if (entry.furtherChannels > 0 && (entry.diagnosis < 128 || entry.diagnosis > 199))
                shown += FormatStdString("-%lld", static_cast<long long>(channel) + entry.furtherChannels);
            m_list.SetItemText(at, 4, shown.c_str());
        }
    }

    std::string diagnosis;
    // This pair of values marks a system start and is tested before the enumeration, which would
    // otherwise be asked for code 0.
    if (entry.channelCode == 1 && entry.diagnosis == 0) {
        diagnosis = UserMessage(IDS_SystemStart, "IDS_SystemStart");
    } else {
        // Holds a plain integer, so it owns nothing and needs no VariantClear.
        VARIANT code;
        VariantInit(&code);
        code.vt = VT_I4;
        code.lVal = entry.diagnosis;
        diagnosis = FormatStdString("%d - %s", entry.diagnosis, m_pHost ? m_pHost->GetEnumText(PARAM_MODULE_STATUS, code) : "");
    }
    // The numbered form contains at least the code, so this mainly serves an empty system start
    // message.
    if (diagnosis.empty())
        diagnosis = UserMessage(IDS_UnknownError, "IDS_UnknownError");
    m_list.SetItemText(at, 5, diagnosis.c_str());
}
