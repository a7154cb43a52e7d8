// The generic communication channel: `CkoFDT_PrimeChannelImpl<T, &CLSID_T>` (the channel as its
// parent DTM drives it, IFdtChannel, the channel's own stream and its parameter handler),
// `CkoFDT_BaseCommChannelImpl<T, &CLSID_T>` (IFdtFunctionBlockData, IFdtChannelScan),
// `CkoFDT_FdtCommunicationImpl<T, &CLSID_T>` (IFdtCommunication and the sub-topology with the XML
// document handler) and `CkoFDT_ChannelTranslationImpl<T>` (IkoFdtTranslationEvent).
//
// T derives from these and from CkoFDT_MultiThreadingHandler<T> (channel/koFdtChannelThread.h),
// and supplies:
//
//     IUnknown* GetControllingUnknown();            // the channel's identity, no reference added
//     HRESULT InitParameters();                     // its parameter table
//     ULONG GetOpenConnectionCount();               // its open connections
//     static const char* const* GetXmlSchemaTable(); (the XML handler's; the channel's table)
//
// The parameter handler's owner hooks are answered here: a trace goes to ReportChannelTrace as
// "%s", a modified data set to the parent (SetParentModified), a progress report to the parent as
// DTM event 18, an audit entry to the parent's audit trail; the two format options of the
// parameter part stay off and the relations' DTM state keeps its default (a channel has none).
//
// Calls arrive on the parent's threads, the worker and the frame's and device DTMs' threads: the
// flags are atomic and the texts are guarded by one lock that is never held while another object
// is called. Whatever needs the parent goes through the worker handler's GetParentDtmForThread.
#pragma once

#include "channel/koFdtChannelThread.h"
#include "channel/koFdtCommInterfaces.h"
#include "dtm/koFdtAuditTrail.h"
#include "dtm/koFdtChannelInterfaces.h"
#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtDtmEvents.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "dtm/koFdtFunctionTable.h"
#include "param/koParamHandler.h"
#include "param/koParamTranslation.h"
#include "runtime/koFdtRecords.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTranslation.h"
#include "runtime/koFdtTypeNames.h"
#include "xml/koFdtDomHelpers.h"
#include "xml/koFdtXmlHandler.h"

#include "platform/atlcom.h"
#include "platform/holder.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <atomic>
#include <mutex>
#include <string>

namespace kofdt {

// A channel's error texts are cut to this many characters, terminator included.
inline constexpr size_t kChannelTraceChars = 4096;
// The version word that ends a channel's own stream; a stream with a larger one is refused.
inline constexpr ULONG kChannelStreamVersion = 0x00000C00;
// The toolkit message sent when a channel parameters document is refused, and its default text.
inline constexpr ULONG kTkmSetChannelParametersFailed = 5001;
inline constexpr char16_t kSetChannelParametersFailedText[] = u"An error occurred during IFdtChannel::SetChannelParameters";

inline constexpr char16_t kChannelParametersFormat[] =
    u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:FDTBasicChannelParameterSchema.xml\"\n"
    u"     xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n    <FDTChannelType>\n    <fdt:VersionInformation\n"
    u"        name=\"%s\"\n        vendor=\"%s\"\n        version=\"%d.%d\"\n        date=\"%s\"/>\n"
    u"    </FDTChannelType>\n    <FDTBasicChannel\n        fdt:tag=\"%s\"\n        fdt:id=\"%s\" />\n</FDT>";
inline constexpr char16_t kFailSafeDataDocument[] =
    u"<?xml version=\"1.0\"?> <FDT xmlns=\"x-schema:FDTFailSafeDataSchema.xml\" "
    u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\" >\n</FDT>";

// The channel-type description of the channel parameters document.
struct SChannelTypeInfo {
    std::u16string name = u"Channel name";
    std::u16string vendor = u"Tavro";
    LONG major = 1;
    LONG minor = 0;
    std::u16string date = u"2009-01-01";
};

// The channel's text cut to kChannelTraceChars - 1 bytes without splitting a character.
std::string CutChannelTraceText(std::string text);
// The channel parameters document: the description, the tag and the channel name, each escaped for
// its attribute. A failed format is answered.
HRESULT FormatChannelParameters(const SChannelTypeInfo& type, std::u16string_view tag, std::u16string_view name,
                                BSTR* document);
// The tag of a channel parameters document whose fdt:id is exactly name (compared in code); false
// when the document does not load or names another channel.
bool ReadChannelParametersTag(IXMLDOMDocument2* document, std::u16string_view name, std::u16string& tag);
// The version word at the stream's position: S_OK for one up to kChannelStreamVersion; E_FAIL for
// fewer than 4 bytes or a larger one.
HRESULT ReadChannelStreamVersion(IStream* stream);
HRESULT WriteChannelStreamVersion(IStream* stream);

}  // namespace kofdt

