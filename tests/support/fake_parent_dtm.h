// The parent device DTM of a HART channel as the channel tests see it: IDtm, IkoFdtBaseDTM with a
// settable state and system tag, IkoFdtParameterHandler4 over the four parameters a channel
// writes (1004, 1005, 1009, 1013; every write recorded with its thread), IkoFdtDtmEvents
// recording the events (16 and 18 among them) with their thread, IVKQ_UDP_Dtm with a scriptable
// HartCommand and a recorded DeviceDtmAdded, IkoFdtStorageState (the modified flag),
// IkoFdtChannelPersist (its persist flag recorded),
// IkoFdtTranslation over a small table per language, and IkoFdtAuditTrail recording its entries.
// Any interface can be refused. Also a frame callback whose schema folder a test names.
//
//     auto* parent = vkq::test::make_fake<vkq::test::fake_parent_dtm>();
//     parent->set_text(1033, u"localization/ChannelList/...", u"Tag");
//     channel->SetParentDtm(parent->GetUnknown());
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "dtm/koFdtAuditTrail.h"
#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "runtime/koFdtVariant.h"
#include "fake_field_devices.h"
#include "fake_unknown.h"
#include "parameter_handler_stubs.h"
#include "platform/holder.h"
#include "platform/kernel.h"
#include "platform/text.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vkq::test {

// One event or parameter write as the parent received it, with the receiving thread.
struct parent_call {
    ULONG id = 0;
    CFdtVariant data;
    DWORD thread = 0;
};

// One audit-trail entry.
struct parent_audit {
    std::string comment;
    std::string label;
    std::string oldText;
    std::string newText;
};

