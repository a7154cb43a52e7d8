// The device list page over fakes of the DTM (its channel collection, IVKQ_UDP_Dtm and the control
// container), of the HART channels and of the page host: the merge of devices and device DTMs into
// rows, the enabling of the buttons, the scan buttons, the address functions and the refresh.
#include "ConfigAx.h"
#include "PageDeviceList.h"
#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DtmTables.h"
#include "dtm/koFdtActiveXContainer.h"
#include "dtm/koFdtChannelInterfaces.h"
#include "resources/ModuleResources.h"

#include "control_test_support.h"
#include "fake_unknown.h"
#include "parameter_handler_stubs.h"

#include "platform/commctrl.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using vkq::test::counted_dispatch;

// The tests fill fake channels with devices and child DTMs, hang them in the DTM's channel
// collection, let the page read them through Attach and Refresh, and then look at what its list
// view and buttons show. Scan flags, rights and state are answered by the fake host, while
// commands and parameter writes end up in log vectors, so a test checks both the picture and the
// calls behind it. The list rows carry pointers to the page's own records, so reading rows is
// valid only while those records stand. A second fixture puts the page inside the real
// configuration control, where the same parameters are answered by the DTM fake's value map.
std::string narrow(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }

// ---- Fakes ----------------------------------------------------------------------------------

struct fake_device {
    // The tests fill this by position, so the order of the fields matters. A short list such as
    // {0, FALSE, u"D0"} keeps the defaults behind it, and the row then ends in "code = 38 | code =
    // 6 | 010203 | 1 | 2", since 0x26 is 38 and the id is shown as six hex digits.
    BYTE address = 0;
    BOOL inUse = FALSE;
    std::u16string tag;
    BYTE manufacturer = 0x26;
    BYTE deviceType = 6;
    LONG deviceId = 0x010203;
    BYTE hardware = 1;
    BYTE software = 2;
    // Kept last so that positional lists can leave it out. When set, GetDeviceInfo returns before
    // it writes any output, and the caller is left with its preset values.
    bool fails = false;
};

// Also filled by position: {u"S1", u"bad", 4, true} is a DTM at address 4 whose read fails. The
// address is what ties it to a device of the same channel.
struct fake_child {
    std::u16string systemTag;
    std::u16string dtmTag;
    BYTE address = 0;
    bool fails = false;
};

// A HART channel: its name, numbers, found devices and child DTMs; `during` runs inside its device
// count, as a call that dispatches messages would.
class fake_hart_channel final : public counted_dispatch<fake_hart_channel, IHARTCommChannel> {
public:
    fake_hart_channel(std::u16string channelName, LONG moduleNumber, LONG channelNumber)
        : name(std::move(channelName)), module(moduleNumber), channel(channelNumber)
    {
    }

    std::u16string name;
    LONG module;
    LONG channel;
    std::vector<fake_device> devices;
    std::vector<fake_child> children;
    bool nameFails = false;
    bool countFails = false;
    // Left empty it is skipped. A test that sets it captures locals by reference, so the callback
    // must not be reached after that test's body has ended.
    std::function<void()> during;
    int countCalls = 0;
    int childListUpdates = 0;

    HRESULT GetNumberOfDevices(LONG* count) override
    {
        // Counted before the callback runs, so a refresh nested inside the callback would show up
        // as a second call. With one channel in the collection, the counter therefore tells how
        // many times the page has read its devices.
        ++countCalls;
        if (during)
            during();
        if (countFails)
            return E_FAIL;
        *count = static_cast<LONG>(devices.size());
        return S_OK;
    }
    HRESULT GetDeviceInfo(LONG index, BYTE* address, BOOL* inUse, BSTR* tag, BYTE* manufacturer, BYTE* deviceType,
                          LONG* deviceId, BYTE* hardware, BYTE* software) override
    {
        // The address is checked on the way in: the caller has to set it to 255 before each call,
        // so a read that writes nothing cannot pass for a device at address 0.
        EXPECT_EQ(*address, 255) << "the address is preset";
        // An index past the end throws from at() and fails the test instead of reading beyond the
        // vector. An empty tag is handed out as a null BSTR, which the page has to show as an
        // empty cell; a non-empty one is a new string that the caller must free.
        const fake_device& d = devices.at(static_cast<size_t>(index));
        if (d.fails)
            return E_FAIL;
        *address = d.address;
        *inUse = d.inUse;
        *tag = d.tag.empty() ? nullptr : SysAllocString(d.tag.c_str());
        *manufacturer = d.manufacturer;
        *deviceType = d.deviceType;
        *deviceId = d.deviceId;
        *hardware = d.hardware;
        *software = d.software;
        return S_OK;
    }
    HRESULT StartScan(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT StopScan() override { return E_NOTIMPL; }
    HRESULT ChangeAddress(BYTE, BYTE) override { return E_NOTIMPL; }
    HRESULT GetChannelName(BSTR* channelName) override
    {
        if (nameFails)
            return E_OUTOFMEMORY;
        *channelName = SysAllocString(name.c_str());
        return S_OK;
    }
    HRESULT GetChildDtmInfoBySysTag(BSTR, BSTR*, BYTE*) override { return E_NOTIMPL; }
    HRESULT SetDeviceDtmInfo(BSTR, BYTE, BSTR) override { return E_NOTIMPL; }
    HRESULT UpdateChildList() override
    {
        ++childListUpdates;
        return S_OK;
    }
    HRESULT GetChildCount(DWORD* count) override
    {
        *count = static_cast<DWORD>(children.size());
        return S_OK;
    }
    HRESULT GetChildDtmInfoByIndex(ULONG index, BSTR* systemTag, BSTR* dtmTag, BYTE* address) override
    {
        EXPECT_EQ(*address, 255) << "the address is preset";
        // As with the devices, a bad index throws. The failure flag is tested before any string is
        // allocated, so a failed read leaves nothing for the caller to free.
        const fake_child& c = children.at(index);
        if (c.fails)
            return E_FAIL;
        *systemTag = SysAllocString(c.systemTag.c_str());
        *dtmTag = SysAllocString(c.dtmTag.c_str());
        *address = c.address;
        return S_OK;
    }
    HRESULT GetChannelInfo(LONG* moduleNumber, LONG* channelNumber) override
    {
        // Both numbers must come in as -1. That is why the merge cases can use module -1 for a
        // channel without numbers: it looks the same as a call that left the module untouched.
        EXPECT_EQ(*moduleNumber, -1);
        EXPECT_EQ(*channelNumber, -1);
        *moduleNumber = module;
        *channelNumber = channel;
        return S_OK;
    }
    HRESULT ChildDtmChanged(BSTR) override { return E_NOTIMPL; }
};

// A channel of the collection that is no HART channel.
class fake_other_channel final : public counted_dispatch<fake_other_channel, IDispatch> {};

// The FDT channel collection: its channels by 1-based VT_I4 index.
class fake_channel_collection final : public counted_dispatch<fake_channel_collection, IFdtChannelCollection> {
public:
    std::vector<CComPtr<IDispatch>> channels;

