/*
 * Runs a dialog page on which the user finds a terminal, looks at its modules and sets the signal
 * mode of its HART channels. A search fills a combo box, and a choice there only changes the
 * address shown. Check stores that address through the host, then reads the modules into a tree
 * whose item data carry module and channel numbers. Selecting a channel reads its mode and
 * changing the combo box writes it, while Apply stores the address and a newly read module list.
 * The handlers rely on the window handles taken in OnInitDialog.
 */
#include "PageCfg.h"

#include "TerminalQuery.h"
#include "UdpTransport.h"
#include "VKQ_UDP_DtmTables.h"

#include "platform/atlctrls.h"
#include "platform/fs.h"
#include "platform/holder.h"
#include "platform/resource.h"
#include "platform/text.h"

#include <algorithm>
#include <limits>

using namespace TerminalCommandProtocol;

// ---------------------------------------------------------------------------------------------
// Terminal requests
// ---------------------------------------------------------------------------------------------
LONG ParseTerminalNumber(std::string_view reply)
{
    // -1 stands for a reply without a value, so a caller cannot tell it from a real "-1". A prefix
    // with no digits after it gives 0.
    if (reply.empty() || reply.front() != REPLY_VALUE_PREFIX)
        return -1;
    size_t i = 1;
    while (i < reply.size() && (reply[i] == ' ' || (reply[i] >= '\t' && reply[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < reply.size() && (reply[i] == '+' || reply[i] == '-')) {
        negative = reply[i] == '-';
        ++i;
    }
    // One more than the largest LONG, which is the magnitude of the smallest. Capping at each
    // digit keeps the 64-bit value from overflowing: "3000000000" ends as 2147483647, and with a
    // minus sign as -2147483648.
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<LONG>::max()) + 1;
    int64_t value = 0;
    for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (reply[i] - '0'), kLimit);
    if (negative)
        return static_cast<LONG>(-value);
    return static_cast<LONG>(std::min<int64_t>(value, std::numeric_limits<LONG>::max()));
}

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------
std::string PageCfgText(UINT id)
{
    LPCWSTR text = nullptr;
    HMODULE module = platform::module_of_address(reinterpret_cast<const void*>(&PageCfgText));
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself. That text is
    // read-only and need not end in a null, so the returned length must bound it.
    const int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text)
        return {};
    return platform::to_utf8(std::u16string_view(text, static_cast<size_t>(length)));
}

// ---------------------------------------------------------------------------------------------
// The page
// ---------------------------------------------------------------------------------------------
CPageCfg::CPageCfg()
    : CPageCfg([](std::vector<DWORD>& addresses, DWORD windowMs) { DiscoverTerminals(addresses, windowMs); })
{
}

// An empty routine is accepted; OnSearch then does nothing.
CPageCfg::CPageCfg(discovery_routine discover) : m_discover(std::move(discover))
{
    // The dialog's IP address control and tree view, whoever creates the page.
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_TREEVIEW_CLASSES | ICC_INTERNET_CLASSES};
    static_cast<void>(::InitCommonControlsEx(&classes));
}

bool CPageCfg::Attach(CToolkitConnection* host)
{
    // Works before or after the window exists: without one, both calls below return at once and
    // OnInitDialog repeats them.
    m_pHost = host;
    ShowStoredAddress();
    UpdateEditState();
    return true;
}

void CPageCfg::ShowStoredAddress()
{
    if (!m_pHost || !m_hWnd)
        return;
    platform::unique_variant value;
    DWORD address = 0;
    if (m_pHost->GetParameter(PARAM_TERMINAL_IP, value.get())) {
        platform::unique_variant number;
        // The stored value may have another type that converts to VT_UI4. If the conversion fails,
        // the address stays 0.
        if (SUCCEEDED(VariantChangeType(number.get(), value.get(), 0, VT_UI4)))
            address = number.get()->ulVal;
    }
    ::SendDlgItemMessageA(m_hWnd, IDC_PAGECFG_ADDRESS, IPM_SETADDRESS, 0, static_cast<LPARAM>(address));
}

void CPageCfg::Update()
{
    UpdateEditState();
}

bool CPageCfg::IsEditingAllowed() const
{
    // Without a host this is false, so the page starts with its editing items disabled.
    return m_pHost && m_pHost->IsEditAllowed() && !m_pHost->IsObserverLevel();
}

void CPageCfg::UpdateEditState()
{
    if (!m_hWnd)
        return;
    const BOOL enable = IsEditingAllowed() ? TRUE : FALSE;
    // Check and the module tree are not in this list, so they stay usable without edit permission.
    for (int id : {IDC_PAGECFG_ADDRESS, IDC_PAGECFG_SEARCH, IDC_PAGECFG_TERMINALS, IDC_PAGECFG_MODE})
        ::EnableWindow(::GetDlgItem(m_hWnd, id), enable);
}

