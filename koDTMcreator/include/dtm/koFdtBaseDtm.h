// The generic device DTM: `CkoFDT_BaseDTMImpl<T, &CLSID_T, &CLSID_DtmThread>`, the base record of
// a DTM class T, with its FDT interfaces, the parameter handler, the persistence part, the XML
// handler and the DTM thread manager mixed in.
//
// T derives from it (and from the translation part CkoFDT_DtmTranslationImpl<T> with
// CkoFDT_DtmTranslationEventImpl<T>, and from its object root), lists the interfaces in its own
// table and supplies the hooks the base calls directly:
//
//     IUnknown* GetControllingUnknown();
//     HRESULT DefineParameters(CParamCollection* target, ULONG* count, ULONG deviceType);
//     LONG SelectDataSetFormat(BSTR deviceType);   // sets the data-set format id, answers its index
//     static const char* const* GetXmlSchemaTable(); (the XML handler's; the DTM's table by default)
//
// The owner hooks of the parameter handler and of the persistence part are answered here: the set
// path's batch and modified mark go to the persistence part, a parameter trace to Trace, the
// DTM state to the relations. The set path keeps the handler's rule: no lock of the DTM is held
// while it calls the handler, and the handler is called with none of its own held.
//
// Calls arrive on any thread (the DTM is free-threaded and agile): the state, the language, the
// level and the flags are atomic; texts and the frame's interfaces are guarded by one lock that
// is never held while another object is called.
//
// A method whose behaviour comes with a later part answers E_NOTIMPL (out pointers cleared).
#pragma once

#include "dtm/koFdtActiveXContainer.h"
#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "dtm/koFdtFunctionTable.h"
#include "dtm/koFdtPersist.h"
#include "param/koParamHandler.h"
#include "param/koParamList.h"
#include "runtime/koFdtText.h"
#include "runtime/koFdtTranslation.h"
#include "thread/koFdtThreadManager.h"
#include "xml/koFdtDomHelpers.h"
#include "xml/koFdtXmlHandler.h"

#include "platform/atlcom.h"
#include "platform/commctrl.h"
#include "platform/holder.h"
#include "platform/kernel.h"
#include "platform/xml.h"

#include <atomic>
#include <mutex>
#include <string>

// ---------------------------------------------------------------------------------------------
// Names and numbers of the base
// ---------------------------------------------------------------------------------------------
enum DtmState : LONG {
    DtmStateCreated = 1,
    DtmStatePreparedToDelete = 2,
    DtmStatePreparedToRelease = 3,
    DtmStateNewDataSet = 4,
    DtmStateLoaded = 5,
    DtmStateEnvironmentSet = 6,
    DtmStateInitialized = 7,
    DtmStateConfigured = 8,
    DtmStateCommunicationSet = 9,
    DtmStateGoingOnline = 10,
    DtmStateGoingOffline = 11,
    DtmStateOnline = 12,
};

namespace kofdt {

// The information templates among the module's RT_HTML resources: FDT 1.2 and FDT 1.2.1 frames.
inline constexpr UINT kDtmInformationResource = 2010;
inline constexpr UINT kDtmInformation121Resource = 2011;
// The common-control classes the DTM asks for when it is created.
inline constexpr DWORD kDtmCommonControlClasses = 0x9FF;
// Error texts are cut to this many bytes, terminator included.
inline constexpr size_t kTraceBufferBytes = 4096;
// DTM events the base fires.
inline constexpr ULONG kDtmEventLanguage = 9984;
// DTM-thread operations that SetState posts.
inline constexpr DWORD kOpNotifyFunctionsChanged = 12;
inline constexpr DWORD kOpNotifyParameterChanged = 16;
inline constexpr DWORD kOpNotifyOnlineStateChanged = 21;
inline constexpr DWORD kOpStateMessage7 = 28;
inline constexpr DWORD kOpStateMessage8 = 29;
inline constexpr DWORD kOpStateMessage9 = 30;
inline constexpr DWORD kOpStateMessage12 = 31;
inline constexpr DWORD kOpStateMessage2 = 32;

inline constexpr const char16_t* kDataTypesNamespace = u"x-schema:FDTDataTypesSchema.xml";
inline constexpr const char16_t* kInformationNamespace = u"x-schema:DTMInformationSchema.xml";

// The RT_HTML resource id of module as a new BSTR (8-bit text, widened); null when missing or empty.
BSTR LoadHtmlResource(UINT resourceId, HINSTANCE module);
// TRUE when path exists and is a directory.
BOOL IsDirectory(LPCOLESTR path);
// Whether the DTM information document offers a device type whose fdt:VersionInformation name
// equals name (exactly, compared in code).
bool InformationOffersDeviceType(IXMLDOMDocument* information, std::u16string_view name);
// The text formatted for the frame's error event, cut to kTraceBufferBytes - 1 bytes without
// splitting a character.
std::string CutTraceText(std::string text);
// The operation-phase number of a VT_BSTR phase name; false (phase untouched) for anything else.
bool ParseOperationPhaseName(const VARIANT& phase, ULONG* value);
// BuildDtmInfo's schema-path element, inserted in front of "FDT/DtmInfo/DtmDeviceTypes" when the
// schema folder exists; the bus categories of every device type, each once.
HRESULT InsertDtmSchemaPaths(IXMLDOMDocument2* document, LPCOLESTR schemaFolder);

}  // namespace kofdt

