// The "Device List" page of the configuration control: the devices that the channels' scans found
// and the device DTMs below the channels, a device and its DTM joined in one row when they share
// channel and polling address. From here the user starts and stops the scan of all channels and
// opens the DTM's two address functions.
//
// The page reads the list through the DTM's channel collection and each channel's
// IHARTCommChannel, and reaches the DTM only through its host. Rows of the list view point at
// records of the page's device list; the records are only ever dropped after the rows.
#pragma once

#include "TreeSubDlg.h"

#include "platform/atlbase.h"
#include "platform/atlctrls.h"

#include <list>
#include <string>

struct IHARTCommChannel;

// The manufacturer lookup, a COM class outside the system: manufacturer names by code (slot 9), and
// through its device-type interface the entries of its tables (slot 3). Either may be missing.
inline constexpr CLSID CLSID_ManufacturerLookup = platform::make_guid("227EA741-29E7-11D7-8CAB-005004F60084");

struct IManufacturerLookup : IDispatch {
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    // 9: the manufacturer's name for its code.
    virtual HRESULT GetManufacturerName(LONG lCode, BSTR* pbsName) = 0;
};
template <>
inline constexpr IID platform::iid_of<IManufacturerLookup> = platform::make_guid("227EA740-29E7-11D7-8CAB-005004F60084");
inline constexpr const IID& IID_IManufacturerLookup = platform::iid_of<IManufacturerLookup>;

struct IDeviceTypeLookup : IUnknown {
    // 3: the text in a column of a table's entry for a key; *pbFound FALSE when there is none.
    virtual HRESULT GetTableEntry(BSTR bsTable, LONG lKey, LONG lColumn, BSTR* pbsText, VARIANT_BOOL* pbFound) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDeviceTypeLookup> = platform::make_guid("B7137860-84A2-41C9-A1EF-97D0A18A1F56");
inline constexpr const IID& IID_IDeviceTypeLookup = platform::iid_of<IDeviceTypeLookup>;

// Ids of the page's dialog 255 and its row images.
inline constexpr UINT IDD_PAGE_DEVICELIST = 255;
inline constexpr UINT IDB_DEVICELIST_IMAGES = 256;
inline constexpr int IDC_DEVICELIST_LIST = 3069;
inline constexpr int IDC_DEVICELIST_SCAN = 3070;
inline constexpr int IDC_DEVICELIST_FULLSCAN = 3071;
inline constexpr int IDC_DEVICELIST_CHANGE_DTM = 3074;
inline constexpr int IDC_DEVICELIST_CHANGE_SLAVE = 3075;
inline constexpr int IDC_DEVICELIST_PROGRESS = 3076;
// The user messages of the "in use" column.
inline constexpr UINT IDS_InUse = 2049;
inline constexpr UINT IDS_NotInUse = 2050;

// One row of the list. A new record has every number 0 and every text empty (never null); a copy
// duplicates the texts.
struct SDeviceListEntry {
    enum : ULONG { kindChildDtm = 1, kindDevice = 2, kindDeviceWithDtm = 3 };

    SDeviceListEntry();

    // A device DTM without a found device (kind 1, image 3, not in use).
    void SetChildDtm(BYTE module, BYTE channel, BYTE address, BSTR dtmTag, BSTR channelName, BSTR systemTag);
    // A found device without a DTM (kind 2, image 1).
    void SetDevice(BYTE module, BYTE channel, BYTE address, BYTE inUse, BSTR tag, BSTR manufacturer, BSTR deviceType,
                   ULONG deviceId, BYTE hardwareRevision, BYTE softwareRevision, BSTR channelName);

    ULONG nKind = 0;
    BYTE byModule = 0;
    BYTE byChannel = 0;
    BYTE byPollAddress = 0;
    ULONG nImage = 0;
    CComBSTR bsChannelName;
    CComBSTR bsDtmTag;
    CComBSTR bsSystemTag;
    BYTE bInUse = 0;
    CComBSTR bsTag;
    CComBSTR bsManufacturer;
    ULONG lDeviceID = 0;
    BYTE byHardwareRevision = 0;
    BYTE bySoftwareRevision = 0;
    CComBSTR bsDeviceType;
};

class CPageDeviceList : public CTreeSubDlgT<CPageDeviceList> {
public:
    enum { IDD = IDD_PAGE_DEVICELIST };

