/*
 * Gathers, channel by channel, the devices a scan found and the device DTMs below the channel,
 * merges them into m_devices in polling address order and shows one row for each record. Attach
 * builds the records before any row exists; when the window is shown, Refresh rebuilds records and
 * rows together and ends in Update, which sets the buttons. Each row carries the address of its
 * record, so a click leads from the row through SelectedEntry to the record's kind, and the kind
 * decides which address function may open. Scan state is not kept here but read from the DTM's
 * parameters whenever it is needed.
 */
#include "PageDeviceList.h"

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DtmTables.h"
#include "dtm/koFdtActiveXContainer.h"
#include "dtm/koFdtChannelInterfaces.h"

#include "platform/format.h"
#include "platform/text.h"
#include "platform/varconv.h"

#include <iterator>
#include <utility>

namespace {

// A text that is never null: an empty BSTR in the place of a null one.
CComBSTR text_of(BSTR text)
{
    return CComBSTR(platform::bstr_view(text));
}

// The list view is driven through its ANSI interface, so the UTF-16 texts of the records are
// turned into UTF-8 here.
std::string narrow(const CComBSTR& text)
{
    return platform::to_utf8(text.view());
}

// Stands in for a name that the lookup cannot supply: code 12 is shown as "code = 12".
CComBSTR code_text(unsigned code)
{
    return CComBSTR(platform::to_utf16(platform::format("code = %u", code)));
}

// VarBstrCmp answers VARCMP_EQ, which is 1 and not 0, so its result cannot be tested like that of
// strcmp. With flags 0 the comparison respects case.
bool same_text(BSTR left, BSTR right)
{
    return VarBstrCmp(left, right, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// The list's columns: header and width in pixels.
struct device_list_column {
    const char* header;
    int width;
};
// The position in this table is the sub-item number in the list view and the case number in
// column_text. A column added or moved here needs the same change there.
constexpr device_list_column kColumns[] = {
    {"", 45},           // the row image
    {"Module", 50},
    {"Channel", 55},
    {"Channel ID", 100},
    {"Address", 55},
    {"in use", 0},      // hidden
    {"HART Tag", 120},
    {"DTM Tag", 120},
    {"Manufacturer", 80},
    {"Dev Type", 60},
    {"Dev ID", 60},
    {"HW Rev", 54},
    {"SW Rev", 53},
};

// The text of a record in a column after the first (which shows the image only).
std::string column_text(const SDeviceListEntry& entry, int column, const std::string& inUse, const std::string& notInUse)
{
    // The case numbers are the indexes of kColumns. The two "in use" texts come in as arguments so
    // that Refresh asks the host for them once and not for every row.
    switch (column) {
    case 1: return platform::format("%u", entry.byModule);
    case 2: return platform::format("%u", entry.byChannel);
    case 3: return narrow(entry.bsChannelName);
    case 4: return platform::format("%u", entry.byPollAddress);
    case 5: return entry.bInUse ? inUse : notInUse;
    case 6: return narrow(entry.bsTag);
    case 7: return narrow(entry.bsDtmTag);
    case 8: return narrow(entry.bsManufacturer);
    case 9: return narrow(entry.bsDeviceType);
    // At least six hex digits, filled with zeros: 0x1A2B is shown as 001A2B. A record without
    // device data holds 0 and shows 000000.
    case 10: return platform::format("%06X", entry.lDeviceID);
    case 11: return platform::format("%u", entry.byHardwareRevision);
    case 12: return platform::format("%u", entry.bySoftwareRevision);
    default: return {};
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SDeviceListEntry
// ---------------------------------------------------------------------------------------------

SDeviceListEntry::SDeviceListEntry()
    : bsChannelName(u""), bsDtmTag(u""), bsSystemTag(u""), bsTag(u""), bsManufacturer(u""), bsDeviceType(u"")
{
}

// Leaves the device's tag, manufacturer, type, ID and revisions alone, so on a new record they
// stay empty or 0.
void SDeviceListEntry::SetChildDtm(BYTE module, BYTE channel, BYTE address, BSTR dtmTag, BSTR channelName,
                                   BSTR systemTag)
{
    nKind = kindChildDtm;
    nImage = 3;
    byModule = module;
    byChannel = channel;
    byPollAddress = address;
    bsDtmTag = text_of(dtmTag);
    bsChannelName = text_of(channelName);
    bsSystemTag = text_of(systemTag);
    bInUse = 0;
}

// Sets neither the DTM tag nor the system tag. They stay empty until InsertChildDtmEntry joins a
// DTM to this record.
void SDeviceListEntry::SetDevice(BYTE module, BYTE channel, BYTE address, BYTE inUse, BSTR tag, BSTR manufacturer,
                                 BSTR deviceType, ULONG deviceId, BYTE hardwareRevision, BYTE softwareRevision,
                                 BSTR channelName)
{
    nKind = kindDevice;
    nImage = 1;
    byModule = module;
    byChannel = channel;
    byPollAddress = address;
    bInUse = inUse;
    bsTag = text_of(tag);
    bsManufacturer = text_of(manufacturer);
    bsDeviceType = text_of(deviceType);
    lDeviceID = deviceId;
    byHardwareRevision = hardwareRevision;
    bySoftwareRevision = softwareRevision;
    bsChannelName = text_of(channelName);
}

// ---------------------------------------------------------------------------------------------
// Life in the control
// ---------------------------------------------------------------------------------------------

CPageDeviceList::~CPageDeviceList()
{
    ClearDevices();
}

HWND CPageDeviceList::Create(HWND hWndParent, LPARAM dwInitParam)
{
    // The dialog template contains a list view, and the dialog manager gives up on the whole
    // dialog when a control's window class is not registered. This must therefore come before the
    // base class creates the window.
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&classes);
    return CTreeSubDlgT<CPageDeviceList>::Create(hWndParent, dwInitParam);
}

// Only the records are built here; the rows follow when Refresh runs. The argument true makes each
// channel update its child list first, which Refresh leaves out. The result is true even when no
// channel could be read.
bool CPageDeviceList::Attach(CToolkitConnection* host)
{
    m_pHost = host;
    CollectDevices(true);
    return true;
}

void CPageDeviceList::Detach()
{
    // An unreadable flag (-1) counts as no running scan. A scan of a single channel is left
    // running, since only the flag for all channels is read.
    if (!m_pHost || ReadFlag(PARAM_OVERALL_SCAN_ACTIVE) != 1)
        return;
    CComQIPtr<IVKQ_UDP_Dtm> dtm(m_pHost->GetDtm());
    if (dtm)
        static_cast<void>(dtm->StopScan());
}

// Three results instead of two let callers treat "unknown" in their own way: Update and Detach
// take -1 as not scanning, while OnScan then neither starts nor stops anything.
int CPageDeviceList::ReadFlag(ULONG id) const
{
    CComVariant value;
    if (!m_pHost || !m_pHost->GetParameter(id, &value) || value.vt != VT_BOOL)
        return -1;
    return value.boolVal != VARIANT_FALSE ? 1 : 0;
}

const SDeviceListEntry* CPageDeviceList::SelectedEntry() const
{
    if (!m_list.m_hWnd)
        return nullptr;
    const int selected = m_list.GetSelectedIndex();
    if (selected < 0)
        return nullptr;
    // The pointer leads into m_devices and is valid only until the next ClearDevices. Callers must
    // copy what they need before they call out to the host or the DTM.
    return reinterpret_cast<const SDeviceListEntry*>(m_list.GetItemData(selected));
}

void CPageDeviceList::ClearDevices()
{
    // The records can be built before the window exists, hence the test of the handle.
    if (m_list.m_hWnd)
        m_list.DeleteAllItems();
    m_devices.clear();
}

// ---------------------------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------------------------

void CPageDeviceList::CollectDevices(bool updateChildLists)
{
    // Clearing comes before every check, so a missing host or a failed call leaves an empty list
    // and not the records of an earlier run.
    ClearDevices();
    if (!m_pHost)
        return;
    CComQIPtr<IDtmChannel> dtmChannel(m_pHost->GetDtm());
    if (!dtmChannel)
        return;
    CComPtr<IFdtChannelCollection> channels;
    if (FAILED(dtmChannel->GetChannels(&channels)) || !channels)
        return;
    LONG count = 0;
    if (FAILED(channels->Count(&count)))
        return;
    // The collection counts from 1: with a count of 3 the keys are 1, 2 and 3. An item that cannot
    // be fetched, or is no HART channel, is skipped and the others are still listed.
    for (LONG index = 1; index <= count; ++index) {
        CComVariant key(index);
        CComPtr<IDispatch> item;
        if (FAILED(channels->Item(key, &item)) || !item)
            continue;
        CComQIPtr<IHARTCommChannel> channel(item);
        if (!channel)
            continue;
        // The result of GetChannelInfo is ignored because -1 marks a number that was not filled
        // in, and the range check below drops such a channel. The upper limit protects the casts
        // to BYTE: module 256 would otherwise turn into module 0.
        LONG module = -1;
        LONG number = -1;
        static_cast<void>(channel->GetChannelInfo(&module, &number));
        if (module < 0 || number < 0 || module > 0xFF || number > 0xFF)
            continue;
        // Devices must go in before DTMs. InsertChildDtmEntry looks for a device record to join,
        // whereas InsertDeviceEntry does not merge at all, so the reverse order would give two
        // rows for a device and its DTM.
        CollectChannelDevices(channel, updateChildLists, static_cast<BYTE>(module), static_cast<BYTE>(number));
        CollectChildDtms(channel, static_cast<BYTE>(module), static_cast<BYTE>(number));
    }
}

void CPageDeviceList::CollectChannelDevices(IHARTCommChannel* channel, bool updateChildList, BYTE module,
                                            BYTE channelNumber)
{
    // A failed update is no reason to stop: the channel is then read with the child list it has.
    // The updated list matters to CollectChildDtms, which runs after this method.
    if (updateChildList)
        static_cast<void>(channel->UpdateChildList());
    CComBSTR name;
    LONG count = 0;
    // Without a name or a count the channel adds no devices, but the caller still goes on to its
    // DTMs.
    if (FAILED(channel->GetChannelName(&name)) || FAILED(channel->GetNumberOfDevices(&count)))
        return;

    CComPtr<IManufacturerLookup> manufacturers;
    // Created once for each channel and used for all of its devices. On failure the pointer stays
    // null, and both names below fall back to their codes.
    static_cast<void>(CoCreateInstance(CLSID_ManufacturerLookup, nullptr, CLSCTX_INPROC_SERVER, IID_IManufacturerLookup,
                                       reinterpret_cast<void**>(&manufacturers.p)));
    CComQIPtr<IDeviceTypeLookup> deviceTypes(manufacturers.p);

    for (LONG index = 0; index < count; ++index) {
        BYTE address = 255;
        BOOL inUse = FALSE;
        CComBSTR tag;
        BYTE manufacturer = 0;
        BYTE deviceType = 0;
        LONG deviceId = 0;
        BYTE hardware = 0;
        BYTE software = 0;
        // A device whose data cannot be read is left out; the remaining ones are still collected.
        if (FAILED(channel->GetDeviceInfo(index, &address, &inUse, &tag, &manufacturer, &deviceType, &deviceId,
                                          &hardware, &software)))
            continue;

        CComBSTR manufacturerText;
        if (!manufacturers || FAILED(manufacturers->GetManufacturerName(manufacturer, &manufacturerText))) {
            manufacturerText.Empty();
            manufacturerText = code_text(manufacturer);
        }
        CComBSTR deviceTypeText;
        VARIANT_BOOL found = VARIANT_FALSE;
        CComBSTR table(u"Devices");
        // The manufacturer goes in the high byte and the device type in the low one: 0x11 and 0x05
        // give 0x1105, which is 4357. The parentheses are needed because + binds tighter than <<.
        const LONG key = (static_cast<LONG>(manufacturer) << 8) + deviceType;
        // A call that succeeds may still report no entry through found, so both are checked before
        // the text is used.
        if (!deviceTypes || FAILED(deviceTypes->GetTableEntry(table, key, 1, &deviceTypeText, &found)) ||
            found == VARIANT_FALSE) {
            deviceTypeText.Empty();
            deviceTypeText = code_text(deviceType);
        }

        SDeviceListEntry entry;
        // The ID is passed on unsigned, so a value with the top bit set keeps its bits and is
        // printed as plain hex digits.
        entry.SetDevice(module, channelNumber, address, inUse ? 1 : 0, tag, manufacturerText, deviceTypeText,
                        static_cast<ULONG>(deviceId), hardware, software, name);
        InsertDeviceEntry(entry);
    }
}

void CPageDeviceList::CollectChildDtms(IHARTCommChannel* channel, BYTE module, BYTE channelNumber)
{
    CComBSTR name;
    DWORD count = 0;
    // Each DTM is read by index and handed on alone; one that fails to answer is skipped.
    if (FAILED(channel->GetChannelName(&name)) || FAILED(channel->GetChildCount(&count)))
        return;
    for (ULONG index = 0; index < count; ++index) {
        CComBSTR systemTag;
        CComBSTR dtmTag;
        BYTE address = 255;
        if (FAILED(channel->GetChildDtmInfoByIndex(index, &systemTag, &dtmTag, &address)))
            continue;
        SDeviceListEntry entry;
        entry.SetChildDtm(module, channelNumber, address, dtmTag, name, systemTag);
        InsertChildDtmEntry(entry);
    }
}

void CPageDeviceList::InsertDeviceEntry(const SDeviceListEntry& entry)
{
    // Looks for the first record with a higher address, or with the same address and a channel
    // name that sorts later. Address 2 on channel B, put into (1 A, 2 A, 2 C, 5 A), lands before 2
    // C. An equal record does not stop the search, so the new one goes behind it. Records in a
    // std::list do not move on insertion.
    auto at = m_devices.begin();
    for (; at != m_devices.end(); ++at) {
        if (at->byPollAddress > entry.byPollAddress)
            break;
        if (at->byPollAddress == entry.byPollAddress &&
            VarBstrCmp(at->bsChannelName, entry.bsChannelName, LOCALE_USER_DEFAULT, 0) == VARCMP_GT)
            break;
    }
    m_devices.insert(at, entry);
}

void CPageDeviceList::InsertChildDtmEntry(const SDeviceListEntry& entry)
{
    auto at = m_devices.begin();
    for (; at != m_devices.end(); ++at) {
        // The records are in address order, so past this point no partner can follow. A DTM
        // without a partner therefore lands behind all records of its own address, whatever their
        // channel names.
        if (at->byPollAddress > entry.byPollAddress) {
            m_devices.insert(at, entry);
            return;
        }
        if (at->byPollAddress == entry.byPollAddress && same_text(at->bsChannelName, entry.bsChannelName))
            break;
    }
    // Every record has the same or a lower address and none matches, which also covers the empty
    // list.
    if (at == m_devices.end()) {
        m_devices.push_back(entry);
        return;
    }
    switch (at->nKind) {
    case SDeviceListEntry::kindDevice:
        // The DTM's own device: one row for both.
        at->nKind = SDeviceListEntry::kindDeviceWithDtm;
        // The device's tag, ID, revisions and in-use state stay as they are; only the two DTM
        // texts are added. Channel and address already agree, as the search compared them.
        at->nImage = 2;
        at->bsDtmTag = entry.bsDtmTag;
        at->bsSystemTag = entry.bsSystemTag;
        return;
    case SDeviceListEntry::kindDeviceWithDtm: {
        // A second DTM at the device's address shows the device's texts, not its numbers.
        SDeviceListEntry joined = entry;
        joined.nKind = SDeviceListEntry::kindDeviceWithDtm;
        joined.nImage = 2;
        // Update decides from this flag whether the addresses may be changed, so both rows of one
        // device must carry the same state.
        joined.bInUse = at->bInUse;
        joined.bsManufacturer = at->bsManufacturer;
        joined.bsDeviceType = at->bsDeviceType;
        joined.bsTag = at->bsTag;
        m_devices.insert(std::next(at), std::move(joined));
        return;
    }
    default:
        // The search stops at the first match, and the new record goes directly behind it. DTMs A,
        // B and C that arrive in this order at one address without a device are listed as A, C, B.
        m_devices.insert(std::next(at), entry);
        return;
    }
}

void CPageDeviceList::Refresh()
{
    if (!m_pHost || m_bBusy)
        return;
    // Stays set until Update has finished, so a Refresh requested from inside any call below
    // returns at once and cannot replace the records while rows are being made from them.
    m_bBusy = true;
    // The rows first: they point at the records that the collection replaces.
    if (m_list.m_hWnd)
        m_list.DeleteAllItems();
    CollectDevices(false);
    const std::string inUse = m_pHost->GetUserMessage(IDS_InUse, "IDS_InUse");
    const std::string notInUse = m_pHost->GetUserMessage(IDS_NotInUse, "IDS_NotInUse");

    if (m_list.m_hWnd) {
        int row = 0;
        // The loop must bind by reference: the address of the record itself goes into lParam. With
        // a copy, each row would point at a variable that is gone after its turn.
        for (SDeviceListEntry& entry : m_devices) {
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
            item.iItem = row;
            item.pszText = const_cast<LPSTR>("");
            item.iImage = static_cast<int>(entry.nImage);
            item.lParam = reinterpret_cast<LPARAM>(&entry);
            // The remaining cells are written to the index that the control returns, not to the
            // one that was asked for.
            const int at = m_list.InsertItem(&item);
            if (at < 0)
                break;
            for (int column = 1; column < static_cast<int>(std::size(kColumns)); ++column)
                m_list.SetItemText(at, column, column_text(entry, column, inUse, notInUse).c_str());
            ++row;
        }
    }
    // The new rows are not selected, so this call turns both address buttons off until the user
    // clicks a row.
    Update();
    m_bBusy = false;
}

// ---------------------------------------------------------------------------------------------
// The buttons
// ---------------------------------------------------------------------------------------------

void CPageDeviceList::Update()
{
    // Everything is switched off first, so the early return for a missing host or a locked DTM
    // leaves no button enabled. What follows only grants.
    m_changeDtm.EnableWindow(FALSE);
    m_changeSlave.EnableWindow(FALSE);
    m_scan.EnableWindow(FALSE);
    m_fullScan.EnableWindow(FALSE);
    m_scan.SetWindowText("Scan");
    if (!m_pHost || !m_pHost->IsEditAllowed())
        return;

    // Either scan blocks the page. A flag that cannot be read compares unequal to 1 and counts as
    // no scan.
    const bool scanning = ReadFlag(PARAM_CHANNEL_SCAN_ACTIVE) == 1 || ReadFlag(PARAM_OVERALL_SCAN_ACTIVE) == 1;
    bool dtmChange = false;
    bool slaveChange = false;
    if (const SDeviceListEntry* selected = SelectedEntry()) {
        // A row with only a DTM allows the DTM address, one with only a device the device address,
        // and a joined row both. A device in use allows neither.
        switch (selected->nKind) {
        case SDeviceListEntry::kindChildDtm: dtmChange = true; break;
        case SDeviceListEntry::kindDevice: slaveChange = !selected->bInUse; break;
        case SDeviceListEntry::kindDeviceWithDtm: dtmChange = slaveChange = !selected->bInUse; break;
        default: break;
        }
    }
    m_list.EnableWindow(!scanning);
    const bool observer = m_pHost->IsObserverLevel();
    m_changeDtm.EnableWindow(!scanning && dtmChange && !observer);
    // Changing the device's address and scanning need DTM state 12; changing the DTM's address
    // above does not. The scan button stays enabled during a scan because it then serves to stop
    // it, while the full scan has to wait.
    if (m_pHost->GetDtmState() == 12 && !observer) {
        m_changeSlave.EnableWindow(!scanning && slaveChange);
        m_scan.EnableWindow(TRUE);
        m_fullScan.EnableWindow(!scanning);
    }

    CWindow progress(GetDlgItem(IDC_DEVICELIST_PROGRESS));
    if (scanning) {
        m_scan.SetWindowText("Stop Scan");
        // When the parameter cannot be read as a string, the control keeps its previous text and
        // is shown all the same.
        CComVariant text;
        if (m_pHost->GetParameter(PARAM_SCAN_PROGRESS_TEXT, &text) && text.vt == VT_BSTR)
            progress.SetWindowText(("scanning: " + platform::to_utf8(platform::bstr_view(text.bstrVal))).c_str());
    }
    progress.ShowWindow(scanning ? SW_SHOW : SW_HIDE);
}

void CPageDeviceList::OnScan(VARIANT_BOOL vbFull)
{
    if (!m_pHost)
        return;
    // A DTM without this interface makes the button do nothing. The argument vbFull matters only
    // for a start; a stop ignores it.
    CComQIPtr<IVKQ_UDP_Dtm> dtm(m_pHost->GetDtm());
    if (!dtm)
        return;
    // The button may read "Stop Scan" for one channel's scan; only the scan of all channels counts.
    switch (ReadFlag(PARAM_OVERALL_SCAN_ACTIVE)) {
    case 0: static_cast<void>(dtm->StartScan(vbFull)); break;
    case 1: static_cast<void>(dtm->StopScan()); break;
    default: break;
    }
}

void CPageDeviceList::OnChangeDtmAddress()
{
    // The kind is checked here again, so the method is harmless for a wrong row even when it is
    // called without the button.
    const SDeviceListEntry* selected = SelectedEntry();
    if (!m_pHost || !selected ||
        (selected->nKind != SDeviceListEntry::kindChildDtm && selected->nKind != SDeviceListEntry::kindDeviceWithDtm))
        return;
    // Copies: a call into the DTM may dispatch a refresh that replaces the records.
    const CComVariant systemTag(selected->bsSystemTag);
    const CComVariant channelName(selected->bsChannelName);
    // The function reads its device from these two; it must not open on the previous selection.
    if (!m_pHost->SetParameter(PARAM_NEW_DEVICE_SYSTEM_TAG, systemTag) ||
        !m_pHost->SetParameter(PARAM_SELECTED_CHANNEL, channelName))
        return;
    // The parameters are already set when this runs, since the opened function depends on them.
    // Whether it opened is not evaluated.
    CComQIPtr<IkoFdtActiveXContainer> container(m_pHost->GetDtm());
    VARIANT_BOOL opened = VARIANT_FALSE;
    if (container)
        static_cast<void>(container->OpenFunctionRequest(FUNCTION_CHANGE_DEVICE_ADDRESS, &opened));
}

void CPageDeviceList::OnChangeSlaveAddress()
{
    const SDeviceListEntry* selected = SelectedEntry();
    if (!m_pHost || !selected ||
        (selected->nKind != SDeviceListEntry::kindDevice && selected->nKind != SDeviceListEntry::kindDeviceWithDtm))
        return;
    // Here the device is named by polling address and channel, not by system tag, because a row of
    // kindDevice has no DTM. Both values are copied before the first call to the host, after which
    // selected is not used again.
    const CComVariant address(selected->byPollAddress);
    const CComVariant channelName(selected->bsChannelName);
    if (!m_pHost->SetParameter(PARAM_SELECTED_DEVICE_ADDRESS, address) ||
        !m_pHost->SetParameter(PARAM_SELECTED_CHANNEL, channelName))
        return;
    CComQIPtr<IkoFdtActiveXContainer> container(m_pHost->GetDtm());
    VARIANT_BOOL opened = VARIANT_FALSE;
    if (container)
        static_cast<void>(container->OpenFunctionRequest(FUNCTION_CHANGE_SLAVE_ADDRESS, &opened));
}

// ---------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------

LRESULT CPageDeviceList::OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled)
{
    // Update and Refresh work on these members, so they are bound before anything else. A set
    // handle in m_list is also what the other methods take as the sign that rows can exist.
    m_changeDtm = GetDlgItem(IDC_DEVICELIST_CHANGE_DTM);
    m_changeSlave = GetDlgItem(IDC_DEVICELIST_CHANGE_SLAVE);
    m_scan = GetDlgItem(IDC_DEVICELIST_SCAN);
    m_fullScan = GetDlgItem(IDC_DEVICELIST_FULLSCAN);
    m_list = GetDlgItem(IDC_DEVICELIST_LIST);

    m_list.SetExtendedListViewStyle(LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_HEADERDRAGDROP |
                                    LVS_EX_FULLROWSELECT);
    for (int column = 0; column < static_cast<int>(std::size(kColumns)); ++column) {
        const device_list_column& c = kColumns[column];
        // The width measured from the header is only a starting value; the next call replaces it
        // with the one from the table, 0 for the hidden column.
        m_list.InsertColumn(column, c.header, LVCFMT_LEFT, m_list.GetStringWidth(c.header) + 15, column);
        m_list.SetColumnWidth(column, c.width);
    }
    // The bitmap is cut into images 32 pixels wide, which nImage selects by index. If it cannot be
    // loaded, the list works without images.
    if (m_images.CreateFromImage(IDB_DEVICELIST_IMAGES, 32, 0, CLR_DEFAULT, IMAGE_BITMAP, LR_DEFAULTCOLOR,
                                 CWindow::module_instance()))
        m_list.SetImageList(m_images, LVSIL_SMALL);

    // The page template's own initialisation (resizing and scrolling) runs after this one.
    bHandled = FALSE;
    return TRUE;
}

LRESULT CPageDeviceList::OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& bHandled)
{
    // A nonzero wParam means the page is being shown; hiding it costs no calls to the channels.
    if (wParam)
        Refresh();
    bHandled = FALSE;
    return 0;
}

LRESULT CPageDeviceList::OnListClick(int, LPNMHDR, BOOL&)
{
    // Update reads the selection afresh, so a click that leaves no row selected disables both
    // address buttons.
    Update();
    return 0;
}

LRESULT CPageDeviceList::OnScanClicked(WORD, WORD, HWND, BOOL&)
{
    // The same button also stops: OnScan decides by the running scan, not by the button's text.
    OnScan(VARIANT_FALSE);
    return 0;
}

LRESULT CPageDeviceList::OnFullScanClicked(WORD, WORD, HWND, BOOL&)
{
    // Passes the full flag on. Should a scan of all channels have begun since the last Update,
    // this click stops it.
    OnScan(VARIANT_TRUE);
    return 0;
}

LRESULT CPageDeviceList::OnChangeDtmClicked(WORD, WORD, HWND, BOOL&)
{
    OnChangeDtmAddress();
    return 0;
}

LRESULT CPageDeviceList::OnChangeSlaveClicked(WORD, WORD, HWND, BOOL&)
{
    OnChangeSlaveAddress();
    return 0;
}
