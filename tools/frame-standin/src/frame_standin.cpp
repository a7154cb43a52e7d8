// The frame stand-in's callback object and drivers.
#include "frame_standin/frame_standin.h"

#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/xml.h"

#include <chrono>

namespace vkq::frame {

namespace {

// Stands in for a frame application: it logs each callback a DTM makes and answers it from a
// script, and it holds drivers that push a DTM through its start-up. A callback first goes through
// Record, which stores the call with its thread and wakes waiters, and then takes its answer, if
// it has one, from the script. The call log, script, offered-interface bits and hand-out counts
// are shared between threads under m_lock. Script functions are called on a copy of the script,
// after the lock is released. DriveUsualSequence runs the start-up steps in order and stops at the
// first that does not succeed.
std::string text_of(BSTR text) { return platform::to_utf8(platform::bstr_view(text)); }
// Compares with VARIANT_FALSE, not VARIANT_TRUE, so a caller passing 1 instead of -1 is still
// logged as "TRUE".
std::string flag_of(VARIANT_BOOL flag) { return flag != VARIANT_FALSE ? "TRUE" : "FALSE"; }

// The caller owns the returned string. Passing the length keeps embedded nulls, and an empty text
// gives an allocated zero-length BSTR, so a null result means that the allocation failed.
BSTR copy_of(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

}  // namespace

// The word is put between the quotes as it stands, without XML escaping, so it must already be
// valid attribute text. For example, "ok" gives resultMessage="ok".
std::u16string UserDialogAnswerDocument(const std::u16string& word)
{
    return u"<FDT xmlns=\"x-schema:FDTUserMessageSchema.xml\"><FDTUserMessageAnswer resultMessage=\"" + word +
           u"\"/></FDT>";
}

// Returns an empty pointer when creation fails, so callers must test the result before using it.
frame_callback_ptr CFrameCallback::Create()
{
    CComObjectNoLock<CFrameCallback>* p = nullptr;
    if (FAILED(CComCreator<CComObjectNoLock<CFrameCallback>>::create(nullptr, p)))
        return {};
    frame_callback_ptr holder;
    // Attach takes the pointer without an AddRef, so the holder takes over the reference from
    // creation. An assignment would add a second one that nobody releases.
    holder.Attach(p);
    return holder;
}

// The argument is a bit mask, so one call can switch several interfaces and leaves the other bits
// alone. With 0101 offered, switching 0100 off leaves 0001.
void CFrameCallback::SetOffered(unsigned which, bool offered)
{
    std::lock_guard guard(m_lock);
    m_offered = offered ? (m_offered | which) : (m_offered & ~which);
}

bool CFrameCallback::IsOffered(frame_interface which) const
{
    std::lock_guard guard(m_lock);
    return (m_offered & which) != 0;
}

// The change runs under the lock, so a callback on another thread sees either none or all of the
// fields it sets. Keep it short, because recording waits for it.
void CFrameCallback::Script(const std::function<void(frame_script&)>& change)
{
    std::lock_guard guard(m_lock);
    change(m_script);
}

// Returns a copy, so a callback works on one consistent script and can run the script's functions
// without holding the lock.
frame_script CFrameCallback::GetScript() const
{
    std::lock_guard guard(m_lock);
    return m_script;
}

std::vector<frame_call> CFrameCallback::Calls() const
{
    std::lock_guard guard(m_lock);
    return m_calls;
}

std::vector<frame_call> CFrameCallback::CallsOf(const std::string& qualifiedName) const
{
    std::vector<frame_call> found;
    // Calls() returns a copy of the log, so moving entries out of it leaves m_calls intact. The
    // matches keep their recorded order.
    for (frame_call& call : Calls())
        if (call.qualified() == qualifiedName)
            found.push_back(std::move(call));
    return found;
}

// Clears the log only. The script and the hand-out counts behind HandedOutDtms stay as they are.
void CFrameCallback::ClearCalls()
{
    std::lock_guard guard(m_lock);
    m_calls.clear();
}

// The predicate is tested before the first wait, so calls logged earlier count and a timeout of 0
// is a plain check. It runs under the lock, which holds up recording until it returns. The wait
// does not pump messages, so a callback that has to be delivered on the waiting thread cannot
// arrive meanwhile.
bool CFrameCallback::WaitFor(const std::function<bool(const std::vector<frame_call>&)>& predicate, DWORD timeout) const
{
    std::unique_lock guard(m_lock);
    return m_called.wait_for(guard, std::chrono::milliseconds(timeout), [&] { return predicate(m_calls); });
}

// The method number counts from 1 within its interface. The argument texts are made before the
// lock is taken, so the lock covers only the append.
void CFrameCallback::Record(const char* interfaceName, int method, const char* name, std::vector<std::string> arguments)
{
    {
        std::lock_guard guard(m_lock);
        // Callbacks run Record on their own thread, so the id stored here is that of the thread on
        // which the callback arrived.
        m_calls.push_back({interfaceName, method, name, std::move(arguments), GetCurrentThreadId()});
    }
    // Notifies after the lock is released, so a woken waiter can take it at once. All waiters are
    // woken because they may be waiting with different predicates.
    m_called.notify_all();
}

// ---- IFrameContainerCallback ---------------------------------------------------------------------
HRESULT CFrameCallback::DataModified(BSTR systemTag, VARIANT_BOOL* accepted)
{
    // Recording comes before the out pointer is looked at, here and in the other callbacks, so
    // even a call with a null pointer shows up in the log.
    Record("IFrameContainerCallback", 1, "DataModified", {text_of(systemTag)});
    return Answer(accepted, GetScript().dataModifiedAccepted);
}
HRESULT CFrameCallback::LockDataSet(BSTR systemTag, VARIANT_BOOL* locked)
{
    Record("IFrameContainerCallback", 2, "LockDataSet", {text_of(systemTag)});
    return Answer(locked, GetScript().lockGranted);
}
HRESULT CFrameCallback::UnlockDataSet(BSTR systemTag, VARIANT_BOOL* unlocked)
{
    Record("IFrameContainerCallback", 3, "UnlockDataSet", {text_of(systemTag)});
    return Answer(unlocked, GetScript().unlockGranted);
}
HRESULT CFrameCallback::GetSchemaPath(BSTR* path)
{
    Record("IFrameContainerCallback", 4, "GetSchemaPath", {});
    if (!path)
        return E_POINTER;
    // One copy of the path serves both the test and the answer. An empty path means that the frame
    // has none: the caller gets a null string and E_FAIL.
    const std::u16string folder = GetScript().schemaPath;
    *path = folder.empty() ? nullptr : copy_of(folder);
    return folder.empty() ? E_FAIL : S_OK;
}

// ---- IFrameDtmEvents -------------------------------------------------------------------------------
HRESULT CFrameCallback::OnParameterChanged(BSTR systemTag, BSTR document)
{
    Record("IFrameDtmEvents", 1, "OnParameterChanged", {text_of(systemTag), text_of(document)});
    return S_OK;
}
HRESULT CFrameCallback::OnErrorMessage(BSTR systemTag, BSTR text)
{
    Record("IFrameDtmEvents", 2, "OnErrorMessage", {text_of(systemTag), text_of(text)});
    return S_OK;
}
HRESULT CFrameCallback::OnProgress(BSTR systemTag, BSTR title, SHORT percent, VARIANT_BOOL show)
{
    // The percentage is logged as received, without a range check: 50 with the flag set gives "50"
    // and "TRUE", and 150 would be logged as "150".
    Record("IFrameDtmEvents", 3, "OnProgress",
           {text_of(systemTag), text_of(title), std::to_string(percent), flag_of(show)});
    return S_OK;
}
HRESULT CFrameCallback::OnUploadFinished(BSTR invokeId, VARIANT_BOOL success)
{
    Record("IFrameDtmEvents", 4, "OnUploadFinished", {text_of(invokeId), flag_of(success)});
    return S_OK;
}
HRESULT CFrameCallback::OnDownloadFinished(BSTR invokeId, VARIANT_BOOL success)
{
    Record("IFrameDtmEvents", 5, "OnDownloadFinished", {text_of(invokeId), flag_of(success)});
    return S_OK;
}
HRESULT CFrameCallback::OnFunctionClosed(BSTR invokeId)
{
    Record("IFrameDtmEvents", 6, "OnFunctionClosed", {text_of(invokeId)});
    return S_OK;
}
HRESULT CFrameCallback::OnFunctionsChanged(BSTR systemTag)
{
    Record("IFrameDtmEvents", 7, "OnFunctionsChanged", {text_of(systemTag)});
    return S_OK;
}
HRESULT CFrameCallback::OnDtmText(BSTR systemTag, BSTR text)
{
    Record("IFrameDtmEvents", 8, "OnDtmText", {text_of(systemTag), text_of(text)});
    return S_OK;
}
// The number in the name is six above the recorded method number: Slot15 is method 9 and Slot16 is
// method 10.
HRESULT CFrameCallback::Slot15(BSTR systemTag, BSTR text)
{
    Record("IFrameDtmEvents", 9, "Slot15", {text_of(systemTag), text_of(text)});
    return S_OK;
}
HRESULT CFrameCallback::Slot16(BSTR systemTag)
{
    Record("IFrameDtmEvents", 10, "Slot16", {text_of(systemTag)});
    return S_OK;
}
HRESULT CFrameCallback::OnOnlineStateChanged(BSTR systemTag, VARIANT_BOOL online)
{
    Record("IFrameDtmEvents", 11, "OnOnlineStateChanged", {text_of(systemTag), flag_of(online)});
    return S_OK;
}
HRESULT CFrameCallback::OnReleasePrepared(BSTR systemTag)
{
    Record("IFrameDtmEvents", 12, "OnReleasePrepared", {text_of(systemTag)});
    return S_OK;
}
HRESULT CFrameCallback::OnCommunicationReleasePrepared(BSTR systemTag)
{
    Record("IFrameDtmEvents", 13, "OnCommunicationReleasePrepared", {text_of(systemTag)});
    return S_OK;
}
HRESULT CFrameCallback::OnFunctionFinished(BSTR invokeId, VARIANT_BOOL success)
{
    Record("IFrameDtmEvents", 14, "OnFunctionFinished", {text_of(invokeId), flag_of(success)});
    return S_OK;
}
HRESULT CFrameCallback::OnTopologyScanResponse(BSTR invokeId, BSTR document)
{
    Record("IFrameDtmEvents", 15, "OnTopologyScanResponse", {text_of(invokeId), text_of(document)});
    return S_OK;
}

// ---- IFrameStateEvents -----------------------------------------------------------------------------
HRESULT CFrameCallback::OnStateChanged(BSTR systemTag, BSTR document)
{
    Record("IFrameStateEvents", 1, "OnStateChanged", {text_of(systemTag), text_of(document)});
    return S_OK;
}

// ---- IFrameTopology --------------------------------------------------------------------------------
HRESULT CFrameCallback::Slot7(BSTR systemTag, BSTR* result)
{
    Record("IFrameTopology", 1, "Slot7", {text_of(systemTag)});
    return Answer(result, BSTR{});
}
// A list scripted for the channel path wins over one for the system tag. If neither is found, the
// answer is a null list with S_FALSE, which differs from a scripted empty list: that gives a
// zero-length string with S_OK.
HRESULT CFrameCallback::GetChildNodes(BSTR systemTag, BSTR channelPath, BSTR* childList)
{
    Record("IFrameTopology", 2, "GetChildNodes", {text_of(systemTag), text_of(channelPath)});
    if (!childList)
        return E_POINTER;
    // The copy must be a named variable, because the iterators below point into its maps and are
    // used in later statements.
    const frame_script script = GetScript();
    if (const auto byPath = script.channelChildLists.find(std::u16string(platform::bstr_view(channelPath)));
        byPath != script.channelChildLists.end()) {
        *childList = copy_of(byPath->second);
        return S_OK;
    }
    const auto found = script.childLists.find(std::u16string(platform::bstr_view(systemTag)));
    *childList = found == script.childLists.end() ? nullptr : copy_of(found->second);
    return found == script.childLists.end() ? S_FALSE : S_OK;
}
HRESULT CFrameCallback::Slot9(BSTR systemTag, BSTR* result)
{
    Record("IFrameTopology", 3, "Slot9", {text_of(systemTag)});
    return Answer(result, BSTR{});
}
HRESULT CFrameCallback::CanRemoveChild(BSTR childSystemTag, BSTR channelPath, VARIANT_BOOL* allowed)
{
    Record("IFrameTopology", 4, "CanRemoveChild", {text_of(childSystemTag), text_of(channelPath)});
    return Answer(allowed, GetScript().childMayGo);
}
// An unknown tag is not an error: the caller gets S_OK with a null pointer and must test the
// pointer itself.
HRESULT CFrameCallback::GetDtmForSystemTag(BSTR systemTag, IUnknown** dtm)
{
    Record("IFrameTopology", 5, "GetDtmForSystemTag", {text_of(systemTag)});
    if (!dtm)
        return E_POINTER;
    *dtm = nullptr;
    CComPtr<IUnknown> found;
    {
        // Works on m_script directly instead of a copy, so that finding the DTM and counting the
        // hand-out happen in one locked step.
        std::lock_guard guard(m_lock);
        const auto it = m_script.dtms.find(std::u16string(platform::bstr_view(systemTag)));
        if (it != m_script.dtms.end()) {
            // The assignment adds the reference that Detach later passes to the caller, who must
            // release it.
            found = it->second;
            // A tag counted for the first time starts at 0, so its first hand-out gives 1.
            ++m_handedOut[it->first];
        }
    }
    *dtm = found.Detach();
    return S_OK;
}
HRESULT CFrameCallback::Slot12(BSTR systemTag, BSTR* result)
{
    Record("IFrameTopology", 6, "Slot12", {text_of(systemTag)});
    return Answer(result, BSTR{});
}
HRESULT CFrameCallback::Slot13(BSTR systemTag, BSTR* result)
{
    Record("IFrameTopology", 7, "Slot13", {text_of(systemTag)});
    return Answer(result, BSTR{});
}
// Only the count changes here. The interface reference from GetDtmForSystemTag still belongs to
// the caller. Two hand-outs and one granted release leave a count of 1, and a refused release
// leaves it at 2.
HRESULT CFrameCallback::ReleaseDtmForSystemTag(BSTR systemTag, VARIANT_BOOL* released)
{
    Record("IFrameTopology", 8, "ReleaseDtmForSystemTag", {text_of(systemTag)});
    // The answer is read once, so the count and the reply agree even if the script changes in
    // between.
    const VARIANT_BOOL answer = GetScript().dtmReleased;
    if (answer != VARIANT_FALSE) {
        std::lock_guard guard(m_lock);
        auto it = m_handedOut.find(std::u16string(platform::bstr_view(systemTag)));
        // The test stops the count at 0, so a surplus release or an unknown tag changes nothing.
        if (it != m_handedOut.end() && it->second > 0)
            --it->second;
    }
    return Answer(released, answer);
}
// Returns 0 both for a tag that was never handed out and for one whose hand-outs were all given
// back.
int CFrameCallback::HandedOutDtms(const std::u16string& systemTag) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_handedOut.find(systemTag);
    return it == m_handedOut.end() ? 0 : it->second;
}

// ---- IFrameAuditTrail ------------------------------------------------------------------------------
HRESULT CFrameCallback::StartTransaction(BSTR systemTag, VARIANT_BOOL* opened)
{
    Record("IFrameAuditTrail", 1, "StartTransaction", {text_of(systemTag)});
    return Answer(opened, GetScript().auditTransactionAnswer);
}
HRESULT CFrameCallback::AuditTrailEvent(BSTR systemTag, BSTR document)
{
    Record("IFrameAuditTrail", 2, "AuditTrailEvent", {text_of(systemTag), text_of(document)});
    return S_OK;
}
// Shares its script field with StartTransaction, so a test that wants an opened transaction to
// fail on closing must change the script between the two calls. Nothing checks here that a
// transaction was opened.
HRESULT CFrameCallback::EndTransaction(BSTR systemTag, VARIANT_BOOL* closed)
{
    Record("IFrameAuditTrail", 3, "EndTransaction", {text_of(systemTag)});
    return Answer(closed, GetScript().auditTransactionAnswer);
}

// ---- IFrameActiveXRequests -------------------------------------------------------------------------
HRESULT CFrameCallback::OpenActiveXControlRequest(BSTR systemTag, BSTR functionCall, VARIANT_BOOL* opened)
{
    Record("IFrameActiveXRequests", 1, "OpenActiveXControlRequest", {text_of(systemTag), text_of(functionCall)});
    // The pointer is checked before the script function runs, so a call that cannot be answered
    // has no side effects.
    if (!opened)
        return E_POINTER;
    const frame_script script = GetScript();
    // The script function, when set, decides instead of the fixed answer. It runs without the
    // lock, so it may itself read the log or change the script.
    if (script.onOpenControl)
        return Answer(opened, script.onOpenControl(std::u16string(platform::bstr_view(systemTag)),
                                                   std::u16string(platform::bstr_view(functionCall))));
    return Answer(opened, script.activeXRequestAnswer);
}
// Follows the same order as the open request: log, pointer check, script function, fixed answer.
// Both requests share activeXRequestAnswer as their fallback.
HRESULT CFrameCallback::CloseActiveXControlRequest(BSTR name, VARIANT_BOOL* closed)
{
    Record("IFrameActiveXRequests", 2, "CloseActiveXControlRequest", {text_of(name)});
    if (!closed)
        return E_POINTER;
    const frame_script script = GetScript();
    if (script.onCloseControl)
        return Answer(closed, script.onCloseControl(std::u16string(platform::bstr_view(name))));
    return Answer(closed, script.activeXRequestAnswer);
}

// ---- IFrameDialog ----------------------------------------------------------------------------------
HRESULT CFrameCallback::UserDialog(BSTR systemTag, BSTR message, BSTR* answer)
{
    Record("IFrameDialog", 1, "UserDialog", {text_of(systemTag), text_of(message)});
    if (!answer)
        return E_POINTER;
    const frame_script script = GetScript();
    // A complete answer document takes precedence. Only when it is empty is one built around the
    // scripted word.
    const std::u16string given =
        script.dialogAnswerDocument.empty() ? UserDialogAnswerDocument(script.dialogAnswer) : script.dialogAnswerDocument;
    *answer = copy_of(given);
    // The function is told of the dialog after the answer is fixed, so it can watch but not alter
    // it. A script change it makes counts from the next dialog on.
    if (script.onUserDialog)
        script.onUserDialog(std::u16string(platform::bstr_view(message)), given);
    // An empty text would still give a non-null string, so null here can only mean a failed
    // allocation.
    return *answer ? S_OK : E_OUTOFMEMORY;
}

// ---- IFrameDataAccessEvents ------------------------------------------------------------------------
HRESULT CFrameCallback::OnItemListResponse(BSTR invokeId, BSTR document)
{
    Record("IFrameDataAccessEvents", 1, "OnItemListResponse", {text_of(invokeId), text_of(document)});
    return S_OK;
}
HRESULT CFrameCallback::Slot8(BSTR invokeId, BSTR document)
{
    Record("IFrameDataAccessEvents", 2, "Slot8", {text_of(invokeId), text_of(document)});
    return S_OK;
}
HRESULT CFrameCallback::OnReadResponse(BSTR invokeId, BSTR document)
{
    Record("IFrameDataAccessEvents", 3, "OnReadResponse", {text_of(invokeId), text_of(document)});
    return S_OK;
}
HRESULT CFrameCallback::OnWriteResponse(BSTR invokeId, BSTR document)
{
    Record("IFrameDataAccessEvents", 4, "OnWriteResponse", {text_of(invokeId), text_of(document)});
    return S_OK;
}

// ---- IFrameChannelScanEvents -----------------------------------------------------------------------
HRESULT CFrameCallback::ChannelScanResponse(BSTR invokeId, BSTR document)
{
    // Recorded as "OnScanResponse", which is not the method's name here, so searches of the log
    // must use the recorded name.
    Record("IFrameChannelScanEvents", 1, "OnScanResponse", {text_of(invokeId), text_of(document)});
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Drivers
// ---------------------------------------------------------------------------------------------
namespace {

// Names version 1.2.1 by major, minor and release. It is sent only when DriveEnvironment is called
// with fdt121 set.
constexpr char16_t kFrameVersion121[] =
    u"<FDT xmlns:fdtvers=\"x-schema:FDTFrameVersionSchema.xml\"><FrameVersion><fdtvers:FDTVersion major=\"1\" "
    u"minor=\"2\" release=\"1\"/></FrameVersion></FDT>";

template <class I, class F>
step_result call_dtm(IUnknown* dtm, F&& f)
{
    step_result result;
    CComQIPtr<I> p(dtm);
    if (!p) {
        result.hr = E_NOINTERFACE;
        return result;
    }
    // Keeps two separate answers: hr tells how the call went, and ok is the flag that the DTM
    // itself wrote.
    result.hr = f(p.p, &result.ok);
    return result;
}

}  // namespace

step_result DriveEnvironment(IUnknown* dtm, IUnknown* frame, const char16_t* systemTag, bool fdt121)
{
    // COM methods expect a length-prefixed BSTR, so the plain text is copied into one. It is freed
    // when this function returns.
    CComBSTR tag(systemTag);
    // The flag picks the interface as well as the method. A DTM without IDtm2 gives E_NOINTERFACE
    // when fdt121 is set, with no fallback to Environment.
    if (!fdt121)
        return call_dtm<IDtm>(dtm, [&](IDtm* p, VARIANT_BOOL* ok) { return p->Environment(tag.m_str, frame, ok); });
    CComBSTR version(kFrameVersion121);
    return call_dtm<IDtm2>(
        dtm, [&](IDtm2* p, VARIANT_BOOL* ok) { return p->Environment2(tag.m_str, frame, version.m_str, ok); });
}

// Builds the document that InitNew takes from the one that GetInformation returns, by lifting out
// a device type element and giving it a new root. The caller frees the string, which stays null on
// failure.
HRESULT DeviceTypeDocument(BSTR information, BSTR* deviceType)
{
    if (!deviceType)
        return E_POINTER;
    *deviceType = nullptr;
    CComPtr<IXMLDOMDocument2> document;
    // Creating the parser needs COM to be initialised on the calling thread.
    RETURN_IF_FAILED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                      reinterpret_cast<void**>(&document)));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    RETURN_IF_FAILED(document->loadXML(information, &loaded));
    // loadXML reports malformed text with S_FALSE, which RETURN_IF_FAILED lets through, so the
    // flag has to be tested as well.
    if (loaded != VARIANT_TRUE)
        return E_FAIL;
    CComBSTR path(u"FDT/DtmInfo/DtmDeviceTypes/fdt:DtmDeviceType");
    CComPtr<IXMLDOMNode> node;
    // Takes the first match, so a DTM that lists several device types is initialised with the
    // first. Finding nothing is not a failure code either, hence the null test that follows.
    RETURN_IF_FAILED(document->selectSingleNode(path.m_str, &node));
    if (!node)
        return E_FAIL;
    CComBSTR xml;
    RETURN_IF_FAILED(node->get_xml(&xml.m_str));
    // The element's name carries the fdt prefix, so the new root has to declare it for the text to
    // parse on its own.
    std::u16string text = u"<FDT xmlns=\"x-schema:DTMInitSchema.xml\" xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">";
    text += xml.view();
    text += u"</FDT>";
    *deviceType = copy_of(text);
    return *deviceType ? S_OK : E_OUTOFMEMORY;
}

