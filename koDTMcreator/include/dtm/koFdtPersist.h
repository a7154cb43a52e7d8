// The device DTM's persistence part as far as change notices go: `CkoFDT_PersistXXXImpl<Owner>`
// keeps the data-modified mark and the data-change batches, tells the frame that the data set
// changed (container callback position 7) and, after a load or save, hands the frame the
// OnParameterChangedDocument of the changed persistent parameters and clears the changed marks.
//
// Owner contract (Owner derives from this and from CkoFDT_ParameterHandlerImpl<Owner>):
//   - `HRESULT GetState(LONG*)` and `HRESULT GetSystemTag(BSTR*)`: the DTM's state and system tag.
//   - `HRESULT GetFrameContainerCallback(IFrameContainerCallback**)`: the frame callback with a
//     reference, or null (S_FALSE) while the DTM keeps none.
//   - Hooks with default bodies here (an Owner member of the same name replaces them):
//     `OnOffersDtmParameter()` (true: the DTM hands out IDtmParameter), `OnHasChannelPersist()`
//     (false: the DTM has no IkoFdtChannelPersist), then through that interface
//     `OnChannelCollectionXml(BSTR*)` and `OnChannelPersistFlag(BOOL)`, `OnPostParameterChanged(BSTR)` (the
//     DTM thread's NotifyParameterChanged, operation 16; the default posts nothing) and
//     `OnUnlockDataSet()` (the DTM's UnlockDataSet); for the rebuild `OnHasDeviceType()` (false),
//     `OnDefineParameters(CParamCollection*, ULONG* count, ULONG deviceType)` (no definitions),
//     `OnRegisterAllRelations()` and `OnTranslationChanged()`.
// The handler's set path reaches this part through its own hooks: the device DTM answers
// OnDataChangeBatch(open) with DataChangeBatch(open) and OnDataSetModified() with
// SetDataModified(true).
//
// The data set itself: IPersistStreamInit and IPersistPropertyBag (the frame's, with the DTM state
// rules: a new or loaded data set only in states 1 and 3, a save only in 8 to 12, every failure
// S_FALSE) over IkoFdtStorageState (the toolkit's, the HRESULT passed on). Both carry one layout:
// the device type and the data-set format id (texts), the version "0.1" and a reserved text
// (VARIANTs), the parameter part, the channel part, the data-set state (VT_UI4) and the DTM's
// further data; the stream form ends with the stream version 0x00000C00, the property bag holds
// the same bytes without it as "DTM_DATA" (VT_ARRAY|VT_UI1).
//
// A load changes nothing until the whole data set has been read: the parameter part is read aside
// and merged last; the device-type text and the channels, which are taken as they are read, are
// put back when a later item fails, so that a refused data set leaves the DTM as it was. Stored
// counts and lengths are bounded by the bytes left (the variant stream form's readers).
//
// Further Owner hooks of the data set (defaults here: no DTM behind them): `OnSetDtmState(LONG)`,
// `OnGetDeviceType(BSTR*)` and `OnSetDeviceType(BSTR)`, `OnDataSetFormatId(BSTR*)`,
// `OnSelectDataSetFormat(BSTR deviceType, LONG* index, BSTR* formatId)`,
// `OnPersistDataHook(IStream*, VARIANT_BOOL*)`, `OnInitNewHook(VARIANT_BOOL*)`; the channel part
// through `OnHasChannelContainer()` (false: no channel part), `OnBuildChannelCollection`,
// `OnLoadChannels`, `OnSaveChannels` (each with an ok flag), `OnChannelRecordCount(ULONG*)` and
// `OnReleaseChannels()`.
//
// Concurrency: calls come from frame threads, controls and the DTM thread. The mark, the batch flag
// and the depth are atomic; no lock is held while the frame or the handler is called. The data-set
// calls take no lock: the frame calls them one at a time, in states where nothing else loads.
#pragma once

#include <atomic>
#include <string>

