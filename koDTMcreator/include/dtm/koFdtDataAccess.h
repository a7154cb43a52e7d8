// The device DTM's data access: single values as DTMItemListSchema items. The single-instance
// access (GetItemList, Read, Write) answers from the data set at once; the single-device access
// (ItemListRequest, ReadRequest, WriteRequest, CancelRequest) posts its requests to the DTM thread,
// whose IkoSdaHandler calls (GetSdaItemInfoList, ReadSdaItems, WriteSdaItems) read and write the
// device and answer through the frame's IFrameDataAccessEvents. Function templates over the
// generic device DTM (its contract as in dtm/koFdtDiagnosis.h, with LoadXMLDocument, LockDataSet,
// ReleaseDataSetLock, IsDataSetLocked, PostRecordToDtmThread, BuildDtmItemInfo and the handler's
// value, validation and device operations).
//
// What comes from a request (item ids, time stamps) is escaped before it is echoed. Per-item
// problems never fail a call: they become ItemError bodies. An asynchronous request that cannot
// read a device value or the number of parameters still answers the frame: that item gets the
// invalidValue error, an item list that cannot be counted is answered empty.
#pragma once

#include "dtm/koFdtDiagnosis.h"
#include "runtime/koFdtRecords.h"
#include "xml/koFdtDomHelpers.h"

#include "platform/xml.h"

#include <string>
#include <vector>