step_result DriveInitNew(IUnknown* dtm)
{
    step_result result;
    CComQIPtr<IDtmInformation> information(dtm);
    CComQIPtr<IDtm> life(dtm);
    // Both interfaces are checked before the first call, so a DTM that lacks one of them is not
    // called at all.
    if (!information || !life) {
        result.hr = E_NOINTERFACE;
        return result;
    }
    CComBSTR text;
    result.hr = information->GetInformation(&text.m_str);
    // Stricter than FAILED: a success code such as S_FALSE also ends the step, because the
    // document is needed for InitNew.
    if (result.hr != S_OK)
        return result;
    CComBSTR deviceType;
    result.hr = DeviceTypeDocument(text.m_str, &deviceType.m_str);
    if (FAILED(result.hr))
        return result;
    // Only this call writes ok. A return further up leaves it at its initial value.
    result.hr = life->InitNew(deviceType.m_str, &result.ok);
    return result;
}

step_result DriveConfig(IUnknown* dtm, const char16_t* userLevel)
{
    std::u16string text = u"<FDT xmlns=\"x-schema:FDTUserInformationSchema.xml\"><FDTUserInformation userLevel=\"";
    // A null level becomes an empty userLevel attribute. Other text goes in unescaped, so it must
    // be valid attribute text.
    text += userLevel ? userLevel : u"";
    text += u"\"/></FDT>";
    CComBSTR document(text.c_str());
    return call_dtm<IDtm>(dtm, [&](IDtm* p, VARIANT_BOOL* ok) { return p->Config(document.m_str, ok); });
}

