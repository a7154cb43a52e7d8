// The terminal's device DTM: a free-threaded, aggregatable COM class on the generic device DTM,
// with the terminal's parameter table, function table and data-set format.
//
// The parameter handler it owns is instantiated once, in VKQ_UDP_DtmHandler.cpp; the other units
// that see the class use that instantiation.
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "VKQ_UDP_DtmTables.h"
#include "UdpTransport.h"
#include "dtm/koFdtBaseDtm.h"
#include "dtm/koFdtFunctionContainer.h"
#include "dtm/koFdtChannelContainer.h"
#include "param/koParamList.h"
#include "param/koParamTranslation.h"
#include "runtime/koFdtTranslation.h"
#include "platform/atlcom.h"

#include <memory>

class CVKQ_UDP_Dtm : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<CVKQ_UDP_Dtm, &CLSID_VKQ_UDP_Dtm>,
                     public CkoFDT_ChannelContainerImpl<CVKQ_UDP_Dtm, &CLSID_VKQ_UDP_Dtm>,
                     public CkoFDT_ParameterListImpl<CVKQ_UDP_Dtm>,
                     public CkoFDT_BaseDTMImpl<CVKQ_UDP_Dtm, &CLSID_VKQ_UDP_Dtm, &CLSID_DtmThread>,
                     public CkoFDT_AuditTrailImpl<CVKQ_UDP_Dtm, &CLSID_VKQ_UDP_Dtm>,
                     public CkoFDT_FunctionContainerImpl<CVKQ_UDP_Dtm>,
                     public CkoFDT_DtmTranslationImpl<CVKQ_UDP_Dtm>,
                     public CkoFDT_DtmTranslationEventImpl<CVKQ_UDP_Dtm>,
                     public IDispatchImpl<IVKQ_UDP_Dtm> {
public:
    using base = CkoFDT_BaseDTMImpl<CVKQ_UDP_Dtm, &CLSID_VKQ_UDP_Dtm, &CLSID_DtmThread>;
    using functions = CkoFDT_FunctionContainerImpl<CVKQ_UDP_Dtm>;
    using container = CkoFDT_ChannelContainerImpl<CVKQ_UDP_Dtm, &CLSID_VKQ_UDP_Dtm>;

    // The object's interfaces: its own first (the identity), then the generic DTM's in their order.
    using interfaces = platform::interface_table<
        CVKQ_UDP_Dtm, platform::entry<IVKQ_UDP_Dtm>, platform::entry_as<IDispatch, IVKQ_UDP_Dtm>, platform::entry_agile,
        platform::entry<IkoFdtBaseDTM>, platform::entry<IkoFdtDtmEvents>, platform::entry<IDtm>, platform::entry<IDtm2>,
        platform::entry<IDtmInformation>, platform::entry<IDtmInformation2>, platform::entry<IDtmParameter>,
        platform::entry<IDtmDiagnosis>, platform::entry<IDtmOnlineDiagnosis>, platform::entry<IFdtEvents>,
        platform::entry<IkoFdtParameterHandler4>, platform::entry<IkoFdtParameterInfo>,
        platform::entry<IkoFdtParameterValidation>, platform::entry<IkoFdtParametersImportExport>,
        platform::entry<IkoFdtOnlineParameter>, platform::entry<IDtmSingleInstanceDataAccess>,
        platform::entry<IkoSdaHandler>, platform::entry<IkoFDTParamList>,
        platform::entry<IDtmActiveXInformation>, platform::entry<IkoFdtActiveXContainer>,
        platform::entry<IkoFdtActiveXManagement>, platform::entry<IkoFdtAuditTrail>, platform::entry<IkoFdtTranslation>,
        platform::entry<IkoFdtTranslationEvent>, platform::entry<IkoFdtDtmTranslation>,
        platform::entry<IkoFDT_AboutInformations>, platform::entry<IDtmChannel>,
        platform::entry<IkoFdtChannelContainer4>, platform::entry<IkoFdtChannelManagement>,
        platform::entry<IkoFdtChannelPersist>, platform::entry<IkoFdtProcessChannelImpl>,
        platform::entry<IDtmDocumentation>, platform::entry<IPersistStreamInit>, platform::entry<IPersistPropertyBag>,
        platform::entry<IkoFdtStorageState>>;

    BEGIN_CATEGORY_MAP(CVKQ_UDP_Dtm)
    IMPLEMENTED_CATEGORY(CATID_FDT_036D1490)
    IMPLEMENTED_CATEGORY(CATID_FDT_036D1494)
    IMPLEMENTED_CATEGORY(CATID_FDT_HART)
    END_CATEGORY_MAP()

    CVKQ_UDP_Dtm();
    // Stops the transport if FinalRelease has not (a failed final construction).
    ~CVKQ_UDP_Dtm();

    // Writes the catalog-update marker, drops the categories when unregistering, then runs the
    // class's registry script; only the script's result counts.
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister);

    // Starts the transport thread (E_FAIL when none can be made), then the base's
    // initialisation: parameters, state 1, translation. The terminal is not asked.
    HRESULT FinalConstruct();
    // Stops the transport thread; one that does not end in time keeps the transport for itself.
    void FinalRelease();

    // ---- IVKQ_UDP_Dtm -----------------------------------------------------------------------
    HRESULT HartCommand(BYTE byModule, BYTE byChannel, BSTR bsCommand, BSTR* pbsResult) override;
    HRESULT UDP(BSTR bsRequest, BSTR* pbsResult) override;
    // Their Parts come with the channel set and the scans.
    HRESULT DeviceDtmAdded(BSTR bsChildSystemTag, BSTR bsChannelName) override;
    HRESULT StartScan(VARIANT_BOOL vbFull) override;
    HRESULT StopScan() override;
    HRESULT DoBackgroundScan(VARIANT_BOOL vbFull) override;

    // The one entry into the transport (UDP and HartCommand hold its transaction lock).
    std::string SendRequestAndWait(const std::string& text);

    // The object's identity (its IVKQ_UDP_Dtm), no reference added.
    IUnknown* GetControllingUnknown() const noexcept { return CComObjectRootEx::GetControllingUnknown(); }

    // ---- Hooks of the generic DTM -----------------------------------------------------------
    // The terminal's 15 parameters into target; their number through count when given.
    HRESULT DefineParameters(CParamCollection* target, ULONG* count, ULONG deviceType);
    // The one data-set format of the terminal, whatever the device type: its id, index 0.
    LONG SelectDataSetFormat(BSTR deviceType);
    // A new heap copy of the function table (the function container owns it).
    static std::unique_ptr<SFunctionTableEntry[]> GetFunctionTable();
    // The handler's set hook: the generic set first (its result is answered), then the module list
    // rebuilds the channels and a scan flag set TRUE signals the scan-started event.
    HRESULT OnSetParameter(ULONG id, VARIANT value, BOOL markChanged);
    // What the channel set does with a new module list (the channel set brings the rebuild).
    HRESULT RebuildChannels(const VARIANT& moduleData);

    // The translation files of the terminal: the registry key naming their folder and the main file.
    static LPCOLESTR GetTranslationFilesKey() noexcept { return kTranslationFilesKey; }
    static LPCOLESTR GetTranslationMainFile() noexcept { return kTranslationMainFile; }

    // What the base asks of the open controls is the function container's.
    ULONG OpenControlCount() override { return functions::GetOpenControlCount(); }
    ULONG OpenInvokedFunctionCount() override { return static_cast<ULONG>(functions::GetOpenFunctionCount()); }
    HRESULT CloseOpenFunctions() override { return functions::CloseOpenFunctions(); }
    // Asks the user once when a channel has connections; on Yes each such channel gets 0x2705
    // with an event of its own, awaited (pumping) up to the state time-out.
    bool ConfirmReleaseCommunication() override;
    HRESULT GetControlRefreshList(BSTR name, VARIANT* list) override
    {
        return functions::QueryOpenControlInfo(name, kofdt::kControlInfoRefreshList, list);
    }
    // The classes of communication channels a data set may hold.
    static std::span<const CLSID> GetStoredChannelClasses() noexcept;
    // The parameter document's channel part comes from the container.
    using container::GetChannelReferences;

    // The persistence part's rebuild hook and the translation event share a name.
    using base::OnTranslationChanged;
    using CkoFDT_DtmTranslationEventImpl<CVKQ_UDP_Dtm>::OnTranslationChanged;

    // The events of the terminal part.
    HANDLE GetScanStartedEvent() const noexcept { return m_hScanStartedEvent.get(); }
    HANDLE GetStopScanEvent() const noexcept { return m_hStopScanEvent.get(); }
    // How often RebuildChannels ran (the channel set replaces this count with channels).
    ULONG GetChannelRebuildCount() const noexcept { return m_channelRebuilds.load(); }

private:
    void StopUdpTransport();

    // Shared with the transport thread, which keeps it while it runs.
    std::shared_ptr<CUdpTransport> m_pUdpTransport;
    platform::unique_handle m_hScanStartedEvent;
    platform::unique_handle m_hStopScanEvent;
    std::atomic<ULONG> m_channelRebuilds{0};
};

// The handler's operations are compiled once, in VKQ_UDP_DtmHandler.cpp; declared after the class so
// that the handler's owner contracts see the whole owner.
extern template class CkoFDT_ParameterHandlerImpl<CVKQ_UDP_Dtm>;

// Tells FDT frames that their DTM catalog is out of date: a new "{GUID}" text as
// "ModificationFlag" and an empty "ModificationComment" under
// HKLM\SOFTWARE\FDT\DTMCatalogUpdates. Best effort: failures are not reported.
void WriteCatalogUpdateMarker();