#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtVariant.h"
#include "param/koParamCollection.h"
#include "runtime/koFdtVariantStream.h"
#include "platform/atlbase.h"
#include "platform/atlcom.h"
#include "platform/holder.h"
#include "platform/stream.h"

namespace kofdt {
// The change notice that the DTM thread hands to the frame: the "<PARAMETERS>" export of the
// changed persistent parameters directly followed by the channel-collection text.
inline constexpr const char16_t* kParameterChangedDocumentFormat =
    u"<?xml version=\"1.0\"?> \r\n<OnParameterChangedDocument> \r\n\t%s \r\n</OnParameterChangedDocument> \r\n";

// DTM states between which changes are marked (configured to online) and reported to the frame.
inline constexpr LONG kFirstMarkingState = 8;
inline constexpr LONG kFirstReportingState = 7;
inline constexpr LONG kLastDtmState = 12;

// The data set's version item, the stream version after it and the property bag's name.
inline constexpr const char16_t* kDataSetVersion = u"0.1";
inline constexpr DWORD kPropertyMapStreamVersion = 0x00000C00;
inline constexpr const char16_t* kDataSetProperty = u"DTM_DATA";
// DTM states of the data set: created and prepared to release take a new or loaded one, which
// leaves the DTM with a new (4) or loaded (5) data set; configured to online may save.
inline constexpr LONG kStateCreated = 1;
inline constexpr LONG kStatePreparedToRelease = 3;
inline constexpr LONG kStateNewDataSet = 4;
inline constexpr LONG kStateLoaded = 5;
inline constexpr LONG kFirstSavingState = 8;
// What GetSizeMax answers, whatever the data set's size.
inline constexpr ULONGLONG kDataSetSizeMax = 4;

// A text item: a 32-bit byte count with the terminator (0 for null), the UTF-16 text, a zero.
// The reader refuses an odd count or one beyond the stream and leaves the stream where it was.
HRESULT WriteDataSetText(IStream* stream, BSTR text);
HRESULT ReadDataSetText(IStream* stream, BSTR* text);
HRESULT GetStreamPosition(IStream* stream, ULONGLONG* position);
HRESULT SetStreamPosition(IStream* stream, ULONGLONG position);
// The stream version; the reader wants all 4 bytes and at most kPropertyMapStreamVersion (E_FAIL).
HRESULT WriteStreamVersion(IStream* stream);
HRESULT ReadStreamVersion(IStream* stream);
// The property's bytes as a new memory stream: E_FAIL unless a one-dimensional VT_ARRAY|VT_UI1.
HRESULT StreamFromBagValue(const VARIANT& value, IStream** stream);
// A stream's whole content as a new VT_ARRAY|VT_UI1.
HRESULT BagValueFromStream(IStream* stream, VARIANT* value);
}  // namespace kofdt

