// The device DTM's channel container: `CkoFDT_ChannelContainerImpl<T, &CLSID_T>` keeps one record
// per channel, the channel objects in a collection object (CLSID_kofdtChannelCollection) that the
// frame receives through IDtmChannel, and the list of process channels; it creates, initialises,
// resets, releases and removes channels, hands them events, describes them in the FDT reference
// and topology texts, exports and imports the ChannelCollection document and writes and reads the
// channel part of the data set.
//
// T derives from it and from the generic device DTM, and answers:
//     IUnknown* GetControllingUnknown();
//     HRESULT GetState(LONG*), GetLanguage(LCID*), GetSystemTag(BSTR*);
//     HRESULT GetFrameContainerCallback(IFrameContainerCallback**);   // S_FALSE and null without one
//     HRESULT SetDataModified(bool);  bool IsFdt121();
//     HRESULT LoadXMLDocument(BSTR, IXMLDOMDocument2**, VARIANT_BOOL*);
//     static std::span<const CLSID> GetStoredChannelClasses();   // channel classes a data set may hold
//
// Stored data and imported documents create objects only of the classes T names and of the
// process-channel class; anything else is refused (a load) or passed over (an import). Names are
// compared in code, never pasted into an XPath, and escaped where they go into an attribute.
//
// Calls come from the frame, the controls, the DTM thread and the channels' workers. One lock
// guards the records, the collection pointer, the process-channel list and the persist flag; the
// channels, the collection and the frame are always called on copies taken under it, never while
// it is held, so a channel may call back into the DTM from any of its calls.
#pragma once

#include "dtm/koFdtChannelInterfaces.h"
#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "runtime/koFdtRecords.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtVariant.h"
#include "runtime/koFdtVariantStream.h"
#include "xml/koFdtDomHelpers.h"

#include "platform/atlcom.h"
#include "platform/com.h"
#include "platform/holder.h"
#include "platform/stream.h"
#include "platform/xml.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// One channel of the container.
struct SChannelEntry {
    // Key of the record. Lookups compare it code unit by code unit, so case matters, and the same
    // text is the key under which the object sits in the collection.
    std::u16string name;
    // The class the object is created from. Its text form goes into the data set, and on load it
    // decides both whether the object may be created and which kind the record gets.
    GUID clsid{};
    // Goes together with value to a channel that has IkoFdtModuleChannel, at the end of
    // InitializeChannel. AddProcessRecord leaves it empty.
    std::u16string secondText;
    // For a process channel this is the parameter id that GetProcessChannelParameters asks the DTM
    // about. For an owned channel it is the number passed on with secondText, where 0 with an
    // empty text means there is nothing to pass.
    DWORD value = 0;
    // Content for inside the channel's reference element, used only when IsFdt121 answers true.
    // Save does not write it, so a record read by Load starts with it empty.
    std::u16string referenceText;
    // Not part of the stored record: Load derives it again from clsid, so the two must agree for
    // every record that is to survive a save and a load.
    DWORD kind = 0;  // kChannelOwned or kChannelProcess
    // A counted reference. Since loops work on copies of the records, a channel removed by another
    // thread stays alive until the last copy naming it is gone.
    CComPtr<IDispatch> object;
};

namespace kofdt {

// Owned channels are initialised, asked to release, sent events and save a block of their own.
// Process channels are passed over in those loops; their data is the packed list record with the
// same name.
inline constexpr DWORD kChannelOwned = 1;
inline constexpr DWORD kChannelProcess = 2;
// Flag word of a channel name.
inline constexpr DWORD kChannelFlagExists = 0x1;
// Set only together with the exists bit, so the word is 0 for an unknown name, 1 for a channel
// without children and 3 for one with children. Code that wants to remove a channel therefore
// compares the whole word with 1 instead of testing a bit.
inline constexpr DWORD kChannelFlagHasChildren = 0x2;

// The GUID as upper-case text without braces.
std::u16string ChannelClassText(const GUID& clsid);
// "<fdt:ChannelReference idref = ... />" (or with content) for one name, escaped for the attribute.
HRESULT ChannelReferenceText(std::u16string_view name, std::u16string_view content, std::u16string* text);
// The number of "FDT/DtmChildList/DtmSystemTagList/*" nodes of a child list; 0 for a null or empty
// text, E_FAIL for one that does not load.
HRESULT CountChildDtms(BSTR childList, ULONG* count);
// One "<Channel ...>" element of the ChannelCollection text (name escaped once).
HRESULT ChannelCollectionEntry(std::u16string_view name, const GUID& clsid, BSTR parameters, std::u16string* text);
// The "@name" and "@clsid" texts of every "ChannelCollection/Channel" element that has both, and
// the element itself.
struct ChannelElement {
    std::u16string name;
    // Compared as text with the result of ChannelClassText when the import decides whether a
    // record is listed, so it has to be in that same form to match.
    std::u16string clsid;
    // Kept so that the import can read the PARAMETERS child after the channel has been created,
    // without searching the document by name again.
    CComPtr<IXMLDOMNode> node;
};
HRESULT ReadChannelElements(IXMLDOMDocument* document, std::vector<ChannelElement>* elements);
// The channel-parameter document of a process channel (tag and name escaped once).
HRESULT ProcessChannelParameterDocument(std::u16string_view tag, std::u16string_view name, BSTR* document);
// The process-variable type of a private-properties text: 1 "inputVar", 2 "outputVar", else 0.
LONG ProcessVariableType(BSTR privateProperties);
// The BSTR stream form (a null or empty text as the count 0) and its reader.
HRESULT WriteChannelText(IStream* stream, std::u16string_view text);
HRESULT ReadChannelText(IStream* stream, std::u16string* text);
// Bytes between the stream's position and its end.
ULONGLONG StreamBytesLeft(IStream* stream);
// A new channel object of clsid as IDispatch (created in process).
HRESULT CreateChannelObject(const GUID& clsid, IDispatch** object);

}  // namespace kofdt