// Calls from the channel arrive through the interfaces, are answered from the tables and switches
// below, and leave their records for the test to read afterwards. They may come on several
// threads, so the tables and records share one mutex, while the plain switches are atomics.
// Methods answering E_NOTIMPL leave no record and, with the exception of UDP and
// GetChannelCollectionXml, do not touch their outputs.
class fake_parent_dtm final
    : public counted_dispatch<fake_parent_dtm, IDtm, IkoFdtBaseDTM, parameter_handler_stubs, IkoFdtDtmEvents,
                              IVKQ_UDP_Dtm, IkoFdtStorageState, IkoFdtChannelPersist, IkoFdtTranslation,
                              IkoFdtAuditTrail> {
public:
    // Seeds the four ids through set_value, so the starting values do not appear in writes(). The
    // seeding is needed because SetParameterValue answers E_FAIL for an id without an entry.
    fake_parent_dtm()
    {
        set_value(1004, CFdtVariant(static_cast<ULONG>(0)));
        CFdtVariant off;
        off.value().vt = VT_BOOL;
        off.value().boolVal = VARIANT_FALSE;
        set_value(1005, off);
        CFdtVariant time;
        time.value().vt = VT_R8;
        time.value().dblVal = 0;
        set_value(1009, time);
        set_value(1013, CFdtVariant(u""));
    }

    // The cast picks one path to IUnknown, since the object inherits it through several interfaces
    // and a direct conversion would be ambiguous. No reference is added, so the caller must not
    // release the result.
    IUnknown* GetUnknown() { return static_cast<IDtm*>(this); }

    // ---- Switches -----------------------------------------------------------------------------
    void refuse(const IID& iid)
    {
        std::lock_guard lock(m_mutex);
        m_refused.push_back(iid);
    }
    // QueryInterface of the counted base calls this first, with the output already set to null.
    // E_NOINTERFACE ends the query there, and S_FALSE passes it on to the interface table. A
    // refusal affects later queries only, and a pointer the channel already holds keeps working.
    HRESULT before_table(REFIID riid, void**)
    {
        std::lock_guard lock(m_mutex);
        for (const IID& refused : m_refused)
            if (refused == riid)
                return E_NOINTERFACE;
        return S_FALSE;
    }

    std::atomic<LONG> state{8};
    // GetSystemTag reads this under the mutex, but a test assigns it directly, so set it before
    // other threads start calling.
    std::u16string systemTag = u"T";
    std::atomic<BOOL> storageFlag{FALSE};
    // What HartCommand answers when set; otherwise the field devices answer (none: E_FAIL).
    std::function<HRESULT(BYTE module, BYTE channel, const std::string& frame, std::string& answer)> hart;
    fake_field_devices devices;

    // ---- Records ------------------------------------------------------------------------------
    std::vector<parent_call> events() const { return copy(m_events); }
    // The readers return copies, so a test can walk through a result while other threads go on
    // adding entries.
    std::vector<parent_call> writes() const { return copy(m_writes); }
    std::vector<parent_audit> audits() const { return copy(m_audits); }
    // Holds the calls that go through record(), in order of arrival. Events, parameter writes and
    // audit entries have their own lists, so their order relative to these entries cannot be read
    // here.
    std::vector<std::string> log() const { return copy(m_log); }
    // Takes the mutex itself, and the mutex is not recursive: calling this with the lock already
    // held would deadlock.
    void record(const std::string& entry)
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(entry);
    }
    // An unknown id gives an empty variant here, whereas GetParameterValue answers E_FAIL for it.
    CFdtVariant value(ULONG id) const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_values.find(id);
        return found == m_values.end() ? CFdtVariant() : found->second;
    }
    // Adds the id when it is new, which also makes SetParameterValue accept it from then on.
    // Nothing is recorded as a write.
    void set_value(ULONG id, const CFdtVariant& v)
    {
        std::lock_guard lock(m_mutex);
        m_values[id] = v;
    }
    // The translation: a text at an XPath for a language, and the selected language.
    void set_text(LCID lang, const std::u16string& xpath, const std::u16string& text)
    {
        // GetText looks the path up by exact match, so it must be spelled as the channel asks for
        // it. A second text for the same language and path replaces the first.
        std::lock_guard lock(m_mutex);
        m_texts[lang][xpath] = text;
    }
    // Shared by GetLanguage, GetText and the LCID form of SetLanguage. The LONG form, which
    // belongs to IDtm, leaves it alone.
    std::atomic<LCID> language{1033};

    // ---- IDtm ---------------------------------------------------------------------------------
    HRESULT Environment(BSTR, IUnknown*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT InitNew(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Config(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetCommunication(IUnknown*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToRelease(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetLanguage(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetFunctions(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT InvokeFunctionRequest(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrivateDialogEnabled(VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }

    // ---- IkoFdtBaseDTM ------------------------------------------------------------------------
    HRESULT GetSystemTag(BSTR* tag) override
    {
        if (!tag)
            return E_INVALIDARG;
        // The lock covers only the copy into a new BSTR, which the caller has to free.
        std::lock_guard lock(m_mutex);
        *tag = SysAllocString(systemTag.c_str());
        return S_OK;
    }
    HRESULT GetState(LONG* value) override
    {
        if (!value)
            return E_INVALIDARG;
        *value = state.load();
        return S_OK;
    }
    HRESULT SetState(LONG value) override
    {
        // Recorded before the state changes, so a thread that sees the new state also finds the
        // entry in the log.
        record("SetState " + std::to_string(value));
        state = value;
        return S_OK;
    }
    HRESULT ReportProgress(BSTR, SHORT, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT FlushPendingTraces() override { return E_NOTIMPL; }
    HRESULT PostOnlineParamData(DWORD, BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT PostRecordToDtmThread(DWORD, CkoVAPacker*) override { return E_NOTIMPL; }
    HRESULT FireDtmEvent(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetLanguage(LCID* lcid) override
    {
        if (!lcid)
            return E_INVALIDARG;
        *lcid = language.load();
        return S_OK;
    }

    // ---- IkoFdtParameterHandler4: values by id, writes recorded --------------------------------
    HRESULT GetParameterValue(VARIANT id, VARIANT* value) override
    {
        ULONG number = 0;
        if (!value || FAILED(VariantToUInt(&id, &number)))
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        auto found = m_values.find(number);
        if (found == m_values.end())
            return E_FAIL;
        // The copy is made under the lock, so a concurrent write cannot replace the stored value
        // halfway. VariantCopy clears its destination first, so the caller must pass an
        // initialised variant.
        return VariantCopy(value, &found->second.value());
    }
    HRESULT SetParameterValue(VARIANT id, VARIANT value) override
    {
        ULONG number = 0;
        if (FAILED(VariantToUInt(&id, &number)))
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        // Only ids that already have an entry can be written. A write to 1004 succeeds, while one
        // to 1006 answers E_FAIL and is not recorded, unless the test has added that id with
        // set_value.
        if (m_values.find(number) == m_values.end())
            return E_FAIL;
        m_values[number] = CFdtVariant(value);
        // The table keeps the last value and this list keeps each accepted write: writing 1 and
        // then 2 to 1004 leaves the value 2 and two entries. The thread is the caller's, since the
        // method runs directly on it.
        m_writes.push_back({number, CFdtVariant(value), GetCurrentThreadId()});
        return S_OK;
    }

    // ---- IkoFdtDtmEvents ----------------------------------------------------------------------
    HRESULT OnDtmEvent(VARIANT eventId, VARIANT data) override
    {
        ULONG id = 0;
        if (FAILED(VariantToUInt(&eventId, &id)))
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        // Unlike a parameter write, an event needs no known id; whatever converts to a number is
        // kept.
        m_events.push_back({id, CFdtVariant(data), GetCurrentThreadId()});
        return S_OK;
    }

    // ---- IVKQ_UDP_Dtm -------------------------------------------------------------------------
    HRESULT HartCommand(BYTE byModule, BYTE byChannel, BSTR bsCommand, BSTR* pbsResult) override
    {
        if (!pbsResult)
            return E_POINTER;
        *pbsResult = nullptr;
        const std::string frame = platform::to_utf8(platform::bstr_view(bsCommand));
        // Recorded before the exchange, so a command that then fails is in the log too. Module and
        // channel appear as decimal numbers: module 1 and channel 2 give "HartCommand 1 2 "
        // followed by the frame.
        record("HartCommand " + std::to_string(byModule) + " " + std::to_string(byChannel) + " " + frame);
        std::string answer;
        // Runs without the mutex, which record() has already released, so a test's function may
        // itself call record(), value() or set_value() without deadlock.
        const HRESULT hr = hart ? hart(byModule, byChannel, frame, answer)
                                : devices.exchange(byModule, byChannel, frame, answer);
        // A failure leaves the result null, as set at the start. Success codes other than S_OK
        // also deliver the answer, and the code itself is returned unchanged.
        if (SUCCEEDED(hr))
            *pbsResult = SysAllocString(platform::to_utf16(answer).c_str());
        return hr;
    }
    HRESULT UDP(BSTR, BSTR* pbsResult) override
    {
        if (pbsResult)
            *pbsResult = nullptr;
        return E_NOTIMPL;
    }
    HRESULT DeviceDtmAdded(BSTR bsChildSystemTag, BSTR bsChannelName) override
    {
        record("DeviceDtmAdded " + platform::to_utf8(platform::bstr_view(bsChildSystemTag)) + " " +
               platform::to_utf8(platform::bstr_view(bsChannelName)));
        return S_OK;
    }
    HRESULT StartScan(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT StopScan() override { return E_NOTIMPL; }
    HRESULT DoBackgroundScan(VARIANT_BOOL) override { return E_NOTIMPL; }

    // ---- IkoFdtStorageState -------------------------------------------------------------------
    HRESULT SetStorageModified(BOOL modified) override
    {
        record(std::string("SetStorageModified ") + (modified ? "TRUE" : "FALSE"));
        storageFlag = modified;
        return S_OK;
    }
    HRESULT GetStorageFlag(BOOL* modified) override
    {
        if (!modified)
            return E_INVALIDARG;
        *modified = storageFlag.load();
        return S_OK;
    }
    HRESULT LoadFromStream(IStream*) override { return E_NOTIMPL; }
    HRESULT SaveToStream(IStream*) override { return E_NOTIMPL; }
    HRESULT LoadFromPropertyBag(IPropertyBag*, IErrorLog*) override { return E_NOTIMPL; }
    HRESULT SaveToPropertyBag(IPropertyBag*) override { return E_NOTIMPL; }

    // ---- IkoFdtChannelPersist ------------------------------------------------------------------
    HRESULT GetChannelCollectionXml(BSTR* xml) override
    {
        if (xml)
            *xml = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetChannelCollectionXml(BSTR) override { return E_NOTIMPL; }
    HRESULT SetChannelPersistFlag(VARIANT_BOOL flag) override
    {
        // The flag is logged as its number, and VARIANT_TRUE is -1: switching it on gives
        // "SetChannelPersistFlag -1", switching it off "SetChannelPersistFlag 0".
        record("SetChannelPersistFlag " + std::to_string(flag));
        return S_OK;
    }

    // ---- IkoFdtTranslation over the table -----------------------------------------------------
    HRESULT GetText(BSTR xpath, BSTR* text, VARIANT_BOOL* found) override
    {
        // Both outputs are required and are reset before the lookup, so a miss leaves a null text
        // and VARIANT_FALSE together with S_FALSE.
        if (!text || !found)
            return E_INVALIDARG;
        *text = nullptr;
        *found = VARIANT_FALSE;
        std::lock_guard lock(m_mutex);
        // There is no fallback to another language: a text set for 1033 is not found while 1031 is
        // selected.
        auto table = m_texts.find(language.load());
        if (table == m_texts.end())
            return S_FALSE;
        auto entry = table->second.find(std::u16string(platform::bstr_view(xpath)));
        if (entry == table->second.end())
            return S_FALSE;
        *text = SysAllocString(entry->second.c_str());
        *found = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT GetLanguageCount(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetLanguageLcid(ULONG, ULONG*) override { return E_NOTIMPL; }
    // Accepts a language even when it has no texts; later lookups then miss. The answer is S_FALSE
    // although ok becomes VARIANT_TRUE, so a caller has to look at ok rather than compare the
    // result with S_OK.
    HRESULT SetLanguage(LCID lcid, VARIANT_BOOL* ok) override
    {
        language = lcid;
        if (ok)
            *ok = VARIANT_TRUE;
        return S_FALSE;
    }
    HRESULT LoadTranslationXml(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT HasEntry(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }

    // ---- IkoFdtAuditTrail ---------------------------------------------------------------------
    HRESULT SetTransaction(BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SendAuditTrailDocument(BSTR) override { return E_NOTIMPL; }
    HRESULT DeviceStatusEvent(LPCOLESTR, VARIANT, VARIANT, LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT FunctionEvent(LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT VariableEvent(LPCOLESTR comment, LPCOLESTR label, LPCOLESTR oldText, LPCOLESTR newText) override
    {
        // A null text becomes an empty one, because a string view must not be built from a null
        // pointer.
        auto u8 = [](LPCOLESTR t) { return platform::to_utf8(t ? std::u16string_view(t) : std::u16string_view()); };
        std::lock_guard lock(m_mutex);
        // The values fill parent_audit by position and are all strings, so a changed field order
        // there would compile and silently mix up the texts.
        m_audits.push_back({u8(comment), u8(label), u8(oldText), u8(newText)});
        return S_OK;
    }

private:
    // Takes the list by reference so that it is read only once the lock is held. The returned copy
    // is complete before the lock is released.
    template <class V>
    V copy(const V& v) const
    {
        std::lock_guard lock(m_mutex);
        return v;
    }

    // Mutable because the const readers lock it as well. It guards the containers below.
    mutable std::mutex m_mutex;
    std::vector<IID> m_refused;
    std::map<ULONG, CFdtVariant> m_values;
    std::map<LCID, std::map<std::u16string, std::u16string>> m_texts;
    std::vector<parent_call> m_events;
    std::vector<parent_call> m_writes;
    std::vector<parent_audit> m_audits;
    std::vector<std::string> m_log;
};

// The frame's container callback a channel keeps: its schema folder is the test's.
class fake_channel_frame final : public counted_dispatch<fake_channel_frame, IFrameContainerCallback> {
public:
    // Without a folder, GetSchemaPath still succeeds and gives an empty string rather than null.
    explicit fake_channel_frame(std::u16string folder = {}) : schemaFolder(std::move(folder)) {}
    // The data-set calls succeed for whatever tag is passed and keep no record or lock state, so
    // an unlock needs no earlier lock.
    HRESULT DataModified(BSTR, VARIANT_BOOL* ok) override { return yes(ok); }
    HRESULT LockDataSet(BSTR, VARIANT_BOOL* ok) override { return yes(ok); }
    HRESULT UnlockDataSet(BSTR, VARIANT_BOOL* ok) override { return yes(ok); }
    HRESULT GetSchemaPath(BSTR* path) override
    {
        if (!path)
            return E_POINTER;
        *path = SysAllocString(schemaFolder.c_str());
        return S_OK;
    }
    std::u16string schemaFolder;

private:
    // The flag is optional: a null pointer is skipped and the call still succeeds.
    static HRESULT yes(VARIANT_BOOL* ok)
    {
        if (ok)
            *ok = VARIANT_TRUE;
        return S_OK;
    }
};

}  // namespace vkq::test