template <class T, const CLSID* pclsid>
class CkoFDT_PrimeChannelImpl : public IDispatchImpl<IkoFdtBaseChannel>,
                                public IDispatchImpl<IFdtChannel>,
                                public IPersistStreamInit,
                                public CkoFDT_ParameterHandlerImpl<T> {
public:
    using handler = CkoFDT_ParameterHandlerImpl<T>;
    using handler::GetIDsOfNames;
    using handler::GetTypeInfo;
    using handler::GetTypeInfoCount;
    using handler::Invoke;

    CkoFDT_PrimeChannelImpl() = default;
    CkoFDT_PrimeChannelImpl(const CkoFDT_PrimeChannelImpl&) = delete;
    CkoFDT_PrimeChannelImpl& operator=(const CkoFDT_PrimeChannelImpl&) = delete;

    // -----------------------------------------------------------------------------------------
    // The channel as its parent drives it
    // -----------------------------------------------------------------------------------------
    HRESULT GetConnectionCount(VARIANT* count) override
    {
        if (!count)
            return E_POINTER;
        VariantClear(count);
        count->vt = VT_UI4;
        count->ulVal = owner().GetOpenConnectionCount();
        return S_OK;
    }
    // Keeps the parent as IDtm and its system tag. E_NOINTERFACE when that leaves the channel
    // without parent (an object without IDtm), E_FAIL when the parent has no IkoFdtBaseDTM;
    // GetSystemTag's failure as it came.
    HRESULT SetParentDtm(IUnknown* parent) override
    {
        CComQIPtr<IDtm> dtm(parent);
        CComQIPtr<IUnknown> identity(dtm.p);
        owner().SetChannelParent(identity);
        platform::unique_bstr tag;
        HRESULT hr = S_OK;
        if (!dtm)
            hr = E_NOINTERFACE;
        else if (CComQIPtr<IkoFdtBaseDTM> base{dtm.p})
            hr = base->GetSystemTag(tag.put());
        else
            hr = E_FAIL;
        std::lock_guard guard(m_textLock);
        m_parentSystemTag.assign(platform::bstr_view(tag.get()));
        return hr;
    }
    // Keeps the frame as IFrameContainerCallback (a null frame or a failed query keeps none:
    // E_NOINTERFACE), then initialises the XML schema cache with the frame's schema folder.
    HRESULT SetFrameCallback(IUnknown* frame) override
    {
        CComQIPtr<IFrameContainerCallback> callback(frame);
        owner().SetChannelFrame(callback);
        if (!callback)
            return E_NOINTERFACE;
        platform::unique_bstr folder;
        RETURN_IF_FAILED(callback->GetSchemaPath(folder.put()));
        return owner().InitializeSchemaCache(folder.get());
    }
    HRESULT SetChannelName(BSTR name) override
    {
        std::lock_guard guard(m_textLock);
        m_channelName.assign(platform::bstr_view(name));
        m_hasChannelName = name != nullptr;
        return S_OK;
    }
    // With open connections FALSE and S_FALSE; otherwise the worker stops (its failure is
    // answered) and *released TRUE.
    HRESULT ReleaseChannel(VARIANT_BOOL* released) override
    {
        if (!released)
            return E_POINTER;
        *released = VARIANT_FALSE;
        if (owner().GetOpenConnectionCount() != 0)
            return S_FALSE;
        m_initialised.store(false);
        RETURN_IF_FAILED(owner().StopWorker());
        *released = VARIANT_TRUE;
        return S_OK;
    }
    // Starts the worker; the initialised flag is set exactly when it runs.
    HRESULT InitChannel() override
    {
        const HRESULT hr = owner().StartWorker();
        m_initialised.store(SUCCEEDED(hr));
        return hr;
    }
    // Queues an event for the worker (id changed to VT_UI4). The post's failure is answered.
    HRESULT PostChannelEvent(VARIANT eventId, VARIANT data) override
    {
        ULONG id = 0;
        RETURN_IF_FAILED(VariantToUInt(&eventId, &id));
        return owner().PostChannelEventBlock(id, data);
    }
    HRESULT InitNewHook(VARIANT_BOOL* result) override { return AnswerTrue(result); }
    HRESULT LoadHook(IStream*, VARIANT_BOOL* result) override { return AnswerTrue(result); }
    HRESULT SaveHook(IStream*, VARIANT_BOOL* result) override { return AnswerTrue(result); }

    // -----------------------------------------------------------------------------------------
    // Operations the channel's own code uses
    // -----------------------------------------------------------------------------------------
    // A string resource of the module holding T's code, or the text itself, as a new BSTR.
    // E_INVALIDARG for a null out pointer or the empty value; E_FAIL for a missing resource.
    virtual HRESULT LoadResourceString(const kofdt::ResourceText& idOrText, BSTR* text)
    {
        if (!text)
            return E_INVALIDARG;
        *text = nullptr;
        return kofdt::LoadResourceText(
            platform::module_of_address(reinterpret_cast<const void*>(&CkoFDT_PrimeChannelImpl::ResourceAnchor)), idOrText,
            text);
    }
    virtual LCID GetLanguageId() { return m_language.load(); }
    // A copy of the parent's system tag (null when there is none). E_POINTER for null.
    virtual HRESULT GetParentSystemTag(BSTR* tag)
    {
        if (!tag)
            return E_POINTER;
        std::lock_guard guard(m_textLock);
        *tag = m_parentSystemTag.empty() ? nullptr
                                         : SysAllocStringLen(m_parentSystemTag.data(),
                                                             static_cast<UINT>(m_parentSystemTag.size()));
        return S_OK;
    }
    // The parent's IDtm usable on the calling thread; false when there is none.
    virtual bool GetParentDtm(IDtm** parent) { return SUCCEEDED(owner().GetParentDtmForThread(parent)) && *parent; }
    // The event to the parent's IkoFdtDtmEvents; E_FAIL without parent or interface; any success
    // of the parent's becomes S_OK.
    virtual HRESULT FireDtmEvent(ULONG eventId, const VARIANT& data)
    {
        CComPtr<IDtm> parent;
        if (!GetParentDtm(&parent))
            return E_FAIL;
        CComQIPtr<IkoFdtDtmEvents> events(parent.p);
        if (!events)
            return E_FAIL;
        VARIANT id;
        VariantInit(&id);
        id.vt = VT_UI4;
        id.ulVal = eventId;
        const HRESULT hr = events->OnDtmEvent(id, data);
        return FAILED(hr) ? hr : S_OK;
    }

    // -----------------------------------------------------------------------------------------
    // Services of the channel's parts
    // -----------------------------------------------------------------------------------------
    // A progress report to the parent as DTM event 18; E_FAIL when it cannot be packed.
    HRESULT FireProgressEvent(BSTR text, SHORT percent, VARIANT_BOOL show)
    {
        SProgressEvent progress(text, percent, show != VARIANT_FALSE);
        platform::unique_variant packed;
        if (!progress.Pack(packed.get()))
            return E_FAIL;
        return FireDtmEvent(kofdt::kDtmEventProgress, *packed.get());
    }
    // The channel's error report: formatted (texts from outside go in as "%s"), cut to 4096
    // characters and sent to the parent as DTM event 16. A report that cannot be built is lost.
    template <typename... A>
    void ReportChannelTrace(const char* format, const A&... args)
    {
        if (!format || !*format)
            return;
        try {
            const std::string text = kofdt::CutChannelTraceText(FormatStdString(format, args...));
            platform::unique_variant value;
            value.get()->vt = VT_BSTR;
            value.get()->bstrVal = SysAllocString(platform::to_utf16(text).c_str());
            static_cast<void>(FireDtmEvent(kofdt::kDtmEventTraceText, *value.get()));
        } catch (...) {
        }
    }
    // Tells the parent its data changed: its storage state and its channel persist flag, each
    // only when it has that interface. Always S_OK.
    HRESULT SetParentModified(BOOL modified)
    {
        CComPtr<IDtm> parent;
        if (!GetParentDtm(&parent))
            return S_OK;
        if (CComQIPtr<IkoFdtStorageState> storage{parent.p})
            static_cast<void>(storage->SetStorageModified(modified));
        SetParentChannelPersistFlag(parent);
        return S_OK;
    }
    // Writes a parameter of the parent (id as VT_UI4); nothing without parent or handler.
    void SetDtmParameter(ULONG id, const VARIANT& value)
    {
        CComPtr<IDtm> parent;
        if (!GetParentDtm(&parent))
            return;
        CComQIPtr<IkoFdtParameterHandler4> parameters(parent.p);
        if (!parameters)
            return;
        VARIANT key;
        VariantInit(&key);
        key.vt = VT_UI4;
        key.ulVal = id;
        static_cast<void>(parameters->SetParameterValue(key, value));
    }
    // The text of a toolkit message in the parent's translation; the default of 5001 otherwise,
    // and no text for any other number. E_POINTER for null.
    HRESULT GetToolkitMessage(ULONG number, BSTR* text)
    {
        if (!text)
            return E_POINTER;
        *text = nullptr;
        CComPtr<IkoFdtTranslation> translation;
        if (SUCCEEDED(QueryParentTranslation(&translation)) && translation) {
            platform::unique_bstr xpath;
            VARIANT_BOOL found = VARIANT_FALSE;
            if (SUCCEEDED(FormatBstr(xpath.put(), kToolkitMessageXPath, static_cast<LONG>(number))) &&
                SUCCEEDED(translation->GetText(xpath.get(), text, &found)) && found != VARIANT_FALSE && *text)
                return S_OK;
            SysFreeString(*text);
            *text = nullptr;
        }
        if (number == kofdt::kTkmSetChannelParametersFailed)
            *text = SysAllocString(kofdt::kSetChannelParametersFailedText);
        return S_OK;
    }
    // The parent's own translation for the calling thread; E_NOINTERFACE without parent or one.
    HRESULT QueryParentTranslation(IkoFdtTranslation** translation)
    {
        if (!translation)
            return E_POINTER;
        *translation = nullptr;
        CComPtr<IDtm> parent;
        if (!GetParentDtm(&parent))
            return E_NOINTERFACE;
        return parent->QueryInterface(IID_IkoFdtTranslation, reinterpret_cast<void**>(translation));
    }
    // The interface-table function of IkoFdtTranslation: the parent's.
    HRESULT QueryTranslationEntry(REFIID, void** ppv)
    {
        return QueryParentTranslation(reinterpret_cast<IkoFdtTranslation**>(ppv));
    }

    bool IsInitialised() const noexcept { return m_initialised.load(); }
    void SetInitialised(bool on) noexcept { m_initialised.store(on); }
    void SetLanguageId(LCID lcid) noexcept { m_language.store(lcid); }
    ULONG GetUserLevel() const noexcept { return m_userLevel.load(); }
    void SetUserLevel(ULONG level) noexcept { m_userLevel.store(level); }
    LONG GetFdt121Flag() const noexcept { return m_fdt121.load(); }
    void SetFdt121Flag(LONG flag) noexcept { m_fdt121.store(flag); }
    // The channel name (what SetChannelName kept) and whether one was set.
    std::u16string GetChannelNameText(bool* set = nullptr) const
    {
        std::lock_guard guard(m_textLock);
        if (set)
            *set = m_hasChannelName;
        return m_channelName;
    }
    void SetChannelType(const kofdt::SChannelTypeInfo& type)
    {
        std::lock_guard guard(m_textLock);
        m_channelType = type;
    }

    // -----------------------------------------------------------------------------------------
    // Owner hooks of the parameter handler
    // -----------------------------------------------------------------------------------------
    void OnParameterTrace(const char* text) { ReportChannelTrace("%s", text); }
    HRESULT OnDataSetModified() { return SetParentModified(TRUE); }
    void OnParameterProgress(BSTR title, SHORT percent, VARIANT_BOOL show)
    {
        static_cast<void>(FireProgressEvent(title, percent, show));
    }
    // The audit entry "%s (%s)" of a changed channel parameter, on the parent's audit trail.
    // E_INVALIDARG for a null name or values of different types; E_FAIL without parent; S_OK and
    // nothing written when the parent keeps no audit trail.
    HRESULT WriteAuditEntry(const char* name, VARIANT oldValue, VARIANT newValue, const char* comment)
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            if (!name || oldValue.vt != newValue.vt)
                return E_INVALIDARG;
            CComPtr<IDtm> parent;
            if (!GetParentDtm(&parent))
                return E_FAIL;
            CComQIPtr<IkoFdtAuditTrail> audit(parent.p);
            if (!audit)
                return S_OK;
            platform::unique_bstr typeName;
            VarTypeToName(newValue.vt, typeName.put());
            const std::u16string wideName = platform::to_utf16(name);
            platform::unique_bstr label;
            RETURN_IF_FAILED(FormatBstr(label.put(), u"%s (%s)", wideName.c_str(), typeName.get() ? typeName.get() : u""));
            platform::unique_bstr oldText;
            platform::unique_bstr newText;
            RETURN_IF_FAILED(DisplayText(oldValue, oldText.put()));
            RETURN_IF_FAILED(DisplayText(newValue, newText.put()));
            platform::unique_bstr commentText;
            if (comment)
                commentText.reset(SysAllocString(platform::to_utf16(comment).c_str()));
            audit->VariableEvent(commentText.get(), label.get(), oldText.get(), newText.get());
            return S_OK;
        });
    }

    // -----------------------------------------------------------------------------------------
    // IFdtChannel
    // -----------------------------------------------------------------------------------------
    HRESULT GetChannelPath(BSTR* path) override
    {
        if (!path)
            return E_INVALIDARG;
        *path = nullptr;
        CComPtr<IDtm> parent;
        if (!GetParentDtm(&parent))
            return E_FAIL;
        CComQIPtr<IkoFdtBaseDTM> base(parent.p);
        if (!base)
            return E_NOINTERFACE;
        if (!ParentInStates(base))
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            std::u16string text;
            {
                std::lock_guard guard(m_textLock);
                text = m_parentSystemTag + u"/" + m_channelName;
            }
            *path = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            return *path ? S_OK : E_OUTOFMEMORY;
        });
    }
    HRESULT GetChannelParameters(BSTR, BSTR, BSTR* document) override
    {
        if (!document)
            return E_INVALIDARG;
        *document = nullptr;
        CComPtr<IDtm> parent;
        CComQIPtr<IkoFdtBaseDTM> base;
        if (GetParentDtm(&parent))
            base = parent.p;
        if (!base)
            return E_FAIL;
        if (!ParentInStates(base))
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            {
                std::lock_guard guard(m_textLock);
                if (!m_cachedParameters.empty()) {
                    *document = SysAllocStringLen(m_cachedParameters.data(), static_cast<UINT>(m_cachedParameters.size()));
                    return *document ? S_OK : E_OUTOFMEMORY;
                }
            }
            VARIANT id;
            VariantInit(&id);
            id.vt = VT_UI4;
            id.ulVal = owner().GetChannelTagParameterId();
            platform::unique_variant tag;
            RETURN_IF_FAILED(this->GetParameterValue(id, tag.get()));
            if (tag.get()->vt != VT_BSTR)
                return E_UNEXPECTED;
            kofdt::SChannelTypeInfo type;
            std::u16string name;
            {
                std::lock_guard guard(m_textLock);
                type = m_channelType;
                name = m_channelName;
            }
            platform::unique_bstr text;
            RETURN_IF_FAILED(kofdt::FormatChannelParameters(type, platform::bstr_view(tag.get()->bstrVal), name, text.put()));
            {
                std::lock_guard guard(m_textLock);
                m_cachedParameters.assign(platform::bstr_view(text.get()));
            }
            *document = text.release();
            return S_OK;
        });
    }
    HRESULT SetChannelParameters(BSTR, BSTR, BSTR document, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        CComPtr<IDtm> parent;
        CComQIPtr<IkoFdtBaseDTM> base;
        if (GetParentDtm(&parent))
            base = parent.p;
        if (!base)
            return E_FAIL;
        if (!ParentInStates(base))
            return S_FALSE;
        const HRESULT hr = platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> loaded;
            VARIANT_BOOL ok = VARIANT_FALSE;
            if (!document || FAILED(owner().LoadXMLDocument(document, &loaded, &ok)) || ok != VARIANT_TRUE || !loaded)
                return S_FALSE;
            std::u16string tag;
            if (!kofdt::ReadChannelParametersTag(loaded, GetChannelNameText(), tag))
                return S_FALSE;
            VARIANT id;
            VariantInit(&id);
            id.vt = VT_UI4;
            id.ulVal = owner().GetChannelTagParameterId();
            platform::unique_variant value;
            value.get()->vt = VT_BSTR;
            value.get()->bstrVal = SysAllocStringLen(tag.data(), static_cast<UINT>(tag.size()));
            static_cast<void>(this->SetParameterValue(id, *value.get()));
            {
                std::lock_guard guard(m_textLock);
                m_cachedParameters.clear();
            }
            *result = VARIANT_TRUE;
            if (CComQIPtr<IkoFdtStorageState> storage{parent.p}) {
                BOOL flag = FALSE;
                if (SUCCEEDED(storage->GetStorageFlag(&flag)) && flag == 0)
                    static_cast<void>(SetParentModified(TRUE));
            }
            return S_OK;
        });
        if (*result == VARIANT_FALSE) {
            platform::unique_bstr message;
            static_cast<void>(GetToolkitMessage(kofdt::kTkmSetChannelParametersFailed, message.put()));
            ReportChannelTrace("%s", platform::to_utf8(platform::bstr_view(message.get())).c_str());
        }
        return SUCCEEDED(hr) ? S_OK : hr;
    }

    // -----------------------------------------------------------------------------------------
    // IPersistStreamInit: the parameter part, the hooks' part, the version word
    // -----------------------------------------------------------------------------------------
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = *pclsid;
        return S_OK;
    }
    HRESULT IsDirty() override { return m_dirty.load() ? S_OK : S_FALSE; }
    HRESULT Load(IStream* stream) override
    {
        const HRESULT hr = StreamParts(stream, false);
        if (hr != S_OK)
            return hr;
        m_dirty.store(false);
        return S_OK;
    }
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        const HRESULT hr = StreamParts(stream, true);
        if (hr != S_OK)
            return hr;
        if (clearDirty)
            m_dirty.store(false);
        return S_OK;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT InitNew() override
    {
        VARIANT_BOOL fresh = VARIANT_FALSE;
        RETURN_IF_FAILED(this->PersistDataHook(&fresh));
        if (fresh == VARIANT_FALSE)
            return S_FALSE;
        VARIANT_BOOL hooked = VARIANT_FALSE;
        RETURN_IF_FAILED(owner().InitNewHook(&hooked));
        if (hooked == VARIANT_FALSE)
            return E_FAIL;
        m_dirty.store(true);
        return S_OK;
    }

