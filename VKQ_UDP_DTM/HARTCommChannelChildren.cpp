// The device DTMs below the channel: the sub-topology's child list as the frame knows it, a record
// per child with the tag and address the child keeps in its own parameters, and the address
// assignment that writes them into the child.
//
// Both lists are guarded by the device-list lock, which is never held while the frame or a child
// is called: copy, call, lock again, apply.
#include "HARTCommChannel.h"

#include "platform/com.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr const char16_t* kTagPath = u"FDT/DtmDevice/@fdt:tag";
constexpr const char16_t* kSlaveAddressPath = u"FDT/DtmDevice/BusInformation/SlaveAddress/@slaveAddress";
constexpr const char16_t* kBusAddressPath = u"FDT/DtmDevice/BusInformation/MasterSlaveBus/@busAddress";
constexpr const char16_t* kChildNodesPath = u"FDT/DtmChildList/DtmSystemTagList/*";

platform::unique_bstr bstr_of(const std::u16string& text)
{
    platform::unique_bstr copy(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

platform::unique_bstr bstr_of(const char16_t* text) { return bstr_of(std::u16string(text)); }

bool same_tag(const std::u16string& tag, BSTR systemTag) { return tag == platform::bstr_view(systemTag); }

// A DTM object of the frame's topology, given back to the frame when it goes out of scope.
class borrowed_dtm {
public:
    borrowed_dtm(IFrameTopology* topology, BSTR systemTag) : m_topology(topology), m_systemTag(systemTag)
    {
        if (m_topology && FAILED(m_topology->GetDtmForSystemTag(systemTag, &m_dtm)))
            m_dtm.Release();
    }
    ~borrowed_dtm()
    {
        if (!m_dtm)
            return;
        m_dtm.Release();
        VARIANT_BOOL released = VARIANT_FALSE;
        static_cast<void>(m_topology->ReleaseDtmForSystemTag(m_systemTag, &released));
    }
    borrowed_dtm(const borrowed_dtm&) = delete;
    borrowed_dtm& operator=(const borrowed_dtm&) = delete;

    IUnknown* get() const noexcept { return m_dtm.p; }

private:
    CComPtr<IFrameTopology> m_topology;
    BSTR m_systemTag;
    CComPtr<IUnknown> m_dtm;
};

// The parameters of a DTM object as text; E_NOINTERFACE without IDtmParameter.
HRESULT read_parameters(IUnknown* dtm, const char16_t* path, CComPtr<IDtmParameter>& parameters, BSTR* text)
{
    *text = nullptr;
    if (!dtm || FAILED(dtm->QueryInterface(IID_IDtmParameter, reinterpret_cast<void**>(&parameters.p))) ||
        !parameters)
        return E_NOINTERFACE;
    platform::unique_bstr where = bstr_of(path);
    return parameters->GetParameters(where.get(), text);
}

// A bus category text as a UUID, braced or not.
bool read_uuid(BSTR text, GUID* uuid)
{
    if (kofdt::IsUuidText(text, uuid))
        return true;
    const std::u16string_view view = platform::bstr_view(text);
    if (view.size() != 38 || view.front() != u'{' || view.back() != u'}')
        return false;
    platform::unique_bstr inner(SysAllocStringLen(view.data() + 1, 36));
    return inner && kofdt::IsUuidText(inner.get(), uuid);
}

bool is_channel_protocol(const GUID& uuid)
{
    for (const GUID& protocol : kofdt::kSupportedProtocols) {
        if (protocol == GUID{})
            return false;
        if (protocol == uuid)
            return true;
    }
    return false;
}

// A decimal number at the start of the text; 0 when it begins with none.
long leading_number(const std::u16string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > 1000000)
            break;
    }
    return negative ? -value : value;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The lists
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::GetChildCount(DWORD* pdwCount)
{
    if (!pdwCount)
        return E_POINTER;
    std::lock_guard guard(m_deviceListLock);
    *pdwCount = static_cast<DWORD>(m_childSystemTags.size());
    return S_OK;
}

HRESULT CHARTCommChannel::GetChildSystemTag(LONG index, BSTR* systemTag)
{
    if (!systemTag)
        return E_POINTER;
    *systemTag = nullptr;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::lock_guard guard(m_deviceListLock);
        if (index < 0 || static_cast<size_t>(index) >= m_childSystemTags.size())
            return E_FAIL;
        *systemTag = bstr_of(m_childSystemTags[static_cast<size_t>(index)]).release();
        return S_OK;
    });
}

