// The interfaces between the device DTM, its channel container and its channels, with their IIDs:
// what the frame asks of the DTM's channels (IDtmChannel, the channel collection), what the
// system's callers use (IkoFdtChannelManagement, IkoFdtChannelPersist, IkoFdtProcessChannelImpl),
// what a channel offers its parent (IkoFdtBaseChannel) and the identities of the collection class
// and of the process-channel class.
//
// Methods are numbered from 1 after IUnknown and IDispatch (method 1 is slot 7). The container's
// own interface, IkoFdtChannelContainer4, stands with the DTM's interfaces in koFdtDtmContract.h.
#pragma once

#include "platform/oleauto.h"
#include "platform/stream.h"
#include "platform/unknwn.h"
#include "platform/xml.h"

// ---------------------------------------------------------------------------------------------
// Events the container sends its channels (the ids travel as VT_UI4, 0x2707 as VT_I4)
// ---------------------------------------------------------------------------------------------
namespace kofdt {
inline constexpr ULONG DtmEventLanguage = 0x2700;
inline constexpr ULONG DtmEventResetChannels = 0x2702;
inline constexpr ULONG DtmEventRebuildChildList = 0x2707;
}  // namespace kofdt

// ---------------------------------------------------------------------------------------------
// A channel as its parent DTM drives it
// ---------------------------------------------------------------------------------------------
// Our own identity: no caller outside the system asks for it.
struct IkoFdtBaseChannel : IDispatch {
    // 1: the open connections as VT_UI4.
    virtual HRESULT GetConnectionCount(VARIANT* count) = 0;
    // 2: the parent DTM (its controlling IUnknown).
    virtual HRESULT SetParentDtm(IUnknown* parent) = 0;
    // 3: the frame callback of the parent.
    virtual HRESULT SetFrameCallback(IUnknown* callback) = 0;
    // 4: the channel's name in its container.
    virtual HRESULT SetChannelName(BSTR name) = 0;
    // 5: *released TRUE when the channel let its communication go (FALSE with open connections).
    virtual HRESULT ReleaseChannel(VARIANT_BOOL* released) = 0;
    // 6: (re)starts the channel's worker.
    virtual HRESULT InitChannel() = 0;
    // 7: an event handled at once, on the caller's thread.
    virtual HRESULT OnChannelEvent(VARIANT eventId, VARIANT data) = 0;
    // 8: an event queued for the channel's worker.
    virtual HRESULT PostChannelEvent(VARIANT eventId, VARIANT data) = 0;
    // 9 to 11: hooks of a new data set, a load and a save; each answers TRUE.
    virtual HRESULT InitNewHook(VARIANT_BOOL* result) = 0;
    virtual HRESULT LoadHook(IStream* stream, VARIANT_BOOL* result) = 0;
    virtual HRESULT SaveHook(IStream* stream, VARIANT_BOOL* result) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtBaseChannel> = platform::make_guid("B79A7435-131A-4921-8362-FC86EBB914CA");
inline constexpr const IID& IID_IkoFdtBaseChannel = platform::iid_of<IkoFdtBaseChannel>;

// A channel that belongs to a module of its device: the record's second text and value go to it.
struct IkoFdtModuleChannel : IDispatch {
    // 1: the record's second text and its value (VT_UI4).
    virtual HRESULT SetModuleChannelData(BSTR text, VARIANT value) = 0;
    // 2: the module number, -1 for a channel outside every module.
    virtual HRESULT GetModuleNumber(LONG* module) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtModuleChannel> = platform::make_guid("5BB187A8-E852-452E-B82D-2A98B6549F78");
inline constexpr const IID& IID_IkoFdtModuleChannel = platform::iid_of<IkoFdtModuleChannel>;

// A process channel: its name and the DTM it belongs to.
struct IkoFdtProcessChannel : IDispatch {
    // 1: the name and the DTM's controlling IUnknown.
    virtual HRESULT SetProcessChannel(BSTR name, IUnknown* dtm) = 0;
    // 2: the name (a new BSTR, null before the first method ran).
    virtual HRESULT GetProcessChannelName(BSTR* name) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtProcessChannel> = platform::make_guid("46EBB64F-E8F3-40A3-8305-BFF6779C8404");
inline constexpr const IID& IID_IkoFdtProcessChannel = platform::iid_of<IkoFdtProcessChannel>;

// ---------------------------------------------------------------------------------------------
// The channel collection
// ---------------------------------------------------------------------------------------------
// The FDT channel collection, as the frame receives it.
struct IFdtChannelCollection : IDispatch {
    // 1: the channel of a name or of a 1-based VT_I4 index; E_INVALIDARG for an unknown key.
    virtual HRESULT Item(VARIANT key, IDispatch** channel) = 0;
    // 2: the number of channels.
    virtual HRESULT Count(LONG* count) = 0;
    // 3: an IEnumVARIANT over the channels (VT_DISPATCH), a snapshot of the moment.
    virtual HRESULT _NewEnum(IUnknown** enumerator) = 0;
};
template <>
inline constexpr IID platform::iid_of<IFdtChannelCollection> = platform::make_guid("E4F31A10-45BF-11D4-BBB3-0060080993FF");
inline constexpr const IID& IID_IFdtChannelCollection = platform::iid_of<IFdtChannelCollection>;

// The collection's own interface: the FDT methods, two the container never calls, Add and Remove.
struct IkoFdtChannelCollection : IDispatch {
    virtual HRESULT Item(VARIANT key, IDispatch** channel) = 0;  // 1
    virtual HRESULT Count(LONG* count) = 0;                      // 2
    virtual HRESULT _NewEnum(IUnknown** enumerator) = 0;         // 3
    virtual HRESULT Slot10(VARIANT key, VARIANT* value) = 0;     // 4
    virtual HRESULT Slot11() = 0;                                // 5
    // 6: adds a channel under a name key (VT_BSTR); E_INVALIDARG for a name that is there already.
    virtual HRESULT Add(IDispatch* channel, VARIANT key) = 0;
    // 7: removes the channel of a name key; E_INVALIDARG when there is none.
    virtual HRESULT Remove(VARIANT key) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtChannelCollection> = platform::make_guid("97A37160-0F4F-11D6-8F3E-00105AD83182");
inline constexpr const IID& IID_IkoFdtChannelCollection = platform::iid_of<IkoFdtChannelCollection>;

// The classes the container creates by identity: the collection, and the stand-in of process
// channels (which data sets may hold, though nothing in the system makes one).
inline constexpr CLSID CLSID_kofdtChannelCollection = platform::make_guid("A19BD674-58D5-4F76-A399-2A94BC5F2D23");
inline constexpr CLSID CLSID_kofdtProcessChannel = platform::make_guid("EDDC1C1F-9F28-4DC1-85D5-1AF4A55436DC");

// ---------------------------------------------------------------------------------------------
// The DTM's channel interfaces
// ---------------------------------------------------------------------------------------------
// The FDT channel interface of the DTM, with the toolkit's methods behind the standard's.
struct IDtmChannel : IDispatch {
    // 1: the FDT channel collection; S_FALSE (nothing) outside states 7 to 12.
    virtual HRESULT GetChannels(IFdtChannelCollection** collection) = 0;
    // 2: the ChannelReferences text and the InternalTopology text.
    virtual HRESULT GetChannelTopology(BSTR* references, BSTR* internalTopology) = 0;
    // 3: bit 0 the container has the name, bit 1 the frame lists a child below it.
    virtual HRESULT GetChannelFlags(BSTR name, DWORD* flags) = 0;
    // 4: the number of records.
    virtual HRESULT GetChannelCount(ULONG* count) = 0;
    // 5: adds a process channel; *added false when it is not added.
    virtual HRESULT AddChannelObject(BSTR name, VARIANT first, VARIANT second, bool* added) = 0;
    // 6: runs after the channel set was built or unmarked process channels were removed.
    virtual HRESULT OnChannelSetChanged() = 0;
    // 7: looks at a parameter's process-value attributes; creates nothing.
    virtual HRESULT CreateProcessChannelForParameter(VARIANT id) = 0;
    // 8: reads the protocol ids below a node and keeps nothing.
    virtual HRESULT ReadChannelProtocols(IXMLDOMNode* node) = 0;
};
template <>
inline constexpr IID platform::iid_of<IDtmChannel> = platform::make_guid("036D1489-387B-11D4-86E1-00E0987270B9");
inline constexpr const IID& IID_IDtmChannel = platform::iid_of<IDtmChannel>;

struct IkoFdtChannelManagement : IDispatch {
    // 1: creates a channel of a class (GUID text without braces); an existing name is S_OK.
    virtual HRESULT CreateChannel(BSTR name, BSTR classText, VARIANT_BOOL* created) = 0;
    // 2: removes a channel without children.
    virtual HRESULT RemoveChannel(BSTR name, VARIANT_BOOL* removed) = 0;
    // 3: the name's flag word as VT_UI4.
    virtual HRESULT FindChannel(BSTR name, VARIANT* flags) = 0;
    // 4: the number of records as VT_UI4.
    virtual HRESULT GetChannelCountVariant(VARIANT* count) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtChannelManagement> = platform::make_guid("5BB187F9-E852-452E-B82D-2A98B6549F78");
inline constexpr const IID& IID_IkoFdtChannelManagement = platform::iid_of<IkoFdtChannelManagement>;

struct IkoFdtChannelPersist : IDispatch {
    // 1: the ChannelCollection text; nothing while the persist flag is clear.
    virtual HRESULT GetChannelCollectionXml(BSTR* xml) = 0;
    // 2: brings the channels in line with a ChannelCollection document.
    virtual HRESULT SetChannelCollectionXml(BSTR xml) = 0;
    // 3: the persist flag (any non-zero value sets it).
    virtual HRESULT SetChannelPersistFlag(VARIANT_BOOL flag) = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtChannelPersist> = platform::make_guid("B2A9882F-93AD-4392-8C2F-29D08B1AB5CB");
inline constexpr const IID& IID_IkoFdtChannelPersist = platform::iid_of<IkoFdtChannelPersist>;

struct IkoFdtProcessChannelImpl : IDispatch {
    // 1: the channel-parameter document of a process channel; S_FALSE outside states 7 to 12.
    virtual HRESULT GetProcessChannelParameters(BSTR name, BSTR* document) = 0;
    // 2: always FALSE with S_FALSE.
    virtual HRESULT QueryProcessChannelSupport(VARIANT_BOOL* supported) = 0;
    // 3: system tag, "/" and the channel text; S_FALSE outside states 7 to 12.
    virtual HRESULT GetChannelPath(BSTR channel, BSTR* path) = 0;
    // 4: removes the process channels that are not marked.
    virtual HRESULT RemoveUnmarkedChannels() = 0;
};
template <>
inline constexpr IID platform::iid_of<IkoFdtProcessChannelImpl> = platform::make_guid("5FC82F33-06B3-443B-9F03-658C8042F4A2");
inline constexpr const IID& IID_IkoFdtProcessChannelImpl = platform::iid_of<IkoFdtProcessChannelImpl>;