    HRESULT Item(VARIANT key, IDispatch** channel) override
    {
        *channel = nullptr;
        // The lower bound is tested before the cast to size_t, since a negative index would
        // otherwise turn into a huge one. With two channels, keys 1 and 2 give channels[0] and
        // channels[1], while 0 and 3 give E_INVALIDARG and a null pointer.
        if (key.vt != VT_I4 || key.lVal < 1 || static_cast<size_t>(key.lVal) > channels.size())
            return E_INVALIDARG;
        *channel = channels[static_cast<size_t>(key.lVal - 1)];
        (*channel)->AddRef();
        // The caller receives a reference of its own and has to release it.
        return S_OK;
    }
    HRESULT Count(LONG* count) override
    {
        *count = static_cast<LONG>(channels.size());
        return S_OK;
    }
    HRESULT _NewEnum(IUnknown** enumerator) override
    {
        *enumerator = nullptr;
        return E_NOTIMPL;
    }
};

// The DTM as the page reaches it: its channel collection, its scans and its control container; and
// as the configuration control reaches it: parameter values by id, their information, events and
// the translation.
class fake_page_dtm final
    : public counted_dispatch<fake_page_dtm, vkq::test::parameter_handler_stubs, vkq::test::channel_stubs, IVKQ_UDP_Dtm,
                              IkoFdtActiveXContainer, IkoFdtDtmEvents, IkoFdtParameterInfo, vkq::test::texts_translation>,
      public vkq::test::refused_interfaces {
public:
    // A plain member, not a separate heap object: the pointer that GetChannels gives out is valid
    // no longer than this DTM fake itself, whatever its reference count says.
    fake_channel_collection collection;
    std::vector<std::string> log;
    std::map<ULONG, CComVariant> values;

    // Makes a channel and puts it at the end of the collection. The pointer returned carries no
    // reference; it can be used for as long as the collection holds the channel, so a test must
    // not touch it after channels.clear().
    fake_hart_channel* add(std::u16string name, LONG module, LONG channel)
    {
        auto* made = vkq::test::make_fake<fake_hart_channel>(std::move(name), module, channel);
        collection.channels.emplace_back(static_cast<IHARTCommChannel*>(made));
        // The collection's smart pointer has taken its own reference by now, so the creator's is
        // given back and the collection is left as the owner.
        made->Release();
        return made;
    }

    // IDtmChannel
    HRESULT GetChannels(IFdtChannelCollection** channels) override
    {
        *channels = &collection;
        collection.AddRef();
        return S_OK;
    }

    // IVKQ_UDP_Dtm
    HRESULT HartCommand(BYTE, BYTE, BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT UDP(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT DeviceDtmAdded(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT StartScan(VARIANT_BOOL full) override
    {
        // Tests for non-zero, because VARIANT_TRUE is -1 and a comparison with 1 would log a full
        // scan as a plain one.
        log.push_back(full ? "StartScan full" : "StartScan");
        return S_OK;
    }
    HRESULT StopScan() override
    {
        log.push_back("StopScan");
        return S_OK;
    }
    HRESULT DoBackgroundScan(VARIANT_BOOL) override { return E_NOTIMPL; }

    // IkoFdtActiveXContainer
    HRESULT GetFunctionInfo(BSTR*) override { return E_NOTIMPL; }
    HRESULT SetActiveXControl(BSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT NotifyStateToActiveX(LONG) override { return E_NOTIMPL; }
    HRESULT BroadcastToActiveX(VARIANT, BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT FireActiveXEvent(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT CloseFunctionRequest(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT OpenFunctionRequest(LONG functionId, VARIANT_BOOL* result) override
    {
        // The request is logged and then refused. The tests judge the page by the request alone,
        // and the page has to stay usable after the refusal: a second button is clicked straight
        // after the first.
        log.push_back("OpenFunctionRequest " + std::to_string(functionId));
        *result = VARIANT_FALSE;
        return E_FAIL;
    }
    HRESULT SetFunctionEnabled(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT ShowUserMessage(BSTR, BSTR, VARIANT, LONG*) override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT GetFunctionText(const kofdt::ResourceText&, LONG, const char*, BSTR*) override { return E_NOTIMPL; }

    // IkoFdtParameterHandler4
    HRESULT GetParameterInfo(VARIANT, VARIANT*, BSTR*, VARTYPE* vt, VARIANT*, VARIANT*, VARIANT*, VARIANT* flags) override
    {
        // Both outputs may be null and are filled only if asked for. Every id gets the same
        // answer, a text with flags 0, whatever type its entry in the value map has.
        if (vt)
            *vt = VT_BSTR;
        if (flags) {
            // Cleared first because the caller's VARIANT may own a string or an array, which would
            // leak if the type were simply overwritten.
            VariantClear(flags);
            flags->vt = VT_UI4;
            flags->ulVal = 0;
        }
        return S_OK;
    }
    HRESULT GetParameterValue(VARIANT id, VARIANT* value) override
    {
        ULONG number = 0;
        // The id may come in any integer type that converts to unsigned; a value that does not
        // convert is refused. An id without an entry in the map fails too, so a test has to store
        // each parameter it wants to be readable.
        if (FAILED(VariantToUInt(&id, &number)))
            return E_INVALIDARG;
        auto found = values.find(number);
        if (found == values.end())
            return E_FAIL;
        return VariantCopy(value, &found->second);
    }

    // IkoFdtDtmEvents
    HRESULT OnDtmEvent(VARIANT, VARIANT) override { return S_OK; }

    // IkoFdtParameterInfo: every parameter is there and a data-set parameter.
    HRESULT GetParameterCountInfo(VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterIdAt(VARIANT, VARIANT*) override { return E_NOTIMPL; }
    HRESULT GetParameterAttribute(VARIANT, VARIANT attribute, VARIANT* value) override
    {
        VariantClear(value);
        value->vt = VT_UI4;
        // Attribute 1 is answered with 0 and the others with 1. The number is read from lVal or
        // ulVal according to its type and compared as unsigned, so a VT_I4 1 and a VT_UI4 1 give
        // the same answer.
        value->ulVal = (attribute.vt == VT_I4 ? static_cast<ULONG>(attribute.lVal) : attribute.ulVal) == 1 ? 0 : 1;
        return S_OK;
    }
    HRESULT SetParameterAttribute(VARIANT, VARIANT, VARIANT) override { return E_NOTIMPL; }
};

// The page host: parameters by id, writes recorded, the DTM state and the user's rights.
class fake_host final : public CToolkitConnection {
public:
    explicit fake_host(fake_page_dtm* pageDtm) : dtm(pageDtm) {}

    fake_page_dtm* dtm;
    std::map<ULONG, CComVariant> values;
    std::vector<std::string> writes;
    std::vector<std::string> messageRequests;
    bool writesFail = false;
    // Runs inside each write, as a call into the DTM that dispatches messages would.
    std::function<void()> onWrite;
    // The update cases use 12 as the online state, and 8 and 9 as states in which no scan can be
    // started.
    LONG state = 12;
    bool observer = false;
    bool editAllowed = true;

    // Stores a true VT_BOOL. The type matters: the page ignores a scan flag of another type, which
    // some tests provoke by writing into the map directly.
    void set_flag(ULONG id, bool on)
    {
        CComVariant v;
        v.vt = VT_BOOL;
        v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
        values[id] = v;
    }

    bool GetParameter(ULONG id, VARIANT* value) override
    {
        // A missing id returns false and leaves the caller's value as it was. This is how a test
        // makes a parameter unreadable: it erases the entry.
        auto found = values.find(id);
        if (found == values.end())
            return false;
        return SUCCEEDED(VariantCopy(value, &found->second));
    }
    bool SetParameter(ULONG id, const VARIANT& value) override
    {
        // Writes become short texts such as "1012 UI1 4" or "1010 BSTR SYS-4", so one comparison
        // of the vector checks id, type, value and order together.
        std::string entry = std::to_string(id) + " ";
        if (value.vt == VT_BSTR)
            entry += "BSTR " + narrow(value.bstrVal);
        else if (value.vt == VT_UI1)
            entry += "UI1 " + std::to_string(value.bVal);
        else
            entry += "vt " + std::to_string(value.vt);
        // The text is finished and stored before the callback runs, because the callback may
        // refresh the page and free the record the value came from. A write that is about to be
        // refused is recorded as well.
        writes.push_back(entry);
        if (onWrite)
            onWrite();
        return !writesFail;
    }
    void SetModified() override {}
    std::string SendCommand(const std::string&) override { return {}; }
    int ShowMessage(const std::string&, const std::string&, UINT) override { return 0; }
    std::string GetUserMessage(UINT resourceId, const std::string& key) override
    {
        // The request is logged with number and key, but the key alone picks the answer: anything
        // other than "IDS_InUse" is "free".
        messageRequests.push_back(std::to_string(resourceId) + " " + key);
        return key == "IDS_InUse" ? "busy" : "free";
    }
    std::string GetEnumText(ULONG, const VARIANT&) override { return {}; }
    LONG GetDtmState() override { return state; }
    IkoFdtParameterHandler4* GetDtm() override { return dtm ? static_cast<IkoFdtParameterHandler4*>(dtm) : nullptr; }
    bool IsObserverLevel() override { return observer; }
    bool IsEditAllowed() override { return editAllowed; }
};

// ---- The fixture ----------------------------------------------------------------------------

class device_list_page : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list view class has to be registered before the page is created, since a dialog
        // cannot be built with a control of an unknown class.
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        RegisterModuleResources();
        // The frame must be visible as well as the page: IsWindowVisible is true only if all
        // parents are visible too, and several tests ask it about the progress field.
        parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        ASSERT_NE(page.Create(parent), nullptr);
        page.ShowWindow(SW_SHOW);
        // Both flags start as readable and off. Without an entry for the overall flag, OnScan
        // would do nothing, and the tests that expect a start would see an empty log.
        host.set_flag(PARAM_CHANNEL_SCAN_ACTIVE, false);
        host.set_flag(PARAM_OVERALL_SCAN_ACTIVE, false);
        host.values[PARAM_SCAN_PROGRESS_TEXT] = CComVariant(u"Module 00 Channel 1: 3");
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even if an ASSERT ended SetUp early, so either window may be
        // missing here. The messages still waiting are worked off last, so that none is left for
        // the next test.
        if (page.m_hWnd)
            page.DestroyWindow();
        if (parent)
            DestroyWindow(parent);
        platform::run_until_idle();
    }

    void attach_and_refresh()
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The test then goes
        // on with rows that were not refreshed and fails at its own checks.
        ASSERT_TRUE(page.Attach(&host));
        page.Refresh();
    }
    HWND item(int id) const { return GetDlgItem(page.m_hWnd, id); }
    CListViewCtrl list() const { return CListViewCtrl(item(IDC_DEVICELIST_LIST)); }
    // Each row as "kind image | the texts of columns 1 to 12".
    std::vector<std::string> rows() const
    {
        // Text and image are read from the list and the kind from the record behind the row, so
        // one string shows whether the two agree. Column 0 is left out, as it has no header text
        // and shows the image. A row without a record would read "k0".
        std::vector<std::string> out;
        const CListViewCtrl view = list();
        for (int row = 0; row < view.GetItemCount(); ++row) {
            LVITEMA it{};
            it.mask = LVIF_IMAGE | LVIF_PARAM;
            it.iItem = row;
            EXPECT_TRUE(view.GetItem(&it));
            // The list stores a bare pointer to a record of the page. It is followed here without
            // any check beyond null, so rows() must not be called while the page is replacing its
            // records.
            const auto* entry = reinterpret_cast<const SDeviceListEntry*>(it.lParam);
            std::string text = "k" + std::to_string(entry ? entry->nKind : 0) + " i" + std::to_string(it.iImage);
            for (int column = 1; column <= 12; ++column) {
                char buffer[256] = {};
                view.GetItemText(row, column, buffer, static_cast<int>(sizeof buffer));
                text += std::string(" | ") + buffer;
            }
            out.push_back(text);
        }
        return out;
    }
    // Sets the state directly, without a click. Tests that look at the buttons afterwards call
    // page.Update() themselves.
    void select(int row) const { list().SetItemState(row, LVIS_SELECTED, LVIS_SELECTED); }
    std::string text_of(int id) const
    {
        char buffer[256] = {};
        GetWindowTextA(item(id), buffer, static_cast<int>(sizeof buffer));
        return buffer;
    }

    fake_page_dtm dtm;
    // Takes the address of dtm and therefore has to be declared after it.
    fake_host host{&dtm};
    HWND parent = nullptr;
    // Declared last and so destroyed first, while the host and DTM it was attached to still exist.
    CPageDeviceList page;
};

// ---- The records ----------------------------------------------------------------------------

// Fails if a record holds a null text (new, or made from null texts), or a copy shares a text.
TEST(device_list_entry, texts_are_never_null_and_copies_are_deep)
{
    SDeviceListEntry fresh;
    SDeviceListEntry dtmRow;
    dtmRow.SetChildDtm(1, 2, 3, nullptr, nullptr, nullptr);
    SDeviceListEntry deviceRow;
    deviceRow.SetDevice(1, 2, 3, 1, nullptr, nullptr, nullptr, 0x123456, 4, 5, nullptr);
    for (const SDeviceListEntry* e : {&fresh, &dtmRow, &deviceRow})
        for (const CComBSTR* text : {&e->bsChannelName, &e->bsDtmTag, &e->bsSystemTag, &e->bsTag, &e->bsManufacturer,
                                     &e->bsDeviceType})
            EXPECT_NE(text->m_str, nullptr);
    // Kind and image are numbered differently. A DTM alone is kind 1 with image 3, a device alone
    // is kind 2 with image 1, and the joined row in the merge cases is kind 3, the sum of both,
    // with image 2. A new record is 0 in both.
    EXPECT_EQ(fresh.nKind, 0u);
    EXPECT_EQ(fresh.nImage, 0u);
    EXPECT_EQ(dtmRow.nKind, 1u);
    EXPECT_EQ(dtmRow.nImage, 3u);
    EXPECT_EQ(deviceRow.nKind, 2u);
    EXPECT_EQ(deviceRow.nImage, 1u);
    EXPECT_EQ(deviceRow.bInUse, 1);

    SDeviceListEntry copy = deviceRow;
    // Compares the pointers, not the characters: if two records shared one BSTR, both destructors
    // would free it.
    EXPECT_NE(copy.bsTag.m_str, deviceRow.bsTag.m_str);
    EXPECT_EQ(copy.lDeviceID, 0x123456u);
}

// ---- The merge ------------------------------------------------------------------------------

struct merge_case {
    const char* name;
    // Fills an emptied DTM with the channels of one case. It is a function because the channels
    // are counted objects that have to be made anew each time.
    std::function<void(fake_page_dtm&)> channels;
    std::vector<std::string> rows;
};

// Fails if a device and its DTM are not joined into one row, a DTM elsewhere joins it, a second
// DTM of a device loses the device's texts or gains its numbers, the rows leave the order of
// address and then channel name over all channels, a failed read takes more than its own entry
// or a channel that is no HART channel (or has no numbers) gives rows.
TEST_F(device_list_page, merges_devices_and_device_dtms_into_rows)
{
    const merge_case cases[] = {
        {"a device and its DTM on B joined, the same DTM on A a row of its own",
         [](fake_page_dtm& d) {
             // System tag, DTM tag and address are equal on both channels, so only the channel
             // tells them apart. A has no device at 0 and its DTM stays kind 1; on B the device
             // takes the DTM in and becomes kind 3.
             auto* a = d.add(u"A", 0, 0);
             a->children = {{u"S1", u"DTM-1", 0}};
             auto* b = d.add(u"B", 0, 1);
             b->devices = {{0, FALSE, u"PT-1"}};
             b->children = {{u"S1", u"DTM-1", 0}};
         },
         {"k1 i3 | 0 | 0 | A | 0 | free |  | DTM-1 |  |  | 000000 | 0 | 0",
          "k3 i2 | 0 | 1 | B | 0 | free | PT-1 | DTM-1 | code = 38 | code = 6 | 010203 | 1 | 2"}},
        {"two DTMs on one device: the second shows the device's texts and no numbers",
         [](fake_page_dtm& d) {
             // The device's row takes the first DTM. The second gets a row of its own that repeats
             // tag, manufacturer and type, 0x11 and 0x22 shown as 17 and 34, but has device id
             // 000000 and both revisions 0.
             auto* b = d.add(u"B", 1, 3);
             b->devices = {{2, TRUE, u"TT-2", 0x11, 0x22, 0xABCDEF, 5, 7}};
             b->children = {{u"S1", u"First", 2}, {u"S2", u"Second", 2}};
         },
         {"k3 i2 | 1 | 3 | B | 2 | busy | TT-2 | First | code = 17 | code = 34 | ABCDEF | 5 | 7",
          "k3 i2 | 1 | 3 | B | 2 | busy | TT-2 | Second | code = 17 | code = 34 | 000000 | 0 | 0"}},
        {"ordered by address, then channel name, over all channels",
         [](fake_page_dtm& d) {
             // Added in the wrong order on purpose: channel B before A, and address 1 before 0.
             // The result can then come only from sorting. At address 1 the name decides, so A1
             // stands before B1.
             auto* b = d.add(u"B", 0, 1);
             b->devices = {{1, FALSE, u"B1"}, {0, FALSE, u"B0"}};
             auto* a = d.add(u"A", 0, 0);
             a->devices = {{3, FALSE, u"A3"}, {1, FALSE, u"A1"}};
         },
         {"k2 i1 | 0 | 1 | B | 0 | free | B0 |  | code = 38 | code = 6 | 010203 | 1 | 2",
          "k2 i1 | 0 | 0 | A | 1 | free | A1 |  | code = 38 | code = 6 | 010203 | 1 | 2",
          "k2 i1 | 0 | 1 | B | 1 | free | B1 |  | code = 38 | code = 6 | 010203 | 1 | 2",
          "k2 i1 | 0 | 0 | A | 3 | free | A3 |  | code = 38 | code = 6 | 010203 | 1 | 2"}},
        {"a DTM after an existing DTM row, a DTM before a higher address",
         [](fake_page_dtm& d) {
             // X and Y share address 1 without a device there, so they stay two rows in the order
             // they were read. Z at 3 has to go in before the device at 5, not at the end.
             auto* a = d.add(u"A", 0, 0);
             a->devices = {{5, FALSE, u"D5"}};
             a->children = {{u"S1", u"X", 1}, {u"S2", u"Y", 1}, {u"S3", u"Z", 3}};
         },
         {"k1 i3 | 0 | 0 | A | 1 | free |  | X |  |  | 000000 | 0 | 0",
          "k1 i3 | 0 | 0 | A | 1 | free |  | Y |  |  | 000000 | 0 | 0",
          "k1 i3 | 0 | 0 | A | 3 | free |  | Z |  |  | 000000 | 0 | 0",
          "k2 i1 | 0 | 0 | A | 5 | free | D5 |  | code = 38 | code = 6 | 010203 | 1 | 2"}},
        {"a failed device or DTM read skips that entry only",
         [](fake_page_dtm& d) {
             auto* a = d.add(u"A", 0, 0);
             // The failing device sits between two good ones, so a loop that stops at the first
             // failure would lose D2. The failing DTM comes before a good one at the same address
             // for the same reason.
             fake_device broken{1, FALSE, u"broken"};
             broken.fails = true;
             a->devices = {{0, FALSE, u"D0"}, broken, {2, FALSE, u"D2"}};
             a->children = {{u"S1", u"bad", 4, true}, {u"S2", u"good", 4}};
         },
         {"k2 i1 | 0 | 0 | A | 0 | free | D0 |  | code = 38 | code = 6 | 010203 | 1 | 2",
          "k2 i1 | 0 | 0 | A | 2 | free | D2 |  | code = 38 | code = 6 | 010203 | 1 | 2",
          "k1 i3 | 0 | 0 | A | 4 | free |  | good |  |  | 000000 | 0 | 0"}},
        {"a channel without IHARTCommChannel or with module -1 is skipped",
         [](fake_page_dtm& d) {
             // The foreign channel and the one without numbers stand first, so the page must pass
             // over both to reach A. A's device has an empty tag, which arrives as a null BSTR and
             // has to give an empty cell.
             auto* other = vkq::test::make_fake<fake_other_channel>();
             d.collection.channels.emplace_back(other);
             other->Release();
             auto* unnumbered = d.add(u"N", -1, 0);
             unnumbered->devices = {{0, FALSE, u"hidden"}};
             unnumbered->children = {{u"S9", u"hidden", 0}};
             auto* a = d.add(u"A", 2, 1);
             a->devices = {{9, FALSE, u""}};
         },
         {"k2 i1 | 2 | 1 | A | 9 | free |  |  | code = 38 | code = 6 | 010203 | 1 | 2"}},
        {"a channel whose name cannot be read gives no rows",
         [](fake_page_dtm& d) {
             // Device and DTM could both be read here, yet both are left out when the name of
             // their channel is missing.
             auto* a = d.add(u"A", 0, 0);
             a->devices = {{0, FALSE, u"D0"}};
             a->children = {{u"S1", u"X", 1}};
             a->nameFails = true;
         },
         {}},
    };
    for (const merge_case& c : cases) {
        SCOPED_TRACE(c.name);
        // One page serves all cases and is attached again for each, so rows left from the case
        // before would show up as extra ones. Clearing also ends the life of the earlier channels
        // as far as the collection holds them.
        dtm.collection.channels.clear();
        c.channels(dtm);
        attach_and_refresh();
        EXPECT_EQ(rows(), c.rows);
        // Checks the records beside the rows, so a record that was made but not shown is found
        // too.
        EXPECT_EQ(page.Entries().size(), c.rows.size());
    }
    dtm.collection.channels.clear();
    page.Refresh();
    EXPECT_TRUE(rows().empty());
}

// Fails if the attach does not bring the channels' child lists up to date, or a refresh does.
TEST_F(device_list_page, attach_updates_the_child_lists_and_refresh_does_not)
{
    auto* a = dtm.add(u"A", 0, 0);
    ASSERT_TRUE(page.Attach(&host));
    EXPECT_EQ(a->childListUpdates, 1);
    EXPECT_TRUE(rows().empty()) << "the attach builds the list, not the rows";
    page.Refresh();
    EXPECT_EQ(a->childListUpdates, 1);
}

// Fails if a DTM without its channel interface, or without a host, gives rows or crashes.
TEST_F(device_list_page, without_a_channel_collection_the_list_is_empty)
{
    auto* a = dtm.add(u"A", 0, 0);
    a->devices = {{0, FALSE, u"D0"}};
    attach_and_refresh();
    // Proves that there was a row to lose. Without it, the empty list after the refusal could mean
    // that nothing had been read in the first place.
    ASSERT_EQ(rows().size(), 1u);
    dtm.refuse(IID_IDtmChannel);
    page.Refresh();
    EXPECT_TRUE(rows().empty());

    // This page has neither host nor window, so Refresh must manage without both.
    CPageDeviceList unattached;
    unattached.Refresh();
    EXPECT_TRUE(unattached.Entries().empty());
}

// Fails if the "in use" column does not take the two user messages by their keys and ids.
TEST_F(device_list_page, in_use_texts_are_user_messages)
{
    auto* a = dtm.add(u"A", 0, 0);
    a->devices = {{0, TRUE, u"D0"}, {1, FALSE, u"D1"}};
    attach_and_refresh();
    // The exact list shows that one refresh with a busy and a free device asks for each text once,
    // and that the attach before it asks for none.
    EXPECT_EQ(host.messageRequests, (std::vector<std::string>{"2049 IDS_InUse", "2050 IDS_NotInUse"}));
    char text[32] = {};
    list().GetItemText(0, 5, text, 32);
    EXPECT_STREQ(text, "busy");
    list().GetItemText(1, 5, text, 32);
    EXPECT_STREQ(text, "free");
}

// ---- The manufacturer lookup ----------------------------------------------------------------

// A lookup that knows one manufacturer and one device type.
class fake_lookup final : public counted_dispatch<fake_lookup, IManufacturerLookup, IDeviceTypeLookup> {
public:
    // Static because the page creates the lookup through the registered class and the test gets no
    // pointer to it. It outlives each lookup, so a test has to clear it before use.
    static inline std::vector<std::string> s_log;
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }
    HRESULT GetManufacturerName(LONG code, BSTR* name) override
    {
        // An unknown manufacturer is reported as a failed call, while GetTableEntry reports an
        // unknown type as S_OK with found false and a null text. The page has to fall back to
        // "code = n" in both cases.
        if (code != 0x26)
            return E_INVALIDARG;
        *name = SysAllocString(u"Nordfeld Messtechnik");
        return S_OK;
    }
    HRESULT GetTableEntry(BSTR table, LONG key, LONG column, BSTR* text, VARIANT_BOOL* found) override
    {
        // The key joins both codes as manufacturer * 256 + type. 0x26 and 6 give 9728 + 6 = 9734,
        // which is known; 0x27 and 9 give 9984 + 9 = 9993, which is not.
        s_log.push_back(narrow(table) + " " + std::to_string(key) + " " + std::to_string(column));
        *found = key == (0x26 << 8) + 6 ? VARIANT_TRUE : VARIANT_FALSE;
        *text = *found ? SysAllocString(u"PT 6") : nullptr;
        return S_OK;
    }
};

HRESULT create_lookup(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // The new object starts with the creator's reference. QueryInterface adds one for the caller
    // if it succeeds; the Release below then drops the creator's, which also frees the object when
    // the interface was refused.
    auto* lookup = vkq::test::make_fake<fake_lookup>();
    const HRESULT hr = lookup->QueryInterface(riid, ppv);
    lookup->Release();
    return hr;
}

// Fails if the names of a registered lookup are not shown, or its misses do not fall back to the
// codes.
TEST_F(device_list_page, a_manufacturer_lookup_names_the_codes_it_knows)
{
    // Held in a local for the length of the test. The merge cases expect "code = 38" for the same
    // manufacturer, so they depend on no lookup being registered.
    platform::unique_class_registration registration(platform::register_class(CLSID_ManufacturerLookup, create_lookup));
    ASSERT_TRUE(registration);
    fake_lookup::s_log.clear();
    auto* a = dtm.add(u"A", 0, 0);
    a->devices = {{0, FALSE, u"known"}, {1, FALSE, u"other", 0x27, 9}};
    attach_and_refresh();
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "k2 i1 | 0 | 0 | A | 0 | free | known |  | Nordfeld Messtechnik | PT 6 | 010203 | 1 | 2",
                          "k2 i1 | 0 | 0 | A | 1 | free | other |  | code = 39 | code = 9 | 010203 | 1 | 2"}));
    // Each key is asked for twice because the attach builds the records once and the refresh
    // builds them again. Within each pass the order is that of the devices.
    EXPECT_EQ(fake_lookup::s_log, (std::vector<std::string>{"Devices 9734 1", "Devices 9993 1",
                                                            "Devices 9734 1", "Devices 9993 1"}));
}

// ---- The page's dialog ----------------------------------------------------------------------

// Fails if the list's columns, styles or row images differ from the page's design.
TEST_F(device_list_page, the_list_has_its_columns_and_images)
{
    const CListViewCtrl view = list();
    // The mask keeps the six lowest style bits. Check boxes and hot tracking lie among them and
    // must therefore be off; styles above 0x20 are not compared.
    EXPECT_EQ(view.GetExtendedListViewStyle() & 0x3F,
              LVS_EX_GRIDLINES | LVS_EX_SUBITEMIMAGES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
    const char* headers[] = {"",         "Module",   "Channel",      "Channel ID", "Address", "in use", "HART Tag",
                             "DTM Tag", "Manufacturer", "Dev Type", "Dev ID",     "HW Rev",  "SW Rev"};
    // Column 5, "in use", has width 0: the user does not see it at first, but its text is still
    // filled in and other tests read it.
    const int widths[] = {45, 50, 55, 100, 55, 0, 120, 120, 80, 60, 60, 54, 53};
    for (int column = 0; column < 13; ++column) {
        char text[64] = {};
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = text;
        c.cchTextMax = 64;
        ASSERT_TRUE(view.SendMessage(LVM_GETCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c)));
        EXPECT_STREQ(text, headers[column]);
        EXPECT_EQ(view.GetColumnWidth(column), widths[column]) << column;
    }
    auto images = reinterpret_cast<HIMAGELIST>(view.SendMessage(LVM_GETIMAGELIST, LVSIL_SMALL));
    ASSERT_NE(images, nullptr);
    // Images 0 to 3: 0 belongs to an empty record, the other three to a device, a device with its
    // DTM, and a DTM alone.
    EXPECT_EQ(ImageList_GetImageCount(images), 4);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(images, &cx, &cy));
    EXPECT_EQ(cx, 32);
    EXPECT_EQ(cy, 16);
    // Each image is 32 by 16, so x = 5 lies in the left half, where the device is drawn, and x =
    // 21 in the right half, where the document is. One pixel from each half is enough to tell the
    // three apart.
    EXPECT_EQ(platform::image_list_pixel(images, 1, 0, 0), CLR_NONE) << "the background is transparent";
    EXPECT_EQ(platform::image_list_pixel(images, 1, 5, 1), RGB(0, 0, 0)) << "image 1 draws a device";
    EXPECT_EQ(platform::image_list_pixel(images, 1, 21, 4), CLR_NONE) << "image 1 has no document";
    EXPECT_EQ(platform::image_list_pixel(images, 2, 21, 4), RGB(0, 0, 192)) << "image 2 has one";
    EXPECT_EQ(platform::image_list_pixel(images, 3, 5, 1), CLR_NONE) << "image 3 has no device";

    EXPECT_FALSE(IsWindowVisible(item(IDC_DEVICELIST_PROGRESS)));
    EXPECT_EQ(text_of(IDC_DEVICELIST_CHANGE_DTM), "Change DTM Tag/Address ...");
    EXPECT_EQ(text_of(IDC_DEVICELIST_CHANGE_SLAVE), "Change Slave Address ...");
    EXPECT_EQ(text_of(IDC_DEVICELIST_FULLSCAN), "Full Scan");
    EXPECT_EQ(text_of(IDC_DEVICELIST_SCAN), "Scan");
}

// ---- Update ---------------------------------------------------------------------------------

struct update_case {
    const char* name;
    bool editAllowed;
    bool observer;
    LONG state;
    std::optional<bool> channelScan;  // none: 1005 is no VT_BOOL
    bool overallScan;
    int selected;  // the row: 0 kind 3, 1 kind 2, 2 kind 1, -1 none
    // Applies to both devices of the test. In the case with kind 1 it is set although that row has
    // no device, which shows that other rows being in use does not matter.
    bool inUse;
    // Enabled: 3074, 3075, 3070, 3071, the list.
    bool changeDtm, changeSlave, scan, fullScan, list;
    const char* scanText;
    bool progress;
};

// Fails if a button is enabled where the DTM state, a running scan, the selected row or the user's
// rights forbid it (or not enabled where they allow it), or the scan button and progress field do
// not follow the scan.
TEST_F(device_list_page, update_enables_by_scan_row_state_and_rights)
{
    auto* a = dtm.add(u"A", 0, 0);
    a->children = {{u"S1", u"DTM-1", 0}, {u"S2", u"DTM-2", 2}};
    // A DTM can be changed on kinds 1 and 3, a slave address on kinds 2 and 3, and neither while
    // the row's device is in use. Offline still allows the DTM change. A running scan blocks both
    // and the list, but leaves the scan button enabled while online so that the scan can be
    // stopped. An observer, or a user who may not edit, keeps only the list.
    const update_case cases[] = {
        // name                               edit   obs    state  1005   1014   row use    3074   3075   3070   3071   list   3070 text    progress
        {"online, kind 3 free",               true,  false, 12,    false, false, 0,  false, true,  true,  true,  true,  true,  "Scan",      false},
        {"online, kind 3 in use",             true,  false, 12,    false, false, 0,  true,  false, false, true,  true,  true,  "Scan",      false},
        {"online, kind 2 free",               true,  false, 12,    false, false, 1,  false, false, true,  true,  true,  true,  "Scan",      false},
        {"online, kind 2 in use",             true,  false, 12,    false, false, 1,  true,  false, false, true,  true,  true,  "Scan",      false},
        {"online, kind 1",                    true,  false, 12,    false, false, 2,  true,  true,  false, true,  true,  true,  "Scan",      false},
        {"online, no row",                    true,  false, 12,    false, false, -1, false, false, false, true,  true,  true,  "Scan",      false},
        {"offline, kind 3 free",              true,  false, 8,     false, false, 0,  false, true,  false, false, false, true,  "Scan",      false},
        {"observer, online, kind 3 free",     true,  true,  12,    false, false, 0,  false, false, false, false, false, true,  "Scan",      false},
        {"one channel scans",                 true,  false, 12,    true,  false, 0,  false, false, false, true,  false, false, "Stop Scan", true},
        {"all channels scan",                 true,  false, 12,    false, true,  2,  false, false, false, true,  false, false, "Stop Scan", true},
        {"offline while scanning",            true,  false, 9,     false, true,  2,  false, false, false, false, false, false, "Stop Scan", true},
        {"1005 of another type",              true,  false, 12,    std::nullopt, false, 0, false, true, true, true, true, true, "Scan",    false},
        {"no editing",                        false, false, 12,    false, false, 0,  false, false, false, false, false, true,  "Scan",      false},
    };
    // Two devices: at 0 (joined with DTM-1, kind 3) and at 1 (kind 2); DTM-2 alone at 2 (kind 1).
    for (const update_case& c : cases) {
        SCOPED_TRACE(c.name);
        a->devices = {{0, c.inUse ? TRUE : FALSE, u"D0"}, {1, c.inUse ? TRUE : FALSE, u"D1"}};
        // Each case starts from an idle, online page with full rights. The case before may have
        // left a scan running or the rights taken away.
        host.editAllowed = true;
        host.state = 12;
        host.observer = false;
        host.set_flag(PARAM_CHANNEL_SCAN_ACTIVE, false);
        host.set_flag(PARAM_OVERALL_SCAN_ACTIVE, false);
        attach_and_refresh();
        ASSERT_EQ(rows().size(), 3u);
        // The row numbers in the table hold only if the joined row comes first, so this is checked
        // before a row is selected.
        ASSERT_EQ(page.Entries().front().nKind, 3u);
        if (c.selected >= 0)
            select(c.selected);

        // Rights, state and flags change only after the row is selected, and the single Update
        // below has to bring all of them to the buttons.
        host.editAllowed = c.editAllowed;
        host.observer = c.observer;
        host.state = c.state;
        // The integer 1 is non-zero but no VT_BOOL, and the page must treat it as no scan running.
        // Reading it by value alone would show "Stop Scan".
        if (c.channelScan)
            host.set_flag(PARAM_CHANNEL_SCAN_ACTIVE, *c.channelScan);
        else
            host.values[PARAM_CHANNEL_SCAN_ACTIVE] = CComVariant(1);
        host.set_flag(PARAM_OVERALL_SCAN_ACTIVE, c.overallScan);
        page.Update();

        // The Windows calls promise only a non-zero value for true, so the result is turned into a
        // bool before it is compared.
        EXPECT_EQ(IsWindowEnabled(item(IDC_DEVICELIST_CHANGE_DTM)) != FALSE, c.changeDtm);
        EXPECT_EQ(IsWindowEnabled(item(IDC_DEVICELIST_CHANGE_SLAVE)) != FALSE, c.changeSlave);
        EXPECT_EQ(IsWindowEnabled(item(IDC_DEVICELIST_SCAN)) != FALSE, c.scan);
        EXPECT_EQ(IsWindowEnabled(item(IDC_DEVICELIST_FULLSCAN)) != FALSE, c.fullScan);
        EXPECT_EQ(IsWindowEnabled(item(IDC_DEVICELIST_LIST)) != FALSE, c.list);
        EXPECT_EQ(text_of(IDC_DEVICELIST_SCAN), c.scanText);
        EXPECT_EQ(IsWindowVisible(item(IDC_DEVICELIST_PROGRESS)) != FALSE, c.progress);
        if (c.progress) {
            EXPECT_EQ(text_of(IDC_DEVICELIST_PROGRESS), "scanning: Module 00 Channel 1: 3");
        }
    }
}

// Fails if a click in the list does not update the buttons for the row clicked, or the scan's
// progress field shows something other than 1013's text.
TEST_F(device_list_page, a_click_in_the_list_updates_the_buttons)
{
    auto* a = dtm.add(u"A", 0, 0);
    a->devices = {{0, FALSE, u"D0"}};
    attach_and_refresh();
    ASSERT_FALSE(IsWindowEnabled(item(IDC_DEVICELIST_CHANGE_SLAVE)));
    RECT rc{};
    // LVM_GETITEMRECT takes the wanted part of the item in the left member of the rectangle it is
    // about to fill.
    rc.left = LVIR_BOUNDS;
    ASSERT_TRUE(list().SendMessage(LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rc)));
    // 60 pixels from the left is past column 0, which is 45 wide, and so in the "Module" column.
    // The row is selected there only because the list has full row select.
    ASSERT_TRUE(platform::click_at(list(), rc.left + 60, (rc.top + rc.bottom) / 2));
    EXPECT_TRUE(IsWindowEnabled(item(IDC_DEVICELIST_CHANGE_SLAVE)));

    host.set_flag(PARAM_CHANNEL_SCAN_ACTIVE, true);
    // An integer in place of the text. The field still appears because a scan runs, but it stays
    // quite empty, without even the "scanning: " in front.
    host.values[PARAM_SCAN_PROGRESS_TEXT] = CComVariant(3);
    page.Update();
    EXPECT_TRUE(IsWindowVisible(item(IDC_DEVICELIST_PROGRESS)));
    EXPECT_EQ(text_of(IDC_DEVICELIST_PROGRESS), "") << "a progress that is no text is not shown";
}

// ---- Scans ----------------------------------------------------------------------------------

// Fails if the scan buttons do not start a scan of all channels while none runs and stop it while
// it runs, whatever the button reads, or act on an unreadable flag.
TEST_F(device_list_page, on_scan_follows_the_overall_scan_flag_alone)
{
    attach_and_refresh();
    struct scan_case {
        const char* name;
        std::optional<bool> overall;  // none: not readable
        bool asText;                  // 1014 as a text in place of VT_BOOL
        VARIANT_BOOL full;
        std::vector<std::string> log;
    };
    const scan_case cases[] = {
        {"none runs: a plain scan", false, false, VARIANT_FALSE, {"StartScan"}},
        {"none runs: a full scan", false, false, VARIANT_TRUE, {"StartScan full"}},
        {"it runs: stop", true, false, VARIANT_FALSE, {"StopScan"}},
        {"it runs: the full scan button stops it too", true, false, VARIANT_TRUE, {"StopScan"}},
        {"unreadable", std::nullopt, false, VARIANT_FALSE, {}},
        {"another type", false, true, VARIANT_FALSE, {}},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        dtm.log.clear();
        // Erased first, so a case without a value leaves the flag unreadable and does not inherit
        // the one before. The text for the last case is stored after the flag and replaces it.
        host.values.erase(PARAM_OVERALL_SCAN_ACTIVE);
        if (c.overall)
            host.set_flag(PARAM_OVERALL_SCAN_ACTIVE, *c.overall);
        if (c.asText)
            host.values[PARAM_OVERALL_SCAN_ACTIVE] = CComVariant(u"0");
        page.OnScan(c.full);
        EXPECT_EQ(dtm.log, c.log);
    }

    // One channel scans: the button reads "Stop Scan" and starts the scan of all channels.
    dtm.log.clear();
    host.set_flag(PARAM_CHANNEL_SCAN_ACTIVE, true);
    host.set_flag(PARAM_OVERALL_SCAN_ACTIVE, false);
    page.Update();
    ASSERT_EQ(text_of(IDC_DEVICELIST_SCAN), "Stop Scan");
    ASSERT_TRUE(platform::click(item(IDC_DEVICELIST_SCAN)));
    EXPECT_EQ(dtm.log, std::vector<std::string>{"StartScan"});

    dtm.log.clear();
    // The flag can still be read and says that no scan runs, so a start would be due, but the
    // interface to start it is refused. The call must end quietly.
    dtm.refuse(IID_IVKQ_UDP_Dtm);
    page.OnScan(VARIANT_FALSE);
    EXPECT_TRUE(dtm.log.empty());
}

// Fails if detaching leaves the scan of all channels running, or stops one that does not run.
TEST_F(device_list_page, detach_stops_a_running_overall_scan)
{
    attach_and_refresh();
    page.Detach();
    EXPECT_TRUE(dtm.log.empty());
    host.set_flag(PARAM_OVERALL_SCAN_ACTIVE, true);
    // The second Detach still reads the flag from the host and reaches the DTM, so a page that was
    // detached once has not let go of either.
    page.Detach();
    EXPECT_EQ(dtm.log, std::vector<std::string>{"StopScan"});
}

// ---- The address functions ------------------------------------------------------------------

// Fails if an address button does not hand its row's DTM or device to the DTM before asking for
// its function, asks for one on a row of the wrong kind, or opens one after a refused write.
TEST_F(device_list_page, address_buttons_select_then_open_their_function)
{
    auto* a = dtm.add(u"Module 00 Channel 1", 0, 1);
    // Address 4 has both device and DTM, 6 only a device and 9 only a DTM, which gives one row of
    // each kind, in this order.
    a->devices = {{4, FALSE, u"D4"}, {6, FALSE, u"D6"}};
    a->children = {{u"SYS-4", u"DTM-4", 4}, {u"SYS-9", u"DTM-9", 9}};
    attach_and_refresh();
    ASSERT_EQ(rows().size(), 3u);  // 4: kind 3, 6: kind 2, 9: kind 1

    select(0);
    page.Update();
    ASSERT_TRUE(platform::click(item(IDC_DEVICELIST_CHANGE_DTM)));
    EXPECT_EQ(host.writes, (std::vector<std::string>{"1010 BSTR SYS-4", "1011 BSTR Module 00 Channel 1"}));
    EXPECT_EQ(dtm.log, std::vector<std::string>{"OpenFunctionRequest 4"});

    host.writes.clear();
    dtm.log.clear();
    // Row 0 is still selected after the first button, so its address is written as one byte,
    // followed by the channel name. The address alone would be ambiguous, since each channel may
    // have a device at 4.
    ASSERT_TRUE(platform::click(item(IDC_DEVICELIST_CHANGE_SLAVE)));
    EXPECT_EQ(host.writes, (std::vector<std::string>{"1012 UI1 4", "1011 BSTR Module 00 Channel 1"}));
    EXPECT_EQ(dtm.log, std::vector<std::string>{"OpenFunctionRequest 6"});

    struct kind_case {
        int row;
        bool dtmFunction;
        bool slaveFunction;
    };
    for (const kind_case& c : {kind_case{1, false, true}, kind_case{2, true, false}}) {
        SCOPED_TRACE(c.row);
        select(c.row);
        host.writes.clear();
        dtm.log.clear();
        // Called directly, past the button that would be disabled for this row, so the handler has
        // to check the kind of the row itself.
        page.OnChangeDtmAddress();
        EXPECT_EQ(dtm.log.size(), c.dtmFunction ? 1u : 0u);
        dtm.log.clear();
        page.OnChangeSlaveAddress();
        EXPECT_EQ(dtm.log.size(), c.slaveFunction ? 1u : 0u);
    }

    // A refresh while the first value is written replaces the records: the second is still the row's.
    select(0);
    host.writes.clear();
    dtm.log.clear();
    // The refresh deletes the rows and with them the selection, so the row is selected again for
    // the function called next. The page must have copied what it still has to write before the
    // first write: the record it came from is gone when the callback returns.
    host.onWrite = [&] {
        page.Refresh();
        select(0);
    };
    page.OnChangeDtmAddress();
    page.OnChangeSlaveAddress();
    EXPECT_EQ(host.writes, (std::vector<std::string>{"1010 BSTR SYS-4", "1011 BSTR Module 00 Channel 1",
                                                     "1012 UI1 4", "1011 BSTR Module 00 Channel 1"}));
    // Removed so that the refused writes below do not also refresh the page.
    host.onWrite = nullptr;

    select(0);
    dtm.log.clear();
    // The host now refuses each write after recording it. If the page opened its function all the
    // same, the DTM would work with whatever was selected before.
    host.writesFail = true;
    page.OnChangeDtmAddress();
    page.OnChangeSlaveAddress();
    EXPECT_TRUE(dtm.log.empty()) << "no function opens on the previous selection";
}

// ---- Refresh --------------------------------------------------------------------------------

// Fails if a refresh asked for while a channel's call dispatches messages runs inside the first
// (reading the channels twice and rebuilding the list under it), or the page does not refresh
// when it is shown.
TEST_F(device_list_page, refresh_is_not_entered_again_while_a_channel_call_dispatches)
{
    auto* a = dtm.add(u"A", 0, 0);
    a->devices = {{0, FALSE, u"D0"}, {1, FALSE, u"D1"}};
    ASSERT_TRUE(page.Attach(&host));
    // The attach has already read the channel once, so the counter starts again from here.
    a->countCalls = 0;
    // Showing the page makes it refresh, so this posts the message and has it handled while the
    // outer refresh waits in the device count. Without a guard, the inner refresh would come back
    // here and post again, without end.
    a->during = [&] {
        PostMessageA(page.m_hWnd, WM_SHOWWINDOW, TRUE, 0);
        platform::run_until_idle();
    };
    page.Refresh();
    EXPECT_EQ(a->countCalls, 1);
    EXPECT_EQ(rows().size(), 2u);

    a->during = nullptr;
    a->countCalls = 0;
    // Hidden first because ShowWindow sends the message only when the visibility really changes;
    // showing a visible page would prove nothing.
    page.ShowWindow(SW_HIDE);
    EXPECT_EQ(a->countCalls, 0) << "hiding does not refresh";
    page.ShowWindow(SW_SHOW);
    EXPECT_EQ(a->countCalls, 1);
}

// Fails if a refresh rebuilds the list while rows still point at the records it drops: the rows
// are gone before the records go.
TEST_F(device_list_page, refresh_deletes_the_rows_before_the_records)
{
    auto* a = dtm.add(u"A", 0, 0);
    a->devices = {{0, FALSE, u"D0"}};
    attach_and_refresh();
    ASSERT_EQ(rows().size(), 1u);
    // -1 stands for a callback that did not run, so the 0 expected below means that the list was
    // looked at and was empty.
    int rowsSeen = -1;
    // At this moment the page is about to read new records. A row that is still there would hold a
    // pointer to an old one, and a repaint or a click could follow it.
    a->during = [&] { rowsSeen = list().GetItemCount(); };
    page.Refresh();
    EXPECT_EQ(rowsSeen, 0);
    EXPECT_EQ(rows().size(), 1u);
    // A second attach rebuilds the records: it takes the rows with them.
    ASSERT_TRUE(page.Attach(&host));
    EXPECT_EQ(rowsSeen, 0);
    EXPECT_TRUE(rows().empty());
}

// ---- In the configuration control -----------------------------------------------------------

// [id, value], as the DTM tells a control of a parameter's new value.
CComVariant value_event(ULONG id, const CComVariant& value)
{
    CComVariant pair;
    // A zero-based array of two VARIANTs, the id at index 0 and the value at index 1. The pair
    // owns the array and destroys it with itself.
    pair.vt = VT_ARRAY | VT_VARIANT;
    pair.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    CComVariant first(id);
    LONG i = 0;
    SafeArrayPutElement(pair.parray, &i, &first);
    i = 1;
    // SafeArrayPutElement stores a copy and leaves the source as it was, so the const can be cast
    // away and the caller keeps its value.
    SafeArrayPutElement(pair.parray, &i, const_cast<CComVariant*>(&value));
    return pair;
}

// The page inside the configuration control, which is its host.
class device_list_in_control : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterModuleResources();
        ASSERT_TRUE(platform::register_display_classes());
        ASSERT_EQ(CComObject<CConfigAx>::CreateInstance(&control), S_OK);
        // CreateInstance returns the object with a reference count of zero. This first reference
        // keeps it alive until TearDown gives it back.
        control->AddRef();
        parent = CreateWindowExA(0, "Static", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(parent, nullptr);
        RECT place{0, 0, 600, 400};
        ASSERT_NE(control->Create(parent, place), nullptr);
        ASSERT_TRUE(IsWindow(page().m_hWnd));
        CComVariant off;
        off.vt = VT_BOOL;
        off.boolVal = VARIANT_FALSE;
        // In this fixture the control takes parameters from the DTM, which fails for an id it does
        // not hold, so the values used by the page and the control are stored before any attach.
        dtm.values[PARAM_CHANNEL_SCAN_ACTIVE] = off;
        dtm.values[PARAM_OVERALL_SCAN_ACTIVE] = off;
        dtm.values[PARAM_DEVICE_LIST_REVISION] = CComVariant(0u);
        dtm.values[PARAM_LAST_SCAN_TIME] = CComVariant(0u);
        dtm.values[PARAM_SCAN_PROGRESS_TEXT] = CComVariant(u"");
        dtm.values[PARAM_DEVICE] = CComVariant(u"VKQ");
        dtm.values[PARAM_DEVICE_TYPE] = CComVariant(u"terminal");
        channel = dtm.add(u"A", 0, 0);
        channel->devices = {{0, TRUE, u"D0"}};
    }
    // The control is null if SetUp failed before creating it, and the window may be missing in the
    // same way, so both are tested first.
    void TearDown() override
    {
        if (control)
            control->Release();
        if (parent)
            DestroyWindow(parent);
        platform::run_until_idle();
    }
    bool attach()
    {
        CComQIPtr<IkoFdtActiveX4> activeX(control->GetControllingUnknown());
        VARIANT_BOOL ok = VARIANT_FALSE;
        // Success needs both S_OK and VARIANT_TRUE. The flag is preset to false, so a call that
        // returns S_OK without setting it counts as a failure.
        return activeX->AttachDtm(static_cast<IkoFdtDtmEvents*>(&dtm), &ok) == S_OK && ok == VARIANT_TRUE;
    }
    CPageDeviceList& page() { return control->GetPageDeviceList(); }
    // Columns are counted as in the fixture above, with the blank one as 0: 5 is "in use" and 6
    // the HART tag.
    std::string cell(int row, int column)
    {
        char text[64] = {};
        CListViewCtrl(GetDlgItem(page().m_hWnd, IDC_DEVICELIST_LIST)).GetItemText(row, column, text, 64);
        return text;
    }