HRESULT CHARTCommChannel::GetChildDtmInfoByIndex(ULONG ulIndex, BSTR* pbsSystemTag, BSTR* pbsDtmTag,
                                                 BYTE* pbyAddress)
{
    if (!pbsSystemTag || !pbsDtmTag || !pbyAddress)
        return E_INVALIDARG;
    *pbsSystemTag = nullptr;
    *pbsDtmTag = nullptr;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::lock_guard guard(m_deviceListLock);
        if (ulIndex >= m_childDtms.size())
            return E_INVALIDARG;
        const ChildDtmRecord& record = m_childDtms[ulIndex];
        platform::unique_bstr systemTag = bstr_of(record.systemTag);
        platform::unique_bstr dtmTag = bstr_of(record.dtmTag);
        *pbsSystemTag = systemTag.release();
        *pbsDtmTag = dtmTag.release();
        *pbyAddress = record.address;
        return S_OK;
    });
}

HRESULT CHARTCommChannel::GetChildDtmInfoBySysTag(BSTR bsSystemTag, BSTR* pbsDtmTag, BYTE* pbyAddress)
{
    if (!bsSystemTag || !pbsDtmTag || !pbyAddress)
        return E_INVALIDARG;
    *pbsDtmTag = nullptr;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        ChildDtmRecord record;
        if (!FindChildDtm(bsSystemTag, &record))
            return E_FAIL;
        *pbsDtmTag = bstr_of(record.dtmTag).release();
        *pbyAddress = record.address;
        return S_OK;
    });
}

bool CHARTCommChannel::FindChildDtm(BSTR systemTag, ChildDtmRecord* copy) const
{
    std::lock_guard guard(m_deviceListLock);
    for (const ChildDtmRecord& record : m_childDtms) {
        if (same_tag(record.systemTag, systemTag)) {
            if (copy)
                *copy = record;
            return true;
        }
    }
    return false;
}

bool CHARTCommChannel::RemoveChildDtm(BSTR systemTag)
{
    std::lock_guard guard(m_deviceListLock);
    for (auto it = m_childDtms.begin(); it != m_childDtms.end(); ++it) {
        if (same_tag(it->systemTag, systemTag)) {
            m_childDtms.erase(it);
            return true;
        }
    }
    return false;
}

HRESULT CHARTCommChannel::AddChildSystemTag(BSTR systemTag, VARIANT_BOOL* added)
{
    if (!added)
        return E_FAIL;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string tag(platform::bstr_view(systemTag));
        std::lock_guard guard(m_deviceListLock);
        m_childSystemTags.push_back(std::move(tag));
        *added = VARIANT_TRUE;
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// A child's own parameters
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::ReadChildDtmAddress(BSTR systemTag, std::u16string& dtmTag, BYTE& address)
{
    dtmTag.clear();
    address = kChildAddressUnknown;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        CComQIPtr<IFrameTopology> topology = GetFrameInterfaceForThread<IFrameTopology>();
        if (!topology)
            return E_FAIL;
        borrowed_dtm dtm(topology, systemTag);
        CComPtr<IDtmParameter> parameters;
        platform::unique_bstr text;
        RETURN_IF_FAILED(read_parameters(dtm.get(), u"/FDT", parameters, text.put()));
        if (SysStringLen(text.get()) == 0)
            return E_FAIL;
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (FAILED(LoadXMLDocument(text.get(), &document, &loaded)) || loaded != VARIANT_TRUE || !document)
            return E_FAIL;

        platform::unique_variant value;
        platform::unique_bstr path = bstr_of(kSlaveAddressPath);
        HRESULT addressRead = GetNodeValue(document, path.get(), value.get(), VT_UI1);
        if (FAILED(addressRead)) {
            path = bstr_of(kBusAddressPath);
            addressRead = GetNodeValue(document, path.get(), value.get(), VT_UI1);
        }
        if (SUCCEEDED(addressRead))
            address = value.get()->bVal;

        platform::unique_bstr tag;
        path = bstr_of(kTagPath);
        const HRESULT tagRead = GetNodeText(tag.put(), document, path.get());
        if (FAILED(tagRead))
            return tagRead;
        dtmTag.assign(platform::bstr_view(tag.get()));
        return addressRead;
    });
}