template <class Owner, const CLSID* pclsid = &CLSID_NULL>
class CkoFDT_PersistXXXImpl : public IPersistStreamInit,
                              public IPersistPropertyBag,
                              public IDispatchImpl<IkoFdtStorageState> {
public:
    CkoFDT_PersistXXXImpl() = default;
    CkoFDT_PersistXXXImpl(const CkoFDT_PersistXXXImpl&) = delete;
    CkoFDT_PersistXXXImpl& operator=(const CkoFDT_PersistXXXImpl&) = delete;

    // true: marks the data set modified once the DTM is configured (states 8 to 12) and, outside
    // a batch and in states 7 to 12, tells the frame. false (after a load or save): clears the mark,
    // posts the OnParameterChangedDocument of the changed persistent parameters (when there is
    // any text), clears every changed mark, the channels' persist flag and the frame's data-set
    // lock. A failed state read is answered; S_FALSE when the system tag cannot be had.
    HRESULT SetDataModified(bool modified)
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            LONG state = 0;
            HRESULT hr = owner().GetState(&state);
            RETURN_IF_FAILED(hr);
            // Before the DTM is configured a change neither marks the data set nor is reported.
            if (!m_dataModified.load() && !in_states(state, kofdt::kFirstMarkingState))
                return S_OK;
            m_dataModified.store(modified);
            if (modified)
                m_requiresSave.store(true);

            platform::unique_bstr tag;
            if (FAILED(owner().GetSystemTag(tag.put())))
                return S_FALSE;

            if (modified) {
                if (SUCCEEDED(owner().GetState(&state)) && !m_batchOpen.load() &&
                    in_states(state, kofdt::kFirstReportingState))
                    tell_frame_modified(tag.get());
                return S_OK;
            }

            CComPtr<IFrameContainerCallback> frame;
            if (FAILED(owner().GetFrameContainerCallback(&frame.p)) || !frame)
                return S_OK;

            const bool channelPersist = owner().OnHasChannelPersist();
            if (owner().OnOffersDtmParameter()) {
                platform::unique_bstr parameters;
                hr = owner().ExportParametersXml(nullptr, TRUE, TRUE, parameters.put());
                bool complete = SUCCEEDED(hr);
                std::u16string text(platform::bstr_view(parameters.get()));
                if (channelPersist) {
                    platform::unique_bstr channels;
                    complete = SUCCEEDED(owner().OnChannelCollectionXml(channels.put())) && complete;
                    text += platform::bstr_view(channels.get());
                }
                if (complete && !text.empty()) {
                    platform::unique_bstr document;
                    if (SUCCEEDED(FormatBstr(document.put(), kofdt::kParameterChangedDocumentFormat, text.c_str())))
                        owner().OnPostParameterChanged(document.get());  // a lost notice is no error
                }
            }

            owner().ClearChangedMarks();
            if (channelPersist)
                owner().OnChannelPersistFlag(FALSE);
            owner().OnUnlockDataSet();
            return S_OK;
        });
    }

    // Opens (true) or closes (false) a data-change batch. The close of the outermost batch tells
    // the frame once, when the data set is then modified and the DTM is in states 7 to 12; S_FALSE
    // when the system tag cannot be had then.
    HRESULT DataChangeBatch(bool open)
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            if (open) {
                m_batchDepth.fetch_add(1);
                m_batchOpen.store(true);
                return S_OK;
            }
            ULONG depth = m_batchDepth.load();
            while (depth != 0 && !m_batchDepth.compare_exchange_weak(depth, depth - 1)) {
            }
            const ULONG now = depth == 0 ? 0 : depth - 1;
            // Only one closer takes the open flag down, so the frame hears once per outermost close.
            if (now != 0 || !m_batchOpen.exchange(false))
                return S_OK;
            if (!m_dataModified.load())
                return S_OK;
            LONG state = 0;
            if (FAILED(owner().GetState(&state)))
                state = 0;
            if (!in_states(state, kofdt::kFirstReportingState))
                return S_OK;
            CComPtr<IFrameContainerCallback> frame;
            if (FAILED(owner().GetFrameContainerCallback(&frame.p)) || !frame)
                return S_OK;
            platform::unique_bstr tag;
            if (FAILED(owner().GetSystemTag(tag.put())))
                return S_FALSE;
            VARIANT_BOOL accepted = VARIANT_FALSE;
            frame->DataModified(tag.get(), &accepted);
            return S_OK;
        });
    }

    // Gives the DTM the parameter definitions of a device type (a loaded data set's, before its
    // parameter part is read): E_UNEXPECTED without a device-type text; no definition changes
    // nothing; otherwise the definitions replace every parameter in one step (readers see the old
    // collection or the new one), the relations are registered again, every parameter is validated
    // and marked changed (PF_INVALID from the validation; the controls hear of each changed flag
    // word) and the texts are translated again. A failed validation ends the rebuild with its error.
    HRESULT RebuildParameterCollection(ULONG deviceType)
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            if (!owner().OnHasDeviceType())
                return E_UNEXPECTED;
            CParamCollection definitions;
            ULONG defined = 0;
            RETURN_IF_FAILED(owner().OnDefineParameters(&definitions, &defined, deviceType));
            if (definitions.Empty())
                return S_OK;
            RETURN_IF_FAILED(owner().ReplaceAllParameters(&definitions));
            owner().OnRegisterAllRelations();

            ULONG count = 0;
            RETURN_IF_FAILED(owner().GetParInfoCount(&count));
            for (ULONG index = 0; index < count; ++index) {
                ParInfo record;
                RETURN_IF_FAILED(owner().GetParInfoByIndex(static_cast<LONG>(index), &record));
                DWORD status = 0;
                RETURN_IF_FAILED(owner().Validate(CFdtVariant(record.id), record.value, &status));
                const ULONG flags = (record.flags & ~ULONG{PF_INVALID}) | (status & PF_INVALID) | PF_CHANGED;
                if (flags != record.flags)
                    owner().SetParameterFlags(record.id, flags);
            }
            return owner().OnTranslationChanged();
        });
    }

    // -----------------------------------------------------------------------------------------
    // IPersistStreamInit and IPersistPropertyBag (the frame's: every failure S_FALSE)
    // -----------------------------------------------------------------------------------------
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = *pclsid;
        return S_OK;
    }
    HRESULT IsDirty() override { return m_requiresSave.load() ? S_OK : S_FALSE; }
    // In states 1 and 3: the data set and the stream version, then state 5.
    HRESULT Load(IStream* stream) override
    {
        if (!MayTakeDataSet() || LoadDataSet(stream, true) != S_OK)
            return S_FALSE;
        m_requiresSave.store(false);
        static_cast<void>(owner().OnSetDtmState(kofdt::kStateLoaded));
        return S_OK;
    }
    // In states 8 to 12: the data set and the stream version.
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        if (!MaySave() || SaveDataSet(stream, true) != S_OK)
            return S_FALSE;
        if (clearDirty)
            m_requiresSave.store(false);
        return S_OK;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override
    {
        if (!size)
            return E_POINTER;
        size->QuadPart = kofdt::kDataSetSizeMax;
        return S_OK;
    }
    // In states 1 and 3 (either interface): a new data set, to be saved, state 4, no device type.
    HRESULT InitNew() override
    {
        if (!MayTakeDataSet())
            return S_FALSE;
        const HRESULT hr = platform::com_boundary(E_FAIL, [&]() { return NewDataSet(); });
        if (hr != S_OK)
            return S_FALSE;
        m_requiresSave.store(true);
        static_cast<void>(owner().OnSetDtmState(kofdt::kStateNewDataSet));
        owner().OnSetDeviceType(nullptr);
        return S_OK;
    }
    HRESULT Load(IPropertyBag* bag, IErrorLog* log) override
    {
        if (!MayTakeDataSet() || LoadFromPropertyBag(bag, log) != S_OK)
            return S_FALSE;
        m_requiresSave.store(false);
        static_cast<void>(owner().OnSetDtmState(kofdt::kStateLoaded));
        return S_OK;
    }
    HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL) override
    {
        if (!MaySave() || SaveToPropertyBag(bag) != S_OK)
            return S_FALSE;
        if (clearDirty)
            m_requiresSave.store(false);
        return S_OK;
    }

    // -----------------------------------------------------------------------------------------
    // IkoFdtStorageState (the toolkit's: no state rules, the HRESULT passed on)
    // -----------------------------------------------------------------------------------------
    HRESULT SetStorageModified(BOOL modified) override { return SetDataModified(modified != FALSE); }
    HRESULT GetStorageFlag(BOOL* modified) override
    {
        if (!modified)
            return E_INVALIDARG;
        *modified = m_dataModified.load() ? TRUE : FALSE;
        return S_OK;
    }
    // Items 1 to 8, then the change report. E_INVALIDARG for null; a refused data set changes nothing.
    HRESULT LoadFromStream(IStream* stream) override { return LoadDataSet(stream, false); }
    HRESULT SaveToStream(IStream* stream) override { return SaveDataSet(stream, false); }
    // "DTM_DATA" (the bag's failure is returned; E_FAIL unless a one-dimensional byte array) read as
    // items 1 to 8. E_INVALIDARG for a null bag.
    HRESULT LoadFromPropertyBag(IPropertyBag* bag, IErrorLog* log) override
    {
        if (!bag)
            return E_INVALIDARG;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            platform::unique_variant value;
            RETURN_IF_FAILED_EXPECTED(bag->Read(kofdt::kDataSetProperty, value.get(), log));
            CComPtr<IStream> stream;
            RETURN_IF_FAILED_EXPECTED(kofdt::StreamFromBagValue(*value.get(), &stream));
            return LoadDataSet(stream, false);
        });
    }
    // Items 1 to 8 built in memory and written as "DTM_DATA", then the change report.
    HRESULT SaveToPropertyBag(IPropertyBag* bag) override
    {
        if (!bag)
            return E_INVALIDARG;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IStream> stream;
            RETURN_IF_FAILED(platform::create_memory_stream(&stream));
            const HRESULT written = WriteDataSet(stream);
            if (written != S_OK)
                return written;
            platform::unique_variant value;
            RETURN_IF_FAILED(kofdt::BagValueFromStream(stream, value.get()));
            RETURN_IF_FAILED_EXPECTED(bag->Write(kofdt::kDataSetProperty, value.get()));
            return SetDataModified(false);
        });
    }

    // The data-modified mark, the batch flag and the number of open batches.
    bool IsDataModified() const noexcept { return m_dataModified.load(); }
    bool IsBatchOpen() const noexcept { return m_batchOpen.load(); }
    ULONG GetBatchDepth() const noexcept { return m_batchDepth.load(); }

    // ---- Owner hooks with default bodies ----------------------------------------------------
    bool OnOffersDtmParameter() { return true; }
    bool OnHasChannelPersist() { return false; }
    HRESULT OnChannelCollectionXml(BSTR* xml)
    {
        if (xml)
            *xml = nullptr;
        return E_NOTIMPL;
    }
    HRESULT OnChannelPersistFlag(BOOL) { return S_OK; }
    HRESULT OnPostParameterChanged(BSTR) { return S_FALSE; }
    HRESULT OnUnlockDataSet() { return S_OK; }
    // The rebuild's services: whether the DTM has a device-type text, its parameter table for a
    // device type into a collection (count optional), the registration of every relation (with the
    // DTM's rebuild flag set meanwhile), and a new translation of names and enumeration texts
    // (OnTranslationChanged with the DTM's language).
    bool OnHasDeviceType() { return false; }
    HRESULT OnDefineParameters(CParamCollection*, ULONG* count, ULONG)
    {
        if (count)
            *count = 0;
        return S_OK;
    }
    HRESULT OnRegisterAllRelations() { return S_OK; }
    HRESULT OnTranslationChanged() { return S_OK; }
    // The data set's services of the DTM: its state, its device-type text (null clears it), its
    // data-set format id and the format of a device type (the format id it then has and an index),
    // and the further-data and new-data-set hooks (TRUE: go on).
    HRESULT OnSetDtmState(LONG) { return S_OK; }
    HRESULT OnGetDeviceType(BSTR* xml)
    {
        *xml = nullptr;
        return S_OK;
    }
    void OnSetDeviceType(BSTR) {}
    HRESULT OnDataSetFormatId(BSTR* id)
    {
        *id = nullptr;
        return S_OK;
    }
    HRESULT OnSelectDataSetFormat(BSTR, LONG* index, BSTR* formatId)
    {
        *index = 0;
        *formatId = nullptr;
        return S_OK;
    }
    HRESULT OnPersistDataHook(IStream*, VARIANT_BOOL* ok)
    {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT OnInitNewHook(VARIANT_BOOL* ok)
    {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    // The channel part: whether the DTM has a channel container, its new collection, the part's
    // load and save, the number of records and the release of every channel (records and collection).
    bool OnHasChannelContainer() { return false; }
    HRESULT OnBuildChannelCollection(VARIANT_BOOL* ok) { return NoChannels(ok); }
    HRESULT OnLoadChannels(IStream*, VARIANT_BOOL* ok) { return NoChannels(ok); }
    HRESULT OnSaveChannels(IStream*, VARIANT_BOOL* ok) { return NoChannels(ok); }
    HRESULT OnChannelRecordCount(ULONG* count)
    {
        *count = 0;
        return S_OK;
    }
    HRESULT OnReleaseChannels() { return S_OK; }

protected:
    ~CkoFDT_PersistXXXImpl() = default;

private:
    Owner& owner() noexcept { return static_cast<Owner&>(*this); }

    static HRESULT NoChannels(VARIANT_BOOL* ok)
    {
        *ok = VARIANT_FALSE;
        return E_NOTIMPL;
    }

    // A new or loaded data set only before the DTM has one (states 1 and 3); a save only once it
    // is configured (8 to 12). A state that cannot be read allows neither.
    bool MayTakeDataSet()
    {
        LONG state = 0;
        return SUCCEEDED(owner().GetState(&state)) &&
               (state == kofdt::kStateCreated || state == kofdt::kStatePreparedToRelease);
    }
    bool MaySave()
    {
        LONG state = 0;
        return SUCCEEDED(owner().GetState(&state)) && in_states(state, kofdt::kFirstSavingState);
    }

    // What a load has changed before it is complete, to be put back when a later item fails.
    struct LoadUndo {
        platform::unique_bstr deviceType;
        bool channelsTaken = false;    // the channel part was read into the container
        CComPtr<IStream> keptChannels;  // the container's channels before, or null when it had none
        bool rebuilt = false;          // the parameter collection was rebuilt for another format
        CParamCollection parameters;   // the collection before the rebuild
    };

    // Items 1 to 8 (and the stream version), then the merge and the change report; on any failure
    // the DTM is put back as it was.
    HRESULT LoadDataSet(IStream* stream, bool streamVersion)
    {
        if (!stream)
            return E_INVALIDARG;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            LoadUndo undo;
            RETURN_IF_FAILED(owner().OnGetDeviceType(undo.deviceType.put()));
            if (owner().OnHasChannelContainer())
                RETURN_IF_FAILED(KeepChannels(&undo.keptChannels));
            CParamCollection parameters;
            DWORD dataSetState = 0;
            bool hasParameters = false;
            HRESULT hr = ReadDataSet(stream, &undo, &parameters, &hasParameters, &dataSetState);
            if (hr == S_OK && streamVersion)
                hr = kofdt::ReadStreamVersion(stream);
            if (hr != S_OK) {
                Undo(&undo);
                return hr;
            }
            if (hasParameters)
                RETURN_IF_FAILED(owner().MergeLoadedParameters(&parameters));
            RETURN_IF_FAILED(owner().SetModifiedState(dataSetState));
            return SetDataModified(false);
        });
    }

    HRESULT SaveDataSet(IStream* stream, bool streamVersion)
    {
        if (!stream)
            return E_INVALIDARG;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            const HRESULT hr = WriteDataSet(stream);
            if (hr != S_OK)
                return hr;
            if (streamVersion)
                RETURN_IF_FAILED(kofdt::WriteStreamVersion(stream));
            return SetDataModified(false);
        });
    }

    // Items 1 to 8: S_OK, S_FALSE when a part answered FALSE, or the failure.
    HRESULT WriteDataSet(IStream* stream)
    {
        platform::unique_bstr deviceType;
        RETURN_IF_FAILED(owner().OnGetDeviceType(deviceType.put()));
        platform::unique_bstr formatId;
        RETURN_IF_FAILED(owner().OnDataSetFormatId(formatId.put()));
        RETURN_IF_FAILED(kofdt::WriteDataSetText(stream, deviceType.get()));
        RETURN_IF_FAILED(kofdt::WriteDataSetText(stream, formatId.get()));
        RETURN_IF_FAILED(WriteVariantToStream(stream, CFdtVariant(kofdt::kDataSetVersion)));
        RETURN_IF_FAILED(WriteVariantToStream(stream, CFdtVariant(u"")));

        if (CComQIPtr<IkoFdtParameterHandler4> parameters{owner().GetControllingUnknown()}) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            RETURN_IF_FAILED(parameters->SaveParameters(stream, &ok));
            if (ok == VARIANT_FALSE)
                return S_FALSE;
        }
        if (owner().OnHasChannelContainer()) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            RETURN_IF_FAILED(owner().OnSaveChannels(stream, &ok));
            if (ok == VARIANT_FALSE)
                return S_FALSE;
        }
        DWORD dataSetState = 0;
        RETURN_IF_FAILED(owner().GetDataSetState(&dataSetState));
        RETURN_IF_FAILED(WriteVariantToStream(stream, CFdtVariant(static_cast<ULONG>(dataSetState))));

        VARIANT_BOOL ok = VARIANT_FALSE;
        RETURN_IF_FAILED(owner().OnPersistDataHook(stream, &ok));
        return ok != VARIANT_FALSE ? S_OK : S_FALSE;
    }

    // Items 1 to 8: the parameter part into parameters (not merged), the data-set state into
    // dataSetState; what is taken at once is noted in undo.
    HRESULT ReadDataSet(IStream* stream, LoadUndo* undo, CParamCollection* parameters, bool* hasParameters,
                        DWORD* dataSetState)
    {
        platform::unique_bstr deviceType;
        RETURN_IF_FAILED(kofdt::ReadDataSetText(stream, deviceType.put()));
        owner().OnSetDeviceType(deviceType.get());
        platform::unique_bstr formatId;
        RETURN_IF_FAILED(kofdt::ReadDataSetText(stream, formatId.put()));

        // The version is not compared; a VT_I4 there is read again as the reserved text.
        ULONGLONG versionStart = 0;
        RETURN_IF_FAILED(kofdt::GetStreamPosition(stream, &versionStart));
        CFdtVariant version;
        RETURN_IF_FAILED(ReadVariantFromStream(stream, version.put()));
        if (version.vt() == VT_I4)
            RETURN_IF_FAILED(kofdt::SetStreamPosition(stream, versionStart));
        CFdtVariant reserved;
        RETURN_IF_FAILED(ReadVariantFromStream(stream, reserved.put()));
        if (reserved.vt() != VT_BSTR)
            return E_FAIL;

        if (CComQIPtr<IkoFdtParameterHandler4> handler{owner().GetControllingUnknown()}) {
            LONG index = 0;
            platform::unique_bstr expected;
            RETURN_IF_FAILED(owner().OnSelectDataSetFormat(deviceType.get(), &index, expected.put()));
            if (platform::bstr_view(formatId.get()) != platform::bstr_view(expected.get()))
                return E_FAIL;
            if (index != 0) {
                RETURN_IF_FAILED(CopyParameters(&undo->parameters));
                undo->rebuilt = true;
                RETURN_IF_FAILED(owner().RebuildParameterCollection(static_cast<ULONG>(index)));
            }
            RETURN_IF_FAILED(owner().ReadParameterPart(stream, parameters));
            *hasParameters = true;
        }
        if (owner().OnHasChannelContainer()) {
            undo->channelsTaken = true;
            VARIANT_BOOL ok = VARIANT_FALSE;
            RETURN_IF_FAILED(owner().OnLoadChannels(stream, &ok));
            if (ok == VARIANT_FALSE)
                return S_FALSE;
        }
        CFdtVariant state;
        RETURN_IF_FAILED(ReadVariantFromStream(stream, state.put()));
        RETURN_IF_FAILED(state.ChangeType(VT_UI4));
        *dataSetState = state.get()->ulVal;

        VARIANT_BOOL ok = VARIANT_FALSE;
        RETURN_IF_FAILED(owner().OnPersistDataHook(stream, &ok));
        return ok != VARIANT_FALSE ? S_OK : S_FALSE;
    }

    // A copy of the container's channel part, or null when it has no channels to put back.
    HRESULT KeepChannels(IStream** kept)
    {
        *kept = nullptr;
        ULONG count = 0;
        RETURN_IF_FAILED(owner().OnChannelRecordCount(&count));
        if (count == 0)
            return S_OK;
        CComPtr<IStream> copy;
        RETURN_IF_FAILED(platform::create_memory_stream(&copy));
        VARIANT_BOOL ok = VARIANT_FALSE;
        RETURN_IF_FAILED(owner().OnSaveChannels(copy, &ok));
        if (ok == VARIANT_FALSE)
            return E_FAIL;  // channels that cannot be put back are not given up for a load
        *kept = copy.Detach();
        return S_OK;
    }

    // Puts back what a failed load changed. Best effort: the load's own failure is what counts.
    void Undo(LoadUndo* undo)
    {
        owner().OnSetDeviceType(undo->deviceType.get());
        if (undo->rebuilt)
            static_cast<void>(owner().ReplaceAllParameters(&undo->parameters));
        if (undo->channelsTaken) {
            static_cast<void>(owner().OnReleaseChannels());
            if (undo->keptChannels && SUCCEEDED(kofdt::SetStreamPosition(undo->keptChannels, 0))) {
                VARIANT_BOOL ok = VARIANT_FALSE;
                static_cast<void>(owner().OnLoadChannels(undo->keptChannels, &ok));
            }
        }
    }

    HRESULT CopyParameters(CParamCollection* copy)
    {
        ULONG count = 0;
        RETURN_IF_FAILED(owner().GetParInfoCount(&count));
        for (ULONG index = 0; index < count; ++index) {
            ParInfo record;
            RETURN_IF_FAILED(owner().GetParInfoByIndex(static_cast<LONG>(index), &record));
            copy->Insert(std::move(record));
        }
        return S_OK;
    }

    // A new data set: the further-data hook, the channel collection, the new-data-set hook.
    HRESULT NewDataSet()
    {
        owner().OnSetDeviceType(nullptr);
        if (CComQIPtr<IkoFdtParameterHandler4> parameters{owner().GetControllingUnknown()}) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            RETURN_IF_FAILED(owner().OnPersistDataHook(nullptr, &ok));
            if (ok == VARIANT_FALSE)
                return S_FALSE;
        }
        if (owner().OnHasChannelContainer()) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            RETURN_IF_FAILED(owner().OnBuildChannelCollection(&ok));
            if (ok == VARIANT_FALSE)
                return S_FALSE;
        }
        VARIANT_BOOL ok = VARIANT_FALSE;
        RETURN_IF_FAILED(owner().OnInitNewHook(&ok));
        return ok != VARIANT_FALSE ? S_OK : S_FALSE;
    }

    static bool in_states(LONG state, LONG first) noexcept { return state >= first && state <= kofdt::kLastDtmState; }

    void tell_frame_modified(BSTR tag)
    {
        CComPtr<IFrameContainerCallback> frame;
        if (FAILED(owner().GetFrameContainerCallback(&frame.p)) || !frame)
            return;
        VARIANT_BOOL accepted = VARIANT_FALSE;
        frame->DataModified(tag, &accepted);  // the frame's answer is not looked at
    }

    std::atomic<bool> m_requiresSave{false};  // answered by IsDirty
    std::atomic<bool> m_dataModified{false};
    std::atomic<bool> m_batchOpen{false};
    std::atomic<ULONG> m_batchDepth{0};
};