protected:
    ~CkoFDT_PrimeChannelImpl() = default;

    T& owner() noexcept { return static_cast<T&>(*this); }

    // Load and Save walk the same parts in the same order: the parameters, the owner's hook part,
    // the version word. S_FALSE when the handler refused its part.
    HRESULT StreamParts(IStream* stream, bool saving)
    {
        if (!stream)
            return E_POINTER;
        CComPtr<IkoFdtParameterHandler4> parameters;
        if (SUCCEEDED(this->QueryOwnerInterface(&parameters.p)) && parameters) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            RETURN_IF_FAILED(saving ? parameters->SaveParameters(stream, &ok) : parameters->LoadParameters(stream, &ok));
            if (ok == VARIANT_FALSE)
                return S_FALSE;
        }
        VARIANT_BOOL hooked = VARIANT_FALSE;
        RETURN_IF_FAILED(saving ? owner().SaveHook(stream, &hooked) : owner().LoadHook(stream, &hooked));
        if (hooked == VARIANT_FALSE)
            return E_FAIL;
        RETURN_IF_FAILED(saving ? kofdt::WriteChannelStreamVersion(stream) : kofdt::ReadChannelStreamVersion(stream));
        return S_OK;
    }
    static HRESULT AnswerTrue(VARIANT_BOOL* result)
    {
        if (result)
            *result = VARIANT_TRUE;
        return S_OK;
    }
    // The parent's state is one in which a channel answers the frame (7 to 12).
    static bool ParentInStates(IkoFdtBaseDTM* base)
    {
        LONG state = 0;
        return SUCCEEDED(base->GetState(&state)) && state >= 7 && state <= 12;
    }
    static HRESULT DisplayText(const VARIANT& value, BSTR* text)
    {
        // Plain: the audit trail escapes what it writes into its document.
        VariantToText(&value, text);
        if (!*text)
            *text = SysAllocString(u"");
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    static void ResourceAnchor() {}
    // The parent's channel persist flag, set to -1, when it keeps the channels' persistence.
    static void SetParentChannelPersistFlag(IDtm* parent)
    {
        if (CComQIPtr<IkoFdtChannelPersist> persist{parent})
            static_cast<void>(persist->SetChannelPersistFlag(static_cast<VARIANT_BOOL>(-1)));
    }

private:
    std::atomic<LCID> m_language{1033};
    std::atomic<ULONG> m_userLevel{8};
    std::atomic<LONG> m_fdt121{0};
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_dirty{false};

    mutable std::mutex m_textLock;  // guards the texts below; never held while calling out
    std::u16string m_channelName;
    bool m_hasChannelName = false;
    std::u16string m_parentSystemTag;
    std::u16string m_cachedParameters;
    kofdt::SChannelTypeInfo m_channelType;
};