// A channel normally sits in two places under one name: as a record here and as an object in the
// collection. AddRecordWithObject and RemoveRecord change both, so go through them rather than
// touching either list alone. BuildChannelCollection or LoadChannels has to supply a collection
// first; until then adding a channel fails with E_FAIL.
template <class T, const CLSID* pclsid>
class CkoFDT_ChannelContainerImpl : public IDispatchImpl<IDtmChannel>,
                                    public IDispatchImpl<IkoFdtChannelContainer4>,
                                    public IDispatchImpl<IkoFdtChannelManagement>,
                                    public IDispatchImpl<IkoFdtChannelPersist>,
                                    public IDispatchImpl<IkoFdtProcessChannelImpl> {
public:
    using container_interfaces =
        platform::interface_table<CkoFDT_ChannelContainerImpl, platform::entry<IDtmChannel>,
                                  platform::entry<IkoFdtChannelContainer4>, platform::entry<IkoFdtChannelManagement>,
                                  platform::entry<IkoFdtChannelPersist>, platform::entry<IkoFdtProcessChannelImpl>>;

    CkoFDT_ChannelContainerImpl() = default;
    CkoFDT_ChannelContainerImpl(const CkoFDT_ChannelContainerImpl&) = delete;
    CkoFDT_ChannelContainerImpl& operator=(const CkoFDT_ChannelContainerImpl&) = delete;

    // -----------------------------------------------------------------------------------------
    // IDtmChannel
    // -----------------------------------------------------------------------------------------
    HRESULT GetChannels(IFdtChannelCollection** collection) override
    {
        if (!collection)
            return E_POINTER;
        *collection = nullptr;
        // Outside states 7 to 12 the answer is S_FALSE with a null collection. S_FALSE passes a
        // SUCCEEDED test, so a caller has to compare with S_OK or check the pointer.
        if (!InOnlineStates())
            return S_FALSE;
        // The local reference keeps the collection alive during the query even if a load or a
        // release takes it out of the container at the same moment.
        CComPtr<IkoFdtChannelCollection> held = Collection();
        if (!held)
            return E_UNEXPECTED;
        return held->QueryInterface(IID_IFdtChannelCollection, reinterpret_cast<void**>(collection));
    }
    // The module-less references joined into one ChannelReferences text (null when there are none),
    // and the InternalTopology text of the channels that name a module (null when none does).
    HRESULT GetChannelTopology(BSTR* references, BSTR* internalTopology) override
    {
        if (!references || !internalTopology)
            return E_POINTER;
        *references = nullptr;
        *internalTopology = nullptr;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::u16string plain;
            std::vector<std::pair<LONG, std::u16string>> modules;  // in order of first appearance
            for (const SChannelEntry& entry : Records()) {
                if (entry.kind != kofdt::kChannelOwned)
                    continue;
                std::u16string reference;
                RETURN_IF_FAILED(ReferenceOf(entry, &reference));
                // The mark for "no module". It stays for a channel without IkoFdtModuleChannel, is
                // put back after a failing call, which may have written something, and also holds
                // when the channel itself reports -1.
                LONG module = -1;
                if (CComQIPtr<IkoFdtModuleChannel> moduleChannel{entry.object}) {
                    if (FAILED(moduleChannel->GetModuleNumber(&module)))
                        module = -1;
                }
                if (module == -1) {
                    plain += reference;
                    continue;
                }
                // Groups the references by module number. With A in module 2, B in none, C in
                // module 1 and D in module 2, plain holds B, and modules holds 2 with A and D,
                // then 1 with C. The linear search keeps the order in which the modules first
                // turned up, which a sorted map would lose.
                auto group = std::find_if(modules.begin(), modules.end(), [&](const auto& m) { return m.first == module; });
                if (group == modules.end())
                    modules.emplace_back(module, reference);
                else
                    group->second += reference;
            }
            // Both texts are built in holders and handed over together at the end, so a failure
            // while building the second one leaves both outputs null instead of returning half an
            // answer.
            platform::unique_bstr first;
            if (!plain.empty())
                RETURN_IF_FAILED(FormatBstr(first.put(), u"<fdt:ChannelReferences> %s </fdt:ChannelReferences>", plain.c_str()));
            platform::unique_bstr second;
            if (!modules.empty()) {
                std::u16string groups;
                for (const auto& [module, refs] : modules) {
                    platform::unique_bstr group;
                    // The module number fills both moduleId and slot. The references are passed as
                    // an argument and never become part of the format, so a percent sign in a
                    // channel name is copied as it stands.
                    RETURN_IF_FAILED(FormatBstr(
                        group.put(),
                        u"\t\t<InternalChannel fdt:readAccess=\"1\" fdt:writeAccess=\"0\">\n"
                        u"\t\t\t<Module moduleId=\"%ld\" moduleTypeId=\"0\" slot=\"%ld\" configurationData=\"\">\n"
                        u"\t\t\t\t<fdt:VersionInformation name=\"\"/>\n"
                        u"\t\t\t\t<fdt:ChannelReferences> %s </fdt:ChannelReferences>\n"
                        u"\t\t\t</Module>\n\t\t</InternalChannel>\n",
                        module, module, refs.c_str()));
                    groups += platform::bstr_view(group.get());
                }
                RETURN_IF_FAILED(FormatBstr(second.put(),
                                            u"\t<InternalTopology fdt:readAccess=\"1\" fdt:writeAccess=\"0\">\n%s\n\t</InternalTopology>\n",
                                            groups.c_str()));
            }
            *references = first.release();
            *internalTopology = second.release();
            return S_OK;
        });
    }
    // Bit 0: a record of the name; bit 1: the frame lists a child DTM below the channel (asked only
    // for a name with a record). E_POINTER without the frame's topology.
    HRESULT GetChannelFlags(BSTR name, DWORD* flags) override
    {
        if (!flags)
            return E_POINTER;
        *flags = 0;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            // An unknown name is a valid answer, S_OK with 0, and is settled without calling the
            // frame. Creating a new channel therefore works even when the frame offers no
            // topology.
            if (FindRecord(platform::bstr_view(name)) < 0)
                return S_OK;
            ULONG children = 0;
            // On failure the word is still 0, the same as for an unknown name. Callers have to
            // look at the result before they read 0 as "no such channel".
            RETURN_IF_FAILED(CountChildren(platform::bstr_view(name), &children));
            *flags = kofdt::kChannelFlagExists | (children != 0 ? kofdt::kChannelFlagHasChildren : 0);
            return S_OK;
        });
    }
    HRESULT GetChannelCount(ULONG* count) override
    {
        if (!count)
            return E_POINTER;
        // The count covers every record, process channels as well as owned ones.
        std::lock_guard guard(m_channelLock);
        *count = static_cast<ULONG>(m_records.size());
        return S_OK;
    }
    // Adds a process channel: its list record, its container record (kind 2, the first value as
    // the parameter id) with the stand-in object, then hands the object its name and the DTM.
    // Nothing stays behind when a step fails.
    HRESULT AddChannelObject(BSTR name, VARIANT first, VARIANT second, bool* added) override
    {
        if (!added)
            return E_POINTER;
        *added = false;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            const std::u16string key(platform::bstr_view(name));
            ULONG parameter = 0;
            // A first value that is no number is accepted and gives parameter id 0; the list
            // record still keeps the value as it was passed.
            if (FAILED(VariantToUInt(&first, &parameter)))
                parameter = 0;
            {
                std::lock_guard guard(m_channelLock);
                // Both lists are checked and the list entry is made within one hold of the lock,
                // so of two callers with the same new name only one gets past this point. The
                // other sees S_OK with added still false.
                if (FindProcess(key) >= 0 || FindRecordLocked(key) >= 0)
                    return S_OK;
                m_processChannels.emplace_back(name, first, second);
            }
            // The record and its object have to exist before the hand-over, because
            // HandProcessChannel finds the object through the record.
            HRESULT hr = AddProcessRecord(key, parameter);
            if (hr == S_OK)
                hr = HandProcessChannel(key);
            if (hr != S_OK) {
                // RemoveRecord takes the lock itself, and std::mutex is not recursive, so the
                // guard for the list entry starts only after this call.
                static_cast<void>(RemoveRecord(key));
                std::lock_guard guard(m_channelLock);
                const LONG index = FindProcess(key);
                if (index >= 0)
                    m_processChannels.erase(m_processChannels.begin() + index);
                return FAILED(hr) ? hr : S_OK;
            }
            *added = true;
            return S_OK;
        });
    }
    // Called after a new collection has been built and after unmarked channels have been removed.
    // It does nothing here, but the call is virtual, so a derived class that overrides it gets
    // told.
    HRESULT OnChannelSetChanged() override { return S_OK; }
    // Follows the parameter's process-value attributes as far as they hold; creates nothing.
    HRESULT CreateProcessChannelForParameter(VARIANT id) override
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            // Every step from here on ends quietly with S_OK when its condition does not hold. A
            // parameter that does not qualify is no error to the caller.
            CComQIPtr<IkoFdtParameterInfo> info(owner().GetControllingUnknown());
            if (!info)
                return S_OK;
            CFdtVariant value;
            // Asked first, because the later attributes are of interest only when this one reads
            // as a true boolean. GetProcessChannelParameters puts the same question before it
            // reads the tag.
            if (FAILED(info->GetParameterAttribute(id, CFdtVariant(0x80000000UL), value.put())) ||
                value.vt() != VT_BOOL || value.value().boolVal == VARIANT_FALSE)
                return S_OK;
            // The type is checked as well as the number: a 1 that arrives as VT_I4 instead of
            // VT_UI4 does not qualify.
            if (FAILED(info->GetParameterAttribute(id, CFdtVariant(1UL), value.put())) || value.vt() != VT_UI4 ||
                value.value().ulVal != 1)
                return S_OK;
            // SysStringLen answers 0 for a null BSTR, so null and empty texts drop out before the
            // text is parsed. What remains must name an input or an output variable.
            if (FAILED(info->GetParameterAttribute(id, CFdtVariant(0x800000UL), value.put())) ||
                value.vt() != VT_BSTR || SysStringLen(value.value().bstrVal) == 0 ||
                kofdt::ProcessVariableType(value.value().bstrVal) == 0)
                return S_OK;
            CComPtr<IXMLDOMDocument2> document;
            if (FAILED(info->GetParameterAttribute(id, CFdtVariant(2UL), value.put())) || value.vt() != VT_BSTR ||
                SysStringLen(value.value().bstrVal) == 0 || !TryLoadXmlString(value.value().bstrVal, &document))
                return S_OK;
            if (FAILED(info->GetParameterAttribute(id, CFdtVariant(0x100000UL), value.put())))
                return S_OK;
            platform::unique_bstr number;
            if (FAILED(VariantToBstr(value.value(), number.put())))
                return S_OK;
            // The number is converted to text whatever numeric type it has, so 17 gives
            // "Channel_17". That name is then looked up among the records.
            const std::u16string channel = u"Channel_" + std::u16string(platform::bstr_view(number.get()));
            if (FindRecord(channel) < 0)
                static_cast<void>(ReadChannelProtocols(document));
            return S_OK;
        });
    }
    HRESULT ReadChannelProtocols(IXMLDOMNode* node) override
    {
        if (!node)
            return S_OK;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMNodeList> protocols;
            CComBSTR xpath(u"AddressInformation/Protocol");
            if (FAILED(node->selectNodes(xpath.m_str, &protocols)) || !protocols)
                return S_OK;
            CComBSTR id(u"@id");
            // nextNode writes straight into the pointer, so the loop step has to release the
            // previous node first; without that each turn would lose a reference. The end of the
            // list shows as success with a null node, hence the second test.
            for (CComPtr<IXMLDOMNode> protocol; SUCCEEDED(protocols->nextNode(&protocol)) && protocol; protocol.Release()) {
                platform::unique_bstr text;
                static_cast<void>(GetNodeTextOf(protocol, id.m_str, text.put()));
            }
            return S_OK;
        });
    }

    // -----------------------------------------------------------------------------------------
    // IkoFdtChannelContainer4
    // -----------------------------------------------------------------------------------------
    // Every owned channel with IkoFdtBaseChannel is asked to release its communication: a failing
    // call is answered, a refusal gives E_UNEXPECTED.
    HRESULT CanReleaseChannels(VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_POINTER;
        *ok = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            // Channels are asked in record order and the first failure or refusal ends the walk.
            // By then the channels before it have already agreed, while those behind it have not
            // been asked.
            for (const SChannelEntry& entry : Records()) {
                if (entry.kind != kofdt::kChannelOwned)
                    continue;
                // A channel that does not offer the interface has no say and does not block the
                // release.
                CComQIPtr<IkoFdtBaseChannel> channel(entry.object);
                if (!channel)
                    continue;
                VARIANT_BOOL released = VARIANT_FALSE;
                RETURN_IF_FAILED_EXPECTED(channel->ReleaseChannel(&released));
                if (released == VARIANT_FALSE)
                    return E_UNEXPECTED;
            }
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }
    HRESULT InitializeChannels(VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_INVALIDARG;
        *ok = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            // One channel that fails to initialise does not keep the others from being
            // initialised, and it does not change the answer: ok becomes TRUE in any case.
            for (const SChannelEntry& entry : Records())
                if (entry.kind == kofdt::kChannelOwned)
                    static_cast<void>(InitializeChannel(entry));
            LONG state = 0;
            // The event goes out after the loop, so a channel whose initialisation succeeded
            // already has its parent and name when it arrives. In other states no event is sent,
            // and a failing GetState counts as another state.
            if (SUCCEEDED(owner().GetState(&state)) && state == 5) {
                CFdtVariant id;
                // The type is set by hand so that the event id travels as VT_I4, whatever type the
                // constructor would choose for the constant.
                id.value().vt = VT_I4;
                id.value().lVal = static_cast<LONG>(kofdt::DtmEventRebuildChildList);
                static_cast<void>(FireChannelEvent(id, CFdtVariant()));
            }
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }
    // Restarts the channels of the collection, each then sets the DTM online. S_FALSE for an empty
    // collection: nobody will report the DTM online, so going online falls back.
    HRESULT ResetChannels() override
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IkoFdtChannelCollection> collection = Collection();
            if (!collection)
                return E_UNEXPECTED;
            CComPtr<IUnknown> enumerator;
            if (FAILED(collection->_NewEnum(&enumerator)) || !enumerator)
                return E_FAIL;
            CComQIPtr<IEnumVARIANT> items(enumerator);
            if (!items)
                return E_FAIL;
            bool any = false;
            bool reset = false;
            for (;;) {
                // Declared inside the loop so that each turn starts with an empty variant and the
                // previous item's reference is released.
                platform::unique_variant item;
                ULONG fetched = 0;
                if (items->Next(1, item.get(), &fetched) != S_OK || fetched != 1)
                    break;
                any = true;
                if (item.vt != VT_DISPATCH || !item.pdispVal)
                    break;
                CComQIPtr<IkoFdtBaseChannel> channel(item.pdispVal);
                if (!channel)
                    break;
                // A channel that cannot be started is skipped, and the ones behind it still get
                // their turn.
                if (FAILED(channel->InitChannel()))
                    continue;
                // One accepted event is enough for success. With three channels, where the first
                // fails in InitChannel, the second refuses the event and the third takes it, the
                // method answers S_OK.
                if (SUCCEEDED(channel->PostChannelEvent(CFdtVariant(kofdt::DtmEventResetChannels), CFdtVariant())))
                    reset = true;
            }
            if (!any)
                return S_FALSE;
            // E_FAIL here means there was at least one item but none of them took the reset event;
            // the empty collection has already been answered with S_FALSE.
            return reset ? S_OK : E_FAIL;
        });
    }
    HRESULT ReleaseAllChannels(VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_POINTER;
        VARIANT_BOOL agreed = VARIANT_FALSE;
        // Nothing is taken apart unless all channels agree. After a refusal the records and the
        // collection are still in place, and the caller gets the result of the question.
        const HRESULT hr = CanReleaseChannels(&agreed);
        *ok = agreed;
        if (agreed == VARIANT_FALSE)
            return hr;
        std::vector<SChannelEntry> records;
        CComPtr<IkoFdtChannelCollection> collection;
        {
            std::lock_guard guard(m_channelLock);
            // The records and the collection leave the container in the same hold of the lock, so
            // no other thread can find records whose collection is already gone. Dropping them
            // under the lock could deadlock, because a channel that calls back while it is being
            // destroyed would wait for the same mutex.
            records.swap(m_records);
            collection.Attach(m_collection.Detach());
        }
        return hr;  // the channels and the collection go here, outside the lock
    }
    HRESULT FireChannelEvent(VARIANT eventId, VARIANT data) override
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            // Each owned channel gets the event regardless of what the others answer. A channel
            // removed after the copy was taken may still receive it, and the copy keeps that
            // channel alive for the call.
            for (const SChannelEntry& entry : Records()) {
                if (entry.kind != kofdt::kChannelOwned)
                    continue;
                if (CComQIPtr<IkoFdtBaseChannel> channel{entry.object})
                    static_cast<void>(channel->OnChannelEvent(eventId, data));
            }
            return S_OK;
        });
    }
    HRESULT GetChannelFromCollection(VARIANT* key, IUnknown** channel) override
    {
        if (!key || !channel)
            return E_POINTER;
        *channel = nullptr;
        CComPtr<IkoFdtChannelCollection> collection = Collection();
        if (!collection)
            return E_UNEXPECTED;
        CComQIPtr<IFdtChannelCollection> fdt(collection);
        CComPtr<IDispatch> item;
        // Every way of not finding the channel, including a failing Item call, is reported as
        // E_FAIL, so the collection's own error code does not reach the caller.
        if (!fdt || FAILED(fdt->Item(*key, &item)) || !item)
            return E_FAIL;
        // Asking for IUnknown gives the identity pointer of the object, which COM requires to be
        // the same for every such query, so callers may compare it.
        return item->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(channel));
    }
    // A new collection for a new data set; channels created before it move into it and get InitNew.
    HRESULT BuildChannelCollection(VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_POINTER;
        *ok = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IkoFdtChannelCollection> collection;
            // The new collection is filled completely before it replaces the present one. When
            // creating it or adding a channel fails, the container still holds its former
            // collection.
            RETURN_IF_FAILED(NewCollection(&collection));
            const std::vector<SChannelEntry> records = Records();
            for (const SChannelEntry& entry : records) {
                platform::unique_bstr name(platform::make_bstr(entry.name));
                RETURN_IF_FAILED(collection->Add(entry.object, CFdtVariant(name.get())));
            }
            {
                std::lock_guard guard(m_channelLock);
                m_collection = collection;
            }
            for (const SChannelEntry& entry : records) {
                if (entry.kind != kofdt::kChannelOwned)
                    continue;
                // InitNew runs once the new collection is in place, so a channel that calls back
                // from it finds itself under its name. A failing InitNew is ignored, and a channel
                // without IPersistStreamInit is skipped.
                if (CComQIPtr<IPersistStreamInit> persist{entry.object})
                    static_cast<void>(persist->InitNew());
            }
            static_cast<void>(OnChannelSetChanged());
            *ok = VARIANT_TRUE;
            return S_OK;
        });
    }
    HRESULT LoadChannels(IUnknown* stream, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_POINTER;
        *ok = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT { return Load(stream, ok); });
    }
    HRESULT SaveChannels(IUnknown* stream, VARIANT_BOOL* ok) override
    {
        if (!ok)
            return E_POINTER;
        *ok = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT { return Save(stream, ok); });
    }
    HRESULT GetChannelReferences(BSTR* references) override
    {
        if (!references)
            return E_POINTER;
        *references = nullptr;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            // Takes every record, process channels and module channels included, whereas
            // GetChannelTopology leaves the first out and groups the second by module. Without
            // records the answer is S_OK with a null text.
            const std::vector<SChannelEntry> records = Records();
            if (records.empty())
                return S_OK;
            std::u16string joined;
            for (const SChannelEntry& entry : records) {
                std::u16string reference;
                RETURN_IF_FAILED(ReferenceOf(entry, &reference));
                joined += reference;
            }
            return FormatBstr(references, u"<fdt:ChannelReferences> %s </fdt:ChannelReferences>", joined.c_str());
        });
    }

    // -----------------------------------------------------------------------------------------
    // IkoFdtChannelManagement
    // -----------------------------------------------------------------------------------------
    HRESULT CreateChannel(BSTR name, BSTR classText, VARIANT_BOOL* created) override
    {
        // Callers of the interface learn the outcome from the flag, so S_FALSE becomes S_OK.
        // Passing true for notify makes an initialised channel mark the data set as modified and
        // switch on the persist flag.
        const HRESULT hr = CreateChannelEx(name, classText, true, created);
        return hr == S_FALSE ? S_OK : hr;
    }
    HRESULT RemoveChannel(BSTR name, VARIANT_BOOL* removed) override
    {
        // A refusal, such as for an unknown name or a channel with children, shows only as S_OK
        // with removed FALSE.
        const HRESULT hr = RemoveChannelByName(name, true, removed);
        return hr == S_FALSE ? S_OK : hr;
    }
    HRESULT FindChannel(BSTR name, VARIANT* flags) override
    {
        if (!flags)
            return E_POINTER;
        // The variant is treated as uninitialised output. VariantInit frees nothing, so a caller
        // that reuses a variant has to clear it first. When the flags cannot be obtained it stays
        // VT_EMPTY.
        VariantInit(flags);
        DWORD word = 0;
        RETURN_IF_FAILED(GetChannelFlags(name, &word));
        flags->vt = VT_UI4;
        flags->ulVal = word;
        return S_OK;
    }
    HRESULT GetChannelCountVariant(VARIANT* count) override
    {
        if (!count)
            return E_POINTER;
        // Same contract as FindChannel: old content is overwritten without being freed.
        VariantInit(count);
        ULONG n = 0;
        RETURN_IF_FAILED(GetChannelCount(&n));
        count->vt = VT_UI4;
        count->ulVal = n;
        return S_OK;
    }

    // -----------------------------------------------------------------------------------------
    // IkoFdtChannelPersist
    // -----------------------------------------------------------------------------------------
    HRESULT GetChannelCollectionXml(BSTR* xml) override
    {
        if (!xml)
            return E_POINTER;
        *xml = nullptr;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::vector<SChannelEntry> records;
            {
                std::lock_guard guard(m_channelLock);
                // With the flag off the answer is S_OK and a null text, which means there is
                // nothing to export. The flag and the records are read in one hold of the lock, so
                // they belong to the same moment.
                if (!m_persist)
                    return S_OK;
                records = m_records;
            }
            std::u16string text = u"<ChannelCollection> ";
            for (const SChannelEntry& entry : records) {
                platform::unique_bstr parameters;
                if (CComQIPtr<IkoFdtParametersImportExport> exporter{entry.object}) {
                    // A failed export does not drop the channel: whatever the call may have left
                    // is cleared, and the element is written without parameters. The same happens
                    // for a channel that has no export interface.
                    if (FAILED(exporter->ExportParameters(parameters.put())))
                        parameters.reset();
                }
                std::u16string element;
                if (FAILED(kofdt::ChannelCollectionEntry(entry.name, entry.clsid, parameters.get(), &element)))
                    continue;  // a record that cannot be written is left out
                text += element;
            }
            text += u"</ChannelCollection> ";
            *xml = platform::make_bstr(text).release();
            return *xml ? S_OK : E_OUTOFMEMORY;
        });
    }
    // Brings the channels in line with a ChannelCollection document: childless channels it does not
    // list go, the channels it lists (of the classes a data set may hold) are created and get their
    // parameters. Nothing is told to the frame.
    HRESULT SetChannelCollectionXml(BSTR xml) override
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            RETURN_IF_FAILED(owner().LoadXMLDocument(xml, &document, &loaded));
            if (loaded != VARIANT_TRUE || !document)
                return E_FAIL;
            std::vector<kofdt::ChannelElement> elements;
            // The whole document is read before any record is touched, so one that does not load
            // or cannot be read changes nothing.
            RETURN_IF_FAILED(kofdt::ReadChannelElements(document, &elements));

            for (const SChannelEntry& entry : Records()) {
                const std::u16string clsid = kofdt::ChannelClassText(entry.clsid);
                // Name and class both have to match. If the container holds "A" with one class and
                // the document lists "A" with another, the record counts as not listed, can be
                // removed here, and is created anew with the listed class in the loop below.
                const bool listed = std::any_of(elements.begin(), elements.end(), [&](const kofdt::ChannelElement& e) {
                    return e.name == entry.name && e.clsid == clsid;
                });
                // Process channels are left alone even when the document does not mention them.
                if (listed || IsProcessChannel(entry.name))
                    continue;
                platform::unique_bstr name(platform::make_bstr(entry.name));
                DWORD flags = 0;
                // Only the exact value 1 lets the channel go. If the frame cannot say whether
                // there are children, the call fails and the channel stays.
                if (FAILED(GetChannelFlags(name.get(), &flags)) || flags != kofdt::kChannelFlagExists)
                    continue;
                static_cast<void>(RemoveRecord(entry.name));
            }

            for (const kofdt::ChannelElement& element : elements) {
                GUID clsid{};
                platform::unique_bstr classText(platform::make_bstr(element.clsid));
                // The text has to parse before the class can be compared with the permitted ones.
                // A bad or refused class skips this element alone, and the import goes on with the
                // next.
                if (GuidFromString(classText.get(), &clsid) != RPC_S_OK || !MayStore(clsid))
                    continue;  // another class is passed over
                platform::unique_bstr name(platform::make_bstr(element.name));
                VARIANT_BOOL created = VARIANT_FALSE;
                // A name that already has a record comes back with created FALSE, so a channel
                // that was kept above does not get parameters from the document. False for notify
                // keeps the import itself from marking the data set as modified.
                if (FAILED(CreateChannelEx(name.get(), classText.get(), false, &created)) || created == VARIANT_FALSE)
                    continue;
                CComPtr<IXMLDOMNode> parameters;
                CComBSTR xpath(u"PARAMETERS");
                if (FAILED(element.node->selectSingleNode(xpath.m_str, &parameters)) || !parameters)
                    continue;
                platform::unique_bstr parameterXml;
                if (FAILED(parameters->get_xml(parameterXml.put())))
                    continue;
                // The channel is looked up by name because CreateChannelEx returns only a flag,
                // and the object is needed for the import interface.
                const LONG index = FindRecord(element.name);
                if (index < 0)
                    continue;
                SChannelEntry entry;
                if (FAILED(RecordAt(index, &entry)))
                    continue;
                if (CComQIPtr<IkoFdtParametersImportExport> importer{entry.object}) {
                    // get_xml returns the bare element, so a declaration is put in front to hand
                    // the channel a complete document. A failing import is ignored and the channel
                    // stays.
                    const std::u16string text =
                        u"<?xml version=\"1.0\"?> \r\n" + std::u16string(platform::bstr_view(parameterXml.get()));
                    platform::unique_bstr parameterDocument(platform::make_bstr(text));
                    static_cast<void>(importer->ImportParameters(parameterDocument.get()));
                }
            }
            return S_OK;
        });
    }
    HRESULT SetChannelPersistFlag(VARIANT_BOOL flag) override
    {
        // The flag is also switched on by creating or removing a channel with notify and by
        // RemoveUnmarkedChannels. In this class this method is the only place that can switch it
        // off.
        std::lock_guard guard(m_channelLock);
        m_persist = flag != VARIANT_FALSE;
        return S_OK;
    }

    // -----------------------------------------------------------------------------------------
    // IkoFdtProcessChannelImpl
    // -----------------------------------------------------------------------------------------
    HRESULT GetProcessChannelParameters(BSTR name, BSTR* document) override
    {
        if (!document)
            return E_INVALIDARG;
        *document = nullptr;
        // The state is checked before the name, so outside states 7 to 12 even an unknown name
        // gives S_FALSE rather than E_INVALIDARG.
        if (!InStates(7, 12))
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            const LONG index = FindRecord(platform::bstr_view(name));
            if (index < 0)
                return E_INVALIDARG;
            SChannelEntry entry;
            RETURN_IF_FAILED(RecordAt(index, &entry));
            std::u16string tag;
            if (CComQIPtr<IkoFdtParameterInfo> info{owner().GetControllingUnknown()}) {
                // The record's value serves as the parameter id, which is what AddProcessRecord
                // stores in it.
                const CFdtVariant id(static_cast<ULONG>(entry.value));
                CFdtVariant exists;
                if (SUCCEEDED(info->GetParameterAttribute(id, CFdtVariant(0x80000000UL), exists.put())) &&
                    exists.vt() == VT_BOOL && exists.value().boolVal != VARIANT_FALSE) {
                    CFdtVariant text;
                    if (SUCCEEDED(info->GetParameterAttribute(id, CFdtVariant(4UL), text.put())) && text.vt() == VT_BSTR)
                        tag.assign(platform::bstr_view(text.value().bstrVal));
                }
            }
            // Covers every way of ending up without a tag: no parameter interface, an attribute
            // that fails or has another type, or an empty text. The document is then still
            // produced, with this fixed text.
            if (tag.empty())
                tag = u"no name";
            return kofdt::ProcessChannelParameterDocument(tag, entry.name, document);
        });
    }
    HRESULT QueryProcessChannelSupport(VARIANT_BOOL* supported) override
    {
        if (!supported)
            return E_INVALIDARG;
        *supported = VARIANT_FALSE;
        // Every call with a valid pointer gets S_FALSE and FALSE, whatever the state or the
        // channels.
        return S_FALSE;
    }
    HRESULT GetChannelPath(BSTR channel, BSTR* path) override
    {
        if (!path)
            return E_INVALIDARG;
        *path = nullptr;
        if (!InStates(7, 12))
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            platform::unique_bstr tag;
            RETURN_IF_FAILED(owner().GetSystemTag(tag.put()));
            // The path is the system tag, a slash and the channel name: "T1" and "C2" give
            // "T1/C2". CountChildren builds the same form for the frame, so the two have to change
            // together. Whether the channel exists is not checked here.
            const std::u16string text =
                std::u16string(platform::bstr_view(tag.get())) + u"/" + std::u16string(platform::bstr_view(channel));
            *path = platform::make_bstr(text).release();
            return *path ? S_OK : E_OUTOFMEMORY;
        });
    }
    HRESULT RemoveUnmarkedChannels() override
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            // The names are collected first because RemoveRecord takes the lock and calls the
            // collection, so it cannot run inside a loop that holds the lock and walks this list.
            std::vector<std::u16string> unmarked;
            {
                std::lock_guard guard(m_channelLock);
                for (const SMinProcChannel& channel : m_processChannels)
                    if (!channel.bMarked)
                        unmarked.emplace_back(platform::bstr_view(channel.bsName));
            }
            for (const std::u16string& name : unmarked) {
                static_cast<void>(RemoveRecord(name));
                std::lock_guard guard(m_channelLock);
                // The position is looked up again for each name, since the erasures before it, or
                // another thread, may have moved the entries.
                const LONG index = FindProcess(name);
                if (index >= 0)
                    m_processChannels.erase(m_processChannels.begin() + index);
            }
            static_cast<void>(OnChannelSetChanged());
            // Set even when no channel was unmarked, so every completed call leaves the data set
            // marked for saving.
            SetPersist(true);
            static_cast<void>(owner().SetDataModified(true));
            return S_OK;
        });
    }

    // -----------------------------------------------------------------------------------------
    // Operations for the channel set and the persistence
    // -----------------------------------------------------------------------------------------
    // Creates a channel of a class (GUID text without braces). S_OK with *created FALSE for an
    // existing name, before state 2, or when a channel created in states 7 to 12 does not
    // initialise; such a channel is notified (data set modified, persist flag) when notify is set.
    HRESULT CreateChannelEx(BSTR name, BSTR classText, bool notify, VARIANT_BOOL* created)
    {
        if (!created)
            return E_POINTER;
        *created = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            DWORD flags = 0;
            // For a new name this does not reach the frame. For an existing name it does, and a
            // frame failure is then returned instead of the plain "already exists" answer.
            RETURN_IF_FAILED(GetChannelFlags(name, &flags));
            if (flags & kofdt::kChannelFlagExists)
                return S_OK;
            GUID clsid{};
            const RPC_STATUS status = GuidFromString(classText, &clsid);
            // The RPC status is turned into an HRESULT, since a raw status is a positive number
            // and would pass as success.
            if (status != RPC_S_OK)
                return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
            LONG state = 0;
            RETURN_IF_FAILED(owner().GetState(&state));
            if (state < 2)
                return S_OK;
            const std::u16string key(platform::bstr_view(name));
            const HRESULT added = AddOwnedChannel(key, clsid, {}, 0);
            RETURN_IF_FAILED(added);
            // S_FALSE means that the name was taken between the check above and the insertion, or
            // that the collection was exchanged meanwhile. Both are reported like an existing
            // name.
            if (added != S_OK)
                return S_OK;
            // Below state 7 the channel is only recorded; InitializeChannels gives it parent,
            // frame, name and language later. This path returns before the notify step.
            if (state < 7) {
                *created = VARIANT_TRUE;
                return S_OK;
            }
            const LONG index = FindRecord(key);
            if (index < 0)
                return E_FAIL;
            SChannelEntry entry;
            RETURN_IF_FAILED(RecordAt(index, &entry));
            if (entry.kind != kofdt::kChannelOwned)
                return E_UNEXPECTED;
            if (InitializeChannel(entry) != S_OK)
                return S_OK;
            if (notify) {
                static_cast<void>(owner().SetDataModified(true));
                SetPersist(true);
            }
            *created = VARIANT_TRUE;
            return S_OK;
        });
    }
    // Removes a channel that has a record, no child DTM and is no process channel; S_FALSE (nothing
    // removed) otherwise.
    HRESULT RemoveChannelByName(BSTR name, bool notify, VARIANT_BOOL* removed)
    {
        if (!removed)
            return E_POINTER;
        *removed = VARIANT_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            DWORD flags = 0;
            RETURN_IF_FAILED(GetChannelFlags(name, &flags));
            // Rejects both 0, no record, and 3, a record with child DTMs. A channel with children
            // has to stay because the frame still lists DTMs below its path.
            if (flags != kofdt::kChannelFlagExists)
                return S_FALSE;
            const std::u16string key(platform::bstr_view(name));
            if (IsProcessChannel(key))
                return S_FALSE;
            const HRESULT hr = RemoveRecord(key);
            RETURN_IF_FAILED(hr);
            // Another thread may have removed the record after the flags were read; the caller
            // then gets the same answer as for an unknown name.
            if (hr != S_OK)
                return S_FALSE;
            if (notify) {
                static_cast<void>(owner().SetDataModified(true));
                SetPersist(true);
            }
            *removed = VARIANT_TRUE;
            return S_OK;
        });
    }
    // A new object of the class in the collection and its record (kind 1); S_FALSE when the name
    // has a record, E_FAIL without a collection.
    HRESULT AddOwnedChannel(const std::u16string& name, const GUID& clsid, const std::u16string& secondText, DWORD value)
    {
        return AddRecordWithObject(name, clsid, secondText, value, kofdt::kChannelOwned);
    }
    // Removes a name's record and its object from the collection; S_FALSE without a record.
    HRESULT RemoveRecord(std::u16string_view name)
    {
        // Declared ahead of the lock so that the moved-out record, perhaps the last reference to
        // the channel, is destroyed after the lock is released. The process-channel list is not
        // touched; callers that remove a process channel erase its entry themselves.
        SChannelEntry removed;
        CComPtr<IkoFdtChannelCollection> collection;
        {
            std::lock_guard guard(m_channelLock);
            const LONG index = FindRecordLocked(name);
            if (index < 0)
                return S_FALSE;
            // Checked before anything is changed, so E_FAIL from here leaves the record in place.
            if (!m_collection)
                return E_FAIL;
            collection = m_collection;
            removed = std::move(m_records[static_cast<size_t>(index)]);
            m_records.erase(m_records.begin() + index);
        }
        platform::unique_bstr key(platform::make_bstr(name));
        // The record is already gone at this point, so a failure reports on the collection only
        // and does not bring the record back.
        RETURN_IF_FAILED_EXPECTED(collection->Remove(CFdtVariant(key.get())));
        return S_OK;
    }

    // A copy of the record at an index; E_FAIL outside the records.
    HRESULT RecordAt(LONG index, SChannelEntry* entry)
    {
        if (!entry)
            return E_POINTER;
        std::lock_guard guard(m_channelLock);
        // The negative case is tested first so that the -1 of FindRecord can be passed in
        // unchecked, as HandProcessChannel does, and comes back as E_FAIL instead of turning into
        // a huge unsigned index.
        if (index < 0 || static_cast<size_t>(index) >= m_records.size())
            return E_FAIL;
        *entry = m_records[static_cast<size_t>(index)];
        return S_OK;
    }
    // The index of a name's record, -1 without one.
    LONG FindRecord(std::u16string_view name)
    {
        std::lock_guard guard(m_channelLock);
        return FindRecordLocked(name);
    }
    // Copies of the records, in order.
    std::vector<SChannelEntry> Records()
    {
        std::lock_guard guard(m_channelLock);
        return m_records;
    }
    bool GetChannelPersistFlag()
    {
        std::lock_guard guard(m_channelLock);
        return m_persist;
    }
    bool IsProcessChannel(std::u16string_view name)
    {
        std::lock_guard guard(m_channelLock);
        return FindProcess(name) >= 0;
    }
    // The packed list record of a process channel; false when the name is not listed.
    bool PackProcessChannel(std::u16string_view name, VARIANT* packed)
    {
        std::lock_guard guard(m_channelLock);
        const LONG index = FindProcess(name);
        return index >= 0 && m_processChannels[static_cast<size_t>(index)].Pack(packed);
    }

