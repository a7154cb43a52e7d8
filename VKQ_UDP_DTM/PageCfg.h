// The "Configuration" page of the configuration control: the terminal's address, its modules and HART channels.
//
// Every read, write and terminal request goes through the host. Whatever writes to the DTM or to
// the terminal (Check's address, Apply's address and module list, the channel mode) needs the
// host's edit permission outside the observer's user level; otherwise the address, Search, the
// found terminals and the channel mode are disabled, Check only reads and Apply stores nothing.
#pragma once

#include "ModuleData.h"
#include "TerminalDiscovery.h"
#include "TreeSubDlg.h"

#include <functional>
#include <string>
#include <vector>

// Dialog items of IDD_PAGE_CFG.
inline constexpr int IDC_PAGECFG_ADDRESS = 3052;
inline constexpr int IDC_PAGECFG_CHECK = 3053;
inline constexpr int IDC_PAGECFG_MODE = 3056;
inline constexpr int IDC_PAGECFG_MODULES = 3057;
inline constexpr int IDC_PAGECFG_MODE_NOTE = 3058;
inline constexpr int IDC_PAGECFG_SEARCH = 3067;
inline constexpr int IDC_PAGECFG_TERMINALS = 3068;

// Its string texts (resources/PageCfgResources.cpp).
inline constexpr UINT IDS_PAGECFG_ERROR_CAPTION = 3070;         // "Error"
inline constexpr UINT IDS_PAGECFG_NO_MODULE_COUNT = 3071;       // Check without a module count
inline constexpr UINT IDS_PAGECFG_MODULE_ITEM = 3072;           // "Module %02u: (%03u:%03u) %s (%s)"
inline constexpr UINT IDS_PAGECFG_CHANNEL_ITEM = 3073;          // "HART Channel %d"
inline constexpr UINT IDS_PAGECFG_MODE_FIRST = 3074;            // the four ChannelSignalMode texts
inline constexpr UINT IDS_PAGECFG_ADDRESS_NOT_STORED = 3078;    // Apply: 1006 refused
inline constexpr UINT IDS_PAGECFG_MODULES_NOT_STORED = 3079;    // Apply: 1007 refused
inline constexpr UINT IDS_PAGECFG_TERMINAL_SILENT = 3080;       // Apply: no module count

// The value of the channel-mode requests and the index of the mode combo box.
enum ChannelSignalMode : int {
    ChannelSignalModeInactive = 0,
    ChannelSignalModeWithoutHart = 1,
    ChannelSignalModeWithHart = 2,
    ChannelSignalMode0To20mA = 3,
};
inline constexpr int kChannelSignalModeCount = 4;

// The message-box style of the page's errors: an OK button and the error icon.
inline constexpr UINT kPageCfgErrorStyle = 0x00000010;

class CPageCfg : public CTreeSubDlgT<CPageCfg> {
public:
    enum { IDD = 104 };

    // The search for terminals: fills the list with the addresses found within the window (ms).
    using discovery_routine = std::function<void(std::vector<DWORD>& addresses, DWORD windowMs)>;

    // The real search (DiscoverTerminals) unless a routine is given.
    CPageCfg();
    explicit CPageCfg(discovery_routine discover);

    // How long Search gathers replies.
    DWORD m_dwDiscoveryWindowMs = DISCOVERY_WINDOW_MS;

    BEGIN_MSG_MAP(CPageCfg)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
        NOTIFY_HANDLER(IDC_PAGECFG_ADDRESS, IPN_FIELDCHANGED, OnAddressChanged)
        NOTIFY_HANDLER(IDC_PAGECFG_MODULES, TVN_SELCHANGED, OnChannelSelected)
        COMMAND_HANDLER(IDC_PAGECFG_SEARCH, BN_CLICKED, OnSearch)
        COMMAND_HANDLER(IDC_PAGECFG_CHECK, BN_CLICKED, OnCheck)
        COMMAND_HANDLER(IDC_PAGECFG_TERMINALS, CBN_SELCHANGE, OnTerminalSelected)
        COMMAND_HANDLER(IDC_PAGECFG_MODE, CBN_SELCHANGE, OnChannelModeChanged)
        CHAIN_MSG_MAP(CTreeSubDlgT<CPageCfg>)
    END_MSG_MAP()

    BEGIN_DLGRESIZE_MAP(CPageCfg)
    END_DLGRESIZE_MAP()

    // Keeps the host and shows the DTM's terminal address (0.0.0.0 when it cannot be read).
    bool Attach(CToolkitConnection* host) override;
    // Stores the address and the module list read afresh from the terminal. False without a host
    // or when the DTM refuses either value (told to the user). Without edit permission nothing
    // is stored; when the terminal gives no module count the stored list stays as it is.
    bool Apply() override;
    // The edit permission may have changed (DTM state, user level, edit mode): the items follow it.
    void Update() override;

    // The indices of the terminal's HART modules ("ht"); empty when it gives no value.
    void ReadHartModuleList(std::vector<BYTE>& modules);
    // One channel count per HART module index ("ht%u"); 0 for a failed or out-of-range answer.
    void ReadHartChannelCounts(const std::vector<BYTE>& modules, std::vector<BYTE>& counts);
    // The whole module list; false (and an empty list) when the terminal gives no module count,
    // false (with the modules as read) when a module's request got no reply at all: such a list
    // is shown but never stored, since its defaults would take the place of real modules.
    bool ReadModuleList(std::vector<CModuleData>& modules);
    // The module and channel of the selected tree item; false when no channel item is selected.
    bool GetSelectedModuleChannel(BYTE& module, BYTE& channel);

    // Whether the host lets the user change the DTM's data and the terminal's modes.
    bool IsEditingAllowed() const;

protected:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled);
    LRESULT OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);
    LRESULT OnAddressChanged(int, LPNMHDR, BOOL&);
    LRESULT OnChannelSelected(int, LPNMHDR, BOOL&);
    LRESULT OnSearch(WORD, WORD, HWND, BOOL&);
    LRESULT OnCheck(WORD, WORD, HWND, BOOL&);
    LRESULT OnTerminalSelected(WORD, WORD, HWND, BOOL&);
    LRESULT OnChannelModeChanged(WORD, WORD, HWND, BOOL&);

private:
    // The address shown in the IP address control.
    DWORD ShownAddress() const;
    // The DTM's terminal address into the IP address control, 0.0.0.0 when it cannot be read.
    void ShowStoredAddress();
    // Enables or disables the items that change something by the edit permission.
    void UpdateEditState();
    void ShowError(UINT textId);

    discovery_routine m_discover;
    HWND m_hTerminals = nullptr;  // 3068
    HWND m_hMode = nullptr;       // 3056
    HWND m_hModules = nullptr;    // 3057
};

// The text of one of the page's string resources; empty when it is missing.
std::string PageCfgText(UINT id);
