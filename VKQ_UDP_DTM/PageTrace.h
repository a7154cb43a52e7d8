// The "Trace" page of the configuration control: the terminal's trace entries and status.
//
// Every request goes through the host's SendCommand and blocks the user-interface thread until the
// DTM has the reply or its time-out has passed; a refresh sends one request per entry.
#pragma once

#include "TreeSubDlg.h"

#include "platform/atlctrls.h"
#include "platform/kernel.h"
#include "platform/ui.h"

#include <functional>
#include <string>

namespace trace_page {
// Dialog 252 and its items.
inline constexpr UINT IDD_PAGE_TRACE = 252;
inline constexpr int IDC_TRACE_LAST_REFRESH = 3051;
inline constexpr int IDC_TRACE_LIST = 3060;
inline constexpr int IDC_TRACE_LAMP_OVERFLOW = 3061;
inline constexpr int IDC_TRACE_TEXT_OVERFLOW = 3062;
inline constexpr int IDC_TRACE_LAMP_STOPPED = 3063;
inline constexpr int IDC_TRACE_TEXT_STOPPED = 3064;
inline constexpr int IDC_TRACE_REFRESH = 3065;
inline constexpr int IDC_TRACE_CLEAR = 3066;
// The row images (three of 14 pixels: neutral, a diagnosis, no error) and the two lamps.
inline constexpr UINT IDB_TRACE_IMAGES = 250;
inline constexpr int kTraceImageWidth = 14;
inline constexpr UINT IDI_LAMP_ON = 253;
inline constexpr UINT IDI_LAMP_OFF = 254;
// The page's user messages.
inline constexpr UINT IDS_TimeFormat = 108;
inline constexpr UINT IDS_O_Channel = 109;
inline constexpr UINT IDS_I_Channel = 110;
inline constexpr UINT IDS_UnknownError = 111;
inline constexpr UINT IDS_SystemStart = 112;
inline constexpr UINT IDS_LastRefreshTime = 2019;
inline constexpr UINT IDS_NoRefresh = 2020;
// Field 6 of an entry that concerns no module.
inline constexpr int kNoModule = 63;
}  // namespace trace_page

// One trace entry: the reply to "T%d" without its "=", ten decimal numbers.
struct TraceEntry {
    int days = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;  // in its low 7 bits
    int unused = 0;
    int module = 0;        // 63: no module
    int channelCode = 0;   // bits 7-6 the direction (00 output, 10 input), bits 5-0 the channel
    int diagnosis = 0;     // a value of the module-status enumeration
    int furtherChannels = 0;

    // Reads the ten numbers as "%d,%d,...": blanks before a number and a sign are accepted, a
    // number ends at the first other character, text after the tenth is ignored. false when
    // fewer than ten numbers can be read or one does not fit 32 bits.
    bool Parse(const std::string& text);
};

class CPageTrace : public CTreeSubDlgT<CPageTrace> {
public:
    enum { IDD = trace_page::IDD_PAGE_TRACE };

    BEGIN_MSG_MAP(CPageTrace)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
        COMMAND_HANDLER(trace_page::IDC_TRACE_REFRESH, BN_CLICKED, OnRefreshClicked)
        COMMAND_HANDLER(trace_page::IDC_TRACE_CLEAR, BN_CLICKED, OnClearClicked)
        CHAIN_MSG_MAP(CTreeSubDlgT<CPageTrace>)
    END_MSG_MAP()

    BEGIN_DLGRESIZE_MAP(CPageTrace)
    END_DLGRESIZE_MAP()

    // The page's dialog; the list's window class is registered first, as the tree dialog does for
    // its tree, so that the page can be made wherever its host makes it.
    HWND Create(HWND hWndParent, LPARAM dwInitParam = 0)
    {
        INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_LISTVIEW_CLASSES};
        ::InitCommonControlsEx(&classes);
        return CTreeSubDlgT<CPageTrace>::Create(hWndParent, dwInitParam);
    }

    // Reads the trace status and every entry and rebuilds the list; without a host nothing
    // happens. A terminal that does not answer "TS" leaves the list empty and both lamps off.
    void Refresh();
    // Empties the terminal's trace ("TC", the reply is not looked at) and refreshes.
    void OnClear();
    // Appends the row of one entry; an entry that does not parse adds nothing.
    void AddEntry(const std::string& entry);
    // The time of m_localTime as "hh:mm:ss".
    std::string FormatCurrentTime() const;

    // The clock of the label's time: the local time unless a test gives another.
    std::function<void(SYSTEMTIME*)> m_localTime = [](SYSTEMTIME* now) { ::GetLocalTime(now); };

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled);
    LRESULT OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);
    LRESULT OnRefreshClicked(WORD, WORD, HWND, BOOL&);
    LRESULT OnClearClicked(WORD, WORD, HWND, BOOL&);

    std::string UserMessage(UINT id, const char* key) const;
    void SetLamp(HWND lamp, bool on) const;

    platform::unique_hicon m_iconOff;
    platform::unique_hicon m_iconOn;
    // Destroyed with the list, which does not share it.
    CImageList m_images;
    CListViewCtrl m_list;
    HWND m_label = nullptr;
    HWND m_lampOverflow = nullptr;
    HWND m_lampStopped = nullptr;
};