// Passes a null communication pointer, so the DTM gets no channel to work with.
step_result DriveSetCommunication(IUnknown* dtm)
{
    return call_dtm<IDtm>(dtm, [](IDtm* p, VARIANT_BOOL* ok) { return p->SetCommunication(nullptr, ok); });
}

// Not part of DriveUsualSequence, so callers run it themselves at the end. OnReleasePrepared is
// logged as a callback of its own and can be awaited with WaitFor.
step_result DriveRelease(IUnknown* dtm)
{
    return call_dtm<IDtm>(dtm, [](IDtm* p, VARIANT_BOOL* ok) { return p->PrepareToRelease(ok); });
}

// Returns the result of the last step that ran. If Config does not succeed, failedStep becomes
// "Config" and SetCommunication is not called. failedStep may be null.
step_result DriveUsualSequence(IUnknown* dtm, IUnknown* frame, const char16_t* systemTag, bool fdt121,
                               std::string* failedStep)
{
    struct step {
        const char* name;
        std::function<step_result()> run;
    };
    // Building the table calls nothing. The lambdas capture the parameters by reference and run
    // only in the loop below, while those are still alive.
    const step steps[] = {
        {fdt121 ? "Environment2" : "Environment", [&] { return DriveEnvironment(dtm, frame, systemTag, fdt121); }},
        {"InitNew", [&] { return DriveInitNew(dtm); }},
        {"Config", [&] { return DriveConfig(dtm, u"planningEngineer"); }},
        {"SetCommunication", [&] { return DriveSetCommunication(dtm); }},
    };
    step_result result;
    for (const step& s : steps) {
        result = s.run();
        if (!result.succeeded()) {
            if (failedStep)
                *failedStep = s.name;
            return result;
        }
    }
    if (failedStep)
        failedStep->clear();
    return result;
}