HRESULT CHARTCommChannel::AddChildDtm(BSTR systemTag)
{
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        ChildDtmRecord record;
        record.systemTag.assign(platform::bstr_view(systemTag));
        // A child whose parameters do not read keeps a record without tag and address.
        static_cast<void>(ReadChildDtmAddress(systemTag, record.dtmTag, record.address));
        {
            std::lock_guard guard(m_deviceListLock);
            m_childDtms.push_back(std::move(record));
        }
        static_cast<void>(SetParentModified(TRUE));
        return S_OK;
    });
}

HRESULT CHARTCommChannel::ChildDtmChanged(BSTR bsSystemTag)
{
    if (!FindChildDtm(bsSystemTag, nullptr))
        return E_POINTER;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::u16string tag;
        BYTE address = kChildAddressUnknown;
        static_cast<void>(ReadChildDtmAddress(bsSystemTag, tag, address));
        bool changed = false;
        {
            std::lock_guard guard(m_deviceListLock);
            for (ChildDtmRecord& record : m_childDtms) {
                if (!same_tag(record.systemTag, bsSystemTag))
                    continue;
                if (record.dtmTag != tag || record.address != address) {
                    record.dtmTag = tag;
                    record.address = address;
                    changed = true;
                }
                break;
            }
        }
        if (changed) {
            SignalDeviceListChanged();
            static_cast<void>(SetParentModified(TRUE));
        }
        return S_OK;
    });
}

HRESULT CHARTCommChannel::SetXmlAttribute(IXMLDOMDocument2* document, const char16_t* path, const char16_t* name,
                                          BSTR value)
{
    if (!document)
        return E_POINTER;
    platform::unique_bstr where = bstr_of(path);
    CComPtr<IXMLDOMNode> node;
    if (FAILED(document->selectSingleNode(where.get(), &node)) || !node)
        return E_FAIL;
    platform::unique_bstr attribute = bstr_of(name);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = value;
    return SetNodeAttribute(document, node, attribute.get(), text);
}

