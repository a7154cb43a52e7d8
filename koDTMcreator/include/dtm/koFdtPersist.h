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
// Concurrency: calls come from frame threads, controls and the DTM thread. The mark, the batch flag
// and the depth are atomic; no lock is held while the frame or the handler is called.
#pragma once

#include <atomic>
#include <string>

#include "dtm/koFdtFrameInterfaces.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtVariant.h"
#include "param/koParamCollection.h"
#include "platform/atlbase.h"
#include "platform/holder.h"

namespace kofdt {
// The change notice that the DTM thread hands to the frame: the "<PARAMETERS>" export of the
// changed persistent parameters directly followed by the channel-collection text.
inline constexpr const char16_t* kParameterChangedDocumentFormat =
    u"<?xml version=\"1.0\"?> \r\n<OnParameterChangedDocument> \r\n\t%s \r\n</OnParameterChangedDocument> \r\n";

// DTM states between which changes are marked (configured to online) and reported to the frame.
inline constexpr LONG kFirstMarkingState = 8;
inline constexpr LONG kFirstReportingState = 7;
inline constexpr LONG kLastDtmState = 12;
}  // namespace kofdt

template <class Owner>
class CkoFDT_PersistXXXImpl {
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

protected:
    ~CkoFDT_PersistXXXImpl() = default;

private:
    Owner& owner() noexcept { return static_cast<Owner&>(*this); }

    static bool in_states(LONG state, LONG first) noexcept { return state >= first && state <= kofdt::kLastDtmState; }

    void tell_frame_modified(BSTR tag)
    {
        CComPtr<IFrameContainerCallback> frame;
        if (FAILED(owner().GetFrameContainerCallback(&frame.p)) || !frame)
            return;
        VARIANT_BOOL accepted = VARIANT_FALSE;
        frame->DataModified(tag, &accepted);  // the frame's answer is not looked at
    }

    std::atomic<bool> m_dataModified{false};
    std::atomic<bool> m_batchOpen{false};
    std::atomic<ULONG> m_batchDepth{0};
};