    fake_page_dtm dtm;
    fake_hart_channel* channel = nullptr;
    CComObject<CConfigAx>* control = nullptr;
    HWND parent = nullptr;
};

// Fails if a new value of a scan or device-list parameter from the DTM leaves the page's list as
// it was, or another parameter rebuilds it.
TEST_F(device_list_in_control, the_dtms_scan_parameters_refresh_the_page)
{
    ASSERT_TRUE(attach());
    struct refresh_case {
        ULONG id;
        CComVariant value;
        bool refreshes;
    };
    CComVariant scanning;
    scanning.vt = VT_BOOL;
    scanning.boolVal = VARIANT_TRUE;
    // The cases share one control and their values stay in the DTM, so both scan flags are still
    // on when the last case runs. Its parameter must leave the list alone even then.
    const refresh_case cases[] = {
        {PARAM_SCAN_PROGRESS_TEXT, CComVariant(u"Module 00 Channel 0: 1"), true},
        {PARAM_DEVICE_LIST_REVISION, CComVariant(7u), true},
        {PARAM_LAST_SCAN_TIME, CComVariant(5u), true},
        {PARAM_CHANNEL_SCAN_ACTIVE, scanning, true},
        {PARAM_OVERALL_SCAN_ACTIVE, scanning, true},
        {PARAM_DEVICE, CComVariant(u"other"), false},
    };
    CComQIPtr<IkoFdtActiveX4> activeX(control->GetControllingUnknown());
    for (const refresh_case& c : cases) {
        SCOPED_TRACE(c.id);
        // Taken anew in each case, so only the reads caused by this one event are counted. With a
        // single channel, one refresh is exactly one call.
        const int before = channel->countCalls;
        // The DTM gets the value before the event is sent, so the control finds the same value
        // whether it uses the event or asks the DTM.
        dtm.values[c.id] = c.value;
        EXPECT_EQ(activeX->OnActiveXEvent(CComVariant(kofdt::kCtlEventParameterValue), value_event(c.id, c.value)), S_OK);
        EXPECT_EQ(channel->countCalls - before, c.refreshes ? 1 : 0);
    }
    EXPECT_EQ(cell(0, 6), "D0");
}