HRESULT CHARTCommChannel::SetDeviceDtmInfo(BSTR bsSystemTag, BYTE byAddress, BSTR bsTag)
{
    if (!FindChildDtm(bsSystemTag, nullptr))
        return E_POINTER;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        CComQIPtr<IFrameTopology> topology = GetFrameInterfaceForThread<IFrameTopology>();
        borrowed_dtm dtm(topology, bsSystemTag);
        CComPtr<IDtmParameter> parameters;
        platform::unique_bstr text;
        RETURN_IF_FAILED(read_parameters(dtm.get(), u"/FDT", parameters, text.put()));
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (!text || FAILED(LoadXMLDocument(text.get(), &document, &loaded)) || loaded != VARIANT_TRUE || !document)
            return E_FAIL;

        // Every change is made in memory first; the child takes the document whole or not at all.
        platform::unique_bstr tag(SysAllocString(bsTag ? bsTag : u""));
        if (!tag)
            return E_OUTOFMEMORY;
        RETURN_IF_FAILED(SetXmlAttribute(document, u"FDT/DtmDevice", u"fdt:tag", tag.get()));

        char number[8] = {};
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(byAddress));
        platform::unique_bstr addressText = bstr_of(platform::to_utf16(number));
        platform::unique_bstr slave = bstr_of(kSlaveAddressPath);
        if (NodeExists(document, slave.get())) {
            RETURN_IF_FAILED(SetXmlAttribute(document, u"FDT/DtmDevice/BusInformation/SlaveAddress", u"slaveAddress",
                                             addressText.get()));
        } else {
            // An element is added only where it is missing, so a second write reuses the first's.
            platform::unique_bstr information = bstr_of(u"FDT/DtmDevice/BusInformation");
            if (!NodeExists(document, information.get())) {
                platform::unique_bstr at = bstr_of(u"FDT/DtmDevice");
                platform::unique_bstr name = bstr_of(u"BusInformation");
                CComPtr<IXMLDOMNode> added;
                RETURN_IF_FAILED(AppendElementAtPath(document, at.get(), name.get(), &added));
            }
            platform::unique_bstr bus = bstr_of(u"FDT/DtmDevice/BusInformation/MasterSlaveBus");
            if (!NodeExists(document, bus.get())) {
                platform::unique_bstr name = bstr_of(u"MasterSlaveBus");
                CComPtr<IXMLDOMNode> added;
                RETURN_IF_FAILED(AppendElementAtPath(document, information.get(), name.get(), &added));
            }
            RETURN_IF_FAILED(SetXmlAttribute(document, u"FDT/DtmDevice/BusInformation/MasterSlaveBus", u"busAddress",
                                             addressText.get()));
        }

        platform::unique_bstr xml;
        RETURN_IF_FAILED(document->get_xml(xml.put()));
        platform::unique_bstr where = bstr_of(u"/FDT");
        VARIANT_BOOL written = VARIANT_FALSE;
        const HRESULT hr = parameters->SetParameters(where.get(), xml.get(), &written);
        if (FAILED(hr) || written == VARIANT_FALSE) {
            ReportChannelTrace("%s", "SetParameters failed!");
            return E_FAIL;
        }

        {
            std::lock_guard guard(m_deviceListLock);
            for (ChildDtmRecord& record : m_childDtms) {
                if (same_tag(record.systemTag, bsSystemTag)) {
                    record.dtmTag.assign(platform::bstr_view(tag.get()));
                    record.address = byAddress;
                    break;
                }
            }
        }
        SignalDeviceListChanged();
        static_cast<void>(SetParentModified(TRUE));
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// The frame's topology
// ---------------------------------------------------------------------------------------------

namespace {
// The system tags of the frame's children of the channel. E_FAIL without IFrameTopology or a
// node list, S_FALSE for a child list that does not load.
template <class Channel>
HRESULT frame_child_tags(Channel& channel, std::vector<std::u16string>& tags)
{
    tags.clear();
    CComQIPtr<IFrameTopology> topology = channel.template GetFrameInterfaceForThread<IFrameTopology>();
    if (!topology)
        return E_FAIL;
    platform::unique_bstr parentTag;
    RETURN_IF_FAILED(channel.GetParentSystemTag(parentTag.put()));
    bool named = false;
    const std::u16string path = std::u16string(platform::bstr_view(parentTag.get())) + u"/" +
                                channel.GetChannelNameText(&named);
    platform::unique_bstr channelPath = bstr_of(path);
    platform::unique_bstr list;
    static_cast<void>(topology->GetChildNodes(parentTag.get(), channelPath.get(), list.put()));
    CComPtr<IXMLDOMDocument2> document;
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (!list || FAILED(channel.LoadXMLDocument(list.get(), &document, &loaded)) || loaded != VARIANT_TRUE ||
        !document)
        return S_FALSE;
    platform::unique_bstr xpath = bstr_of(kChildNodesPath);
    CComPtr<IXMLDOMNodeList> nodes;
    LONG count = 0;
    if (FAILED(document->selectNodes(xpath.get(), &nodes)) || !nodes || FAILED(nodes->get_length(&count)))
        return E_FAIL;
    platform::unique_bstr attribute = bstr_of(u"@systemTag");
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> node;
        RETURN_IF_FAILED(nodes->get_item(i, &node));
        platform::unique_variant value;
        if (!node || FAILED(GetNodeValue(node, attribute.get(), value.get(), VT_BSTR)) || value.get()->vt != VT_BSTR)
            return E_FAIL;
        tags.emplace_back(platform::bstr_view(value.get()->bstrVal));
    }
    return S_OK;
}
}  // namespace

