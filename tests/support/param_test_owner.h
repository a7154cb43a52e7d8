// A small fake owner of a parameter handler for the parameter-model tests: a COM object with a
// controlling IUnknown and a reference count, QueryInterface answers that a test can switch,
// the DTM state and user level, a channel mode (the HART channel's device stubs, no control
// container), and recorders for traces, audit entries, control events and frame calls, all also
// kept in one ordered log.
//
//     auto owner = vkq::test::param_test_owner::create();
//     owner->define_terminal_parameters();
//     VARIANT v; VariantInit(&v);
//     owner->GetParameterValue(CFdtVariant(1006UL), &v);
//
// It is also the device DTM's persistence part (CkoFDT_PersistXXXImpl) with a recording frame
// callback (keep_frame), a system tag, channel persistence switches and the posted change notices.
//
// Owner hooks record through record_*(), so that a test reads one log of what the handler did, in
// order.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_unknown.h"
#include "dtm/koFdtActiveXContainer.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "param/koParamHandler.h"
#include "dtm/koFdtPersist.h"
#include "runtime/koFdtVariant.h"
#include "xml/koFdtXmlHandler.h"
#include "platform/holder.h"
#include "platform/text.h"

namespace vkq::test {

class param_test_owner;

// Holds one reference to a test owner.
class param_test_owner_ptr {
public:
    param_test_owner_ptr() = default;
    explicit param_test_owner_ptr(param_test_owner* owner) noexcept : m_owner(owner) {}
    param_test_owner_ptr(param_test_owner_ptr&& other) noexcept : m_owner(other.m_owner) { other.m_owner = nullptr; }
    param_test_owner_ptr& operator=(param_test_owner_ptr&& other) noexcept;
    param_test_owner_ptr(const param_test_owner_ptr&) = delete;
    param_test_owner_ptr& operator=(const param_test_owner_ptr&) = delete;
    ~param_test_owner_ptr();

    param_test_owner* operator->() const noexcept { return m_owner; }
    param_test_owner& operator*() const noexcept { return *m_owner; }
    param_test_owner* get() const noexcept { return m_owner; }

private:
    param_test_owner* m_owner = nullptr;
};

// One control event as the container received it.
struct recorded_event {
    LONG id = 0;
    CFdtVariant data;
};

// One audit entry: name, old and new value texts, comment.
struct recorded_audit {
    std::string name;
    std::string oldText;
    std::string newText;
    std::string comment;
};

// One call to the frame or to an owner service that stands for it (data modified, lock, ...).
struct recorded_frame_call {
    std::string name;
    std::string detail;
};

// The frame's container callback as a test owner sees it: each call goes to the owner's log as
// "frame <method> <system tag>". A member of its owner: whoever keeps it lets go before the owner
// is destroyed.
class recording_frame_callback final : public counted_dispatch<recording_frame_callback, IFrameContainerCallback> {
public:
    using interfaces = platform::interface_table<recording_frame_callback, platform::entry<IFrameContainerCallback>,
                                                 platform::entry_as<IDispatch, IFrameContainerCallback>>;

