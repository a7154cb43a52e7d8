// The frame stand-in: one free-threaded callback object answering every frame interface the DTM,
// its channels and its controls ask for, each of which a test can switch off; every call is
// recorded with its arguments and thread, and the answers are scripted. Beside it, drivers of the
// calls a frame makes on a DTM (its usual sequence and its IFdtEvents).
//
//     vkq::frame::frame_callback_ptr frame = vkq::frame::CFrameCallback::Create();
//     frame->SetOffered(vkq::frame::fi_state_events, false);   // an FDT 1.2 frame
//     frame->Script([](auto& s) { s.lockGranted = VARIANT_FALSE; });
//     frame->WaitFor([](const auto& calls) { return !calls.empty(); }, 1000);
//
// The object is agile (marshalling hands out its own pointer) and does not count in the module
// lock, so a DTM library can unload while a frame still holds its callback.
#pragma once

#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"

#include "platform/atlcom.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vkq::frame {

// The frame's interfaces, as bits of what the callback offers.
enum frame_interface : unsigned {
    fi_container = 1u << 0,
    fi_dtm_events = 1u << 1,
    fi_state_events = 1u << 2,
    fi_topology = 1u << 3,
    fi_audit_trail = 1u << 4,
    fi_activex_requests = 1u << 5,
    fi_dialog = 1u << 6,
    fi_data_access_events = 1u << 7,
    fi_channel_scan_events = 1u << 8,
    fi_all = (1u << 9) - 1,
};

// One recorded call: "IFrameDtmEvents", 2, "OnErrorMessage", its arguments as UTF-8 texts, the
// calling thread.
struct frame_call {
    std::string interfaceName;
    int method = 0;
    std::string name;
    std::vector<std::string> arguments;
    DWORD thread = 0;

    // "IFrameDtmEvents::OnErrorMessage".
    std::string qualified() const { return interfaceName + "::" + name; }
};

// The scripted answers.
struct frame_script {
    VARIANT_BOOL dataModifiedAccepted = VARIANT_TRUE;
    VARIANT_BOOL lockGranted = VARIANT_TRUE;
    VARIANT_BOOL unlockGranted = VARIANT_TRUE;
    // The schema folder; empty: GetSchemaPath answers E_FAIL.
    std::u16string schemaPath;
    // The answer document of a user dialog, built around this button word ("buttonYes",
    // "buttonNo", "buttonOk", ...); a non-empty dialogAnswerDocument is answered as it stands.
    std::u16string dialogAnswer = u"buttonOk";
    std::u16string dialogAnswerDocument;
    // Child lists (DtmChildList documents) and DTM objects, by system tag.
    std::map<std::u16string, std::u16string> childLists;
    // Child lists by channel path, asked before those by system tag.
    std::map<std::u16string, std::u16string> channelChildLists;
    std::map<std::u16string, CComPtr<IUnknown>> dtms;
    VARIANT_BOOL childMayGo = VARIANT_TRUE;
    VARIANT_BOOL dtmReleased = VARIANT_TRUE;
    VARIANT_BOOL auditTransactionAnswer = VARIANT_TRUE;
    VARIANT_BOOL activeXRequestAnswer = VARIANT_TRUE;
    // A frame that hosts the controls: the open and close requests go to these (on the caller's
    // thread, without the script's lock) and their answers are the frame's; unset, the answer is
    // activeXRequestAnswer. onUserDialog sees each user dialog with the answer given.
    std::function<VARIANT_BOOL(const std::u16string& systemTag, const std::u16string& functionCall)> onOpenControl;
    std::function<VARIANT_BOOL(const std::u16string& name)> onCloseControl;
    std::function<void(const std::u16string& message, const std::u16string& answer)> onUserDialog;
};

// The answer document of a user dialog for a button word (its resultMessage).
std::u16string UserDialogAnswerDocument(const std::u16string& word);

class CFrameCallback;
// The stand-in as it is created: its IUnknown is the creator's.
using frame_callback_ptr = CComPtr<CComObjectNoLock<CFrameCallback>>;

namespace detail {
// The channel-scan interface's one method, kept apart from the DTM events' methods.
template <class Derived>
class channel_scan_part : public IDispatchImpl<IFrameChannelScanEvents> {
public:
    HRESULT OnScanResponse(BSTR invokeId, BSTR document) override
    {
        return static_cast<Derived*>(this)->ChannelScanResponse(invokeId, document);
    }
};
}  // namespace detail