// Returns the DTM's own HRESULT, or E_NOINTERFACE when it does not take frame events. The
// interface is fetched anew on each call and released on return.
HRESULT SendChildParameterChanged(IUnknown* dtm, const char16_t* systemTag)
{
    CComQIPtr<IFdtEvents> events(dtm);
    CComBSTR tag(systemTag);
    return events ? events->OnChildParameterChanged(tag.m_str) : E_NOINTERFACE;
}

HRESULT SendParameterChanged(IUnknown* dtm, const char16_t* systemTag, const char16_t* document)
{
    CComQIPtr<IFdtEvents> events(dtm);
    CComBSTR tag(systemTag);
    CComBSTR text(document);
    return events ? events->OnParameterChanged(tag.m_str, text.m_str) : E_NOINTERFACE;
}

// This event has no accept flag, so unlike SendUnlockDataSet it returns a plain HRESULT. The
// second argument is passed as null.
HRESULT SendLockDataSet(IUnknown* dtm, const char16_t* systemTag)
{
    CComQIPtr<IFdtEvents> events(dtm);
    CComBSTR tag(systemTag);
    return events ? events->OnLockDataSet(tag.m_str, nullptr) : E_NOINTERFACE;
}

// Unlocking has an answer flag as well as an HRESULT, so it goes through call_dtm to bring back
// both.
step_result SendUnlockDataSet(IUnknown* dtm, const char16_t* systemTag)
{
    CComBSTR tag(systemTag);
    return call_dtm<IFdtEvents>(
        dtm, [&](IFdtEvents* p, VARIANT_BOOL* ok) { return p->OnUnlockDataSet(tag.m_str, nullptr, ok); });
}

}  // namespace vkq::frame