protected:
    ~CkoFDT_ChannelContainerImpl() = default;

private:
    // The cast holds because T derives from this class. It must not be used from this class's
    // constructor or destructor, where the T part does not exist.
    T& owner() noexcept { return static_cast<T&>(*this); }

    bool InStates(LONG first, LONG last)
    {
        LONG state = 0;
        // A state that cannot be read counts as outside the range, so the callers refuse rather
        // than go on.
        return SUCCEEDED(owner().GetState(&state)) && state >= first && state <= last;
    }
    bool InOnlineStates() { return InStates(7, 12); }

    CComPtr<IkoFdtChannelCollection> Collection()
    {
        std::lock_guard guard(m_channelLock);
        return m_collection;
    }
    void SetPersist(bool on)
    {
        std::lock_guard guard(m_channelLock);
        m_persist = on;
    }

    LONG FindRecordLocked(std::u16string_view name) const
    {
        // The caller must hold the lock. Names are unique among the records, because
        // AddRecordWithObject and Load refuse duplicates, so the first match is the only one.
        for (size_t i = 0; i < m_records.size(); ++i)
            if (m_records[i].name == name)
                return static_cast<LONG>(i);
        return -1;
    }
    LONG FindProcess(std::u16string_view name) const
    {
        // The caller must hold the lock here too. Positions in this list have nothing to do with
        // positions in the records; the two are linked by name alone.
        for (size_t i = 0; i < m_processChannels.size(); ++i)
            if (platform::bstr_view(m_processChannels[i].bsName) == name)
                return static_cast<LONG>(i);
        return -1;
    }

    static bool MayStore(const GUID& clsid)
    {
        // The process-channel class is allowed even when T does not list it, because the container
        // creates such channels itself and has to be able to read them back.
        if (clsid == CLSID_kofdtProcessChannel)
            return true;
        const std::span<const CLSID> classes = T::GetStoredChannelClasses();
        return std::find(classes.begin(), classes.end(), clsid) != classes.end();
    }

    static HRESULT NewCollection(IkoFdtChannelCollection** collection)
    {
        RETURN_IF_FAILED(CoCreateInstance(CLSID_kofdtChannelCollection, nullptr, CLSCTX_ALL, IID_IkoFdtChannelCollection,
                                          reinterpret_cast<void**>(collection)));
        // A success code with a null pointer is turned into a failure, so callers can use the
        // collection after checking the result alone.
        return *collection ? S_OK : E_FAIL;
    }

    HRESULT ReferenceOf(const SChannelEntry& entry, std::u16string* reference)
    {
        // Both branches are views, so no text is copied, and the view points into the entry, which
        // outlives the call. Before FDT 1.2.1 the reference is written without content.
        const std::u16string_view content = owner().IsFdt121() ? std::u16string_view(entry.referenceText) : std::u16string_view();
        return kofdt::ChannelReferenceText(entry.name, content, reference);
    }

    // The child DTMs the frame lists below a channel: the frame's topology, with the system tag and
    // the channel path.
    HRESULT CountChildren(std::u16string_view name, ULONG* count)
    {
        *count = 0;
        CComPtr<IFrameContainerCallback> frame;
        // The contract lets the callback come back as S_FALSE with null, which FAILED does not
        // catch, so the pointer is tested as well.
        if (FAILED(owner().GetFrameContainerCallback(&frame.p)) || !frame)
            return E_POINTER;
        CComQIPtr<IFrameTopology> topology(frame);
        if (!topology)
            return E_POINTER;
        platform::unique_bstr tag;
        RETURN_IF_FAILED(owner().GetSystemTag(tag.put()));
        const std::u16string path = std::u16string(platform::bstr_view(tag.get())) + u"/" + std::u16string(name);
        platform::unique_bstr channelPath(platform::make_bstr(path));
        platform::unique_bstr childList;
        RETURN_IF_FAILED(topology->GetChildNodes(tag.get(), channelPath.get(), childList.put()));
        // A null list counts as no children, while one that does not load is an error. Callers
        // therefore cannot mistake unreadable text for a childless channel and remove it.
        return kofdt::CountChildDtms(childList.get(), count);
    }

    // The parent, the frame and the name to the channel, then the language; S_OK when initialised.
    HRESULT InitializeChannel(const SChannelEntry& entry)
    {
        if (entry.name.empty())
            return E_INVALIDARG;
        CComQIPtr<IkoFdtBaseChannel> channel(entry.object);
        if (!channel)
            return E_NOINTERFACE;
        // Parent, frame and name are set before the language event, the first event sent here, so
        // the channel can already use them when it handles it. The first of these calls that fails
        // ends the initialisation.
        RETURN_IF_FAILED(channel->SetParentDtm(owner().GetControllingUnknown()));
        CComPtr<IFrameContainerCallback> frame;
        // A missing frame is accepted and the step is left out, but a channel that refuses an
        // existing frame fails the initialisation.
        if (SUCCEEDED(owner().GetFrameContainerCallback(&frame.p)) && frame)
            RETURN_IF_FAILED(channel->SetFrameCallback(frame));
        platform::unique_bstr name(platform::make_bstr(entry.name));
        RETURN_IF_FAILED(channel->SetChannelName(name.get()));
        LCID language = 0;
        RETURN_IF_FAILED(owner().GetLanguage(&language));
        CFdtVariant languageValue;
        languageValue.value().vt = VT_I4;
        languageValue.value().lVal = static_cast<LONG>(language);
        // The result is kept rather than returned at once, so the module data below is still
        // handed over when the channel rejects the language.
        const HRESULT hr = channel->OnChannelEvent(CFdtVariant(kofdt::DtmEventLanguage), languageValue);
        // An empty text together with 0 means there is no module data, and the call is left out.
        // Either one alone is enough to make it.
        if (!entry.secondText.empty() || entry.value != 0) {
            if (CComQIPtr<IkoFdtModuleChannel> module{entry.object}) {
                platform::unique_bstr text(platform::make_bstr(entry.secondText));
                static_cast<void>(module->SetModuleChannelData(text.get(), CFdtVariant(static_cast<ULONG>(entry.value))));
            }
        }
        // Other success codes are folded into S_OK, because CreateChannelEx compares with S_OK
        // exactly and would take an S_FALSE from the channel for a failed initialisation.
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT AddProcessRecord(const std::u16string& name, DWORD parameter)
    {
        return AddRecordWithObject(name, CLSID_kofdtProcessChannel, {}, parameter, kofdt::kChannelProcess);
    }
    HRESULT AddRecordWithObject(const std::u16string& name, const GUID& clsid, const std::u16string& secondText,
                                DWORD value, DWORD kind)
    {
        CComPtr<IkoFdtChannelCollection> collection;
        {
            std::lock_guard guard(m_channelLock);
            if (FindRecordLocked(name) >= 0)
                return S_FALSE;
            // The collection is copied because the object is created and added without the lock.
            // The name check above is therefore only a first look and is repeated before the
            // record is stored.
            collection = m_collection;
        }
        if (!collection)
            return E_FAIL;
        CComPtr<IDispatch> object;
        RETURN_IF_FAILED(kofdt::CreateChannelObject(clsid, &object));
        platform::unique_bstr key(platform::make_bstr(name));
        const HRESULT hr = collection->Add(object, CFdtVariant(key.get()));
        // E_INVALIDARG is read as "name taken" only when a record confirms it; otherwise it is
        // passed on as the error it is.
        if (hr == E_INVALIDARG && FindRecord(name) >= 0)
            return S_FALSE;  // another caller added the name meanwhile
        RETURN_IF_FAILED(hr);
        SChannelEntry entry;
        entry.name = name;
        entry.clsid = clsid;
        entry.secondText = secondText;
        entry.value = value;
        entry.kind = kind;
        entry.object = object;
        {
            std::lock_guard guard(m_channelLock);
            // Repeats the check now that the lock is held again. The collection is compared too,
            // because a load or a release may have exchanged it meanwhile, and a record stored
            // then would name an object that the current collection does not hold.
            if (FindRecordLocked(name) < 0 && m_collection == collection) {
                m_records.push_back(std::move(entry));
                return S_OK;
            }
        }
        static_cast<void>(collection->Remove(CFdtVariant(key.get())));
        return S_FALSE;
    }
    HRESULT HandProcessChannel(const std::u16string& name)
    {
        const LONG index = FindRecord(name);
        SChannelEntry entry;
        // A name without a record gives index -1 and ends here with E_FAIL.
        RETURN_IF_FAILED(RecordAt(index, &entry));
        CComQIPtr<IkoFdtProcessChannel> channel(entry.object);
        if (!channel)
            return E_NOINTERFACE;
        platform::unique_bstr text(platform::make_bstr(name));
        // Runs on a copy of the record and without the lock, so the channel may call the DTM back
        // and already finds its own record.
        return channel->SetProcessChannel(text.get(), owner().GetControllingUnknown());
    }

    // The channel part of the data set: the count, the record blocks, the object blocks.
    HRESULT Save(IUnknown* argument, VARIANT_BOOL* ok)
    {
        CComQIPtr<IStream> stream(argument);
        if (!stream)
            return E_FAIL;
        std::vector<SChannelEntry> records;
        std::vector<SMinProcChannel> processes;
        {
            // Both lists are copied in one hold of the lock, so the process entries searched below
            // belong to the same moment as the records.
            std::lock_guard guard(m_channelLock);
            records = m_records;
            processes = m_processChannels;
        }
        CFdtVariant count;
        count.value().vt = VT_I4;
        // The count comes first because Load needs it to know where the record blocks end and the
        // object blocks begin.
        count.value().lVal = static_cast<LONG>(records.size());
        RETURN_IF_FAILED(WriteVariantToStream(stream, count));
        for (const SChannelEntry& entry : records) {
            // Name, class text, second text and value, in this order, make up one record block,
            // and Load reads them in the same order. Any change here needs the same change there.
            RETURN_IF_FAILED(kofdt::WriteChannelText(stream, entry.name));
            RETURN_IF_FAILED(kofdt::WriteChannelText(stream, kofdt::ChannelClassText(entry.clsid)));
            RETURN_IF_FAILED(kofdt::WriteChannelText(stream, entry.secondText));
            RETURN_IF_FAILED(WriteVariantToStream(stream, CFdtVariant(static_cast<ULONG>(entry.value))));
        }
        // A channel whose block is not written would misplace every block behind it on load.
        bool complete = true;
        // The object blocks follow in record order, and nothing is written here to say whose block
        // it is. For owned A, process P and owned B the stream holds the count 3, three record
        // blocks, A's own data, the packed entry of P and B's own data.
        for (const SChannelEntry& entry : records) {
            if (entry.kind == kofdt::kChannelOwned) {
                CComQIPtr<IPersistStreamInit> persist(entry.object);
                // TRUE asks the channel to clear its modified mark once it has saved. A failing
                // channel does not stop the loop; it only turns the final answer to FALSE, so a
                // caller must check ok and not just the S_OK.
                if (!persist || FAILED(persist->Save(stream, TRUE)))
                    complete = false;
                continue;
            }
            const auto found = std::find_if(processes.begin(), processes.end(), [&](const SMinProcChannel& p) {
                return platform::bstr_view(p.bsName) == entry.name;
            });
            CFdtVariant packed;
            if (found == processes.end() || !found->Pack(packed.put()) || FAILED(WriteVariantToStream(stream, packed)))
                complete = false;
        }
        *ok = complete ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT Load(IUnknown* argument, VARIANT_BOOL* ok)
    {
        CComPtr<IkoFdtChannelCollection> collection;
        // Everything is built in local variables first. Until the exchange near the end the
        // container keeps its old channels, so a damaged stream does not cost the user the present
        // set.
        RETURN_IF_FAILED(NewCollection(&collection));
        CComQIPtr<IStream> stream(argument);
        if (!stream)
            return E_FAIL;
        CFdtVariant stored;
        RETURN_IF_FAILED(ReadVariantFromStream(stream, stored.put()));
        CFdtVariant count;
        // Converted rather than compared, so a count stored in another numeric type is accepted as
        // long as it fits a LONG.
        RETURN_IF_FAILED(count.ChangeType(VT_I4, stored.get()));
        // The check that follows bounds the count by what the stream can hold: 1000 records need
        // 18000 bytes, so with 17999 left the load is refused before any channel is created. The
        // product is taken in 64 bits and cannot wrap.
        const LONG n = count.value().lVal;
        // A record block takes at least 18 bytes: three empty texts and a VT_UI4 value.
        if (n < 0 || static_cast<ULONGLONG>(n) * 18u > kofdt::StreamBytesLeft(stream))
            return E_FAIL;

        std::vector<SChannelEntry> records;
        for (LONG i = 0; i < n; ++i) {
            SChannelEntry entry;
            std::u16string classText;
            RETURN_IF_FAILED(kofdt::ReadChannelText(stream, &entry.name));
            RETURN_IF_FAILED(kofdt::ReadChannelText(stream, &classText));
            RETURN_IF_FAILED(kofdt::ReadChannelText(stream, &entry.secondText));
            CFdtVariant value;
            RETURN_IF_FAILED(ReadVariantFromStream(stream, value.put()));
            ULONG number = 0;
            RETURN_IF_FAILED(VariantToUInt(value.get(), &number));
            entry.value = number;
            platform::unique_bstr text(platform::make_bstr(classText));
            const RPC_STATUS status = GuidFromString(text.get(), &entry.clsid);
            if (status != RPC_S_OK)
                return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
            // Has to stand before CreateChannelObject, since the class comes from the stream and
            // creating an object runs its code.
            if (!MayStore(entry.clsid))
                return E_FAIL;
            // Names have to be unique because they are the keys of the collection and the only
            // link between a record and its process entry.
            const bool duplicate = std::any_of(records.begin(), records.end(),
                                               [&](const SChannelEntry& other) { return other.name == entry.name; });
            if (duplicate)
                return E_FAIL;
            // The kind is not stored. It also decides which form of object block the next loop
            // expects, so it has to follow the same split that Save uses.
            entry.kind = entry.clsid == CLSID_kofdtProcessChannel ? kofdt::kChannelProcess : kofdt::kChannelOwned;
            RETURN_IF_FAILED(kofdt::CreateChannelObject(entry.clsid, &entry.object));
            platform::unique_bstr key(platform::make_bstr(entry.name));
            RETURN_IF_FAILED(collection->Add(entry.object, CFdtVariant(key.get())));
            records.push_back(std::move(entry));
        }

        std::vector<SMinProcChannel> processes;
        for (const SChannelEntry& entry : records) {
            if (entry.kind == kofdt::kChannelOwned) {
                CComQIPtr<IPersistStreamInit> persist(entry.object);
                if (!persist)
                    return E_FAIL;
                // The channel reads its own block from the current position and must stop exactly
                // at its end, because the next block starts there without any separator.
                RETURN_IF_FAILED(persist->Load(stream));
                continue;
            }
            CFdtVariant packed;
            RETURN_IF_FAILED(ReadVariantFromStream(stream, packed.put()));
            SMinProcChannel process;
            // The name inside the packed entry has to match the record whose turn it is, which
            // catches a stream whose blocks have slipped or were written in another order.
            if (!process.Unpack(packed) || platform::bstr_view(process.bsName) != entry.name)
                return E_FAIL;
            const bool duplicate = std::any_of(processes.begin(), processes.end(), [&](const SMinProcChannel& other) {
                return platform::bstr_view(other.bsName) == entry.name;
            });
            if (duplicate)
                return E_FAIL;
            processes.push_back(process);
        }

        std::vector<SChannelEntry> old;
        CComPtr<IkoFdtChannelCollection> oldCollection;
        {
            std::lock_guard guard(m_channelLock);
            // Records, process list and collection change in one hold of the lock, so no caller
            // sees a mixture of old and new. The old ones move into locals and are released when
            // the method ends, outside the lock. The new records are copied in, not moved, because
            // the loop below still needs them.
            old.swap(m_records);
            m_records = records;
            m_processChannels = std::move(processes);
            oldCollection.Attach(m_collection.Detach());
            m_collection = collection;
        }
        // This has to follow the exchange, because HandProcessChannel looks the channel up in the
        // container's records. Owned channels get nothing here; InitializeChannels gives them
        // their parent and name.
        for (const SChannelEntry& entry : records)
            if (entry.kind == kofdt::kChannelProcess)
                RETURN_IF_FAILED(HandProcessChannel(entry.name));
        *ok = VARIANT_TRUE;
        return S_OK;
    }

    static HRESULT GetNodeTextOf(IXMLDOMNode* node, BSTR xpath, BSTR* text)
    {
        CComPtr<IXMLDOMNode> selected;
        RETURN_IF_FAILED(node->selectSingleNode(xpath, &selected));
        // selectSingleNode reports "no match" as S_FALSE with a null node, which passes the
        // failure check above, so the pointer has to be tested separately.
        if (!selected)
            return E_FAIL;
        return selected->get_text(text);
    }

    std::mutex m_channelLock;  // guards the four members below; never held while another object is called
    // Decides whether GetChannelCollectionXml exports anything. It starts off, so an untouched
    // channel set is not exported.
    bool m_persist = false;
    std::vector<SChannelEntry> m_records;
    // Null until a data set is built or loaded, and again after ReleaseAllChannels; the methods
    // that use it have to handle that.
    CComPtr<IkoFdtChannelCollection> m_collection;
    // One entry per process channel, holding what AddChannelObject was given and the mark that
    // RemoveUnmarkedChannels looks at. Save needs the entry of every process record, so the two
    // have to be added and removed together.
    std::vector<SMinProcChannel> m_processChannels;
};