class CFrameCallback : public CComObjectRootEx<CComMultiThreadModel>,
                       public IDispatchImpl<IFrameContainerCallback>,
                       public IDispatchImpl<IFrameDtmEvents>,
                       public IDispatchImpl<IFrameStateEvents>,
                       public IDispatchImpl<IFrameTopology>,
                       public IDispatchImpl<IFrameAuditTrail>,
                       public IDispatchImpl<IFrameActiveXRequests>,
                       public IDispatchImpl<IFrameDialog>,
                       public IDispatchImpl<IFrameDataAccessEvents>,
                       public detail::channel_scan_part<CFrameCallback> {
public:
    // A new callback with one reference, offering every interface.
    static frame_callback_ptr Create();

    // An interface of the callback answers QueryInterface only while it is offered.
    template <class I, frame_interface Bit>
    HRESULT Offer(REFIID, void** ppv)
    {
        if (!IsOffered(Bit))
            return E_NOINTERFACE;
        I* p = this;
        p->AddRef();
        *ppv = p;
        return S_OK;
    }

    using interfaces = platform::interface_table<
        CFrameCallback, platform::entry_as<IUnknown, IFrameContainerCallback>,
        platform::entry_func<IFrameContainerCallback, &CFrameCallback::Offer<IFrameContainerCallback, fi_container>>,
        platform::entry_func<IFrameDtmEvents, &CFrameCallback::Offer<IFrameDtmEvents, fi_dtm_events>>,
        platform::entry_func<IFrameStateEvents, &CFrameCallback::Offer<IFrameStateEvents, fi_state_events>>,
        platform::entry_func<IFrameTopology, &CFrameCallback::Offer<IFrameTopology, fi_topology>>,
        platform::entry_func<IFrameAuditTrail, &CFrameCallback::Offer<IFrameAuditTrail, fi_audit_trail>>,
        platform::entry_func<IFrameActiveXRequests, &CFrameCallback::Offer<IFrameActiveXRequests, fi_activex_requests>>,
        platform::entry_func<IFrameDialog, &CFrameCallback::Offer<IFrameDialog, fi_dialog>>,
        platform::entry_func<IFrameDataAccessEvents,
                             &CFrameCallback::Offer<IFrameDataAccessEvents, fi_data_access_events>>,
        platform::entry_func<IFrameChannelScanEvents,
                             &CFrameCallback::Offer<IFrameChannelScanEvents, fi_channel_scan_events>>,
        platform::entry_agile>;

    // ---- Switches, script, log -----------------------------------------------------------------
    void SetOffered(unsigned interfaces, bool offered);
    bool IsOffered(frame_interface which) const;
    // Runs change on the script under its lock.
    void Script(const std::function<void(frame_script&)>& change);
    frame_script GetScript() const;
    std::vector<frame_call> Calls() const;
    // The calls whose qualified name is name.
    std::vector<frame_call> CallsOf(const std::string& qualifiedName) const;
    void ClearCalls();
    // How many DTMs of systemTag GetDtmForSystemTag handed out that ReleaseDtmForSystemTag has not
    // yet taken back (a release answered FALSE takes nothing back).
    int HandedOutDtms(const std::u16string& systemTag) const;
    // Waits until predicate holds for the calls so far (checked at once and after every call);
    // false when it still does not after timeout milliseconds.
    bool WaitFor(const std::function<bool(const std::vector<frame_call>&)>& predicate, DWORD timeout) const;

    // ---- IFrameContainerCallback -----------------------------------------------------------------
    HRESULT DataModified(BSTR systemTag, VARIANT_BOOL* accepted) override;
    HRESULT LockDataSet(BSTR systemTag, VARIANT_BOOL* locked) override;
    HRESULT UnlockDataSet(BSTR systemTag, VARIANT_BOOL* unlocked) override;
    HRESULT GetSchemaPath(BSTR* path) override;
    // ---- IFrameDtmEvents -------------------------------------------------------------------------
    HRESULT OnParameterChanged(BSTR systemTag, BSTR document) override;
    HRESULT OnErrorMessage(BSTR systemTag, BSTR text) override;
    HRESULT OnProgress(BSTR systemTag, BSTR title, SHORT percent, VARIANT_BOOL show) override;
    HRESULT OnUploadFinished(BSTR invokeId, VARIANT_BOOL success) override;
    HRESULT OnDownloadFinished(BSTR invokeId, VARIANT_BOOL success) override;
    HRESULT OnFunctionClosed(BSTR invokeId) override;
    HRESULT OnFunctionsChanged(BSTR systemTag) override;
    HRESULT OnDtmText(BSTR systemTag, BSTR text) override;
    HRESULT Slot15(BSTR systemTag, BSTR text) override;
    HRESULT Slot16(BSTR systemTag) override;
    HRESULT OnOnlineStateChanged(BSTR systemTag, VARIANT_BOOL online) override;
    HRESULT OnReleasePrepared(BSTR systemTag) override;
    HRESULT OnCommunicationReleasePrepared(BSTR systemTag) override;
    HRESULT OnFunctionFinished(BSTR invokeId, VARIANT_BOOL success) override;
    HRESULT OnTopologyScanResponse(BSTR invokeId, BSTR document) override;
    // ---- IFrameStateEvents -----------------------------------------------------------------------
    HRESULT OnStateChanged(BSTR systemTag, BSTR document) override;
    // ---- IFrameTopology --------------------------------------------------------------------------
    HRESULT Slot7(BSTR systemTag, BSTR* result) override;
    HRESULT GetChildNodes(BSTR systemTag, BSTR channelPath, BSTR* childList) override;
    HRESULT Slot9(BSTR systemTag, BSTR* result) override;
    HRESULT CanRemoveChild(BSTR childSystemTag, BSTR channelPath, VARIANT_BOOL* allowed) override;
    HRESULT GetDtmForSystemTag(BSTR systemTag, IUnknown** dtm) override;
    HRESULT Slot12(BSTR systemTag, BSTR* result) override;
    HRESULT Slot13(BSTR systemTag, BSTR* result) override;
    HRESULT ReleaseDtmForSystemTag(BSTR systemTag, VARIANT_BOOL* released) override;
    // ---- IFrameAuditTrail ------------------------------------------------------------------------
    HRESULT StartTransaction(BSTR systemTag, VARIANT_BOOL* opened) override;
    HRESULT AuditTrailEvent(BSTR systemTag, BSTR document) override;
    HRESULT EndTransaction(BSTR systemTag, VARIANT_BOOL* closed) override;
    // ---- IFrameActiveXRequests -------------------------------------------------------------------
    HRESULT OpenActiveXControlRequest(BSTR systemTag, BSTR functionCall, VARIANT_BOOL* opened) override;
    HRESULT CloseActiveXControlRequest(BSTR name, VARIANT_BOOL* closed) override;
    // ---- IFrameDialog ----------------------------------------------------------------------------
    HRESULT UserDialog(BSTR systemTag, BSTR message, BSTR* answer) override;
    // ---- IFrameDataAccessEvents ------------------------------------------------------------------
    HRESULT OnItemListResponse(BSTR invokeId, BSTR document) override;
    HRESULT Slot8(BSTR invokeId, BSTR document) override;
    HRESULT OnReadResponse(BSTR invokeId, BSTR document) override;
    HRESULT OnWriteResponse(BSTR invokeId, BSTR document) override;
    // ---- IFrameChannelScanEvents (through its part) ----------------------------------------------
    HRESULT ChannelScanResponse(BSTR invokeId, BSTR document);

    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

protected:
    CFrameCallback() = default;

private:
    void Record(const char* interfaceName, int method, const char* name, std::vector<std::string> arguments);
    template <class Out>
    HRESULT Answer(Out* out, Out value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    mutable std::mutex m_lock;  // guards everything below; never held while the caller is answered
    mutable std::condition_variable m_called;
    unsigned m_offered = fi_all;
    frame_script m_script;
    std::vector<frame_call> m_calls;
    std::map<std::u16string, int> m_handedOut;
};

// ---------------------------------------------------------------------------------------------
// Drivers: the frame's calls on a DTM
// ---------------------------------------------------------------------------------------------
// The result of one step of a driver: the HRESULT and the VARIANT_BOOL the DTM answered.
struct step_result {
    HRESULT hr = E_FAIL;
    VARIANT_BOOL ok = VARIANT_FALSE;
    bool succeeded() const { return hr == S_OK && ok != VARIANT_FALSE; }
};

// IDtm Environment (fdt121 false) or IDtm2 Environment2 with an FDT 1.2.1 frame-version document.
step_result DriveEnvironment(IUnknown* dtm, IUnknown* frame, const char16_t* systemTag, bool fdt121);
// IDtm InitNew with the first device type of the DTM's own information document.
step_result DriveInitNew(IUnknown* dtm);
// The device-type document a frame hands to InitNew for the first device type of information.
HRESULT DeviceTypeDocument(BSTR information, BSTR* deviceType);
// IDtm Config with a user-information document of the given level ("planningEngineer", ...).
step_result DriveConfig(IUnknown* dtm, const char16_t* userLevel);
// IDtm SetCommunication without a communication object (the terminal is reached over UDP).
step_result DriveSetCommunication(IUnknown* dtm);
// IDtm PrepareToRelease.
step_result DriveRelease(IUnknown* dtm);
// The usual sequence up to communication (Environment, InitNew, Config, SetCommunication); the
// first step that does not succeed ends it and is answered, with its name in *failedStep.
step_result DriveUsualSequence(IUnknown* dtm, IUnknown* frame, const char16_t* systemTag, bool fdt121,
                               std::string* failedStep);

// IFdtEvents calls of the frame.
HRESULT SendChildParameterChanged(IUnknown* dtm, const char16_t* systemTag);
HRESULT SendParameterChanged(IUnknown* dtm, const char16_t* systemTag, const char16_t* document);
HRESULT SendLockDataSet(IUnknown* dtm, const char16_t* systemTag);
step_result SendUnlockDataSet(IUnknown* dtm, const char16_t* systemTag);

}  // namespace vkq::frame