DWORD CPageCfg::ShownAddress() const
{
    DWORD address = 0;
    ::SendDlgItemMessageA(m_hWnd, IDC_PAGECFG_ADDRESS, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return address;
}

void CPageCfg::ShowError(UINT textId)
{
    // Uses the host unchecked, so callers must have made sure that there is one.
    static_cast<void>(m_pHost->ShowMessage(PageCfgText(textId), PageCfgText(IDS_PAGECFG_ERROR_CAPTION), kPageCfgErrorStyle));
}

// ---------------------------------------------------------------------------------------------
// Module list
// ---------------------------------------------------------------------------------------------
void CPageCfg::ReadHartModuleList(std::vector<BYTE>& modules)
{
    modules.clear();
    if (!m_pHost)
        return;
    const std::string reply = m_pHost->SendCommand(CMD_HART_MODULES);
    if (reply.empty() || reply.front() != REPLY_VALUE_PREFIX)
        return;
    // The list starts after the second prefix, and whatever stands between the two is skipped:
    // "=2=0,3" gives modules 0 and 3.
    const size_t second = reply.find(REPLY_VALUE_PREFIX, 1);
    const std::string_view list =
        second == std::string::npos ? std::string_view() : std::string_view(reply).substr(second + 1);
    BYTE value = 0;
    for (const char c : list) {
        if (c == ',') {
            modules.push_back(value);
            value = 0;
        } else {
            // Kept in 8 bits, whatever the character: the terminal sends digits.
            value = static_cast<BYTE>(static_cast<unsigned>(value * 10 + (c - '0')));
        }
    }
    // The last number has no comma behind it, so the loop has not stored it yet.
    modules.push_back(value);
}

void CPageCfg::ReadHartChannelCounts(const std::vector<BYTE>& modules, std::vector<BYTE>& counts)
{
    counts.clear();
    for (const BYTE module : modules) {
        const LONG count = QueryTerminalNumber(*this, CMD_HART_CHANNEL_COUNT, static_cast<unsigned>(module));
        // A failed answer still adds an entry, because ReadModuleList pairs counts with modules by
        // position. The range is checked before narrowing: 300 becomes 0, not 44.
        counts.push_back(count >= 0 && count <= 255 ? static_cast<BYTE>(count) : BYTE{0});
    }
}

bool CPageCfg::ReadModuleList(std::vector<CModuleData>& modules)
{
    modules.clear();
    if (!m_pHost)
        return false;
    std::vector<BYTE> hartModules;
    ReadHartModuleList(hartModules);
    std::vector<BYTE> channelCounts;
    ReadHartChannelCounts(hartModules, channelCounts);
    const LONG count = QueryTerminalNumber(*this, CMD_MODULE_COUNT);
    if (count < 0)
        return false;
    bool answered = true;
    for (LONG i = 0; i < count; ++i) {
        const std::string reply = m_pHost->SendCommand(FormatStdString(CMD_MODULE_INFO, static_cast<int>(i)));
        // One silent module makes the result false for good, but reading goes on so that the rest
        // can still be shown.
        answered = answered && !reply.empty();
        std::string text;
        static_cast<void>(TerminalReplyText(reply, text));
        // A record is added even for an empty text, so that position i in the list remains module
        // i.
        modules.emplace_back(text);
    }
    // HART module numbers are positions in the module list. Modules not named there keep the count
    // -1, and numbers past its end match nothing.
    for (size_t i = 0; i < modules.size(); ++i)
        for (size_t j = 0; j < hartModules.size(); ++j)
            if (static_cast<size_t>(hartModules[j]) == i) {
                modules[i].HartChannelCount = channelCounts[j];
                break;
            }
    return answered;
}

bool CPageCfg::GetSelectedModuleChannel(BYTE& module, BYTE& channel)
{
    if (!m_hModules)
        return false;
    CTreeViewCtrl tree(m_hModules);
    HTREEITEM selected = tree.GetSelectedItem();
    if (!selected)
        return false;
    const DWORD_PTR data = tree.GetItemData(selected);
    // Module items carry 0 and only channel items carry more, so 0 means that no channel is
    // selected.
    if (data == 0)
        return false;
    // Undoes the packing in OnCheck, where both numbers are stored plus one: 0x00030004 is module
    // 2, channel 3.
    module = static_cast<BYTE>(((data >> 16) & 0xFFFF) - 1);
    channel = static_cast<BYTE>((data & 0xFFFF) - 1);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------------------------
LRESULT CPageCfg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    m_hTerminals = ::GetDlgItem(m_hWnd, IDC_PAGECFG_TERMINALS);
    m_hMode = ::GetDlgItem(m_hWnd, IDC_PAGECFG_MODE);
    m_hModules = ::GetDlgItem(m_hWnd, IDC_PAGECFG_MODULES);
    // The combo box index is sent to the terminal as the mode value, so the texts must go in by
    // ascending mode and the box must not sort them. Their string ids must be consecutive as well.
    for (int mode = 0; mode < kChannelSignalModeCount; ++mode) {
        const std::string text = PageCfgText(IDS_PAGECFG_MODE_FIRST + static_cast<UINT>(mode));
        ::SendMessageA(m_hMode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    ::ShowWindow(m_hMode, SW_HIDE);
    ::ShowWindow(::GetDlgItem(m_hWnd, IDC_PAGECFG_MODE_NOTE), SW_HIDE);
    ::ShowWindow(m_hTerminals, SW_HIDE);
    // Attached before its window was made: what Attach would have shown.
    ShowStoredAddress();
    UpdateEditState();
    // The page template's part sets up the resizing and the scroll size.
    bHandled = FALSE;
    return TRUE;
}

LRESULT CPageCfg::OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
{
    // A nonzero wParam means the page is being shown; the permission may have changed while it was
    // hidden.
    if (wParam)
        UpdateEditState();
    // Leaves the message to the chained base class map as well.
    bHandled = FALSE;
    return 0;
}

LRESULT CPageCfg::OnAddressChanged(int, LPNMHDR, BOOL&)
{
    if (m_pHost)
        m_pHost->SetModified();
    return 0;
}

LRESULT CPageCfg::OnChannelSelected(int, LPNMHDR, BOOL&)
{
    if (!m_pHost)
        return 0;
    HWND note = ::GetDlgItem(m_hWnd, IDC_PAGECFG_MODE_NOTE);
    BYTE module = 0;
    BYTE channel = 0;
    // With a module item or nothing selected there is no mode to show, so the combo box and its
    // note disappear.
    if (!GetSelectedModuleChannel(module, channel)) {
        ::ShowWindow(m_hMode, SW_HIDE);
        ::ShowWindow(note, SW_HIDE);
        return 0;
    }
    // The channel goes out doubled, channel 3 as 6, exactly as in OnChannelModeChanged; both must
    // use the same numbering. A result of -1 clears the combo box selection. Setting the selection
    // by message raises no CBN_SELCHANGE, so reading a mode does not write it back.
    const LONG mode = QueryTerminalNumber(*this, CMD_CHANNEL_MODE_READ, static_cast<unsigned>(module),
                                          static_cast<unsigned>(channel) * 2u);
    ::SendMessageA(m_hMode, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(mode)), 0);
    ::ShowWindow(m_hMode, SW_SHOW);
    ::ShowWindow(note, SW_SHOW);
    return 0;
}

LRESULT CPageCfg::OnSearch(WORD, WORD, HWND, BOOL&)
{
    if (!m_pHost || !IsEditingAllowed() || !m_discover)
        return 0;
    std::vector<DWORD> addresses;
    // The addresses are used as soon as this returns, so the routine must finish its search within
    // the call, and the dialog waits meanwhile.
    m_discover(addresses, m_dwDiscoveryWindowMs);
    if (addresses.empty()) {
        ::ShowWindow(m_hTerminals, SW_HIDE);
        return 0;
    }
    ::SendMessageA(m_hTerminals, CB_RESETCONTENT, 0, 0);
    for (const DWORD address : addresses) {
        const std::string text = FormatStdString("%u.%u.%u.%u", static_cast<unsigned>(FIRST_IPADDRESS(address)),
                                                 static_cast<unsigned>(SECOND_IPADDRESS(address)),
                                                 static_cast<unsigned>(THIRD_IPADDRESS(address)),
                                                 static_cast<unsigned>(FOURTH_IPADDRESS(address)));
        // The address is attached at the index returned, which stays right even if the box sorts
        // its entries. OnTerminalSelected then needs no parsing of the text.
        const LRESULT index = ::SendMessageA(m_hTerminals, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (index < 0)
            continue;
        ::SendMessageA(m_hTerminals, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(address));
    }
    ::ShowWindow(m_hTerminals, SW_SHOW);
    return 0;
}

LRESULT CPageCfg::OnCheck(WORD, WORD, HWND, BOOL&)
{
    if (!m_pHost)
        return 0;
    // The requests below go to the address shown, once the user may store it.
    if (IsEditingAllowed()) {
        CComVariant address(static_cast<ULONG>(ShownAddress()));
        static_cast<void>(m_pHost->SetParameter(PARAM_TERMINAL_IP, address));
    }
    CTreeViewCtrl tree(m_hModules);
    // Emptied before the first request, so a terminal that fails to answer does not leave the
    // previous modules on show.
    tree.DeleteAllItems();
    // Asked here as well as in ReadModuleList, to tell a missing count, which is an error, from a
    // count of 0, which just leaves the tree empty.
    if (QueryTerminalNumber(*this, CMD_MODULE_COUNT) < 0) {
        ShowError(IDS_PAGECFG_NO_MODULE_COUNT);
        return 0;
    }
    std::vector<CModuleData> modules;
    static_cast<void>(ReadModuleList(modules));
    const std::string moduleFormat = PageCfgText(IDS_PAGECFG_MODULE_ITEM);
    const std::string channelFormat = PageCfgText(IDS_PAGECFG_CHANNEL_ITEM);
    for (size_t i = 0; i < modules.size(); ++i) {
        const CModuleData& module = modules[i];
        const std::string text = FormatStdString(moduleFormat.c_str(), static_cast<unsigned>(i), module.Number1,
                                                 module.Number2, module.Text1, module.Text2);
        HTREEITEM item = tree.InsertItem(TVIF_TEXT | TVIF_PARAM, text.c_str(), 0, 0, 0, 0, 0, TVI_ROOT, TVI_LAST);
        if (!item)
            continue;
        // Runs zero times for -1 (no HART module) and for 0.
        for (LONG c = 0; c < module.HartChannelCount; ++c) {
            const std::string channel = FormatStdString(channelFormat.c_str(), static_cast<int>(c));
            // Adding one to both halves keeps the data of every channel apart from the 0 of a
            // module item: module 0, channel 0 becomes 0x00010001.
            const LPARAM data = static_cast<LPARAM>(((i + 1) << 16) + static_cast<size_t>(c) + 1);
            tree.InsertItem(TVIF_TEXT | TVIF_PARAM, channel.c_str(), 0, 0, 0, 0, data, item, TVI_LAST);
        }
        // Comes after the channels are inserted, since an item without children cannot expand.
        tree.Expand(item);
    }
    return 0;
}

LRESULT CPageCfg::OnTerminalSelected(WORD, WORD, HWND, BOOL&)
{
    if (!m_pHost || !IsEditingAllowed())
        return 0;
    const LRESULT index = ::SendMessageA(m_hTerminals, CB_GETCURSEL, 0, 0);
    if (index < 0)
        return 0;
    const LRESULT address = ::SendMessageA(m_hTerminals, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    ::SendDlgItemMessageA(m_hWnd, IDC_PAGECFG_ADDRESS, IPM_SETADDRESS, 0, static_cast<LPARAM>(static_cast<DWORD>(address)));
    return 0;
}

LRESULT CPageCfg::OnChannelModeChanged(WORD, WORD, HWND, BOOL&)
{
    if (!m_pHost || !IsEditingAllowed())
        return 0;
    BYTE module = 0;
    BYTE channel = 0;
    if (!GetSelectedModuleChannel(module, channel))
        return 0;
    const LRESULT mode = ::SendMessageA(m_hMode, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives a negative value when nothing is selected, as after a failed mode query.
    if (mode < 0 || mode >= kChannelSignalModeCount)
        return 0;
    // The terminal takes the mode at once; its reply is not looked at.
    static_cast<void>(m_pHost->SendCommand(FormatStdString(CMD_CHANNEL_MODE_WRITE, static_cast<unsigned>(module),
                                                           static_cast<unsigned>(channel) * 2u, static_cast<int>(mode))));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Apply
// ---------------------------------------------------------------------------------------------
bool CPageCfg::Apply()
{
    if (!m_pHost)
        return false;
    // Having nothing to store is not a failure, so an observer can still leave the page through
    // Apply.
    if (!IsEditingAllowed())
        return true;
    CComVariant address(static_cast<ULONG>(ShownAddress()));
    // Must come before ReadModuleList, whose requests go to the stored address. If a later step
    // fails, the new address stays stored.
    if (!m_pHost->SetParameter(PARAM_TERMINAL_IP, address)) {
        ShowError(IDS_PAGECFG_ADDRESS_NOT_STORED);
        return false;
    }
    // Read afresh from the terminal at that address: the tree shown may be older.
    std::vector<CModuleData> modules;
    if (!ReadModuleList(modules)) {
        // Storing an empty list would drop every HART channel and the device DTMs below them.
        ShowError(IDS_PAGECFG_TERMINAL_SILENT);
        return true;
    }
    // Owns the packed array and frees it on each way out, whether or not the host accepted it.
    platform::unique_variant packed;
    if (!PackModuleDataVector(modules, packed.get()) || !m_pHost->SetParameter(PARAM_MODULE_DATA, *packed.get())) {
        ShowError(IDS_PAGECFG_MODULES_NOT_STORED);
        return false;
    }
    return true;
}