HRESULT CHARTCommChannel::RebuildChildList()
{
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::vector<std::u16string> tags;
        const HRESULT hr = frame_child_tags(*this, tags);
        // Tags read before a failing node are kept, as when they are appended one by one.
        std::lock_guard guard(m_deviceListLock);
        m_childSystemTags.insert(m_childSystemTags.end(), tags.begin(), tags.end());
        return hr;
    });
}

HRESULT CHARTCommChannel::UpdateChildList()
{
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        std::vector<std::u16string> tags;
        const HRESULT hr = frame_child_tags(*this, tags);
        if (hr != S_OK)
            return hr;
        bool rebuildRecords = false;
        bool rebuildList = false;
        {
            std::lock_guard guard(m_deviceListLock);
            rebuildRecords = m_childDtms.size() != tags.size();
            rebuildList = m_childSystemTags.size() != tags.size();
            for (const std::u16string& tag : tags) {
                if (rebuildRecords && rebuildList)
                    break;
                if (!rebuildRecords && std::none_of(m_childDtms.begin(), m_childDtms.end(),
                                                    [&](const ChildDtmRecord& r) { return r.systemTag == tag; }))
                    rebuildRecords = true;
                if (!rebuildList && std::find(m_childSystemTags.begin(), m_childSystemTags.end(), tag) ==
                                        m_childSystemTags.end())
                    rebuildList = true;
            }
            if (rebuildList)
                m_childSystemTags = tags;
        }
        if (!rebuildRecords)
            return S_OK;
        // The children are asked without the lock; the records are replaced whole afterwards.
        std::vector<ChildDtmRecord> records;
        for (const std::u16string& tag : tags) {
            ChildDtmRecord record;
            record.systemTag = tag;
            platform::unique_bstr systemTag = bstr_of(tag);
            static_cast<void>(ReadChildDtmAddress(systemTag.get(), record.dtmTag, record.address));
            records.push_back(std::move(record));
        }
        {
            std::lock_guard guard(m_deviceListLock);
            m_childDtms.swap(records);
        }
        static_cast<void>(SetParentModified(TRUE));
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------
// IFdtChannelSubTopology, IFdtChannelSubTopology2
// ---------------------------------------------------------------------------------------------

HRESULT CHARTCommChannel::IsDeviceTypeSupported(IUnknown* dtm, bool* supported)
{
    if (!supported)
        return E_POINTER;
    *supported = false;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        CComPtr<IDtmParameter> parameters;
        platform::unique_bstr text;
        if (FAILED(read_parameters(dtm, u"FDT", parameters, text.put())) || !text)
            return E_FAIL;
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (FAILED(LoadXMLDocument(text.get(), &document, &loaded)) || loaded != VARIANT_TRUE || !document)
            return E_FAIL;
        platform::unique_bstr xpath = bstr_of(u"FDT/fdt:DtmDeviceType/fdt:BusCategories/*");
        CComPtr<IXMLDOMNodeList> categories;
        LONG count = 0;
        if (FAILED(document->selectNodes(xpath.get(), &categories)) || !categories ||
            FAILED(categories->get_length(&count)))
            return E_FAIL;
        platform::unique_bstr typePath = bstr_of(u"fdt:CommunicationTypeEntry/@communicationType");
        platform::unique_bstr categoryPath = bstr_of(u"@busCategory");
        for (LONG i = 0; i < count; ++i) {
            CComPtr<IXMLDOMNode> category;
            RETURN_IF_FAILED(categories->get_item(i, &category));
            if (!category)
                return E_FAIL;
            platform::unique_bstr type;
            bool typed = false;
            RETURN_IF_FAILED(GetOptionalNodeText(type.put(), &typed, category, typePath.get()));
            if (typed && platform::bstr_view(type.get()) != u"required")
                continue;
            platform::unique_variant value;
            GUID uuid{};
            if (FAILED(GetNodeValue(category, categoryPath.get(), value.get(), VT_BSTR)) ||
                value.get()->vt != VT_BSTR || !read_uuid(value.get()->bstrVal, &uuid))
                return E_FAIL;
            if (is_channel_protocol(uuid)) {
                *supported = true;
                break;
            }
        }
        return S_OK;
    });
}

