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
// A method the DTM does not serve answers E_NOTIMPL (out pointers cleared).
//
// Rules of the life cycle that keep it safe:
// - A DTM thread that does not start fails the environment (traced) instead of leaving a DTM
//   without its thread in state 6 or 7.
// - The events that a waiter closes after its time-out (going online, the state document) may
//   be signalled later without harm: handles are not reused, and the state document's event is
//   shared with its worker, which also signals it when its job could not run.
// - The data-set lock's count, marks and pending unlock are atomic; a holder that comes while the
//   lock is being returned keeps it.
#pragma once

#include "dtm/koFdtActiveXContainer.h"
#include "dtm/koFdtAuditTrail.h"
#include "dtm/koFdtDataAccess.h"
#include "dtm/koFdtDiagnosis.h"
#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtDtmEvents.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "dtm/koFdtFunctionContainer.h"
#include "dtm/koFdtFunctionTable.h"
#include "dtm/koFdtImportExport.h"
#include "dtm/koFdtOnlineRequests.h"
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
#include <utility>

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
// DTM-thread operations of the life cycle.
inline constexpr DWORD kOpGoOnline = 10;
inline constexpr DWORD kOpGoOffline = 11;
inline constexpr DWORD kOpNotifyReleasePrepared = 14;
inline constexpr DWORD kOpNotifyCommunicationReleasePrepared = 15;
inline constexpr DWORD kOpAttachFrameSync = 35;
// The language taken when the translation lacks the one asked for.
inline constexpr LCID kEnglishLcid = 0x409;
// The parameter that holds the frame's system GUI label.
inline constexpr LONG kSystemLabelParameter = 2;
// User messages of the life cycle (message-box styles and answers).
inline constexpr ULONG kQuestionYesNo = 0x24;
inline constexpr ULONG kWarningYesNo = 0x34;
inline constexpr LONG kAnswerYes = 6;
inline constexpr LONG kAnswerNo = 7;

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
                           public IDispatchImpl<IDtmImportExport>,
                           public IDispatchImpl<IDtmSingleInstanceDataAccess>,
                           public IDispatchImpl<IDtmSingleDeviceDataAccess>,
                           public IDispatchImpl<IkoSdaHandler>,
                           public CkoFDTXMLHandlerImpl<T>,
                           public CkoFDT_ParameterHandlerImpl<T>,
                           public CkoFDT_PersistXXXImpl<T, pclsid> {
public:
    using handler = CkoFDT_ParameterHandlerImpl<T>;
    using persist = CkoFDT_PersistXXXImpl<T, pclsid>;
    using xml_handler = CkoFDTXMLHandlerImpl<T>;

    // The base's part of T's interface table, in its order; T puts its own first entries before it.
    using base_interfaces = platform::interface_table<
        CkoFDT_BaseDTMImpl, platform::entry<IkoFdtBaseDTM>, platform::entry<IkoFdtDtmEvents>, platform::entry<IDtm>,
        platform::entry<IDtm2>, platform::entry<IDtmInformation>, platform::entry<IDtmInformation2>,
        platform::entry<IDtmParameter>, platform::entry<IDtmDiagnosis>, platform::entry<IDtmOnlineDiagnosis>,
        platform::entry<IFdtEvents>, platform::entry<IkoFdtParameterHandler4>, platform::entry<IkoFdtParameterInfo>,
        platform::entry<IkoFdtParameterValidation>, platform::entry<IkoFdtParametersImportExport>,
        platform::entry<IkoFdtOnlineParameter>, platform::entry<IPersistStreamInit>, platform::entry<IPersistPropertyBag>,
        platform::entry<IkoFdtStorageState>, platform::entry<IDtmSingleInstanceDataAccess>, platform::entry<IkoSdaHandler>>;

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
    // IDtm InitNew beside the data set's.
    using persist::InitNew;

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
        // Every channel reports the DTM online from its own worker: the first report enters state
        // 12, a later or concurrent one changes nothing (no second notice, timer or state message).
        const bool enteringOnline = newState == DtmStateOnline && !m_onlineEntered.exchange(true);
        if (newState == DtmStateOnline && !enteringOnline)
            return S_OK;
        const bool leavingOnline = newState != DtmStateOnline && m_onlineEntered.exchange(false);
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
        // Posted once the state is stored: the job reads the list of state 8, not of state 7.
        if (newState == DtmStateConfigured)
            static_cast<void>(Post(kofdt::kOpNotifyFunctionsChanged, CFdtVariant()));
        static_cast<void>(NotifyActiveXState(newState));
        if (HasFrameStateEvents() && m_fdt121.load())
            static_cast<void>(OnStateChanged(newState, old));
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
    // Hands the event to the channels, then (unless they failed) to the open controls; a missing
    // container counts as S_OK.
    HRESULT FireDtmEvent(VARIANT eventId, VARIANT data) override
    {
        if (CComQIPtr<IkoFdtChannelContainer4> channels{owner().GetControllingUnknown()})
            RETURN_IF_FAILED_EXPECTED(channels->FireChannelEvent(eventId, data));
        return FireActiveXEvent(eventId, data);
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
    // The id changed to VT_UI4 and dispatched by the event table; an id outside it: S_FALSE.
    HRESULT OnDtmEvent(VARIANT eventId, VARIANT data) override
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            platform::unique_variant id;
            RETURN_IF_FAILED_EXPECTED(VariantChangeType(id.get(), &eventId, 0, VT_UI4));
            if (id.vt != VT_UI4)
                return E_FAIL;
            return DispatchDtmEvent(id.ulVal, data);
        });
    }

    // -----------------------------------------------------------------------------------------
    // IDtm and IDtm2
    // -----------------------------------------------------------------------------------------
    // Keeps the frame and starts the DTM thread: state 6 from 4, 7 from 5. S_FALSE when a step fails.
    HRESULT Environment(BSTR systemTag, IUnknown* callback, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        if (!systemTag || !callback)
            return E_INVALIDARG;
        if (FAILED(EnvironmentInit(systemTag, callback)) || FAILED(EnvironmentComplete(callback)))
            return S_FALSE;
        *result = VARIANT_TRUE;
        return S_OK;
    }
    // The device type chosen by the frame: state 7 once it is accepted and the data set prepared.
    HRESULT InitNew(BSTR deviceType, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        if (!deviceType || m_state.load() != DtmStateEnvironmentSet)
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (FAILED(this->LoadXMLDocument(deviceType, &document, &loaded)) || loaded != VARIANT_TRUE || !document)
                return S_FALSE;
            CComBSTR path(u"FDT/fdt:DtmDeviceType");
            CComPtr<IXMLDOMNode> node;
            if (FAILED(document->selectSingleNode(path.m_str, &node)) || !node)
                return S_FALSE;
            platform::unique_bstr xml;
            CComBSTR self(u".");
            static_cast<void>(GetNodeXml(node, self.m_str, xml.put()));
            SetDeviceTypeXml(xml.get());
            if (SysStringLen(xml.get()) == 0 || !SelectDeviceType(node))
                return S_FALSE;
            if (FAILED(PrepareDataSet(false))) {
                SetDeviceTypeXml(nullptr);
                return S_FALSE;
            }
            SetState(DtmStateInitialized);
            *result = VARIANT_TRUE;
            return S_OK;
        });
    }
    // The user information: the user level, state 8, the relations and every parameter's invalid
    // flag from its validation.
    HRESULT Config(BSTR userInformation, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        if (!userInformation || m_state.load() != DtmStateInitialized)
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (FAILED(this->LoadXMLDocument(userInformation, &document, &loaded)) || loaded != VARIANT_TRUE || !document)
                return S_FALSE;
            {
                std::lock_guard guard(m_textLock);
                m_userInformation.assign(platform::bstr_view(userInformation));
            }
            platform::unique_bstr level;
            CComBSTR path(u"*/FDTUserInformation/@userLevel");
            if (FAILED(GetNodeText(level.put(), document, path.m_str)))
                return S_FALSE;
            CFdtVariant text(static_cast<LPCOLESTR>(level.get() ? level.get() : u""));
            if (FAILED(SetUserLevel(text)))
                return S_FALSE;
            SetState(DtmStateConfigured);
            static_cast<void>(this->DataChangeBatch(true));
            const bool noDeviceRead = this->GetNoDeviceRead();
            this->SetNoDeviceRead(true);
            static_cast<void>(this->RegisterAllRelations());
            this->SetNoDeviceRead(noDeviceRead);
            static_cast<void>(this->DataChangeBatch(false));
            RETURN_IF_FAILED(ValidateAllParameters());
            *result = VARIANT_TRUE;
            return S_OK;
        });
    }
    // State 9 and going online on the DTM thread, awaited up to m_goOnlineTimeout. TRUE whatever
    // the outcome of going online. The communication object is not kept: the terminal is reached
    // over UDP.
    HRESULT SetCommunication(IUnknown*, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        if (m_state.load() != DtmStateConfigured)
            return S_FALSE;
        SetState(DtmStateCommunicationSet);
        GoOnlineAndWait();
        *result = VARIANT_TRUE;
        return S_OK;
    }
    // In state 9: state 8 once the channels can be released.
    HRESULT ReleaseCommunication(VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        if (m_state.load() != DtmStateCommunicationSet)
            return S_FALSE;
        if (CComQIPtr<IkoFdtChannelContainer4> channels{owner().GetControllingUnknown()})
            RETURN_IF_FAILED(channels->CanReleaseChannels(result));
        else
            *result = VARIANT_TRUE;
        if (*result != VARIANT_FALSE) {
            *result = VARIANT_TRUE;
            SetState(DtmStateConfigured);
        }
        return S_OK;
    }
    // In states 6, 8 and 2: the open controls closed (the user agreeing), the channels released,
    // the frame told, state 3, the DTM thread detached and stopped.
    HRESULT PrepareToRelease(VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        const LONG state = m_state.load();
        if (state != DtmStateEnvironmentSet && state != DtmStateConfigured && state != DtmStatePreparedToDelete)
            return S_FALSE;
        if (OpenControlCount() != 0) {
            if (!AskUser(tkm_release_with_open_controls, tkm_release_with_open_controls_title, kofdt::kQuestionYesNo,
                         kofdt::kAnswerYes))
                return S_FALSE;
            if (CloseOpenFunctions() != S_OK)
                return S_FALSE;
            for (DWORD pass = 0; pass < m_releasePasses && OpenControlCount() != 0; ++pass) {
                platform::unique_handle pause(CreateEventA(nullptr, TRUE, FALSE, nullptr));
                static_cast<void>(WaitPumpingMessagesTimeout(pause.get(), m_releasePassPause));
            }
        }
        if (state != DtmStateEnvironmentSet && FAILED(CheckAndFinishChannels()))
            return S_FALSE;
        static_cast<void>(Post(kofdt::kOpNotifyReleasePrepared, CFdtVariant()));
        SetState(DtmStatePreparedToRelease);
        if (m_threads.IsDtmThreadRunning())
            static_cast<void>(m_threads.SendToDtmThread(kofdt::kOpAttachFrameSync, nullptr));
        m_threads.StopDtmThread();
        *result = VARIANT_TRUE;
        return S_OK;
    }
    // In states 9 to 12: waits for a running go-online or go-offline, asks the channels, goes
    // offline from 12 and has the frame told once state 9 is reached.
    HRESULT PrepareToReleaseCommunication(VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        if (!InStates(m_state.load(), DtmStateCommunicationSet, DtmStateOnline))
            return S_FALSE;
        static_cast<void>(WaitPumpingMessagesTimeout(m_onlineEvent.get(), m_stateTimeout));
        if (!ConfirmReleaseCommunication())
            return S_FALSE;
        if (m_state.load() == DtmStateOnline && Post(kofdt::kOpGoOffline, CFdtVariant()) != S_OK)
            return S_FALSE;
        static_cast<void>(Post(kofdt::kOpNotifyCommunicationReleasePrepared, CFdtVariant()));
        *result = VARIANT_TRUE;
        return S_OK;
    }
    // In state 8 with no open control: state 2.
    HRESULT PrepareToDelete(VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        if (m_state.load() != DtmStateConfigured || OpenControlCount() != 0)
            return S_FALSE;
        SetState(DtmStatePreparedToDelete);
        *result = VARIANT_TRUE;
        return S_OK;
    }
    // The translation's language, or English when it lacks it (*result FALSE, S_OK). In states 7 to
    // 12, and in 6 for an FDT 1.2.1 frame.
    HRESULT SetLanguage(LONG lcid, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        const LONG state = m_state.load();
        if (!InStates(state, DtmStateInitialized, DtmStateOnline) && !(state == DtmStateEnvironmentSet && m_fdt121.load()))
            return S_FALSE;
        const LCID wanted = static_cast<LCID>(lcid);
        if (wanted == m_language.load()) {
            *result = VARIANT_TRUE;
            return S_OK;
        }
        CComQIPtr<IkoFdtDtmTranslation> translation(owner().GetControllingUnknown());
        if (!translation) {
            if (wanted != GetDefaultLcid())
                return S_FALSE;
            TakeLanguage(wanted);
            *result = VARIANT_TRUE;
            return S_OK;
        }
        VARIANT_BOOL ok = VARIANT_FALSE;
        static_cast<void>(translation->ChangeLanguage(wanted, &ok));
        if (ok != VARIANT_FALSE) {
            TakeLanguage(wanted);
            *result = VARIANT_TRUE;
            return S_OK;
        }
        RETURN_IF_FAILED_EXPECTED(translation->ChangeLanguage(kofdt::kEnglishLcid, &ok));
        if (ok == VARIANT_FALSE)
            return S_FALSE;
        TakeLanguage(kofdt::kEnglishLcid);
        return S_OK;
    }
    // The function list for an operation phase (a known phase name is kept); state 7 answers the
    // empty list, states below 7 an empty text with S_FALSE.
    HRESULT GetFunctions(BSTR operationPhase, BSTR* functions) override
    {
        if (!functions)
            return E_INVALIDARG;
        if (!operationPhase)
            return S_FALSE;
        const LONG state = m_state.load();
        if (!InStates(state, DtmStateInitialized, DtmStateOnline)) {
            *functions = SysAllocString(u"");
            return S_FALSE;
        }
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (FAILED(this->LoadXMLDocument(operationPhase, &document, &loaded)) || loaded != VARIANT_TRUE || !document)
                return S_FALSE;
            platform::unique_bstr phase;
            bool found = false;
            CComBSTR path(u"FDT/@operationPhase");
            if (FAILED(GetOptionalNodeText(phase.put(), &found, document, path.m_str)) || !found)
                return S_FALSE;
            SetOperationPhase(CFdtVariant(static_cast<LPCOLESTR>(phase.get() ? phase.get() : u"")));
            platform::unique_bstr list;
            CComQIPtr<IkoFdtActiveXContainer> container(owner().GetControllingUnknown());
            if (container && state != DtmStateInitialized && FAILED(container->GetFunctionInfo(list.put())))
                return S_FALSE;
            return kofdt::BuildFunctionsDocument(list.get(), functions);
        });
    }
    // Runs a function without user interface (its record's handler) and tells the frame; TRUE
    // whatever the handler answered. S_FALSE for an observer, outside states 8 to 12 and for a
    // function without a handler.
    HRESULT InvokeFunctionRequest(BSTR invokeId, BSTR functionCall, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        if (m_userLevel.load() < 2 || !InStates(m_state.load(), DtmStateConfigured, DtmStateOnline))
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (!functionCall || FAILED(this->LoadXMLDocument(functionCall, &document, &loaded)) ||
                loaded != VARIANT_TRUE || !document)
                return S_FALSE;
            LONG id = 0;
            CComBSTR path(u"*/FDTFunctionCall/@func:functionId");
            if (FAILED(GetNodeInt(&id, document, path.m_str)))
                return S_FALSE;
            SFunctionTableEntry record;
            if constexpr (requires(T& t) { t.CopyRecord(id, &record); }) {
                if (!owner().CopyRecord(id, &record))
                    return S_FALSE;
            }
            if (!record.handler)
                return S_FALSE;
            const HRESULT hr = record.handler(owner().GetControllingUnknown());
            if (CComPtr<IFrameDtmEvents> events = FrameEvents())
                static_cast<void>(events->OnFunctionFinished(invokeId, SUCCEEDED(hr) ? VARIANT_TRUE : VARIANT_FALSE));
            *result = VARIANT_TRUE;
            return S_OK;
        });
    }
    // In states 8 to 12: keeps the flag and tells the channels and controls (9998, VT_BOOL).
    HRESULT PrivateDialogEnabled(VARIANT_BOOL enabled, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        if (!InStates(m_state.load(), DtmStateConfigured, DtmStateOnline))
            return S_FALSE;
        m_privateDialog.store(enabled != VARIANT_FALSE);
        CFdtVariant flag;
        flag.value().vt = VT_BOOL;
        flag.value().boolVal = enabled != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
        static_cast<void>(FireDtmEvent(EventId(kofdt::kDtmEventPrivateDialogEnabled), flag));
        *result = VARIANT_TRUE;
        return S_OK;
    }
    // Environment with the frame's FDT version: 1.2.1 sets the FDT 1.2.1 flag (state documents to
    // IFrameStateEvents), 1.2.0 clears it; any other version S_FALSE.
    HRESULT Environment2(BSTR systemTag, IUnknown* callback, BSTR frameVersion, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        if (!systemTag || !callback || !frameVersion)
            return E_INVALIDARG;
        if (FAILED(EnvironmentInit(systemTag, callback)))
            return S_FALSE;
        if (SysStringLen(systemTag) == 0 || SysStringLen(frameVersion) == 0)
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (FAILED(this->LoadXMLDocument(frameVersion, &document, &loaded)) || loaded != VARIANT_TRUE || !document)
                return S_FALSE;
            const LONG major = ReadVersionPart(document, u"FDT/FrameVersion/fdtvers:FDTVersion/@major");
            const LONG minor = ReadVersionPart(document, u"FDT/FrameVersion/fdtvers:FDTVersion/@minor");
            const LONG release = ReadVersionPart(document, u"FDT/FrameVersion/fdtvers:FDTVersion/@release");
            if (major != 1 || minor != 2 || (release != 0 && release != 1))
                return S_FALSE;
            m_fdt121.store(release == 1);
            if (release == 1) {
                CFdtVariant one;
                one.value().vt = VT_I4;
                one.value().lVal = 1;
                CFdtVariant id;
                id.value().vt = VT_I4;
                id.value().lVal = kofdt::kDtmEventFrameVersion;
                if (CComQIPtr<IkoFdtChannelContainer4> channels{owner().GetControllingUnknown()})
                    static_cast<void>(channels->FireChannelEvent(id, one));
            }
            if (FAILED(EnvironmentComplete(callback)))
                return S_FALSE;
            if (release == 1) {
                CComQIPtr<IFrameStateEvents> stateEvents(callback);
                std::lock_guard guard(m_textLock);
                m_frameStateEvents.Attach(stateEvents.Detach());
            }
            *result = VARIANT_TRUE;
            return S_OK;
        });
    }
    // The label document's "fdt:systemGuiLabel" into parameter 2. TRUE when that write (or the
    // read, without the attribute) answered S_OK; otherwise FALSE and S_FALSE.
    HRESULT SetSystemGuiLabel(BSTR label, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_INVALIDARG;
        *result = VARIANT_FALSE;
        if (!label)
            return E_INVALIDARG;
        CComQIPtr<IkoFdtParameterHandler4> parameters(owner().GetControllingUnknown());
        if (!parameters)
            return S_FALSE;
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> document;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            if (FAILED(this->LoadXMLDocument(label, &document, &loaded)) || loaded != VARIANT_TRUE || !document)
                return S_FALSE;
            platform::unique_bstr text;
            bool found = false;
            CComBSTR path(u"//SystemGuiLabel/@fdt:systemGuiLabel");
            HRESULT hr = GetOptionalNodeText(text.put(), &found, document, path.m_str);
            if (FAILED(hr))
                return S_FALSE;
            if (found) {
                CFdtVariant id;
                id.value().vt = VT_I4;
                id.value().lVal = kofdt::kSystemLabelParameter;
                CFdtVariant value(static_cast<LPCOLESTR>(text.get() ? text.get() : u""));
                hr = parameters->SetParameterValue(id, value);
            }
            if (hr != S_OK)
                return S_FALSE;
            *result = VARIANT_TRUE;
            return S_OK;
        });
    }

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
    // (dtm/koFdtDiagnosis.h)
    HRESULT Verify(VARIANT_BOOL* valid) override { return kofdt::Verify(*this, valid); }
    HRESULT InitCompare(BSTR systemTag, VARIANT_BOOL* result) override
    {
        return guarded([&] { return kofdt::InitCompare(*this, systemTag, result); });
    }
    HRESULT Compare(VARIANT_BOOL* equal) override
    {
        return guarded([&] { return kofdt::Compare(*this, equal); });
    }
    HRESULT ReleaseCompare(VARIANT_BOOL* result) override
    {
        return guarded([&] { return kofdt::ReleaseCompare(*this, result); });
    }
    HRESULT OnlineCompare(BSTR* document) override
    {
        return guarded([&] { return kofdt::OnlineCompare(*this, document); });
    }
    HRESULT GetDeviceStatus(BSTR* document) override
    {
        return guarded([&] { return kofdt::GetDeviceStatus(*this, document); });
    }
    // The class operations behind them.
    HRESULT ValidateDataSet(VARIANT_BOOL* valid)
    {
        return guarded([&] { return kofdt::ValidateDataSet(*this, valid); });
    }
    HRESULT ReadOnlineParametersFromDevice(LONG* status)
    {
        return guarded([&] { return kofdt::ReadOnlineParametersFromDevice(*this, status); });
    }
    HRESULT CompareWithDevice(BSTR* error, VARIANT_BOOL* equal)
    {
        return guarded([&] { return kofdt::CompareWithDevice(*this, error, equal); });
    }
    HRESULT CompareSelectionWithDevice(VARIANT listName, BSTR* error, VARIANT_BOOL* equal)
    {
        return guarded([&] { return kofdt::CompareSelectionWithDevice(*this, listName, error, equal); });
    }
    kofdt::CCompareState& CompareState() noexcept { return m_compare; }

    // -----------------------------------------------------------------------------------------
    // IDtmImportExport (not in the interface table; dtm/koFdtImportExport.h)
    // -----------------------------------------------------------------------------------------
    HRESULT Import(IStream* stream, VARIANT_BOOL* result) override
    {
        return guarded([&] { return kofdt::Import(*this, stream, result); });
    }
    HRESULT Export(IStream* stream, VARIANT_BOOL* result) override
    {
        return guarded([&] { return kofdt::Export(*this, stream, result); });
    }

    // -----------------------------------------------------------------------------------------
    // Data access (dtm/koFdtDataAccess.h); IDtmSingleDeviceDataAccess is not in the table
    // -----------------------------------------------------------------------------------------
    HRESULT GetItemList(BSTR* itemInfoList) override
    {
        return guarded([&] { return kofdt::GetItemList(*this, itemInfoList); });
    }
    HRESULT Read(BSTR itemSelection, BSTR* itemList) override
    {
        return guarded([&] { return kofdt::Read(*this, itemSelection, itemList); });
    }
    HRESULT Write(BSTR itemList, BSTR* result) override
    {
        return guarded([&] { return kofdt::Write(*this, itemList, result); });
    }
    HRESULT CancelRequest(BSTR invokeId, VARIANT_BOOL* result) override
    {
        return guarded([&] { return kofdt::CancelRequest(*this, invokeId, result); });
    }
    HRESULT ItemListRequest(BSTR invokeId) override
    {
        return guarded([&] { return kofdt::ItemListRequest(*this, invokeId); });
    }
    HRESULT ReadRequest(BSTR invokeId, BSTR itemSelection) override
    {
        return guarded([&] { return kofdt::DeviceItemRequest(*this, kofdt::kOpReadRequest, invokeId, itemSelection); });
    }
    HRESULT WriteRequest(BSTR invokeId, BSTR itemList) override
    {
        return guarded([&] { return kofdt::DeviceItemRequest(*this, kofdt::kOpWriteRequest, invokeId, itemList); });
    }
    // IkoSdaHandler: the DTM thread's operations 24 to 27.
    HRESULT GetSdaItemInfoList(BSTR invokeId) override
    {
        return guarded([&] { return kofdt::GetSdaItemInfoList(*this, invokeId); });
    }
    HRESULT ReadSdaItems(VARIANT request) override
    {
        return guarded([&] { return kofdt::ReadSdaItems(*this, request); });
    }
    HRESULT WriteSdaItems(VARIANT request) override
    {
        return guarded([&] { return kofdt::WriteSdaItems(*this, request); });
    }
    // A cancel changes nothing: the requests run one at a time on the DTM thread.
    HRESULT CancelSdaRequest(BSTR) override { return S_OK; }
    // The DTM object (T's controlling IUnknown), no reference added.
    IUnknown* GetDtmUnknown() { return owner().GetControllingUnknown(); }
    // The base has nothing to do for a child; the DTM class replaces it.
    HRESULT OnChildParameterChanged(BSTR) override { return S_FALSE; }
    // The frame's change notice: its PARAMETERS into the data set, its ChannelCollection to the
    // channels. A document that does not load, or a step that fails: S_FALSE.
    HRESULT OnParameterChanged(BSTR, BSTR document) override
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            CComPtr<IXMLDOMDocument2> loadedDocument;
            VARIANT_BOOL loaded = VARIANT_FALSE;
            RETURN_IF_FAILED_EXPECTED(this->LoadXMLDocument(document, &loadedDocument, &loaded));
            if (loaded != VARIANT_TRUE || !loadedDocument)
                return S_FALSE;
            CComBSTR parametersPath(u"OnParameterChangedDocument/PARAMETERS");
            if (NodeExists(loadedDocument, parametersPath.m_str)) {
                platform::unique_bstr xml;
                if (FAILED(GetNodeXml(loadedDocument, parametersPath.m_str, xml.put())) ||
                    FAILED(ImportParametersForEvent(xml.get())))
                    return S_FALSE;
            }
            CComBSTR channelsPath(u"OnParameterChangedDocument/ChannelCollection");
            if (NodeExists(loadedDocument, channelsPath.m_str)) {
                platform::unique_bstr xml;
                if (FAILED(GetNodeXml(loadedDocument, channelsPath.m_str, xml.put())) ||
                    FAILED(ImportChannelCollectionForEvent(xml.get())))
                    return S_FALSE;
            }
            return S_OK;
        });
    }
    // The data set is locked elsewhere: no frame lock is asked for until it is unlocked; the
    // controls learn that the data set is not editable.
    HRESULT OnLockDataSet(BSTR, BSTR) override
    {
        m_lockedElsewhere.store(true);
        CFdtVariant editable;
        editable.value().vt = VT_BOOL;
        editable.value().boolVal = VARIANT_FALSE;
        return FireActiveXEvent(EventId(kofdt::kDtmEventDataSetEditable, VT_UI4), editable);
    }
    // Unlocked elsewhere: with invoked controls open the DTM takes the lock again (uncounted) and
    // tells them whether it holds it.
    HRESULT OnUnlockDataSet(BSTR, BSTR, VARIANT_BOOL* result) override
    {
        if (!result)
            return E_POINTER;
        *result = VARIANT_FALSE;
        m_lockedElsewhere.store(false);
        if (OpenInvokedFunctionCount() != 0) {
            RETURN_IF_FAILED_EXPECTED(LockDataSet(false));
            CFdtVariant editable;
            editable.value().vt = VT_BOOL;
            editable.value().boolVal = m_locked.load() ? VARIANT_TRUE : VARIANT_FALSE;
            RETURN_IF_FAILED_EXPECTED(FireActiveXEvent(EventId(kofdt::kDtmEventDataSetEditable, VT_UI4), editable));
        }
        *result = VARIANT_TRUE;
        return S_OK;
    }

    // -----------------------------------------------------------------------------------------
    // Life cycle: the class operations behind IDtm
    // -----------------------------------------------------------------------------------------
    // First half of Environment: the system tag, the frame's callback and its events, the schema
    // cache on the frame's schema folder. E_FAIL outside states 4 and 5; E_NOINTERFACE for a
    // callback without the frame's interfaces.
    HRESULT EnvironmentInit(BSTR systemTag, IUnknown* callback)
    {
        const LONG state = m_state.load();
        if (state != DtmStateNewDataSet && state != DtmStateLoaded)
            return E_FAIL;
        SetSystemTag(systemTag);
        CComQIPtr<IFrameContainerCallback> frame(callback);
        CComQIPtr<IFrameDtmEvents> events(callback);
        if (!frame || !events)
            return E_NOINTERFACE;
        {
            std::lock_guard guard(m_textLock);
            m_frame = frame;
            m_frameEvents = events;
            m_frameStateEvents.Release();  // asked for again by an FDT 1.2.1 environment only
        }
        platform::unique_bstr folder;
        RETURN_IF_FAILED_EXPECTED(frame->GetSchemaPath(folder.put()));
        const HRESULT hr = this->InitializeSchemaCache(folder.get());
        if (FAILED(hr)) {
            Trace("InitializeSchemaCache returned 0x%X, maybe there is a problem with MSXML.", static_cast<ULONG>(hr));
            return hr;
        }
        return S_OK;
    }
    // Second half: a loaded data set prepared, the DTM thread started with the frame attached,
    // state 7 (loaded) or 6. A thread that does not start is reported and fails the environment.
    HRESULT EnvironmentComplete(IUnknown* callback)
    {
        const bool loaded = m_state.load() == DtmStateLoaded;
        if (loaded) {
            const HRESULT hr = PrepareDataSet(true);
            if (FAILED(hr)) {
                Trace("Could not initialize according to device type: 0x%08X!", static_cast<ULONG>(hr));
                ReleaseFrame();
                return hr;
            }
        }
        if (!m_threads.StartDtmThread(owner().GetControllingUnknown())) {
            Trace("%s", "The DTM thread could not be started.");
            return E_FAIL;
        }
        static_cast<void>(m_threads.SendToDtmThread(kofdt::kOpAttachFrameSync, callback));
        SetState(loaded ? DtmStateInitialized : DtmStateEnvironmentSet);
        return S_OK;
    }
    // The user level of an FDT level word (an unknown word keeps the level); the writable flag of
    // every parameter that needs a higher level is cleared. Channels and controls hear the level.
    HRESULT SetUserLevel(VARIANT levelText)
    {
        if (levelText.vt != VT_BSTR)
            return E_INVALIDARG;
        struct word {
            std::u16string_view text;
            ULONG level;
        };
        static constexpr word kLevels[] = {
            {u"observer", 1}, {u"operator", 2}, {u"maintenance", 4}, {u"planningEngineer", 8}};
        for (const word& w : kLevels)
            if (platform::bstr_view(levelText.bstrVal) == w.text)
                m_userLevel.store(w.level);
        const ULONG level = m_userLevel.load();
        const HRESULT written = platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            ULONG count = 0;
            RETURN_IF_FAILED(this->GetParInfoCount(&count));
            for (ULONG index = 0; index < count; ++index) {
                ParInfo record;
                RETURN_IF_FAILED(this->GetParInfoByIndex(static_cast<LONG>(index), &record));
                if (level < record.userLevel && (record.flags & PF_EDITABLE) != 0) {
                    record.flags &= ~ULONG{PF_EDITABLE};
                    RETURN_IF_FAILED(this->SetParInfoFields(record.id, PIF_FLAGS, record));
                }
            }
            return S_OK;
        });
        RETURN_IF_FAILED_EXPECTED(written);
        static_cast<void>(FireDtmEvent(EventId(kofdt::kDtmEventUserLevel), CFdtVariant(level)));
        return S_OK;
    }
    // The state-transition document of a change between states 9 to 12 to an FDT 1.2.1 frame,
    // through a worker; waits for it up to m_stateDocumentTimeout. E_UNEXPECTED without the frame's
    // state events or the FDT 1.2.1 flag; S_FALSE (nothing sent) for another state.
    HRESULT OnStateChanged(LONG newState, LONG oldState)
    {
        if (!HasFrameStateEvents() || !m_fdt121.load())
            return E_UNEXPECTED;
        const char16_t* newText = kofdt::DtmStateText(newState);
        const char16_t* oldText = kofdt::DtmStateText(oldState);
        if (!newText || !oldText)
            return S_FALSE;
        platform::unique_bstr document;
        RETURN_IF_FAILED(FormatBstr(document.put(), kofdt::kStateTransitionFormat, oldText, newText, u""));
        // The worker and this wait share the event: a wait that gives up leaves it to the worker.
        auto done = std::make_shared<platform::unique_handle>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!done->get())
            return E_OUTOFMEMORY;
        auto* worker = new (std::nothrow) COnStateChangedWorker(document.get(), done);
        if (!worker)
            return E_OUTOFMEMORY;
        CComPtr<IFrameContainerCallback> frame = FrameCallback();
        if (FAILED(StartWorker(frame, owner().GetControllingUnknown(), worker)))
            delete worker;  // signals the event: nothing to wait for
        static_cast<void>(WaitPumpingMessagesTimeout(done->get(), m_stateDocumentTimeout));
        return S_OK;
    }
    // Whether the communication may be released: the channel container asks the user about open
    // connections (the container replaces this); TRUE without channels.
    virtual bool ConfirmReleaseCommunication() { return true; }
    // Every channel released (the channel container's ReleaseAllChannels).
    HRESULT CheckAndFinishChannels()
    {
        RETURN_IF_FAILED_EXPECTED(ReleaseChannelsHook());
        return S_OK;
    }

    // -----------------------------------------------------------------------------------------
    // Events, workers and refresh lists
    // -----------------------------------------------------------------------------------------
    // A worker that hands control message 64 to 68 to the open controls (as event 10003). S_OK
    // also when the worker cannot start; E_INVALIDARG for another id.
    HRESULT PostActiveXMessage(ULONG messageId, const VARIANT&)
    {
        if (messageId < kofdt::kDtmEventFirstStateMessage || messageId > kofdt::kDtmEventLastStateMessage)
            return E_INVALIDARG;
        auto* worker = new (std::nothrow) CActiveXMessageWorker(messageId);
        if (!worker)
            return E_OUTOFMEMORY;
        CComPtr<IFrameContainerCallback> frame = FrameCallback();
        if (FAILED(StartWorker(frame, owner().GetControllingUnknown(), worker)))
            delete worker;
        return S_OK;
    }
    // Replaces a control's refresh list and mirrors the change into the DTM thread's timers.
    HRESULT UpdateRefreshTimers(BSTR controlName, const std::vector<SParamUpdateInfo>& list)
    {
        return platform::com_boundary(E_FAIL, [&]() -> HRESULT {
            const std::u16string name(platform::bstr_view(controlName));
            for (const kofdt::RefreshTimerPost& post : m_refreshLists.Update(name, list)) {
                SParamUpdateInfo entry(post.id, post.interval);
                platform::unique_variant packed;
                if (entry.Pack(&packed))
                    static_cast<void>(Post(post.operation, packed));
            }
            return S_OK;
        });
    }
    // The stored refresh list of a control (for the container and tests).
    std::vector<SParamUpdateInfo> GetRefreshList(BSTR controlName, bool* exists = nullptr) const
    {
        return m_refreshLists.Get(std::u16string(platform::bstr_view(controlName)), exists);
    }
    // The PARAMETERS document of a frame's change notice into the data set.
    HRESULT ImportParametersForEvent(BSTR xml) { return this->ImportParametersXml(xml, nullptr); }
    // The completion of a device read or write, passed on to the handler.
    HRESULT ForwardDeviceParameterResponse(VARIANT_BOOL success, DWORD id, VARIANT value, BSTR errorText)
    {
        return this->DeviceParameterResponse(success, CFdtVariant(static_cast<ULONG>(id)), value, errorText);
    }

    // -----------------------------------------------------------------------------------------
    // IDtmOnlineParameter (reached through the base, not the interface table)
    // -----------------------------------------------------------------------------------------
    HRESULT UploadRequest(BSTR invokeId, BSTR path, VARIANT_BOOL* result) { return kofdt::UploadRequest(owner(), invokeId, path, result); }
    HRESULT DownloadRequest(BSTR invokeId, BSTR path, VARIANT_BOOL* result) { return kofdt::DownloadRequest(owner(), invokeId, path, result); }
    HRESULT CancelAction(BSTR invokeId, VARIANT_BOOL* result) { return kofdt::CancelAction(owner(), invokeId, result); }
    HRESULT PostToDtmThread(DWORD operation, const VARIANT& argument) { return Post(operation, argument); }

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
    // The channel container's InitializeChannels and ReleaseAllChannels: a FALSE answer gives
    // E_UNEXPECTED; no container S_OK.
    virtual HRESULT InitializeChannelsHook()
    {
        CComQIPtr<IkoFdtChannelContainer4> channels(owner().GetControllingUnknown());
        VARIANT_BOOL ok = VARIANT_TRUE;
        if (channels)
            RETURN_IF_FAILED_EXPECTED(channels->InitializeChannels(&ok));
        return ok != VARIANT_FALSE ? S_OK : E_UNEXPECTED;
    }
    virtual HRESULT ReleaseChannelsHook()
    {
        CComQIPtr<IkoFdtChannelContainer4> channels(owner().GetControllingUnknown());
        VARIANT_BOOL ok = VARIANT_TRUE;
        if (channels)
            RETURN_IF_FAILED_EXPECTED(channels->ReleaseAllChannels(&ok));
        return ok != VARIANT_FALSE ? S_OK : E_UNEXPECTED;
    }
    // What the function container knows of the open controls (it replaces these): how many are
    // open, how many of them were opened for an invoked function, closing them through the frame
    // (S_OK when every request was granted), a control's refresh list (request 32: a packed
    // list or VT_EMPTY).
    virtual ULONG OpenControlCount() { return 0; }
    virtual ULONG OpenInvokedFunctionCount() { return 0; }
    virtual HRESULT CloseOpenFunctions() { return S_OK; }
    virtual HRESULT GetControlRefreshList(BSTR, VARIANT* list)
    {
        if (!list)
            return E_POINTER;
        VariantInit(list);
        return S_OK;
    }
    // The audit trail's transaction (DTM event 52), through the DTM's IkoFdtAuditTrail; a DTM
    // without one has nothing to open.
    virtual HRESULT SetAuditTransaction(bool open, VARIANT_BOOL* ok)
    {
        if (CComQIPtr<IkoFdtAuditTrail> trail{owner().GetControllingUnknown()})
            return trail->SetTransaction(open ? TRUE : FALSE, ok);
        if (ok)
            *ok = VARIANT_TRUE;
        return S_OK;
    }
    // A function event (display text, descriptor) to the DTM's audit trail; always S_OK.
    HRESULT AuditTrailFunctionEvent(BSTR display, BSTR descriptor)
    {
        if (CComQIPtr<IkoFdtAuditTrail> trail{owner().GetControllingUnknown()})
            static_cast<void>(trail->FunctionEvent(descriptor, display));
        return S_OK;
    }
    // The ChannelCollection of a frame's change notice, to the channels' persist interface when
    // the DTM has one.
    virtual HRESULT ImportChannelCollectionForEvent(BSTR xml)
    {
        CComQIPtr<IkoFdtChannelPersist> channels(owner().GetControllingUnknown());
        return channels ? channels->SetChannelCollectionXml(xml) : S_OK;
    }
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
        m_unlockPending.store(false);
        if (m_locked.load() || m_lockedElsewhere.load())
            return S_OK;
        platform::unique_bstr tag;
        RETURN_IF_FAILED(GetSystemTag(tag.put()));
        VARIANT_BOOL granted = VARIANT_FALSE;
        static_cast<void>(frame->LockDataSet(tag.get(), &granted));
        m_locked.store(granted != VARIANT_FALSE);
        return S_OK;
    }
    // One holder less; the last holder of a held lock leaves it to be returned. E_UNEXPECTED
    // without a holder (nothing changes).
    HRESULT ReleaseDataSetLock()
    {
        LONG count = m_lockCount.load();
        do {
            if (count <= 0)
                return E_UNEXPECTED;
        } while (!m_lockCount.compare_exchange_weak(count, count - 1));
        if (count == 1 && m_locked.load())
            m_unlockPending.store(true);
        return UnlockDataSet();
    }
    // Returns the frame's lock once it is to be returned, no holder is left and nothing is unsaved.
    // A frame that refuses gets the toolkit's text and E_FAIL; the lock counts as returned.
    HRESULT UnlockDataSet()
    {
        CComPtr<IFrameContainerCallback> frame = FrameCallback();
        if (!frame)
            return E_POINTER;
        if (!m_unlockPending.load() || m_lockCount.load() > 0 || this->IsDataModified())
            return S_OK;
        if (!m_unlockPending.exchange(false))
            return S_OK;  // another caller returns it
        if (m_lockCount.load() > 0) {
            m_unlockPending.store(true);  // a holder came meanwhile: it returns the lock
            return S_OK;
        }
        m_locked.store(false);
        platform::unique_bstr tag;
        RETURN_IF_FAILED(GetSystemTag(tag.put()));
        VARIANT_BOOL unlocked = VARIANT_FALSE;
        if (SUCCEEDED(frame->UnlockDataSet(tag.get(), &unlocked)) && unlocked != VARIANT_FALSE)
            return S_OK;
        platform::unique_bstr message;
        if (FAILED(GetToolkitMessageText(owner().GetControllingUnknown(), tkm_unlock_data_set_failed, message.put())) ||
            SysStringLen(message.get()) == 0)
            message = platform::make_bstr(u"UnlockDataSet failed. Please clean up database.");
        if (CComPtr<IFrameDtmEvents> events = FrameEvents())
            static_cast<void>(events->OnErrorMessage(tag.get(), message.get()));
        return E_FAIL;
    }
    bool IsDataSetLocked() const noexcept { return m_locked.load(); }
    bool IsDataSetLockedElsewhere() const noexcept { return m_lockedElsewhere.load(); }
    LONG GetDataSetLockCount() const noexcept { return m_lockCount.load(); }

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
    // The data set's services.
    HRESULT OnSetDtmState(LONG state) { return SetState(state); }
    HRESULT OnGetDeviceType(BSTR* xml) { return GetDeviceTypeXml(xml); }
    void OnSetDeviceType(BSTR xml) { SetDeviceTypeXml(xml); }
    HRESULT OnDataSetFormatId(BSTR* id)
    {
        *id = platform::make_bstr(GetDataSetFormatId()).release();
        return S_OK;
    }
    HRESULT OnSelectDataSetFormat(BSTR deviceType, LONG* index, BSTR* formatId)
    {
        *index = owner().SelectDataSetFormat(deviceType);
        return OnDataSetFormatId(formatId);
    }
    HRESULT OnPersistDataHook(IStream* stream, VARIANT_BOOL* ok) { return PersistDataHook(stream, ok); }
    HRESULT OnInitNewHook(VARIANT_BOOL* ok) { return InitNewHook(ok); }
    // The channel part of the data set, through the DTM's channel container.
    bool OnHasChannelContainer() { return ChannelContainer() != nullptr; }
    HRESULT OnBuildChannelCollection(VARIANT_BOOL* ok) { return ChannelContainer()->BuildChannelCollection(ok); }
    HRESULT OnLoadChannels(IStream* stream, VARIANT_BOOL* ok) { return ChannelContainer()->LoadChannels(stream, ok); }
    HRESULT OnSaveChannels(IStream* stream, VARIANT_BOOL* ok) { return ChannelContainer()->SaveChannels(stream, ok); }
    HRESULT OnChannelRecordCount(ULONG* count)
    {
        *count = 0;
        CComQIPtr<IDtmChannel> channels(owner().GetControllingUnknown());
        return channels ? channels->GetChannelCount(count) : S_OK;
    }
    HRESULT OnReleaseChannels() { return ReleaseChannelsHook(); }
    CComPtr<IkoFdtChannelContainer4> ChannelContainer()
    {
        CComQIPtr<IkoFdtChannelContainer4> channels(owner().GetControllingUnknown());
        return CComPtr<IkoFdtChannelContainer4>(channels);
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
    // Fields for the classes that build on the base, and for tests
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

    // The state time-out (ms): how long a caller waits for the online event.
    DWORD m_stateTimeout = 60000;
    // The name the online requests use for it.
    DWORD& m_onlineTimeout = m_stateTimeout;
    // Time-outs (ms) and passes of the life cycle's other waits, members so tests can shorten them.
    DWORD m_goOnlineTimeout = 60000;
    DWORD m_stateDocumentTimeout = 10000;
    DWORD m_releasePasses = 10;
    DWORD m_releasePassPause = 500;
    bool IsPrivateDialogEnabled() const noexcept { return m_privateDialog.load(); }

protected:
    ~CkoFDT_BaseDTMImpl() = default;

    T& owner() noexcept { return static_cast<T&>(*this); }

    static bool InStates(LONG state, LONG first, LONG last) noexcept { return state >= first && state <= last; }

    // The module whose resources the DTM reads: the one that holds the DTM class's code.
    static HINSTANCE ResourceModule()
    {
        return platform::module_of_address(reinterpret_cast<const void*>(&CkoFDT_BaseDTMImpl::ResourceModule));
    }

    // A COM method's body: no exception leaves it.
    template <class F>
    static HRESULT guarded(F&& body)
    {
        return platform::com_boundary(E_FAIL, std::forward<F>(body));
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

    // An event id as a VARIANT (VT_I4 unless told otherwise).
    static CFdtVariant EventId(ULONG id, VARTYPE vt = VT_I4)
    {
        CFdtVariant v;
        v.value().vt = vt;
        v.value().ulVal = id;
        return v;
    }
    // A control event to the open controls; S_OK without the control container.
    HRESULT FireActiveXEvent(const VARIANT& eventId, const VARIANT& data)
    {
        CComQIPtr<IkoFdtActiveXContainer> controls(owner().GetControllingUnknown());
        return controls ? controls->FireActiveXEvent(eventId, data) : S_OK;
    }
    // Stores a language and tells the translated texts, the channels and controls and, outside
    // state 6, the frame (the function list's texts follow the language).
    void TakeLanguage(LCID lcid)
    {
        m_language.store(lcid);
        if (CComQIPtr<IkoFdtTranslationEvent> event{owner().GetControllingUnknown()})
            static_cast<void>(event->OnTranslationChanged(lcid));
        static_cast<void>(FireDtmEvent(EventId(kofdt::kDtmEventLanguage, VT_UI4), CFdtVariant(static_cast<ULONG>(lcid))));
        platform::unique_bstr tag;
        if (m_state.load() != DtmStateEnvironmentSet && SUCCEEDED(GetSystemTag(tag.put())) && tag)
            static_cast<void>(Post(kofdt::kOpNotifyFunctionsChanged, CFdtVariant()));
    }
    // Posts going online with an event of its own and waits for the job, at most m_goOnlineTimeout.
    // The event is closed after the wait; a job that signals it later meets a closed handle, which
    // fails harmlessly.
    void GoOnlineAndWait()
    {
        platform::unique_handle wentOnline(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        if (!wentOnline)
            return;
        CFdtVariant handle(platform::handle_value(wentOnline.get()));
        if (SUCCEEDED(Post(kofdt::kOpGoOnline, handle)))
            static_cast<void>(WaitPumpingMessagesTimeout(wentOnline.get(), m_goOnlineTimeout));
    }
    // Asks the user through the function container; true unless the message failed or the
    // answer was No.
    bool AskUser(ULONG textId, ULONG titleId, ULONG style, LONG answer)
    {
        CComQIPtr<IkoFdtActiveXContainer> controls(owner().GetControllingUnknown());
        if (!controls)
            return false;
        platform::unique_bstr text;
        platform::unique_bstr title;
        static_cast<void>(GetToolkitMessageText(owner().GetControllingUnknown(), textId, text.put()));
        static_cast<void>(GetToolkitMessageText(owner().GetControllingUnknown(), titleId, title.put()));
        if (FAILED(controls->ShowUserMessage(text.get(), title.get(), CFdtVariant(style), &answer)))
            return false;
        return answer != kofdt::kAnswerNo;
    }
    // Every parameter's invalid flag from the validation of its value, written only when it changes.
    HRESULT ValidateAllParameters()
    {
        ULONG count = 0;
        RETURN_IF_FAILED(this->GetParInfoCount(&count));
        for (ULONG index = 0; index < count; ++index) {
            ParInfo record;
            RETURN_IF_FAILED(this->GetParInfoByIndex(static_cast<LONG>(index), &record));
            DWORD status = 0;
            RETURN_IF_FAILED(this->Validate(CFdtVariant(record.id), record.value, &status));
            const ULONG flags = (record.flags & ~ULONG{PF_INVALID}) | (status & PF_INVALID);
            if (flags != record.flags)
                RETURN_IF_FAILED(this->SetParameterFlags(record.id, flags));
        }
        return S_OK;
    }
    // A number of the frame-version document; -1 when absent.
    LONG ReadVersionPart(IXMLDOMDocument2* document, const char16_t* xpath)
    {
        LONG value = -1;
        CComBSTR path(xpath);
        if (FAILED(GetNodeInt(&value, document, path.m_str)))
            return -1;
        return value;
    }

    // The event table of OnDtmEvent.
    HRESULT DispatchDtmEvent(ULONG id, const VARIANT& data)
    {
        namespace ev = kofdt;
        switch (id) {
        case ev::kDtmEventDataSetStateQuery: {
            DWORD dataSetState = 0;
            static_cast<void>(this->GetDataSetState(&dataSetState));
            CFdtVariant value;
            value.value().vt = VT_UI2;
            value.value().uiVal = static_cast<USHORT>(dataSetState);
            static_cast<void>(FireActiveXEvent(EventId(ev::kDtmEventDataSetState), value));
            return OnRefreshListEvent(data, id);
        }
        case ev::kDtmEventRefreshListRemoved:
        case ev::kDtmEventRefreshListChanged:
            return OnRefreshListEvent(data, id);
        case ev::kDtmEventLockRequest: {
            static_cast<void>(LockDataSet(true));
            if (!m_locked.load()) {
                CFdtVariant editable;
                editable.value().vt = VT_BOOL;
                editable.value().boolVal = VARIANT_FALSE;
                static_cast<void>(FireActiveXEvent(EventId(ev::kDtmEventDataSetEditable), editable));
            }
            return S_OK;
        }
        case ev::kDtmEventRefreshDone:
            return Post(ev::kOpRefreshTimerDone, data);
        case ev::kDtmEventTraceText: {
            platform::unique_bstr text;
            RETURN_IF_FAILED_EXPECTED(VariantToBstr(data, text.put()));
            Trace("%s", platform::to_utf8(platform::bstr_view(text.get())).c_str());
            return S_OK;
        }
        case ev::kDtmEventFunctionClosed:
        case ev::kDtmEventFrameText: {
            platform::unique_bstr text;
            RETURN_IF_FAILED_EXPECTED(VariantToBstr(data, text.put()));
            static_cast<void>(Post(id == ev::kDtmEventFunctionClosed ? ev::kOpNotifyFunctionClosed : ev::kOpNotifyFrameText, data));
            return S_OK;
        }
        case ev::kDtmEventProgress: {
            SProgressEvent progress;
            if (data.vt != (VT_ARRAY | VT_VARIANT) || !progress.Unpack(data))
                return E_FAIL;
            return ReportProgress(progress.bsText, static_cast<SHORT>(progress.lPercent),
                                  progress.bShow ? VARIANT_TRUE : VARIANT_FALSE);
        }
        case ev::kDtmEventAbortTransfer: {
            platform::unique_variant flag;
            RETURN_IF_FAILED_EXPECTED(VariantChangeType(flag.get(), &data, 0, VT_BOOL));
            this->SetTransferAbort(flag.boolVal != VARIANT_FALSE);
            return S_OK;
        }
        case ev::kDtmEventUploadRequest:
        case ev::kDtmEventDownloadRequest: {
            platform::unique_bstr invokeId;
            RETURN_IF_FAILED_EXPECTED(VariantToBstr(data, invokeId.put()));
            platform::unique_bstr path = platform::make_bstr(u"/FDT");
            VARIANT_BOOL ok = VARIANT_FALSE;
            RETURN_IF_FAILED_EXPECTED(id == ev::kDtmEventUploadRequest ? UploadRequest(invokeId.get(), path.get(), &ok)
                                                                       : DownloadRequest(invokeId.get(), path.get(), &ok));
            return S_OK;
        }
        case ev::kDtmEventUploadParameterList:
            return OnUploadParameterListEvent(data);
        case static_cast<ULONG>(ev::kDtmEventAuditTransaction): {
            platform::unique_variant flag;
            RETURN_IF_FAILED_EXPECTED(VariantChangeType(flag.get(), &data, 0, VT_BOOL));
            VARIANT_BOOL ok = VARIANT_FALSE;
            RETURN_IF_FAILED_EXPECTED(SetAuditTransaction(flag.boolVal != VARIANT_FALSE, &ok));
            return S_OK;
        }
        case static_cast<ULONG>(ev::kDtmEventUploadDeviceParameters): {
            platform::unique_bstr invokeId;
            RETURN_IF_FAILED_EXPECTED(VariantToBstr(data, invokeId.put()));
            return kofdt::OnUploadDeviceParametersEvent(owner(), owner(), invokeId.get());
        }
        case ev::kDtmEventTraceMessage:
            if (data.vt != VT_BSTR)
                return E_UNEXPECTED;
            Trace("%s", platform::to_utf8(platform::bstr_view(data.bstrVal)).c_str());
            return S_OK;
        case ev::kDtmEventProgressValues:
            return OnProgressEvent(data);
        case ev::kDtmEventProtocolFirst:
        case ev::kDtmEventProtocolSecond:
            return E_NOINTERFACE;
        case ev::kDtmEventEndUpdate: {
            platform::unique_variant flag;
            if (FAILED(VariantChangeType(flag.get(), &data, 0, VT_BOOL)))
                return E_FAIL;
            return this->DataChangeBatch(flag.boolVal != VARIANT_FALSE);
        }
        default:
            if (id >= ev::kDtmEventFirstStateMessage && id <= ev::kDtmEventLastStateMessage)
                return PostActiveXMessage(id, data);
            return S_FALSE;
        }
    }
    // Events 1, 2 and 3: a control's refresh list emptied (2) or fetched from the control again.
    HRESULT OnRefreshListEvent(const VARIANT& data, ULONG id)
    {
        platform::unique_bstr name;
        RETURN_IF_FAILED_EXPECTED(VariantToBstr(data, name.put()));
        std::vector<SParamUpdateInfo> list;
        if (id != kofdt::kDtmEventRefreshListRemoved) {
            platform::unique_variant info;
            RETURN_IF_FAILED_EXPECTED(GetControlRefreshList(name.get(), info.get()));
            RETURN_IF_FAILED_EXPECTED(UnpackParamUpdateInfoList(list, *info.get()));
        }
        static_cast<void>(UpdateRefreshTimers(name.get(), list));
        return S_OK;
    }
    // Event 51: [list name, invoke id]; the list read from the device with the abort flag cleared
    // for the time of the read.
    HRESULT OnUploadParameterListEvent(const VARIANT& data)
    {
        if (data.vt != (VT_ARRAY | VT_VARIANT) || !data.parray)
            return E_INVALIDARG;
        if (SafeArrayGetDim(data.parray) != 1)
            return E_INVALIDARG;
        LONG lower = 0;
        LONG upper = -1;
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetLBound(data.parray, 1, &lower));
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetUBound(data.parray, 1, &upper));
        if (upper - lower < 1)
            return E_INVALIDARG;
        platform::unique_variant first;
        platform::unique_variant second;
        LONG index = lower;
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(data.parray, &index, first.get()));
        index = lower + 1;
        RETURN_IF_FAILED_EXPECTED(SafeArrayGetElement(data.parray, &index, second.get()));
        platform::unique_variant listName;
        RETURN_IF_FAILED_EXPECTED(VariantChangeType(listName.get(), first.get(), 0, VT_BSTR));
        platform::unique_bstr invokeId;
        RETURN_IF_FAILED_EXPECTED(VariantToBstr(*second.get(), invokeId.put()));
        const bool abort = this->GetTransferAbort();
        this->SetTransferAbort(false);
        VARIANT_BOOL ok = VARIANT_FALSE;
        const HRESULT hr = kofdt::UploadFromDevice(owner(), owner(), *listName.get(), invokeId.get(), &ok);
        this->SetTransferAbort(abort);
        RETURN_IF_FAILED_EXPECTED(hr);
        return S_OK;
    }
    // Event 10005: [VT_I2 percent, VT_BSTR title, VT_BOOL show] as a progress report.
    HRESULT OnProgressEvent(const VARIANT& data)
    {
        if (data.vt != (VT_ARRAY | VT_VARIANT) || !data.parray || SafeArrayGetDim(data.parray) != 1)
            return E_UNEXPECTED;
        LONG lower = 0;
        LONG upper = -1;
        if (FAILED(SafeArrayGetLBound(data.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(data.parray, 1, &upper)) ||
            upper - lower < 2)
            return E_UNEXPECTED;
        platform::unique_variant element[3];
        for (LONG i = 0; i < 3; ++i) {
            LONG index = lower + i;
            if (FAILED(SafeArrayGetElement(data.parray, &index, element[i].get())))
                return E_UNEXPECTED;
        }
        if (element[0].vt != VT_I2 || element[1].vt != VT_BSTR || element[2].vt != VT_BOOL)
            return E_UNEXPECTED;
        static_cast<void>(ReportProgress(element[1].bstrVal, element[0].iVal, element[2].boolVal));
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
    std::atomic<bool> m_onlineEntered{false};  // state 12 entered and not yet left
    std::atomic<LCID> m_language{0};
    std::atomic<ULONG> m_userLevel{1};
    std::atomic<ULONG> m_operationPhase{0};
    std::atomic<bool> m_fdt121{false};
    std::atomic<bool> m_locked{false};
    std::atomic<bool> m_lockedElsewhere{false};
    std::atomic<LONG> m_lockCount{0};
    std::atomic<LONG> m_dataSetFormatIndex{0};
    std::atomic<bool> m_rebuilding{false};
    std::atomic<bool> m_unlockPending{false};
    std::atomic<bool> m_privateDialog{false};
    kofdt::CRefreshLists m_refreshLists;
    kofdt::CCompareState m_compare;

    mutable std::mutex m_textLock;  // guards the texts and the frame's interfaces below
    std::u16string m_systemTag;
    bool m_hasSystemTag = false;
    std::u16string m_deviceTypeXml;
    std::u16string m_dataSetFormatId;
    std::u16string m_userInformation;
    CComPtr<IFrameContainerCallback> m_frame;
    CComPtr<IFrameDtmEvents> m_frameEvents;
    CComPtr<IFrameStateEvents> m_frameStateEvents;
};