    BEGIN_MSG_MAP(CPageDeviceList)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        MESSAGE_HANDLER(WM_SHOWWINDOW, OnShowWindow)
        NOTIFY_HANDLER(IDC_DEVICELIST_LIST, NM_CLICK, OnListClick)
        COMMAND_HANDLER(IDC_DEVICELIST_SCAN, BN_CLICKED, OnScanClicked)
        COMMAND_HANDLER(IDC_DEVICELIST_FULLSCAN, BN_CLICKED, OnFullScanClicked)
        COMMAND_HANDLER(IDC_DEVICELIST_CHANGE_DTM, BN_CLICKED, OnChangeDtmClicked)
        COMMAND_HANDLER(IDC_DEVICELIST_CHANGE_SLAVE, BN_CLICKED, OnChangeSlaveClicked)
        CHAIN_MSG_MAP(CTreeSubDlgT<CPageDeviceList>)
    END_MSG_MAP()

    BEGIN_DLGRESIZE_MAP(CPageDeviceList)
    END_DLGRESIZE_MAP()

    CPageDeviceList() = default;
    ~CPageDeviceList() override;

    // The page's window from dialog 255, the list view's class registered first; NULL with the
    // last error set when it cannot be made.
    HWND Create(HWND hWndParent, LPARAM dwInitParam = 0);

    // Keeps the host and builds the device list, the channels' child lists brought up to date.
    bool Attach(CToolkitConnection* host) override;
    // Stops the scan of all channels when one runs.
    void Detach() override;
    // Enables the buttons and the list for the scan state, the selected row, the DTM state and
    // the user's rights; shows the scan progress while a scan runs.
    void Update() override;
    // Rebuilds the list and the list view; does nothing without a host or while a refresh runs
    // (the channels' calls may dispatch messages that ask for another).
    void Refresh();

    // Starts the scan of all channels when none runs, else stops it (1014 alone decides).
    void OnScan(VARIANT_BOOL vbFull);
    // Opens function 4 for the selected row's device DTM (rows of kind 1 or 3).
    void OnChangeDtmAddress();
    // Opens function 6 for the selected row's device (rows of kind 2 or 3).
    void OnChangeSlaveAddress();

    // The records in list order.
    const std::list<SDeviceListEntry>& Entries() const { return m_devices; }

    // The merge of the rows, in the order the channels are read.
    void InsertDeviceEntry(const SDeviceListEntry& entry);
    void InsertChildDtmEntry(const SDeviceListEntry& entry);

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled);
    LRESULT OnShowWindow(UINT, WPARAM wParam, LPARAM, BOOL& bHandled);
    LRESULT OnListClick(int, LPNMHDR, BOOL&);
    LRESULT OnScanClicked(WORD, WORD, HWND, BOOL&);
    LRESULT OnFullScanClicked(WORD, WORD, HWND, BOOL&);
    LRESULT OnChangeDtmClicked(WORD, WORD, HWND, BOOL&);
    LRESULT OnChangeSlaveClicked(WORD, WORD, HWND, BOOL&);

    void CollectDevices(bool updateChildLists);
    void CollectChannelDevices(IHARTCommChannel* channel, bool updateChildList, BYTE module, BYTE channelNumber);
    void CollectChildDtms(IHARTCommChannel* channel, BYTE module, BYTE channelNumber);
    // Drops the rows of the list view, then the records they point at.
    void ClearDevices();
    // The record of the selected row; null without one.
    const SDeviceListEntry* SelectedEntry() const;
    // A boolean parameter of the DTM: 1 TRUE, 0 FALSE, -1 unreadable or not VT_BOOL.
    int ReadFlag(ULONG id) const;

    bool m_bBusy = false;
    CWindow m_changeDtm;
    CWindow m_changeSlave;
    CWindow m_fullScan;
    CWindow m_scan;
    CListViewCtrl m_list;
    // Owned by the list view, which destroys it with itself.
    CImageList m_images;
    std::list<SDeviceListEntry> m_devices;
};