// IFdtFunctionBlockData and IFdtChannelScan over the prime channel.
template <class T, const CLSID* pclsid>
class CkoFDT_BaseCommChannelImpl : public CkoFDT_PrimeChannelImpl<T, pclsid>,
                                   public IDispatchImpl<IFdtFunctionBlockData>,
                                   public IDispatchImpl<IFdtChannelScan> {
public:
    using prime = CkoFDT_PrimeChannelImpl<T, pclsid>;
    using prime::GetIDsOfNames;
    using prime::GetTypeInfo;
    using prime::GetTypeInfoCount;
    using prime::Invoke;

    // A channel without function blocks.
    HRESULT Slot7(VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT GetFailSafeData(BSTR, BSTR* document) override
    {
        if (!document)
            return E_INVALIDARG;
        *document = SysAllocString(kofdt::kFailSafeDataDocument);
        return *document ? S_OK : E_OUTOFMEMORY;
    }
    // The channel scan comes with the scans.
    HRESULT StartChannelScan(BSTR, BSTR, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT CancelChannelScan(BSTR, VARIANT_BOOL* result) override { return NotYet(result); }

protected:
    ~CkoFDT_BaseCommChannelImpl() = default;
    template <class Out>
    static HRESULT NotYet(Out* out)
    {
        if (out)
            *out = Out{};
        return E_NOTIMPL;
    }
};

// IkoFdtTranslationEvent of a channel: the names and descriptions of its parameters from the
// parent's translation, when the parent has one. Always S_OK.
template <class T>
class CkoFDT_ChannelTranslationImpl : public IDispatchImpl<IkoFdtTranslationEvent> {
public:
    HRESULT OnTranslationChanged(LCID) override
    {
        T& channel = static_cast<T&>(*this);
        CComPtr<IDtm> parent;
        if (!channel.GetParentDtm(&parent))
            return S_OK;
        CComPtr<IkoFdtParameterInfo> info;
        if (FAILED(channel.QueryOwnerInterface(&info.p)) || !info)
            return S_OK;
        static_cast<void>(kofdt::TranslateChannelParameterTexts(parent, info));
        return S_OK;
    }

protected:
    ~CkoFDT_ChannelTranslationImpl() = default;
};