// Fails if the "in use" texts are not the translation's entries by key before those by number.
TEST_F(device_list_in_control, in_use_texts_come_by_key_before_number)
{
    channel->devices.push_back({1, FALSE, u"D1"});
    // "In use" has an entry by key and one by number, and the key has to win: "belegt", not "by
    // number". "Not in use" has only the number 2050, so the second lookup must follow when the
    // first finds nothing.
    dtm.texts = {
        {u"localization/UserMessages/Message[@resId=\"IDS_InUse\"]", u"belegt"},
        {u"localization/UserMessages/Message[@resId=\"2049\"]", u"by number"},
        {u"localization/UserMessages/Message[@resId=\"2050\"]", u"frei"},
    };
    ASSERT_TRUE(attach());
    page().Refresh();
    EXPECT_EQ(cell(0, 5), "belegt");
    EXPECT_EQ(cell(1, 5), "frei");

    // With no translation left, the refresh must fetch the texts again, not keep the earlier ones,
    // and end at the built-in strings.
    dtm.texts.clear();
    page().Refresh();
    EXPECT_EQ(cell(0, 5), "yes") << "the string table's text";
    EXPECT_EQ(cell(1, 5), "no");
}

// Fails if a change of the DTM's state does not reach the page's buttons.
TEST_F(device_list_in_control, the_dtm_state_updates_the_buttons)
{
    ASSERT_TRUE(attach());
    CComQIPtr<IkoFdtActiveX4> activeX(control->GetControllingUnknown());
    // The scan button depends on the user's rights as well as on the state, so the level is sent
    // first; the two checks below then differ in the state alone.
    activeX->OnActiveXEvent(CComVariant(kofdt::kCtlEventUserLevel), CComVariant(8u));
    HWND scan = GetDlgItem(page().m_hWnd, IDC_DEVICELIST_SCAN);
    activeX->OnDtmStateChanged(12);
    EXPECT_TRUE(IsWindowEnabled(scan));
    // The button was just enabled, so it must go off through the state change by itself; the test
    // calls neither Update nor Refresh.
    activeX->OnDtmStateChanged(9);
    EXPECT_FALSE(IsWindowEnabled(scan));
}

}  // namespace