HRESULT CHARTCommChannel::ValidateAddChild(BSTR systemTag, VARIANT_BOOL* result)
{
    CComPtr<IDtm> parent;
    if (!systemTag || !GetParentDtm(&parent) || !kofdt::ParentStateIn(parent, 7, 12))
        return S_FALSE;
    if (!result)
        return E_POINTER;
    *result = VARIANT_FALSE;
    CComQIPtr<IFrameTopology> topology = GetFrameInterfaceForThread<IFrameTopology>();
    if (!topology)
        return E_FAIL;
    borrowed_dtm dtm(topology, systemTag);
    if (!dtm.get())
        return S_FALSE;
    bool supported = false;
    const HRESULT hr = IsDeviceTypeSupported(dtm.get(), &supported);
    *result = supported ? VARIANT_TRUE : VARIANT_FALSE;
    return FAILED(hr) ? S_FALSE : S_OK;
}

HRESULT CHARTCommChannel::ValidateRemoveChild(BSTR systemTag, VARIANT_BOOL* result)
{
    CComPtr<IDtm> parent;
    if (!GetParentDtm(&parent) || !kofdt::ParentStateIn(parent, 7, 12))
        return S_FALSE;
    if (!result)
        return E_INVALIDARG;
    std::lock_guard guard(m_deviceListLock);
    const bool known = std::find_if(m_childSystemTags.begin(), m_childSystemTags.end(), [&](const std::u16string& t) {
                           return same_tag(t, systemTag);
                       }) != m_childSystemTags.end();
    *result = known ? VARIANT_TRUE : VARIANT_FALSE;
    return known ? S_OK : S_FALSE;
}

HRESULT CHARTCommChannel::OnAddChild(BSTR systemTag)
{
    VARIANT_BOOL valid = VARIANT_FALSE;
    static_cast<void>(ValidateAddChild(systemTag, &valid));
    if (valid == VARIANT_TRUE) {
        VARIANT_BOOL added = VARIANT_FALSE;
        RETURN_IF_FAILED(AddChildSystemTag(systemTag, &added));
    }
    // The record and the parent's notice follow whatever the validation answered.
    static_cast<void>(AddChildDtm(systemTag));
    CComPtr<IDtm> parent;
    CComQIPtr<IVKQ_UDP_Dtm> terminal;
    if (GetParentDtm(&parent))
        terminal = parent.p;
    if (terminal) {
        platform::unique_bstr channelName;
        if (SUCCEEDED(GetChannelName(channelName.put())))
            static_cast<void>(terminal->DeviceDtmAdded(systemTag, channelName.get()));
    }
    SignalDeviceListChanged();
    return S_OK;
}