template <class T, const CLSID* pclsid, const CLSID* pclsidThread>
class CkoFDT_BaseDTMImpl : public IDispatchImpl<IkoFdtBaseDTM>,
                           public IDispatchImpl<IkoFdtDtmEvents>,
                           public IDispatchImpl<IDtm>,
                           public IDispatchImpl<IDtm2>,
                           public IDispatchImpl<IDtmInformation>,
                           public IDispatchImpl<IDtmInformation2>,
                           public IDispatchImpl<IDtmParameter>,
                           public IDispatchImpl<IDtmDiagnosis>,
                           public IDispatchImpl<IDtmOnlineDiagnosis>,
                           public IDispatchImpl<IFdtEvents>,
                           public CkoFDTXMLHandlerImpl<T>,
                           public CkoFDT_ParameterHandlerImpl<T>,
                           public CkoFDT_PersistXXXImpl<T> {
public:
    using handler = CkoFDT_ParameterHandlerImpl<T>;
    using persist = CkoFDT_PersistXXXImpl<T>;
    using xml_handler = CkoFDTXMLHandlerImpl<T>;

    // The base's part of T's interface table, in its order; T puts its own first entries before it.
    using base_interfaces = platform::interface_table<
        CkoFDT_BaseDTMImpl, platform::entry<IkoFdtBaseDTM>, platform::entry<IkoFdtDtmEvents>, platform::entry<IDtm>,
        platform::entry<IDtm2>, platform::entry<IDtmInformation>, platform::entry<IDtmInformation2>,
        platform::entry<IDtmParameter>, platform::entry<IDtmDiagnosis>, platform::entry<IDtmOnlineDiagnosis>,
        platform::entry<IFdtEvents>, platform::entry<IkoFdtParameterHandler4>, platform::entry<IkoFdtParameterInfo>,
        platform::entry<IkoFdtParameterValidation>, platform::entry<IkoFdtParametersImportExport>,
        platform::entry<IkoFdtOnlineParameter>>;

    CkoFDT_BaseDTMImpl()
        : m_threads(*pclsidThread),
          m_onlineEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
    }
    CkoFDT_BaseDTMImpl(const CkoFDT_BaseDTMImpl&) = delete;
    CkoFDT_BaseDTMImpl& operator=(const CkoFDT_BaseDTMImpl&) = delete;

    // IDispatch of the handler's interfaces and of the base's (all without type information).
    using handler::GetIDsOfNames;
    using handler::GetTypeInfo;
    using handler::GetTypeInfoCount;
    using handler::Invoke;

    // -----------------------------------------------------------------------------------------
    // Construction
    // -----------------------------------------------------------------------------------------
    // The base part of T's final construction: language 1033 and its event, the parameter table,
    // data-set state 0, state 1, the common controls and the translation. A failing event or
    // state fails the construction; a translation that cannot be loaded does not.
    HRESULT InitializeBase()
    {
        m_language.store(GetDefaultLcid());
        CFdtVariant event(kofdt::kDtmEventLanguage);
        CFdtVariant language;
        language.value().vt = VT_I4;
        language.value().lVal = static_cast<LONG>(GetDefaultLcid());
        RETURN_IF_FAILED(FireDtmEvent(event, language));
        ULONG count = 0;
        CParamCollection definitions;
        RETURN_IF_FAILED(owner().DefineParameters(&definitions, &count, 0));
        RETURN_IF_FAILED(this->ReplaceAllParameters(&definitions));
        this->m_dataSetState.store(0);
        RETURN_IF_FAILED(SetState(DtmStateCreated));
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), kofdt::kDtmCommonControlClasses};
        static_cast<void>(InitCommonControlsEx(&controls));
        return owner().LoadTranslationOnCreate();
    }

    // -----------------------------------------------------------------------------------------
    // IkoFdtBaseDTM
    // -----------------------------------------------------------------------------------------
    HRESULT GetSystemTag(BSTR* systemTag) override
    {
        if (!systemTag)
            return E_INVALIDARG;
        std::lock_guard guard(m_textLock);
        *systemTag = m_systemTag.empty() && !m_hasSystemTag ? nullptr : SysAllocStringLen(m_systemTag.data(), static_cast<UINT>(m_systemTag.size()));
        return S_OK;
    }
    HRESULT GetState(LONG* state) override
    {
        if (!state)
            return E_INVALIDARG;
        *state = m_state.load();
        return S_OK;
    }
    // Stores the state with its side effects: DTM-thread jobs, the online event and the refresh
    // tick. The transition is not checked (every caller checks the state first). Always S_OK.
    HRESULT SetState(LONG newState) override
    {
        const LONG old = m_state.load();
        if (newState == DtmStateConfigured)
            static_cast<void>(Post(kofdt::kOpNotifyFunctionsChanged, CFdtVariant()));
        const bool leavingOnline = old == DtmStateOnline && newState != DtmStateOnline;
        const bool enteringOnline = old != DtmStateOnline && newState == DtmStateOnline;
        if (leavingOnline || enteringOnline) {
            const bool stateEvents = HasFrameStateEvents();
            if (!stateEvents || (HasFrameEvents() && !m_fdt121.load()))
                static_cast<void>(Post(kofdt::kOpNotifyOnlineStateChanged, CFdtVariant(enteringOnline ? 1UL : 0UL)));
        }
        if (old == DtmStateConfigured && newState == DtmStateCommunicationSet)
            static_cast<void>(ClearDeviceValues());
        if (enteringOnline)
            static_cast<void>(m_threads.StartDtmThreadTimer());
        else if (leavingOnline)
            static_cast<void>(m_threads.StopDtmThreadTimer());
        m_state.store(newState);
        static_cast<void>(NotifyActiveXState(newState));
        CFdtVariant oldState;
        oldState.value().vt = VT_I4;
        oldState.value().lVal = old;
        switch (newState) {
        case DtmStatePreparedToDelete:
            static_cast<void>(Post(kofdt::kOpStateMessage2, oldState));
            break;
        case DtmStateInitialized:
            static_cast<void>(FlushPendingTraces());
            static_cast<void>(Post(kofdt::kOpStateMessage7, oldState));
            break;
        case DtmStateConfigured:
            static_cast<void>(Post(kofdt::kOpStateMessage8, oldState));
            break;
        case DtmStateCommunicationSet:
            SetEvent(m_onlineEvent.get());
            static_cast<void>(Post(kofdt::kOpStateMessage9, oldState));
            break;
        case DtmStateGoingOnline:
        case DtmStateGoingOffline:
            ResetEvent(m_onlineEvent.get());
            break;
        case DtmStateOnline:
            SetEvent(m_onlineEvent.get());
            static_cast<void>(Post(kofdt::kOpStateMessage12, oldState));
            break;
        default:
            break;
        }
        return S_OK;
    }
    HRESULT ReportProgress(BSTR title, SHORT percent, VARIANT_BOOL show) override
    {
        CComPtr<IFrameContainerCallback> frame = FrameCallback();
        return m_threads.ReportProgress(frame, owner().GetControllingUnknown(), title, percent, show);
    }
    HRESULT FlushPendingTraces() override { return m_threads.FlushPendingTraces(); }
    HRESULT PostOnlineParamData(DWORD code, BSTR invokeId, BSTR requestText) override
    {
        return m_threads.PostOnlineParamData(code, invokeId, requestText);
    }
    HRESULT PostRecordToDtmThread(DWORD code, CkoVAPacker* record) override
    {
        return m_threads.PostRecordToDtmThread(code, record);
    }
    // Hands the event to the open controls through the DTM's control container, when it has one.
    HRESULT FireDtmEvent(VARIANT eventId, VARIANT data) override
    {
        CComQIPtr<IkoFdtActiveXContainer> controls(owner().GetControllingUnknown());
        return controls ? controls->FireActiveXEvent(eventId, data) : S_OK;
    }
    HRESULT GetLanguage(LCID* lcid) override
    {
        if (!lcid)
            return E_INVALIDARG;
        *lcid = m_language.load();
        return S_OK;
    }

    // -----------------------------------------------------------------------------------------
    // IkoFdtDtmEvents
    // -----------------------------------------------------------------------------------------
    HRESULT OnDtmEvent(VARIANT, VARIANT) override { return E_NOTIMPL; }

    // -----------------------------------------------------------------------------------------
    // IDtm and IDtm2: the life cycle comes with its own part
    // -----------------------------------------------------------------------------------------
    HRESULT Environment(BSTR, IUnknown*, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT InitNew(BSTR, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT Config(BSTR, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT SetCommunication(IUnknown*, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT ReleaseCommunication(VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT PrepareToRelease(VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT PrepareToReleaseCommunication(VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT PrepareToDelete(VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT SetLanguage(LONG, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT GetFunctions(BSTR, BSTR* functions) override { return NotYet(functions); }
    HRESULT InvokeFunctionRequest(BSTR, BSTR, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT PrivateDialogEnabled(VARIANT_BOOL, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT Environment2(BSTR, IUnknown*, BSTR, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT SetSystemGuiLabel(BSTR, VARIANT_BOOL* result) override { return NotYet(result); }

    // -----------------------------------------------------------------------------------------
    // IDtmInformation, IDtmInformation2
    // -----------------------------------------------------------------------------------------
    // The information document of the frame's FDT version, with the languages of the translation.
    // E_INVALIDARG for null; S_FALSE (nothing written) outside states 6 to 12; E_FAIL without the
    // template.
    HRESULT GetInformation(BSTR* information) override
    {
        if (!information)
            return E_INVALIDARG;
        if (!InStates(m_state.load(), DtmStateEnvironmentSet, DtmStateOnline))
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            const bool fdt121 = m_fdt121.load();
            platform::unique_bstr text(kofdt::LoadHtmlResource(
                fdt121 ? kofdt::kDtmInformation121Resource : kofdt::kDtmInformationResource, ResourceModule()));
            if (SysStringLen(text.get()) == 0)
                return E_FAIL;
            platform::unique_bstr formatted;
            RETURN_IF_FAILED(FormatBstr(formatted.put(), text.get(), u"0.1"));
            if (fdt121) {
                platform::unique_bstr completed;
                RETURN_IF_FAILED(BuildDtmInfo(formatted.get(), completed.put()));
                formatted = std::move(completed);
            }
            return GetSupportedLanguages(formatted.get(), information);
        });
    }
    // The nodeId of a device-type document. E_INVALIDARG for null arguments and for a dtmDevTypeID
    // that is no GUID text without braces; S_FALSE outside states 6 to 12.
    HRESULT GetDeviceTypeNodeId(BSTR deviceType, BSTR dtmDevTypeID, BSTR* nodeId) override
    {
        if (!deviceType || !dtmDevTypeID || !nodeId)
            return E_INVALIDARG;
        *nodeId = nullptr;
        if (!InStates(m_state.load(), DtmStateEnvironmentSet, DtmStateOnline))
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            platform::unique_bstr braced;
            RETURN_IF_FAILED(FormatBstr(braced.put(), u"{%s}", dtmDevTypeID));
            GUID id{};
            if (FAILED(CLSIDFromString(braced.get(), &id)))
                return E_INVALIDARG;
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            RETURN_IF_FAILED(this->LoadXMLDocument(deviceType, &document, &loaded));
            if (loaded != VARIANT_TRUE || !document)
                return E_FAIL;
            platform::unique_bstr text;
            bool found = false;
            CComBSTR xpath(u"//FDT/fdt:DtmDeviceType/@nodeId");
            RETURN_IF_FAILED(GetOptionalNodeText(text.put(), &found, document, xpath.m_str));
            *nodeId = text.release();
            return S_OK;
        });
    }

    // -----------------------------------------------------------------------------------------
    // IDtmParameter: the parameter documents of the handler
    // -----------------------------------------------------------------------------------------
    HRESULT GetParameters(BSTR, BSTR* document) override { return this->GetParametersDocument(document); }
    HRESULT SetParameters(BSTR, BSTR document, VARIANT_BOOL* result) override
    {
        return this->SetParametersDocument(document, result);
    }

    // -----------------------------------------------------------------------------------------
    // IDtmDiagnosis, IDtmOnlineDiagnosis, IFdtEvents
    // -----------------------------------------------------------------------------------------
    HRESULT Verify(VARIANT_BOOL* valid) override { return NotYet(valid); }
    HRESULT InitCompare(BSTR, VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT Compare(VARIANT_BOOL* equal) override { return NotYet(equal); }
    HRESULT ReleaseCompare(VARIANT_BOOL* result) override { return NotYet(result); }
    HRESULT OnlineCompare(BSTR* document) override { return NotYet(document); }
    HRESULT GetDeviceStatus(BSTR* document) override { return NotYet(document); }
    // The base has nothing to do for a child; the DTM class replaces it.
    HRESULT OnChildParameterChanged(BSTR) override { return S_FALSE; }
    HRESULT OnParameterChanged(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT OnLockDataSet(BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT OnUnlockDataSet(BSTR, BSTR, VARIANT_BOOL* result) override { return NotYet(result); }

    // -----------------------------------------------------------------------------------------
    // Class operations
    // -----------------------------------------------------------------------------------------
    // The information document with the languages of the DTM's translation (see
    // CompleteSupportedLanguages): its failure leaves the uncompleted copy, which is answered.
    virtual HRESULT GetSupportedLanguages(BSTR information, BSTR* completed)
    {
        if (!completed)
            return E_POINTER;
        static_cast<void>(CompleteSupportedLanguages(owner().GetControllingUnknown(), static_cast<xml_handler*>(this),
                                                     information, completed));
        return *completed || !information ? S_OK : E_OUTOFMEMORY;
    }
    // Completes an FDT 1.2.1 information text with the schema folders of its bus categories (the
    // documents, bitmaps and icons of the document manager come with that part).
    virtual HRESULT BuildDtmInfo(BSTR information, BSTR* completed)
    {
        if (!completed)
            return E_INVALIDARG;
        *completed = nullptr;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            RETURN_IF_FAILED(this->LoadXMLDocument(information, &document, &loaded));
            if (loaded != VARIANT_TRUE || !document)
                return E_FAIL;
            platform::unique_bstr folder(ResolveModulePath(u".\\FDT XML Schemas"));
            if (folder && kofdt::IsDirectory(folder.get()))
                RETURN_IF_FAILED(kofdt::InsertDtmSchemaPaths(document, folder.get()));
            platform::unique_bstr text;
            RETURN_IF_FAILED(document->get_xml(text.put()));
            *completed = SysStringLen(text.get()) != 0 ? text.release() : SysAllocString(information);
            return S_OK;
        });
    }
    // A string resource of the module or an 8-bit text, as a new BSTR. E_INVALIDARG for a null out
    // pointer or the empty value; E_FAIL for a missing resource.
    virtual HRESULT GetResourceString(const kofdt::ResourceText& idOrText, BSTR* text)
    {
        return kofdt::LoadResourceText(ResourceModule(), idOrText, text);
    }
    virtual LCID GetDefaultLcid() { return 1033; }
    virtual HRESULT InitNewHook(VARIANT_BOOL* result)
    {
        if (result)
            *result = VARIANT_TRUE;
        return S_OK;
    }
    virtual HRESULT PersistDataHook(IStream*, VARIANT_BOOL* result)
    {
        if (result)
            *result = VARIANT_TRUE;
        return S_OK;
    }
    // Whether the device type the frame names is one of the information document's: its
    // fdt:VersionInformation name is compared, in code, with every device type's name.
    virtual bool SelectDeviceType(IXMLDOMNode* deviceType)
    {
        if (!deviceType)
            return false;
        try {
            platform::unique_bstr name;
            CComBSTR xpath(u"./fdt:VersionInformation/@name");
            if (FAILED(GetNodeText(name.put(), deviceType, xpath.m_str)))
                return false;
            platform::unique_bstr information;
            if (GetInformation(information.put()) != S_OK)
                return false;
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (FAILED(this->LoadXMLDocument(information.get(), &document, &loaded)) || loaded != VARIANT_TRUE)
                return false;
            return kofdt::InformationOffersDeviceType(document, platform::bstr_view(name.get()));
        } catch (...) {
            return false;
        }
    }
    // Prepares the data set for the chosen device type: the format index, a rebuild for a new data
    // set of another format, and the working copies of the named lists. E_UNEXPECTED without a
    // device type.
    virtual HRESULT PrepareDataSet(bool fromData)
    {
        platform::unique_bstr deviceType(GetDeviceTypeXml());
        if (SysStringLen(deviceType.get()) == 0)
            return E_UNEXPECTED;
        const LONG index = owner().SelectDataSetFormat(deviceType.get());
        m_dataSetFormatIndex.store(index);
        if (!fromData && index != 0)
            RETURN_IF_FAILED(this->RebuildParameterCollection(static_cast<ULONG>(index)));
        CComQIPtr<IkoFDTParamList> lists(owner().GetControllingUnknown());
        if (lists) {
            const std::u16string version = DeviceTypeVersionName();
            RETURN_IF_FAILED(kofdt::PrepareWorkingCopy(lists, version.c_str()));
        }
        const HRESULT hr = InitializeChannelsHook();
        if (FAILED(hr)) {
            Trace("Could not initialize the channels: 0x%08X!", static_cast<ULONG>(hr));
            ReleaseFrame();
            return hr;
        }
        if (InStates(m_state.load(), DtmStateConfigured, DtmStateOnline))
            static_cast<void>(this->SetDataModified(true));
        return hr;
    }
    // Copies a named list and those derived from it below parent, when it belongs to the device
    // type, is a base list or the tag marks a dialog copy.
    virtual HRESULT CopyDataSet(VARIANT source, VARIANT parent, VARIANT tag)
    {
        CComQIPtr<IkoFDTParamList> lists(owner().GetControllingUnknown());
        if (!lists)
            return E_POINTER;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CFdtVariant marker;
            RETURN_IF_FAILED(marker.ChangeType(VT_BSTR, &tag));
            const std::u16string version = DeviceTypeVersionName();
            return kofdt::CopyParameterList(lists, source, parent, marker.value().bstrVal, version.c_str());
        });
    }
    // A new copy of the device-type XML, or null when there is none.
    virtual BSTR GetDeviceTypeXml()
    {
        std::lock_guard guard(m_textLock);
        return m_deviceTypeXml.empty() ? nullptr
                                       : SysAllocStringLen(m_deviceTypeXml.data(), static_cast<UINT>(m_deviceTypeXml.size()));
    }
    // The document owner's form of it.
    HRESULT GetDeviceTypeXml(BSTR* xml)
    {
        if (!xml)
            return E_POINTER;
        *xml = GetDeviceTypeXml();
        return S_OK;
    }
    virtual HRESULT InitializeChannelsHook() { return S_OK; }
    virtual HRESULT ReleaseChannelsHook() { return S_OK; }
    // The phase of a VT_BSTR name; any other value leaves it.
    void SetOperationPhase(const VARIANT& phase)
    {
        ULONG value = 0;
        if (kofdt::ParseOperationPhaseName(phase, &value))
            m_operationPhase.store(value);
    }

    // The DTM's error report: formatted into 4096 bytes and handed to the DTM thread (or queued
    // until it runs). A null or empty format does nothing. Texts from outside go in as "%s".
    template <typename... A>
    void Trace(const char* format, const A&... args)
    {
        if (!format || !*format)
            return;
        try {
            const std::string text = kofdt::CutTraceText(FormatStdString(format, args...));
            m_threads.Trace(platform::to_utf16(text).c_str());
        } catch (...) {
            // A report that cannot be built is lost; the caller's work goes on.
        }
    }

    // -----------------------------------------------------------------------------------------
    // Data-set lock
    // -----------------------------------------------------------------------------------------
    // One more holder when counted; asks the frame for the lock when neither the DTM nor another
    // holds it. E_POINTER without the frame callback.
    HRESULT LockDataSet(bool counted)
    {
        CComPtr<IFrameContainerCallback> frame = FrameCallback();
        if (!frame)
            return E_POINTER;
        if (counted)
            m_lockCount.fetch_add(1);
        if (!m_locked.load() && !m_lockedElsewhere.load()) {
            platform::unique_bstr tag;
            RETURN_IF_FAILED(GetSystemTag(tag.put()));
            VARIANT_BOOL granted = VARIANT_FALSE;
            static_cast<void>(frame->LockDataSet(tag.get(), &granted));
            m_locked.store(granted != VARIANT_FALSE);
        }
        return S_OK;
    }
    HRESULT ReleaseDataSetLock()
    {
        LONG count = m_lockCount.load();
        do {
            if (count <= 0)
                return E_UNEXPECTED;
        } while (!m_lockCount.compare_exchange_weak(count, count - 1));
        if (count == 1 && m_locked.load())
            return UnlockDataSet();
        return S_OK;
    }
    HRESULT UnlockDataSet()
    {
        if (m_lockCount.load() != 0 || !m_locked.load())
            return S_OK;
        CComPtr<IFrameContainerCallback> frame = FrameCallback();
        if (!frame)
            return S_OK;
        platform::unique_bstr tag;
        RETURN_IF_FAILED(GetSystemTag(tag.put()));
        VARIANT_BOOL unlocked = VARIANT_FALSE;
        if (SUCCEEDED(frame->UnlockDataSet(tag.get(), &unlocked)) && unlocked != VARIANT_FALSE) {
            m_locked.store(false);
            return S_OK;
        }
        platform::unique_bstr message;
        if (FAILED(GetToolkitMessageText(owner().GetControllingUnknown(), tkm_unlock_data_set_failed, message.put())) ||
            SysStringLen(message.get()) == 0)
            message = platform::make_bstr(u"UnlockDataSet failed. Please clean up database.");
        if (CComPtr<IFrameDtmEvents> events = FrameEvents())
            static_cast<void>(events->OnErrorMessage(tag.get(), message.get()));
        return E_FAIL;
    }
    bool IsDataSetLocked() const noexcept { return m_locked.load(); }

    // -----------------------------------------------------------------------------------------
    // Owner hooks of the handler, the persistence part and the documents
    // -----------------------------------------------------------------------------------------
    void OnParameterTrace(const char* text) { Trace("%s", text); }
    HRESULT OnDataChangeBatch(bool open) { return this->DataChangeBatch(open); }
    HRESULT OnDataSetModified() { return this->SetDataModified(true); }
    void OnParameterProgress(BSTR title, SHORT percent, VARIANT_BOOL show)
    {
        static_cast<void>(ReportProgress(title, percent, show));
    }
    HRESULT GetOwnerDtmState(LONG* state) { return GetState(state); }
    HRESULT GetFrameContainerCallback(IFrameContainerCallback** frame)
    {
        if (!frame)
            return E_POINTER;
        *frame = FrameCallback().Detach();
        return *frame ? S_OK : S_FALSE;
    }
    bool OnOffersDtmParameter() { return true; }
    bool OnHasDeviceType()
    {
        std::lock_guard guard(m_textLock);
        return !m_deviceTypeXml.empty();
    }
    HRESULT OnDefineParameters(CParamCollection* target, ULONG* count, ULONG deviceType)
    {
        return owner().DefineParameters(target, count, deviceType);
    }
    // The relations registered again for a rebuild, reading nothing from the device meanwhile.
    HRESULT OnRegisterAllRelations()
    {
        m_rebuilding.store(true);
        const bool noDeviceRead = this->GetNoDeviceRead();
        this->SetNoDeviceRead(true);
        const HRESULT hr = this->RegisterAllRelations();
        this->SetNoDeviceRead(noDeviceRead);
        m_rebuilding.store(false);
        return hr;
    }
    HRESULT OnTranslationChanged()
    {
        CComQIPtr<IkoFdtTranslationEvent> event(owner().GetControllingUnknown());
        return event ? event->OnTranslationChanged(m_language.load()) : S_OK;
    }
    HRESULT OnUnlockDataSet() { return UnlockDataSet(); }
    // The change notice goes to the frame through the DTM thread.
    HRESULT OnPostParameterChanged(BSTR document)
    {
        CFdtVariant text(document);
        return Post(kofdt::kOpNotifyParameterChanged, text);
    }
    ULONG GetUserLevel() const noexcept { return m_userLevel.load(); }
    // The persistence part reaches the channels through their persist interface, when the DTM has it.
    bool OnHasChannelPersist()
    {
        CComQIPtr<IkoFdtChannelPersist> channels(owner().GetControllingUnknown());
        return channels != nullptr;
    }
    HRESULT OnChannelCollectionXml(BSTR* xml)
    {
        CComQIPtr<IkoFdtChannelPersist> channels(owner().GetControllingUnknown());
        return channels ? channels->GetChannelCollectionXml(xml) : persist::OnChannelCollectionXml(xml);
    }
    HRESULT OnChannelPersistFlag(BOOL flag)
    {
        CComQIPtr<IkoFdtChannelPersist> channels(owner().GetControllingUnknown());
        return channels ? channels->SetChannelPersistFlag(flag ? VARIANT_TRUE : VARIANT_FALSE) : S_OK;
    }
    HRESULT GetChannelReferences(BSTR* xml)
    {
        if (!xml)
            return E_POINTER;
        *xml = nullptr;  // the channel container brings its references
        return S_OK;
    }
    // The translation's and the XML handler's report.
    void ReportXmlError(const char* text) { Trace("%s", text); }
    static const char* const* GetXmlSchemaTable() { return kDtmXmlSchemaTable; }

    // -----------------------------------------------------------------------------------------
    // Fields for the parts that build on the base, and for tests
    // -----------------------------------------------------------------------------------------
    // Stores the device-type element's XML (InitNew or a loaded data set); null clears it.
    void SetDeviceTypeXml(BSTR xml)
    {
        std::lock_guard guard(m_textLock);
        m_deviceTypeXml.assign(platform::bstr_view(xml));
    }
    void SetDataSetFormatId(const char16_t* id)
    {
        std::lock_guard guard(m_textLock);
        m_dataSetFormatId = id ? id : u"";
    }
    std::u16string GetDataSetFormatId() const
    {
        std::lock_guard guard(m_textLock);
        return m_dataSetFormatId;
    }
    LONG GetDataSetFormatIndex() const noexcept { return m_dataSetFormatIndex.load(); }
    ULONG GetOperationPhase() const noexcept { return m_operationPhase.load(); }
    bool IsFdt121() const noexcept { return m_fdt121.load(); }
    void SetFdt121(bool on) noexcept { m_fdt121.store(on); }
    HANDLE GetOnlineEvent() const noexcept { return m_onlineEvent.get(); }
    bool IsRebuilding() const noexcept { return m_rebuilding.load(); }
    CkoFDT_ThreadManagerImpl& ThreadManager() noexcept { return m_threads; }

    // Keeps the frame's callback and its event interfaces (null releases them).
    void SetFrame(IUnknown* callback)
    {
        CComQIPtr<IFrameContainerCallback> frame(callback);
        CComQIPtr<IFrameDtmEvents> events(callback);
        CComQIPtr<IFrameStateEvents> stateEvents(callback);
        std::lock_guard guard(m_textLock);
        m_frame.Attach(frame.Detach());
        m_frameEvents.Attach(events.Detach());
        m_frameStateEvents.Attach(stateEvents.Detach());
    }
    void SetSystemTag(BSTR tag)
    {
        std::lock_guard guard(m_textLock);
        m_hasSystemTag = tag != nullptr;
        m_systemTag.assign(platform::bstr_view(tag));
    }

    // The state time-out (ms).
    DWORD m_stateTimeout = 60000;

protected:
    ~CkoFDT_BaseDTMImpl() = default;

    T& owner() noexcept { return static_cast<T&>(*this); }

    static bool InStates(LONG state, LONG first, LONG last) noexcept { return state >= first && state <= last; }

    // The module whose resources the DTM reads: the one that holds the DTM class's code.
    static HINSTANCE ResourceModule()
    {
        return platform::module_of_address(reinterpret_cast<const void*>(&CkoFDT_BaseDTMImpl::ResourceModule));
    }

    template <class Out>
    static HRESULT NotYet(Out* out)
    {
        if (out)
            *out = Out{};
        return E_NOTIMPL;
    }

    HRESULT Post(DWORD operation, const VARIANT& argument)
    {
        return m_threads.IsDtmThreadRunning() ? m_threads.PostToDtmThread(operation, argument) : E_FAIL;
    }

    HRESULT NotifyActiveXState(LONG state)
    {
        CComQIPtr<IkoFdtActiveXContainer> controls(owner().GetControllingUnknown());
        if (controls)
            static_cast<void>(controls->NotifyStateToActiveX(state));
        return S_OK;
    }

    CComPtr<IFrameContainerCallback> FrameCallback()
    {
        std::lock_guard guard(m_textLock);
        return m_frame;
    }
    CComPtr<IFrameDtmEvents> FrameEvents()
    {
        std::lock_guard guard(m_textLock);
        return m_frameEvents;
    }
    bool HasFrameEvents()
    {
        std::lock_guard guard(m_textLock);
        return m_frameEvents != nullptr;
    }
    bool HasFrameStateEvents()
    {
        std::lock_guard guard(m_textLock);
        return m_frameStateEvents != nullptr;
    }
    void ReleaseFrame()
    {
        CComPtr<IFrameContainerCallback> frame;
        CComPtr<IFrameDtmEvents> events;
        {
            std::lock_guard guard(m_textLock);
            frame.Attach(m_frame.Detach());
            events.Attach(m_frameEvents.Detach());
        }
    }

    // Every parameter's device value made empty (on the way to communication).
    HRESULT ClearDeviceValues()
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            ULONG count = 0;
            RETURN_IF_FAILED(this->GetParInfoCount(&count));
            const ParInfo empty;
            for (ULONG index = 0; index < count; ++index) {
                ParInfo record;
                RETURN_IF_FAILED(this->GetParInfoByIndex(static_cast<LONG>(index), &record));
                RETURN_IF_FAILED(this->SetParInfoFields(record.id, PIF_DEVICE_VALUE, empty));
            }
            return S_OK;
        });
    }

    // The version name of the chosen device type ("" when there is none or it does not load).
    std::u16string DeviceTypeVersionName()
    {
        platform::unique_bstr deviceType(GetDeviceTypeXml());
        CComPtr<IXMLDOMDocument2> document;
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (!deviceType || FAILED(this->LoadXMLDocument(deviceType.get(), &document, &loaded)) || loaded != VARIANT_TRUE)
            return {};
        platform::unique_bstr name;
        bool found = false;
        CComBSTR xpath(u"fdt:DtmDeviceType/fdt:VersionInformation/@name");
        static_cast<void>(GetOptionalNodeText(name.put(), &found, document, xpath.m_str));
        return std::u16string(platform::bstr_view(name.get()));
    }

private:
    CkoFDT_ThreadManagerImpl m_threads;
    platform::unique_handle m_onlineEvent;
    std::atomic<LONG> m_state{0};
    std::atomic<LCID> m_language{0};
    std::atomic<ULONG> m_userLevel{1};
    std::atomic<ULONG> m_operationPhase{0};
    std::atomic<bool> m_fdt121{false};
    std::atomic<bool> m_locked{false};
    std::atomic<bool> m_lockedElsewhere{false};
    std::atomic<LONG> m_lockCount{0};
    std::atomic<LONG> m_dataSetFormatIndex{0};
    std::atomic<bool> m_rebuilding{false};

    mutable std::mutex m_textLock;  // guards the texts and the frame's interfaces below
    std::u16string m_systemTag;
    bool m_hasSystemTag = false;
    std::u16string m_deviceTypeXml;
    std::u16string m_dataSetFormatId;
    CComPtr<IFrameContainerCallback> m_frame;
    CComPtr<IFrameDtmEvents> m_frameEvents;
    CComPtr<IFrameStateEvents> m_frameStateEvents;
};