namespace kofdt {

inline constexpr ULONG kItemOfItemList = 0x2000;    // the data-access word: listed by GetItemList
inline constexpr ULONG kItemOfDeviceList = 0x1000;  // listed by the asynchronous item list
inline constexpr DWORD kOpItemListRequest = 24;
inline constexpr DWORD kOpReadRequest = 25;
inline constexpr DWORD kOpWriteRequest = 26;
inline constexpr DWORD kOpCancelRequest = 27;

enum class item_body { value, invalid_value, no_lock, no_connection };

// The documents of the item lists.
std::u16string ItemInfoListHeader();
std::u16string ItemInfoListClosing();
std::u16string ItemListHeader();
std::u16string ItemListClosing();
// One DtmItem: the id text and time as the request wrote them (both escaped here), the quality
// ("good" or "bad") and the body (the fdt:Variant text for item_body::value).
HRESULT AppendDtmItem(std::u16string& list, BSTR idText, BSTR time, bool good, item_body body,
                      BSTR valueXml = nullptr);
// The parameter id of an fdt:id text: decimal digits only, within 32 bits.
bool ParseItemId(BSTR text, ULONG* id);
// The nodes of pattern in document (an empty list when none).
std::vector<CComPtr<IXMLDOMNode>> SelectItemNodes(IXMLDOMDocument2* document, const char16_t* pattern);
// The text of a node's attribute or child pattern; false without it.
bool ItemText(IXMLDOMNode* node, const char16_t* pattern, BSTR* text);
// The value of the item's "./fdt:Variant"; false when it is missing or does not parse.
bool ItemValue(IXMLDOMNode* node, CFdtVariant& value);
// A new BSTR of text; E_OUTOFMEMORY when none can be made.
HRESULT HandOut(const std::u16string& text, BSTR* out);

namespace detail {

inline bool readable(const ParInfo& record) { return (record.flags & PF_DEVICE_READ) && !(record.flags & PF_UNCHECKED); }
inline bool writable_offline(const ParInfo& record) { return (record.flags & PF_EDITABLE) && !(record.flags & PF_UNCHECKED); }
inline bool writable_to_device(const ParInfo& record)
{
    return (record.flags & PF_DEVICE_WRITE) && !(record.flags & PF_UNCHECKED);
}

template <class Dtm>
bool load_document(Dtm& dtm, BSTR text, CComPtr<IXMLDOMDocument2>& document)
{
    VARIANT_BOOL loaded = VARIANT_FALSE;
    return SysStringLen(text) != 0 && SUCCEEDED(dtm.LoadXMLDocument(text, &document, &loaded)) &&
           loaded == VARIANT_TRUE && document;
}

// The record of an item id text; false when the text does not parse or no such parameter exists.
template <class Dtm>
bool item_record(Dtm& dtm, BSTR idText, ParInfo& record)
{
    ULONG id = 0;
    return ParseItemId(idText, &id) && SUCCEEDED(dtm.GetParInfo(id, &record));
}

template <class Dtm>
CComPtr<IFrameDataAccessEvents> frame_data_access(Dtm& dtm)
{
    CComPtr<IFrameContainerCallback> callback;
    if (FAILED(dtm.GetFrameContainerCallback(&callback.p)) || !callback)
        return {};
    CComQIPtr<IFrameDataAccessEvents> events(callback.p);
    return CComPtr<IFrameDataAccessEvents>(events);
}

// The fdt:Variant text of a value; false when it has no such form.
inline bool value_xml(const VARIANT& value, platform::unique_bstr& xml)
{
    CFdtVariant copy(value);
    return copy.ToXml(xml.put()) == S_OK && xml;
}

// The device value of a parameter as fdt:Variant text; false when it cannot be read.
template <class Dtm>
bool device_value_xml(Dtm& dtm, ULONG id, platform::unique_bstr& xml)
{
    CComQIPtr<IkoFdtParameterInfo> info(dtm.GetDtmUnknown());
    if (!info)
        return false;
    platform::unique_variant value;
    if (FAILED(parameter_attribute(*info, id, PIF_DEVICE_VALUE, value.get())))
        return false;
    return value_xml(*value.get(), xml);
}

// The item-info list of the items whose data-access word has bit; strict: a failure of the last
// record is answered (GetItemList), otherwise records that fail are left out.
template <class Dtm>
HRESULT item_info_list(Dtm& dtm, ULONG bit, bool strict, std::u16string& list)
{
    list = ItemInfoListHeader();
    ULONG count = 0;
    if (FAILED(dtm.GetParInfoCount(&count)))
        count = 0;  // answered empty rather than not at all
    HRESULT last = S_OK;
    for (ULONG index = 0; index < count; ++index) {
        last = S_OK;
        ParInfo record;
        if (FAILED(last = dtm.GetParInfoByIndex(static_cast<LONG>(index), &record)))
            continue;
        if (!(record.publishMask & bit) || (record.flags & PF_UNCHECKED))
            continue;
        platform::unique_bstr element;
        last = dtm.BuildDtmItemInfo(record, element.put());
        if (FAILED(last))
            continue;
        list.append(platform::bstr_view(element.get()));
    }
    if (strict && FAILED(last))
        return last;
    list.append(ItemInfoListClosing());
    return S_OK;
}

template <class Dtm>
bool level_and_state(Dtm& dtm, bool (*state_ok)(LONG))
{
    return dtm.GetUserLevel() >= kFirstOperatorLevel && state_ok(state_of(dtm));
}

inline bool read_state(LONG state) { return state == 8 || state == 9 || state == 10 || state == 12; }
inline bool item_list_state(LONG state) { return in_states(state, 8, 12); }

// Gives a counted data-set lock back at the end of its scope.
template <class Dtm>
class data_set_lock {
public:
    explicit data_set_lock(Dtm& dtm) : m_dtm(dtm) {}
    data_set_lock(const data_set_lock&) = delete;
    data_set_lock& operator=(const data_set_lock&) = delete;
    ~data_set_lock() { static_cast<void>(m_dtm.ReleaseDataSetLock()); }

private:
    Dtm& m_dtm;
};

template <class Dtm>
HRESULT post_request(Dtm& dtm, DWORD operation, BSTR invokeId, BSTR document)
{
    SkoFDT_InstanceDataRequest request(invokeId, document);
    return dtm.PostRecordToDtmThread(operation, &request);
}

// The request of a read or write job; false when it is no packed request with a document.
inline bool unpack_request(const VARIANT& packed, SkoFDT_InstanceDataRequest& request)
{
    try {
        return packed.vt == (VT_ARRAY | VT_VARIANT) && request.Unpack(packed) && SysStringLen(request.bsDocument) != 0;
    } catch (...) {
        return false;
    }
}

// The request and its loaded document of a posted read or write; false when either is unusable.
template <class Dtm>
bool request_document(Dtm& dtm, const VARIANT& packed, SkoFDT_InstanceDataRequest& request,
                      CComPtr<IXMLDOMDocument2>& document)
{
    return unpack_request(packed, request) && load_document(dtm, request.bsDocument, document);
}

// Hands list to the frame's response method; a frame that does not listen is no fault.
template <class Dtm>
HRESULT answer_frame(Dtm& dtm, const std::u16string& list, BSTR invokeId,
                     HRESULT (IFrameDataAccessEvents::*respond)(BSTR, BSTR))
{
    CComPtr<IFrameDataAccessEvents> events = frame_data_access(dtm);
    if (!events)
        return S_OK;
    platform::unique_bstr text;
    RETURN_IF_FAILED(HandOut(list, text.put()));
    return ((*events).*respond)(invokeId, text.get());
}

// The walk both posted item requests share: the request's document, item(node, id, online, list)
// for each selected node with an id, and the frame's answer with the list.
template <class Dtm, class Item>
HRESULT answer_item_request(Dtm& dtm, const VARIANT& packed, const char16_t* selection,
                            HRESULT (IFrameDataAccessEvents::*respond)(BSTR, BSTR), Item item)
{
    SkoFDT_InstanceDataRequest request;
    CComPtr<IXMLDOMDocument2> document;
    if (!request_document(dtm, packed, request, document))
        return S_FALSE;
    const bool online = state_of(dtm) == 12;
    std::u16string list = ItemListHeader();
    for (const CComPtr<IXMLDOMNode>& node : SelectItemNodes(document, selection)) {
        platform::unique_bstr idText;
        if (!ItemText(node, u"@fdt:id", idText.put()))
            continue;
        RETURN_IF_FAILED(item(node, idText.get(), online, list));
    }
    list.append(ItemListClosing());
    return answer_frame(dtm, list, request.bsInvokeId, respond);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// IDtmSingleInstanceDataAccess
// ---------------------------------------------------------------------------------------------
template <class Dtm>
HRESULT GetItemList(Dtm& dtm, BSTR* itemInfoList)
{
    if (!itemInfoList || !detail::level_and_state(dtm, detail::item_list_state))
        return S_FALSE;
    std::u16string list;
    RETURN_IF_FAILED(detail::item_info_list(dtm, kItemOfItemList, true, list));
    return HandOut(list, itemInfoList);
}

template <class Dtm>
HRESULT Read(Dtm& dtm, BSTR itemSelection, BSTR* itemList)
{
    if (SysStringLen(itemSelection) == 0 || !itemList || !detail::level_and_state(dtm, detail::read_state))
        return S_FALSE;
    CComPtr<IXMLDOMDocument2> document;
    if (!detail::load_document(dtm, itemSelection, document))
        return S_FALSE;
    std::u16string list = ItemListHeader();
    platform::unique_bstr now(GetUtcTimestamp());
    for (const CComPtr<IXMLDOMNode>& node : SelectItemNodes(document, u"//DtmItemSelection")) {
        platform::unique_bstr idText;
        if (!ItemText(node, u"@fdt:id", idText.put()))
            continue;
        ParInfo record;
        const bool readable = detail::item_record(dtm, idText.get(), record) && detail::readable(record);
        const bool good = !(readable && (record.flags & PF_INVALID));
        platform::unique_bstr xml;
        if (readable && detail::value_xml(record.value, xml))
            RETURN_IF_FAILED(AppendDtmItem(list, idText.get(), now.get(), good, item_body::value, xml.get()));
        else
            RETURN_IF_FAILED(AppendDtmItem(list, idText.get(), now.get(), good, item_body::invalid_value));
    }
    list.append(ItemListClosing());
    return HandOut(list, itemList);
}

template <class Dtm>
HRESULT Write(Dtm& dtm, BSTR itemList, BSTR* result)
{
    if (SysStringLen(itemList) == 0 || !result || !detail::level_and_state(dtm, detail::read_state))
        return S_FALSE;
    if (FAILED(dtm.LockDataSet(true)))
        return S_FALSE;
    detail::data_set_lock<Dtm> lock(dtm);
    CComPtr<IXMLDOMDocument2> document;
    if (!detail::load_document(dtm, itemList, document))
        return S_FALSE;
    std::u16string list = ItemListHeader();
    for (const CComPtr<IXMLDOMNode>& node : SelectItemNodes(document, u"//DtmItem")) {
        platform::unique_bstr idText;
        if (!ItemText(node, u"@fdt:id", idText.put()))
            continue;
        platform::unique_bstr ownTime;
        static_cast<void>(ItemText(node, u"./TimeStamp/@fdt:time", ownTime.put()));
        ULONG id = 0;
        if (!dtm.IsDataSetLocked() || !ParseItemId(idText.get(), &id)) {
            RETURN_IF_FAILED(AppendDtmItem(list, idText.get(), ownTime.get(), false,
                                           dtm.IsDataSetLocked() ? item_body::invalid_value : item_body::no_lock));
            continue;
        }
        ParInfo record;
        CFdtVariant value;
        if (FAILED(dtm.GetParInfo(id, &record)) || !ItemValue(node, value)) {
            RETURN_IF_FAILED(AppendDtmItem(list, idText.get(), ownTime.get(), false, item_body::invalid_value));
            continue;
        }
        DWORD status = 0;
        const bool validated = SUCCEEDED(dtm.Validate(CFdtVariant(id), value, &status)) && !(status & PF_INVALID);
        platform::unique_bstr now(GetUtcTimestamp());
        if (!validated || !detail::writable_offline(record)) {
            RETURN_IF_FAILED(AppendDtmItem(list, idText.get(), now.get(), true, item_body::invalid_value));
            continue;
        }
        const HRESULT written = dtm.SetParameterValue(CFdtVariant(id), value);
        platform::unique_variant back;
        platform::unique_bstr xml;
        if (SUCCEEDED(dtm.GetParameterValue(CFdtVariant(id), back.get())) && detail::value_xml(*back.get(), xml))
            RETURN_IF_FAILED(AppendDtmItem(list, idText.get(), now.get(), SUCCEEDED(written), item_body::value, xml.get()));
        else
            RETURN_IF_FAILED(AppendDtmItem(list, idText.get(), now.get(), false, item_body::invalid_value));
    }
    list.append(ItemListClosing());
    return HandOut(list, result);
}

// ---------------------------------------------------------------------------------------------
// IDtmSingleDeviceDataAccess
// ---------------------------------------------------------------------------------------------
template <class Dtm>
HRESULT CancelRequest(Dtm& dtm, BSTR invokeId, VARIANT_BOOL* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = VARIANT_FALSE;
    if (SysStringLen(invokeId) == 0 || !detail::level_and_state(dtm, detail::online_request_state))
        return S_FALSE;
    const HRESULT hr = dtm.PostToDtmThread(kOpCancelRequest, CFdtVariant(static_cast<LPCOLESTR>(invokeId)));
    RETURN_IF_FAILED(hr);
    *result = VARIANT_TRUE;
    return hr;
}

template <class Dtm>
HRESULT ItemListRequest(Dtm& dtm, BSTR invokeId)
{
    if (SysStringLen(invokeId) == 0 || !detail::level_and_state(dtm, detail::read_state))
        return S_FALSE;
    return dtm.PostToDtmThread(kOpItemListRequest, CFdtVariant(static_cast<LPCOLESTR>(invokeId)));
}

// ReadRequest (operation 25) and WriteRequest (26): the DTM taken online first from state 9.
template <class Dtm>
HRESULT DeviceItemRequest(Dtm& dtm, DWORD operation, BSTR invokeId, BSTR document)
{
    if (SysStringLen(invokeId) == 0 || (operation == kOpReadRequest && SysStringLen(document) == 0) ||
        !detail::level_and_state(dtm, detail::online_request_state))
        return S_FALSE;
    if (!GoOnlineForRequest(dtm))
        return S_FALSE;
    return detail::post_request(dtm, operation, invokeId, document);
}

// ---------------------------------------------------------------------------------------------
// IkoSdaHandler (on the DTM thread)
// ---------------------------------------------------------------------------------------------
template <class Dtm>
HRESULT GetSdaItemInfoList(Dtm& dtm, BSTR invokeId)
{
    std::u16string list;
    RETURN_IF_FAILED(detail::item_info_list(dtm, kItemOfDeviceList, false, list));
    return detail::answer_frame(dtm, list, invokeId, &IFrameDataAccessEvents::OnItemListResponse);
}

template <class Dtm>
HRESULT ReadSdaItems(Dtm& dtm, const VARIANT& packed)
{
    if (dtm.GetUserLevel() == 0 || !detail::online_request_state(detail::state_of(dtm)))
        return S_FALSE;
    CComQIPtr<IkoFdtParameterHandler4> handler(dtm.GetDtmUnknown());
    const auto item = [&](const CComPtr<IXMLDOMNode>&, BSTR idText, bool online, std::u16string& list) -> HRESULT {
        ParInfo record;
        const bool readable = detail::item_record(dtm, idText, record) && detail::readable(record);
        platform::unique_bstr now(GetUtcTimestamp());
        if (!online)
            return AppendDtmItem(list, idText, now.get(), false, item_body::no_connection);
        const bool good = !(readable && (record.flags & PF_INVALID));
        VARIANT_BOOL read = VARIANT_FALSE;
        platform::unique_bstr xml;
        if (readable && handler && SUCCEEDED(handler->ReadParameterFromDevice(CFdtVariant(record.id), &read)) &&
            read != VARIANT_FALSE && detail::device_value_xml(dtm, record.id, xml))
            return AppendDtmItem(list, idText, now.get(), good, item_body::value, xml.get());
        return AppendDtmItem(list, idText, now.get(), good, item_body::invalid_value);
    };
    return detail::answer_item_request(dtm, packed, u"//DtmItemSelection", &IFrameDataAccessEvents::OnReadResponse, item);
}

template <class Dtm>
HRESULT WriteSdaItems(Dtm& dtm, const VARIANT& packed)
{
    if (dtm.GetUserLevel() < kFirstOperatorLevel || !detail::online_request_state(detail::state_of(dtm)))
        return S_FALSE;
    CComQIPtr<IkoFdtParameterHandler4> handler(dtm.GetDtmUnknown());
    const auto item = [&](const CComPtr<IXMLDOMNode>& node, BSTR idText, bool online, std::u16string& list) -> HRESULT {
        CFdtVariant value;
        if (!ItemValue(node, value))
            return S_OK;
        ParInfo record;
        bool writable = detail::item_record(dtm, idText, record) && detail::writable_to_device(record);
        DWORD status = 0;
        if (writable && (FAILED(dtm.Validate(CFdtVariant(record.id), value, &status)) || (status & PF_INVALID)))
            writable = false;
        platform::unique_bstr now(GetUtcTimestamp());
        if (!online)
            return AppendDtmItem(list, idText, now.get(), false, item_body::no_connection);
        VARIANT_BOOL written = VARIANT_FALSE;
        VARIANT_BOOL read = VARIANT_FALSE;
        platform::unique_bstr xml;
        if (writable && handler && SUCCEEDED(handler->WriteParameterToDevice(CFdtVariant(record.id), value, &written)) &&
            written != VARIANT_FALSE && SUCCEEDED(handler->ReadParameterFromDevice(CFdtVariant(record.id), &read)) &&
            read != VARIANT_FALSE && detail::device_value_xml(dtm, record.id, xml))
            return AppendDtmItem(list, idText, now.get(), false, item_body::value, xml.get());
        return AppendDtmItem(list, idText, now.get(), false, item_body::invalid_value);
    };
    return detail::answer_item_request(dtm, packed, u"//DtmItem", &IFrameDataAccessEvents::OnWriteResponse, item);
}

}  // namespace kofdt