HRESULT CHARTCommChannel::OnRemoveChild(BSTR systemTag)
{
    {
        std::lock_guard guard(m_deviceListLock);
        const auto found = std::find_if(m_childSystemTags.begin(), m_childSystemTags.end(),
                                        [&](const std::u16string& t) { return same_tag(t, systemTag); });
        if (found != m_childSystemTags.end())
            m_childSystemTags.erase(found);
    }
    static_cast<void>(RemoveChildDtm(systemTag));
    SignalDeviceListChanged();
    return SetParentModified(TRUE);
}

HRESULT CHARTCommChannel::SetChildrenAddresses(BSTR deviceList, BSTR* result)
{
    if (!result)
        return E_INVALIDARG;
    *result = nullptr;
    if (!deviceList)
        return S_FALSE;
    CComPtr<IDtm> parent;
    if (!GetParentDtm(&parent) || !kofdt::ParentStateIn(parent, 7, 12))
        return S_FALSE;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (FAILED(LoadXMLDocument(deviceList, &document, &loaded)) || loaded != VARIANT_TRUE || !document)
            return E_FAIL;
        SkoFdtDeviceList list;
        RETURN_IF_FAILED(ParseDeviceList(document, list));
        RETURN_IF_FAILED(ApplyDeviceListAddresses(list));
        platform::unique_bstr answer;
        if (SUCCEEDED(WriteDeviceList(list, answer.put())))
            *result = answer.release();
        return S_OK;
    });
}

HRESULT CHARTCommChannel::SetChildAddress(SkoFdtDeviceListEntry* entry, bool openUserInterface,
                                          bool setNextValidAddress)
{
    if (!entry)
        return E_INVALIDARG;
    entry->errorInfoGiven = true;
    entry->errorInfo = kofdt::DeviceListFailedToSet;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        platform::unique_bstr systemTag = bstr_of(entry->systemTag);
        platform::unique_bstr dtmTag;
        BYTE current = 0;
        RETURN_IF_FAILED(GetChildDtmInfoBySysTag(systemTag.get(), dtmTag.put(), &current));
        // The frame's own dialogue sets the address; this answer only says it was not set here.
        if (openUserInterface)
            return S_OK;
        if (setNextValidAddress)
            return SetChildNextFreeAddress(*entry, dtmTag.get());
        return SetChildAddressFromList(*entry, dtmTag.get());
    });
}

HRESULT CHARTCommChannel::SetChildNextFreeAddress(SkoFdtDeviceListEntry& entry, BSTR dtmTag)
{
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        int free = -1;
        {
            std::lock_guard guard(m_deviceListLock);
            for (int address = 0; address <= kofdt::kHighestPollAddress && free < 0; ++address)
                if (std::none_of(m_childDtms.begin(), m_childDtms.end(),
                                 [&](const ChildDtmRecord& r) { return r.address == address; }))
                    free = address;
        }
        if (free < 0)
            return E_FAIL;
        platform::unique_bstr systemTag = bstr_of(entry.systemTag);
        RETURN_IF_FAILED(SetDeviceDtmInfo(systemTag.get(), static_cast<BYTE>(free), dtmTag));
        entry.errorInfo = kofdt::DeviceListOk;
        return S_OK;
    });
}

HRESULT CHARTCommChannel::SetChildAddressFromList(SkoFdtDeviceListEntry& entry, BSTR dtmTag)
{
    if (entry.busAddresses.empty())
        return E_FAIL;
    return platform::com_boundary(E_OUTOFMEMORY, [&]() -> HRESULT {
        platform::unique_bstr systemTag = bstr_of(entry.systemTag);
        for (const std::u16string& text : entry.busAddresses) {
            const long address = leading_number(text);
            if (address < 0 || address > kofdt::kHighestPollAddress)
                return E_UNEXPECTED;
            if (SUCCEEDED(SetDeviceDtmInfo(systemTag.get(), static_cast<BYTE>(address), dtmTag))) {
                entry.errorInfo = kofdt::DeviceListOk;
                return S_OK;
            }
        }
        return E_FAIL;
    });
}