    explicit recording_frame_callback(param_test_owner& owner) : m_owner(owner) {}
    inline HRESULT DataModified(BSTR systemTag, VARIANT_BOOL* accepted) override;
    inline HRESULT LockDataSet(BSTR systemTag, VARIANT_BOOL* locked) override;
    inline HRESULT UnlockDataSet(BSTR systemTag, VARIANT_BOOL* unlocked) override;
    HRESULT GetSchemaPath(BSTR* path) override
    {
        if (path)
            *path = nullptr;
        return E_NOTIMPL;
    }

private:
    param_test_owner& m_owner;
};

class param_test_owner final : public counted<param_test_owner, CkoFDT_ParameterHandlerImpl<param_test_owner>,
                                               CkoFDT_PersistXXXImpl<param_test_owner>, IkoFdtActiveXContainer> {
public:
    using handler = CkoFDT_ParameterHandlerImpl<param_test_owner>;
    using persist = CkoFDT_PersistXXXImpl<param_test_owner>;
    using interfaces = platform::interface_table<
        param_test_owner, platform::entry<IkoFdtParameterHandler4>,
        platform::entry_as<IDispatch, IkoFdtParameterHandler4>, platform::entry<IkoFdtParameterValidation>,
        platform::entry<IkoFdtParameterInfo>, platform::entry<IkoFdtParametersImportExport>,
        platform::entry<IkoFdtOnlineParameter>, platform::entry<IkoFdtActiveXContainer>>;

    static param_test_owner_ptr create() { return param_test_owner_ptr(make_fake<param_test_owner>()); }

    // ---- IUnknown -------------------------------------------------------------------------
    // The switches below decide first; a channel offers neither the online parameters nor the
    // control container.
    HRESULT before_table(REFIID riid, void** ppv)
    {
        {
            std::lock_guard lock(m_mutex);
            for (const IID& refused : m_refused)
                if (refused == riid)
                    return E_NOINTERFACE;
            for (const auto& [iid, object] : m_offered)
                if (iid == riid)
                    return object->QueryInterface(riid, ppv);
        }
        if (m_channel && (riid == IID_IkoFdtOnlineParameter || riid == IID_IkoFdtActiveXContainer))
            return E_NOINTERFACE;
        return S_FALSE;
    }

    // The controlling IUnknown, no reference added: the handler's interface, the first entry.
    IUnknown* GetControllingUnknown() { return static_cast<IkoFdtParameterHandler4*>(this); }

    // ---- Switches ---------------------------------------------------------------------------
    // QueryInterface answers E_NOINTERFACE for iid (refuse) or answers again (allow).
    void refuse(const IID& iid)
    {
        std::lock_guard lock(m_mutex);
        m_refused.push_back(iid);
    }
    void allow(const IID& iid)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_refused, iid);
    }
    // QueryInterface for iid is answered by object (which the test keeps alive), e.g. a fake of a
    // device-access or audit-trail interface.
    void offer(const IID& iid, IUnknown* object)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_offered, [&](const auto& entry) { return entry.first == iid; });
        m_offered.emplace_back(iid, object);
    }
    // A HART channel: the device stubs answer slots 7, 23 and 24 and no control container is offered.
    void set_channel(bool channel) { m_channel = channel; }
    bool is_channel() const { return m_channel; }

    // The DTM state (1 to 12) and the FDT user level (1, 2, 4, 8).
    std::atomic<LONG> state{1};
    std::atomic<ULONG> userLevel{1};
    HRESULT GetState(LONG* value)
    {
        if (!value)
            return E_INVALIDARG;
        *value = state;
        return S_OK;
    }

    // What FireActiveXEvent answers.
    std::atomic<HRESULT> eventResult{S_OK};

    // ---- Recorders ----------------------------------------------------------------------------
    void record_trace(const std::string& text)
    {
        {
            std::lock_guard lock(m_mutex);
            m_traces.push_back(text);
        }
        append_log("trace " + text);
    }
    void record_audit(recorded_audit entry)
    {
        const std::string line = "audit " + entry.name + " " + entry.oldText + " -> " + entry.newText;
        {
            std::lock_guard lock(m_mutex);
            m_audits.push_back(std::move(entry));
        }
        append_log(line);
    }
    void record_event(LONG id, const VARIANT& data)
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back({id, CFdtVariant(data)});
        }
        append_log("event " + std::to_string(id));
    }
    void record_frame_call(const std::string& name, const std::string& detail = {})
    {
        {
            std::lock_guard lock(m_mutex);
            m_frameCalls.push_back({name, detail});
        }
        append_log("frame " + name + (detail.empty() ? "" : " " + detail));
    }
    // Any other step a hook wants in the ordered log.
    void record(const std::string& entry) { append_log(entry); }

    std::vector<std::string> traces() const { return locked_copy(m_traces); }
    std::vector<recorded_audit> audits() const { return locked_copy(m_audits); }
    std::vector<recorded_event> events() const { return locked_copy(m_events); }
    std::vector<recorded_frame_call> frame_calls() const { return locked_copy(m_frameCalls); }
    std::vector<std::string> log() const { return locked_copy(m_log); }
    void clear_records()
    {
        std::lock_guard lock(m_mutex);
        m_traces.clear();
        m_audits.clear();
        m_events.clear();
        m_frameCalls.clear();
        m_log.clear();
    }

    // ---- Owner hooks of the handler --------------------------------------------------------
    void OnParameterTrace(const char* text) { record_trace(text ? text : ""); }

    // The set path's calls into the owner, each logged and then passed on to the handler's own part
    // (so the parts built later still run): "set hook <id>" (device DTM only), "batch open|close",
    // "relations <id> <reason>", "audit <name> <old> -> <new>", "frame DataChangeBatch open|close"
    // (device DTM only), "state <n>", "frame SetDataModified" (device DTM) or "frame
    // SetParentModified" (channel), "progress <title> <percent> <show>".
    HRESULT OnSetParameter(ULONG id, VARIANT value, BOOL markChanged)
    {
        if (m_channel)
            return ApplyParameter(id, value, markChanged);
        record("set hook " + std::to_string(id));
        return ApplyParameter(id, value, markChanged);
    }
    HRESULT UpdateBatch(bool open)
    {
        record(open ? "batch open" : "batch close");
        return handler::UpdateBatch(open);
    }
    HRESULT ProcessParameterExpressions(DWORD id, DWORD which, DWORD reason) override
    {
        record("relations " + std::to_string(id) + " " + std::to_string(reason));
        return relationsResult != S_OK ? relationsResult.load() : handler::ProcessParameterExpressions(id, which, reason);
    }
    HRESULT WriteAuditEntry(const char* name, VARIANT oldValue, VARIANT newValue, const char* comment)
    {
        record_audit({name ? name : "", text_of(oldValue), text_of(newValue), comment ? comment : ""});
        return handler::WriteAuditEntry(name, oldValue, newValue, comment);
    }
    // The device DTM's hooks go on to its persistence part (which tells the frame only once a frame
    // callback is kept, keep_frame).
    HRESULT OnDataChangeBatch(bool open)
    {
        if (m_channel)
            return S_OK;
        record_frame_call("DataChangeBatch", open ? "open" : "close");
        return DataChangeBatch(open);
    }
    HRESULT OnDataSetModified()
    {
        record_frame_call(m_channel ? "SetParentModified" : "SetDataModified");
        return m_channel ? S_OK : SetDataModified(true);
    }

    // ---- The device DTM's services to its persistence part -----------------------------------
    // The system tag (what GetSystemTag answers: systemTagResult, and the text when it succeeds).
    std::u16string systemTag = u"VKQ_TERMINAL_1";
    std::atomic<HRESULT> systemTagResult{S_OK};
    HRESULT GetSystemTag(BSTR* tag)
    {
        if (!tag)
            return E_POINTER;
        *tag = nullptr;
        if (FAILED(systemTagResult.load()))
            return systemTagResult.load();
        std::lock_guard lock(m_mutex);
        *tag = SysAllocString(systemTag.c_str());
        return S_OK;
    }
    // Whether the DTM keeps a frame callback (none at the start); the callback records its calls.
    void keep_frame(bool keep) { m_frameKept = keep; }
    HRESULT GetFrameContainerCallback(IFrameContainerCallback** callback)
    {
        if (!callback)
            return E_POINTER;
        *callback = nullptr;
        if (!m_frameKept)
            return S_FALSE;
        m_frame.AddRef();
        *callback = &m_frame;
        return S_OK;
    }
    // The channel persistence (off at the start): its text and what GetChannelCollectionXml answers.
    std::atomic<bool> channelPersist{false};
    std::string channelCollectionXml;
    std::atomic<HRESULT> channelCollectionResult{S_OK};
    bool OnHasChannelPersist() { return channelPersist.load(); }
    HRESULT OnChannelCollectionXml(BSTR* xml)
    {
        *xml = nullptr;
        if (FAILED(channelCollectionResult.load()))
            return channelCollectionResult.load();
        *xml = SysAllocString(platform::to_utf16(channelCollectionXml).c_str());
        return S_OK;
    }
    HRESULT OnChannelPersistFlag(BOOL flag)
    {
        record_frame_call("SetChannelPersistFlag", flag ? "TRUE" : "FALSE");
        return S_OK;
    }
    // DTM-thread operation 16 (NotifyParameterChanged) with the document: logged as "frame
    // NotifyParameterChanged" and kept.
    HRESULT OnPostParameterChanged(BSTR document)
    {
        {
            std::lock_guard lock(m_mutex);
            m_parameterChanged.push_back(platform::to_utf8(platform::bstr_view(document)));
        }
        record_frame_call("NotifyParameterChanged");
        return S_OK;
    }
    std::vector<std::string> parameter_changed_documents() const { return locked_copy(m_parameterChanged); }
    HRESULT OnUnlockDataSet()
    {
        record_frame_call("UnlockDataSet");
        return S_OK;
    }
    // The rebuild: a device-type text (none at the start), the parameter table for a device type
    // (the terminal's rows unless a test gives its own), "rebuild relations" and "rebuild
    // translation" in the log.
    std::atomic<bool> hasDeviceType{false};
    std::function<void(CParamCollection*, ULONG)> define_for_device_type;
    bool OnHasDeviceType() { return hasDeviceType.load(); }
    HRESULT OnDefineParameters(CParamCollection* target, ULONG* count, ULONG deviceType)
    {
        if (define_for_device_type)
            define_for_device_type(target, deviceType);
        else
            define_terminal_parameters_into(target);
        if (count)
            *count = target->Count();
        return S_OK;
    }
    HRESULT OnRegisterAllRelations()
    {
        record("rebuild relations");
        return S_OK;
    }
    HRESULT OnTranslationChanged()
    {
        record("rebuild translation");
        return S_OK;
    }
    HRESULT SetModifiedState(DWORD value)
    {
        record("state " + std::to_string(value));
        return handler::SetModifiedState(value);
    }
    void OnParameterProgress(BSTR title, SHORT percent, VARIANT_BOOL show)
    {
        record("progress " + platform::to_utf8(platform::bstr_view(title)) + " " + std::to_string(percent) + " " +
               (show ? "shown" : "hidden"));
    }
    // What ProcessParameterExpressions answers instead of the handler's own result (S_OK: the
    // handler's).
    std::atomic<HRESULT> relationsResult{S_OK};
    // Called after each entry is added to the log (outside the recorders' lock), so a test can look
    // at the handler's state at that step.
    std::function<void(const std::string&)> on_log;

    // The DTM state as the object's IkoFdtBaseDTM gives it; a channel has none.
    HRESULT GetOwnerDtmState(LONG* value) { return m_channel ? E_NOINTERFACE : GetState(value); }

    // ---- Relation hooks: a test sets one to replace the default; each call is logged ----------
    // "hook <name> <owner> <related> <reason>".
    template <typename Out>
    using relation_hook = std::function<HRESULT(IkoFdtParameterHandler4*, DWORD, DWORD, DWORD, Out)>;
    relation_hook<BOOL*> inactiveHook;
    relation_hook<BOOL*> writeAccessHook;
    relation_hook<VARIANT*> enumerationHook;
    relation_hook<VARIANT*> valueHook;
    relation_hook<VARIANT*> defaultHook;
    relation_hook<VARIANT*> maximumHook;
    relation_hook<VARIANT*> minimumHook;
    relation_hook<BSTR*> unitHook;

    HRESULT EvaluateInactiveRelation(IkoFdtParameterHandler4* h, DWORD o, DWORD r, DWORD why, BOOL* out) override
    {
        log_hook("inactive", o, r, why);
        return inactiveHook ? inactiveHook(h, o, r, why, out) : handler::EvaluateInactiveRelation(h, o, r, why, out);
    }
    HRESULT EvaluateWriteAccessRelation(IkoFdtParameterHandler4* h, DWORD o, DWORD r, DWORD why, BOOL* out) override
    {
        log_hook("writeAccess", o, r, why);
        return writeAccessHook ? writeAccessHook(h, o, r, why, out)
                               : handler::EvaluateWriteAccessRelation(h, o, r, why, out);
    }
    HRESULT EvaluateEnumerationRelation(IkoFdtParameterHandler4* h, DWORD o, DWORD r, DWORD why, VARIANT* out) override
    {
        log_hook("enumeration", o, r, why);
        return enumerationHook ? enumerationHook(h, o, r, why, out)
                               : handler::EvaluateEnumerationRelation(h, o, r, why, out);
    }
    HRESULT EvaluateValueRelation(IkoFdtParameterHandler4* h, DWORD o, DWORD r, DWORD why, VARIANT* out) override
    {
        log_hook("value", o, r, why);
        return valueHook ? valueHook(h, o, r, why, out) : handler::EvaluateValueRelation(h, o, r, why, out);
    }
    HRESULT EvaluateDefaultRelation(IkoFdtParameterHandler4* h, DWORD o, DWORD r, DWORD why, VARIANT* out) override
    {
        log_hook("default", o, r, why);
        return defaultHook ? defaultHook(h, o, r, why, out) : handler::EvaluateDefaultRelation(h, o, r, why, out);
    }
    HRESULT EvaluateMaximumRelation(IkoFdtParameterHandler4* h, DWORD o, DWORD r, DWORD why, VARIANT* out) override
    {
        log_hook("maximum", o, r, why);
        return maximumHook ? maximumHook(h, o, r, why, out) : handler::EvaluateMaximumRelation(h, o, r, why, out);
    }
    HRESULT EvaluateMinimumRelation(IkoFdtParameterHandler4* h, DWORD o, DWORD r, DWORD why, VARIANT* out) override
    {
        log_hook("minimum", o, r, why);
        return minimumHook ? minimumHook(h, o, r, why, out) : handler::EvaluateMinimumRelation(h, o, r, why, out);
    }
    HRESULT EvaluateUnitRelation(IkoFdtParameterHandler4* h, DWORD o, DWORD r, DWORD why, BSTR* out) override
    {
        log_hook("unit", o, r, why);
        return unitHook ? unitHook(h, o, r, why, out) : handler::EvaluateUnitRelation(h, o, r, why, out);
    }

    // ---- Channel stubs in channel mode ---------------------------------------------------------
    // ---- Device reads: logged as "read-device <id>" (slot 7) and "read-from-device <id>" (slot 23)
    // When set, answers a device read in place of the handler (the channel's stubs excepted); it
    // may store a value as an answering device would.
    std::function<HRESULT(ULONG id)> deviceRead;
    HRESULT ReadDeviceParameter(VARIANT id, VARIANT_BOOL* result) override
    {
        log_read("read-device", id);
        if (m_channel)
            return ChannelReadStub(id, result);
        return deviceRead ? deviceRead(number_of(id)) : handler::ReadDeviceParameter(id, result);
    }
    HRESULT ReadParameterFromDevice(VARIANT id, VARIANT_BOOL* result) override
    {
        log_read("read-from-device", id);
        if (m_channel)
            return ChannelReadStub(id, result);
        return deviceRead ? deviceRead(number_of(id)) : handler::ReadParameterFromDevice(id, result);
    }
    HRESULT WriteParameterToDevice(VARIANT id, VARIANT value, VARIANT_BOOL* result) override
    {
        return m_channel ? ChannelWriteStub(id, value, result) : handler::WriteParameterToDevice(id, value, result);
    }

    // ---- IkoFdtActiveXContainer: records control events ---------------------------------------
    HRESULT GetTypeInfoCount(UINT* pctinfo) override { return handler::GetTypeInfoCount(pctinfo); }
    HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** pp) override { return handler::GetTypeInfo(i, lcid, pp); }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

    HRESULT GetFunctionInfo(BSTR* entries) override
    {
        if (entries)
            *entries = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetActiveXControl(BSTR, IUnknown*) override { return E_NOTIMPL; }
    HRESULT NotifyStateToActiveX(LONG newState) override
    {
        record_frame_call("NotifyStateToActiveX", std::to_string(newState));
        return S_OK;
    }
    HRESULT BroadcastToActiveX(VARIANT id, BSTR text, VARIANT) override
    {
        ULONG number = 0;
        VariantToUInt(&id, &number);
        record_frame_call("BroadcastToActiveX",
                          std::to_string(number) + " " + platform::to_utf8(platform::bstr_view(text)));
        return eventResult;
    }
    HRESULT FireActiveXEvent(VARIANT eventId, VARIANT data) override
    {
        platform::unique_variant id;
        if (FAILED(VariantChangeType(id.get(), &eventId, 0, VT_I4)))
            return E_INVALIDARG;
        record_event(id.lVal, data);
        return eventResult;
    }
    HRESULT CloseFunctionRequest(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT OpenFunctionRequest(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetFunctionEnabled(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Reserved16() override { return E_NOTIMPL; }
    HRESULT GetFunctionText(const kofdt::ResourceText&, LONG, const char*, BSTR* text) override
    {
        *text = nullptr;
        return E_NOTIMPL;
    }
    HRESULT ShowUserMessage(BSTR, BSTR, VARIANT, LONG* result) override
    {
        if (result)
            *result = 0;
        return E_NOTIMPL;
    }

    // ---- Device DTM services of the parameter documents --------------------------------------
    // The XML document handler of a device DTM; parse errors go to the traces.
    class xml_handler : public CkoFDTXMLHandlerImpl<xml_handler> {
    public:
        explicit xml_handler(param_test_owner& owner) : m_owner(owner) {}
        static const char* const* GetXmlSchemaTable() { return kDtmXmlSchemaTable; }
        void ReportXmlError(const char* text) { m_owner.record_trace(text ? text : ""); }

    private:
        param_test_owner& m_owner;
    };
    // The schema cache from the fixtures' schema folder (or another folder).
    HRESULT init_schemas(const std::string& folder)
    {
        platform::unique_bstr path = platform::make_bstr(platform::to_utf16(folder));
        return m_xml.InitializeSchemaCache(path.get());
    }
    // Without init_schemas the documents load without schemas, as the handler's own default does.
    HRESULT LoadXMLDocument(BSTR xml, IXMLDOMDocument2** document, VARIANT_BOOL* loaded);

    // The FDT data-set state, the data-modified mark, the device-type element and the channel
    // references as the DTM reports them to the documents.
    // Each of the two, when set, stands in for the persistence part's own (0xFFFFFFFF and false:
    // the real state and mark).
    std::atomic<DWORD> documentDataSetState{0xFFFFFFFF};
    std::atomic<bool> dataModified{false};
    void set_device_type_xml(const std::u16string& xml) { locked_set(m_deviceTypeXml, xml); }
    void set_channel_references(const std::u16string& xml) { locked_set(m_channelReferences, xml); }
    // What GetChannelReferences answers (its text only with a success).
    std::atomic<HRESULT> channelReferencesResult{S_OK};

    ULONG GetUserLevel() { return userLevel; }
    HRESULT GetDataSetState(DWORD* value)
    {
        if (!value)
            return E_INVALIDARG;
        if (documentDataSetState == 0xFFFFFFFF)
            return handler::GetDataSetState(value);
        *value = documentDataSetState;
        return S_OK;
    }
    bool IsDataModified() { return dataModified || persist::IsDataModified(); }
    HRESULT GetDeviceTypeXml(BSTR* xml) { return copy_text(locked_copy(m_deviceTypeXml), xml); }
    HRESULT GetChannelReferences(BSTR* xml)
    {
        if (FAILED(channelReferencesResult))
            return channelReferencesResult;
        return copy_text(locked_copy(m_channelReferences), xml);
    }

    // The frame's data-set lock: whether the frame grants it, the holders counted, the locked mark.
    // Logged as "frame LockDataSet" and "frame UnlockDataSet".
    std::atomic<bool> frameGrantsLock{true};
    HRESULT LockDataSet(bool count)
    {
        if (count)
            ++m_lockHolders;
        if (!m_dataSetLocked) {
            record_frame_call("LockDataSet");
            m_dataSetLocked = frameGrantsLock.load();
        }
        return S_OK;
    }
    HRESULT ReleaseDataSetLock()
    {
        if (m_lockHolders == 0)
            return E_UNEXPECTED;
        if (--m_lockHolders == 0 && m_dataSetLocked) {
            record_frame_call("UnlockDataSet");
            m_dataSetLocked = false;
        }
        return S_OK;
    }
    bool IsDataSetLocked() { return m_dataSetLocked; }
    ULONG lock_holders() const { return m_lockHolders; }

    // ---- Parameter tables ------------------------------------------------------------------
    // A copy of the terminal's 15 rows (the module-status list cut to its first entries), in the
    // terminal's order, built aside and swapped in as the DTM's construction does. Answers the count.
    ULONG define_terminal_parameters();
    // A copy of the channel's 3 rows.
    ULONG define_channel_parameters();
    // The terminal's rows into any collection (what a rebuild does).
    void define_terminal_parameters_into(CParamCollection* collection);

private:
    void log_hook(const char* name, DWORD ownerId, DWORD relatedId, DWORD reason)
    {
        record(std::string("hook ") + name + " " + std::to_string(ownerId) + " " + std::to_string(relatedId) + " " +
               std::to_string(reason));
    }
    static ULONG number_of(const VARIANT& id)
    {
        ULONG number = 0;
        VariantToUInt(&id, &number);
        return number;
    }
    void log_read(const char* name, const VARIANT& id) { record(std::string(name) + " " + std::to_string(number_of(id))); }

    template <class T, class... Args>
    friend T* make_fake(Args&&... args);
    param_test_owner() = default;

    void append_log(const std::string& entry)
    {
        {
            std::lock_guard lock(m_mutex);
            m_log.push_back(entry);
        }
        if (on_log)
            on_log(entry);
    }
    static std::string text_of(const VARIANT& value)
    {
        platform::unique_bstr text;
        VariantToText(&value, text.put());
        return platform::to_utf8(platform::bstr_view(text.get()));
    }

    template <typename T>
    T locked_copy(const T& value) const
    {
        std::lock_guard lock(m_mutex);
        return value;
    }

    template <typename T>
    void locked_set(T& target, const T& value)
    {
        std::lock_guard lock(m_mutex);
        target = value;
    }
    static HRESULT copy_text(const std::u16string& text, BSTR* out)
    {
        if (!out)
            return E_POINTER;
        *out = text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }

    xml_handler m_xml{*this};
    std::u16string m_deviceTypeXml;
    std::u16string m_channelReferences;
    std::atomic<ULONG> m_lockHolders{0};
    std::atomic<bool> m_dataSetLocked{false};
    std::atomic<bool> m_channel{false};
    std::atomic<bool> m_frameKept{false};
    recording_frame_callback m_frame{*this};
    std::vector<std::string> m_parameterChanged;
    mutable std::mutex m_mutex;
    std::vector<IID> m_refused;
    std::vector<std::pair<IID, IUnknown*>> m_offered;
    std::vector<std::string> m_traces;
    std::vector<recorded_audit> m_audits;
    std::vector<recorded_event> m_events;
    std::vector<recorded_frame_call> m_frameCalls;
    std::vector<std::string> m_log;
};

}  // namespace vkq::test

// The owner's parameter handler is compiled once, in param_test_owner.cpp.
extern template class CkoFDT_ParameterHandlerImpl<vkq::test::param_test_owner>;

namespace vkq::test {

inline HRESULT recording_frame_callback::DataModified(BSTR systemTag, VARIANT_BOOL* accepted)
{
    m_owner.record_frame_call("DataModified", platform::to_utf8(platform::bstr_view(systemTag)));
    if (accepted)
        *accepted = VARIANT_TRUE;
    return S_OK;
}

inline HRESULT recording_frame_callback::LockDataSet(BSTR systemTag, VARIANT_BOOL* locked)
{
    m_owner.record_frame_call("LockDataSet", platform::to_utf8(platform::bstr_view(systemTag)));
    if (locked)
        *locked = VARIANT_TRUE;
    return S_OK;
}

inline HRESULT recording_frame_callback::UnlockDataSet(BSTR systemTag, VARIANT_BOOL* unlocked)
{
    m_owner.record_frame_call("UnlockDataSet", platform::to_utf8(platform::bstr_view(systemTag)));
    if (unlocked)
        *unlocked = VARIANT_TRUE;
    return S_OK;
}

inline param_test_owner_ptr& param_test_owner_ptr::operator=(param_test_owner_ptr&& other) noexcept
{
    if (this != &other) {
        if (m_owner)
            m_owner->Release();
        m_owner = other.m_owner;
        other.m_owner = nullptr;
    }
    return *this;
}

inline param_test_owner_ptr::~param_test_owner_ptr()
{
    if (m_owner)
        m_owner->Release();
}

// ---------------------------------------------------------------------------------------------
// The terminal's and the channel's parameter rows
// ---------------------------------------------------------------------------------------------
namespace param_rows {
inline constexpr ULONG PARAM_TAG = 1;
inline constexpr ULONG PARAM_SYSTEM_LABEL = 2;
inline constexpr ULONG PARAM_DEVICE = 990;
inline constexpr ULONG PARAM_DEVICE_TYPE = 991;
inline constexpr ULONG PARAM_TERMINAL_IP = 1006;
inline constexpr ULONG PARAM_MODULE_DATA = 1007;
inline constexpr ULONG PARAM_DEVICE_LIST_REVISION = 1004;
inline constexpr ULONG PARAM_CHANNEL_SCAN_ACTIVE = 1005;
inline constexpr ULONG PARAM_OVERALL_SCAN_ACTIVE = 1014;
inline constexpr ULONG PARAM_MODULE_STATUS = 1008;
inline constexpr ULONG PARAM_LAST_SCAN_TIME = 1009;
inline constexpr ULONG PARAM_NEW_DEVICE_SYSTEM_TAG = 1010;
inline constexpr ULONG PARAM_SELECTED_CHANNEL = 1011;
inline constexpr ULONG PARAM_SELECTED_DEVICE_ADDRESS = 1012;
inline constexpr ULONG PARAM_SCAN_PROGRESS_TEXT = 1013;
inline constexpr ULONG PARAM_CHANNEL_TAG = 1001;
inline constexpr ULONG PARAM_CHANNEL_MODULE = 1002;
inline constexpr ULONG PARAM_CHANNEL_NUMBER = 1003;

// The first entries of the module-status list, ended by the empty text.
inline constexpr const char* kModuleStatusTexts[] = {"0;No error", "1;General diagnosis", "2;Short circuit",
                                                     "3;Wire fracture/idling current I/O", ""};
}  // namespace param_rows

inline void param_test_owner::define_terminal_parameters_into(CParamCollection* c)
{
    using namespace param_rows;
    AddStringParameter(c, 0, PARAM_TAG, -1, "Tag", 0, VT_BSTR, "", "", "", "VKQ-Terminal DTM", 1, 0x71, 2);
    AddStringParameter(c, 0, PARAM_SYSTEM_LABEL, -1, "SystemLabel", 0, VT_BSTR, "", "", "", "VKQ-Terminal DTM", 0,
                       0x71, 2);
    AddStringParameter(c, 0, PARAM_DEVICE, -1, "Device", 0, VT_BSTR, "", "", "VKQ-Terminal DTM", "VKQ-Terminal DTM",
                       0, 0x71, 2);
    AddStringParameter(c, 0, PARAM_DEVICE_TYPE, -1, "DeviceType", 0, VT_BSTR, "", "", "", "HART", 0, 0x10, 1);
    AddNumericParameter(c, 0, PARAM_TERMINAL_IP, -1, "IP", 0, VT_UI4, 0, 0, 0, 0, 1, 0x30, 1);
    AddStringParameter(c, 0, PARAM_MODULE_DATA, -1, "Module Data", 0, VT_ARRAY | VT_VARIANT, "", "", "", "", 1, 0x30,
                       1);
    AddNumericParameter(c, 0, PARAM_DEVICE_LIST_REVISION, -1, "Scan Active", 0, VT_UI4, 0, 0, 0, 0, 0, 0x71, 2);
    AddNumericParameter(c, 0, PARAM_CHANNEL_SCAN_ACTIVE, -1, "ScanActive", 0, VT_BOOL, 0, 0, 0, 0, 0, 0x71, 2);
    AddNumericParameter(c, 0, PARAM_OVERALL_SCAN_ACTIVE, -1, "OverallScanActive", 0, VT_BOOL, 0, 0, 0, 0, 0, 0x71, 2);
    AddEnumerationParameter(c, 0, PARAM_MODULE_STATUS, "", "ModuleStatus", 0, VT_UI1, PCK_ENUMERATION,
                            kModuleStatusTexts, 0, 0, 0, 0x31, 1, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, "ModuleStatus_Id", 0, nullptr,
                            "<PrivateProperties></PrivateProperties>");
    AddNumericParameter(c, 0, PARAM_LAST_SCAN_TIME, -1, "Last Scan Time", 0, VT_R8, 0, 0, 0, 0, 0, 0x71, 2);
    AddStringParameter(c, 0, PARAM_NEW_DEVICE_SYSTEM_TAG, -1, "SystemTag of new deviceDTM", 0, VT_BSTR, "0",
                       "1000000", "", "Show hidden ActiveX only when asked to do so!", 0, 0x71, 2);
    AddStringParameter(c, 0, PARAM_SELECTED_CHANNEL, -1, "selected channel", 0, VT_BSTR, "", "", "", "x", 0, 0x10, 1);
    AddNumericParameter(c, 0, PARAM_SELECTED_DEVICE_ADDRESS, -1, "selected device", 0, VT_UI1, 0, 255, 0, 0, 0, 0x10,
                        1);
    AddStringParameter(c, 0, PARAM_SCAN_PROGRESS_TEXT, -1, "selected device", 0, VT_BSTR, "", "", "", "", 0, 0x10, 1);
}

inline ULONG param_test_owner::define_terminal_parameters()
{
    CParamCollection fresh;
    define_terminal_parameters_into(&fresh);
    SwapParamCollection(fresh);
    ULONG count = 0;
    GetParInfoCount(&count);
    return count;
}

inline ULONG param_test_owner::define_channel_parameters()
{
    using namespace param_rows;
    CParamCollection fresh;
    AddStringParameter(&fresh, 0, PARAM_CHANNEL_TAG, -1, "Channel Tag", 0, VT_BSTR, "", "", "ChannelTag",
                       "ChannelTag", TRUE);
    AddNumericParameter(&fresh, 0, PARAM_CHANNEL_MODULE, -1, "Module", 0, VT_UI1, 0, 0, 0, 0, TRUE);
    AddNumericParameter(&fresh, 0, PARAM_CHANNEL_NUMBER, -1, "Channel", 0, VT_UI1, 0, 0, 0, 0, TRUE);
    SwapParamCollection(fresh);
    ULONG count = 0;
    GetParInfoCount(&count);
    return count;
}

}  // namespace vkq::test
