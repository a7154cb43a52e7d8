// The terminal's device DTM: a free-threaded, aggregatable COM class on the generic device DTM,
// with the terminal's parameter table, function table and data-set format.
//
// The parameter handler it owns is instantiated once, in VKQ_UDP_DtmHandler.cpp; the other units
// that see the class use that instantiation.
#pragma once

#include "VKQ_UDP_DTMInterfaces.h"
#include "VKQ_UDP_DTM_ids.h"
#include "VKQ_UDP_DtmTables.h"
#include "ModuleData.h"
#include "UdpTransport.h"
#include "dtm/koFdtBaseDtm.h"
#include "dtm/koFdtFunctionContainer.h"
#include "dtm/koFdtChannelContainer.h"
#include "param/koParamList.h"
#include "param/koParamTranslation.h"
#include "runtime/koFdtTranslation.h"
#include "platform/atlcom.h"

#include <memory>
#include <vector>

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
    // A channel reports a new child DTM: in states 7 and 8, above the observer level and unless the
    // data set is locked elsewhere (else S_FALSE), 1010 and 1011 name child and channel and the
    // address control (function 5) is asked for; its request's result is answered.
    HRESULT DeviceDtmAdded(BSTR bsChildSystemTag, BSTR bsChannelName) override;
    // Clears the stop and starts the background scan on a worker; answers at once. A worker that
    // cannot start (no frame callback) is freed and its failure answered.
    HRESULT StartScan(VARIANT_BOOL vbFull) override;
    // Signals the stop (it stays set until the next StartScan) and stops every HART channel's scan.
    HRESULT StopScan() override;
    // Scans the HART channels one after the other, 1014 TRUE meanwhile; answers the result of
    // setting 1014 back to FALSE.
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

    // ---- The HART channel set -----------------------------------------------------------------
    // The records of a module list value (a VT_ARRAY | VT_VARIANT with lower bound 0 of packed
    // records; texts stay empty). out is emptied first; false for any other form.
    static bool UnpackModuleData(std::vector<CModuleData>& out, const VARIANT& value);
    // One channel per HART channel of each module ("Module %02u Channel %d"), told its numbers:
    // channels the frame lists no child DTM below go and come again, those with children stay.
    // At most 256 modules and 255 channels a module count, as 1002 and 1003 are VT_UI1.
    // E_INVALIDARG (nothing changed) for a malformed list, E_NOINTERFACE outside states 7 to 12.
    HRESULT RebuildChannels(const VARIANT& moduleData);
    // true when the frame lets every child DTM below the channel go (also when it lists none);
    // false without the channel, the frame's topology, the channel path or a child list that loads.
    bool CanRemoveChannel(IUnknown* channel);
    // The frame reports a changed child DTM: the first HART channel that takes it ends the search.
    // E_POINTER without a channel collection.
    HRESULT OnChildParameterChanged(BSTR systemTag) override;

    // ---- The background scan -----------------------------------------------------------------
    // 1005 reads VT_BOOL TRUE.
    bool IsChannelScanActive();
    // How long (ms) the scan waits for a channel to report its scan started; tests shorten it.
    DWORD m_scanStartTimeout = 5000;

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

private:
    void StopUdpTransport();
    // The items of the channel collection, in order, taken at once; false without a collection.
    bool ChannelItems(std::vector<CComPtr<IDispatch>>& items);
    // 1014 through the generic set, past the set hook.
    HRESULT SetOverallScanActive(bool active);

    // Shared with the transport thread, which keeps it while it runs.
    std::shared_ptr<CUdpTransport> m_pUdpTransport;
    platform::unique_handle m_hScanStartedEvent;
    platform::unique_handle m_hStopScanEvent;
};

// The handler's operations are compiled once, in VKQ_UDP_DtmHandler.cpp; declared after the class so
// that the handler's owner contracts see the whole owner.
extern template class CkoFDT_ParameterHandlerImpl<CVKQ_UDP_Dtm>;

// Tells FDT frames that their DTM catalog is out of date: a new "{GUID}" text as
// "ModificationFlag" and an empty "ModificationComment" under
// HKLM\SOFTWARE\FDT\DTMCatalogUpdates. Best effort: failures are not reported.
void WriteCatalogUpdateMarker();
