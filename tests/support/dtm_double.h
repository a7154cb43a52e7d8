// Test doubles of the device DTM and of the frame for the DTM thread, the workers and the thread
// manager: each offers a chosen set of interfaces, logs every call (thread-safe) and answers as
// a test scripts it.
#pragma once

#include "dtm/koFdtDtmContract.h"
#include "dtm/koFdtFrameInterfaces.h"
#include "runtime/koFdtRecords.h"
#include "fake_unknown.h"
#include "parameter_handler_stubs.h"
#include "platform/holder.h"
#include "platform/kernel.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vkq::test {

// UTF-16 to UTF-8 for the logs (ASCII is all the tests use).
inline std::string narrow(const OLECHAR* text)
{
    // A null pointer, which is how COM may pass an empty BSTR, gives an empty string. The cast
    // keeps the low byte of a UTF-16 unit, so text beyond ASCII would not survive it.
    std::string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

// A thread-safe list of call records.
class call_log {
public:
    void add(std::string entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so a test can walk the list while other threads go on
    // adding to it.
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Counts by prefix, not by whole entry: "Upload" also counts the "UploadAll" entries and
    // "SetState 1" also counts "SetState 10". End the prefix with a space, as in "Upload ", to
    // keep such names apart. An empty prefix counts the whole list.
    size_t count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& e : m_entries)
            if (e.compare(0, prefix.size(), prefix) == 0)
                ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    // Mutable so that the const readers, entries and count, can take the lock too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// Which interfaces the DTM double answers (besides IUnknown and IkoFdtBaseDTM).
enum fake_dtm_offers : unsigned {
    offers_events = 1u << 0,
    offers_online = 1u << 1,
    offers_handler = 1u << 2,
    offers_channels = 1u << 3,
    offers_sda = 1u << 4,
    offers_translation = 1u << 5,
    offers_dtm = 1u << 6,
    // 0x7F is the seven bits above together (1u << 0 to 1u << 6). A new flag has to be added to
    // this mask as well, or the default double will refuse its interface.
    offers_all = 0x7Fu,
};

// Calls may come from a thread other than the test's. The log takes its own lock, and state,
// base_answers and reads are atomic; the remaining script fields are plain, so set them before
// another thread can call in.
class fake_dtm final : public counted_dispatch<fake_dtm, IkoFdtBaseDTM, IkoFdtDtmEvents, IkoFdtOnlineParameter,
                                                parameter_handler_stubs, IkoFdtChannelContainer4, IkoSdaHandler,
                                                IkoFdtTranslation, IDtm> {
public:
    explicit fake_dtm(unsigned offered = offers_all) : offers(offered) {}

    // The interfaces not offered, and IkoFdtBaseDTM once its answers are used up, are refused.
    HRESULT before_table(REFIID riid, void**)
    {
        // The order of the tests matters: a query for another interface stops at the first one and
        // does not use up an answer. With base_answers at 2, two queries pass and the third is
        // refused.
        if (riid == IID_IkoFdtBaseDTM && base_answers >= 0 && base_answers-- == 0)
            return E_NOINTERFACE;
        static constexpr std::pair<const IID*, unsigned> kOffers[] = {
            {&IID_IkoFdtDtmEvents, offers_events},       {&IID_IkoFdtOnlineParameter, offers_online},
            {&IID_IkoFdtParameterHandler4, offers_handler}, {&IID_IkoFdtChannelContainer4, offers_channels},
            {&IID_IkoSdaHandler, offers_sda},            {&IID_IkoFdtTranslation, offers_translation},
            {&IID_IDtm, offers_dtm}};
        // An interface missing from the table, such as IUnknown, passes this loop whatever the
        // flags are. With offers_all & ~offers_sda, a query for IkoSdaHandler matches its row,
        // finds the bit clear and is refused.
        for (const auto& [iid, bit] : kOffers)
            if (riid == *iid && !(offers & bit))
                return E_NOINTERFACE;
        // S_FALSE marks a query that is not refused here. The out pointer has not been touched, so
        // finding the interface is left to the caller.
        return S_FALSE;
    }

    // IkoFdtBaseDTM
    HRESULT GetSystemTag(BSTR* tag) override
    {
        *tag = SysAllocString(u"DTM1");
        return S_OK;
    }
    HRESULT GetState(LONG* s) override
    {
        *s = state.load();
        return S_OK;
    }
    HRESULT SetState(LONG s) override
    {
        // Logged before the state is stored, so a test that waits for the new value in state finds
        // the entry already in the log. No transition is checked: the value is taken as it comes.
        log.add("SetState " + std::to_string(s));
        state = s;
        return S_OK;
    }
    // The methods that answer E_NOTIMPL leave no log entry and do not write their out parameters,
    // so a caller has to look at the HRESULT before it reads a result.
    HRESULT ReportProgress(BSTR, SHORT, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT FlushPendingTraces() override { return E_NOTIMPL; }
    HRESULT PostOnlineParamData(DWORD, BSTR, BSTR) override { return E_NOTIMPL; }
    HRESULT PostRecordToDtmThread(DWORD, CkoVAPacker*) override { return E_NOTIMPL; }
    HRESULT FireDtmEvent(VARIANT, VARIANT) override { return E_NOTIMPL; }
    HRESULT GetLanguage(LCID* lcid) override
    {
        *lcid = 1033;
        return S_OK;
    }

    // IkoFdtDtmEvents
    HRESULT OnDtmEvent(VARIANT id, VARIANT data) override
    {
        // The union member is read only when the type tag matches; an id of another type is logged
        // as 4294967295.
        std::string entry = "OnDtmEvent " + std::to_string(id.vt == VT_UI4 ? id.ulVal : 0xFFFFFFFFu);
        // Event 5 with a VT_I4 of -3 becomes "OnDtmEvent 5 -3", and with a VT_BOOL it ends in
        // "true" or "false". Data of other types adds nothing to the entry.
        if (data.vt == VT_BOOL)
            entry += data.boolVal ? " true" : " false";
        else if (data.vt == VT_I4)
            entry += " " + std::to_string(data.lVal);
        log.add(entry);
        return S_OK;
    }

    // IkoFdtOnlineParameter
    HRESULT UploadParameters(BSTR request, BSTR invokeId, VARIANT_BOOL* success) override
    {
        // The entry is written before the hook runs, so a test can wait for it while the hook
        // holds the transfer open. The hook runs on the calling thread, and the scripted answers
        // are read after it, so it can still change them.
        log.add("Upload " + narrow(invokeId) + " " + narrow(request));
        if (on_transfer)
            on_transfer(narrow(invokeId));
        *success = transfer_success;
        return transfer_result;
    }
    HRESULT DownloadParameters(BSTR request, BSTR invokeId, VARIANT_BOOL* success) override
    {
        // Downloads share the hook and the scripted answers with uploads. The hook receives just
        // the invoke id, so a test that needs the direction takes it from the log.
        log.add("Download " + narrow(invokeId) + " " + narrow(request));
        if (on_transfer)
            on_transfer(narrow(invokeId));
        *success = transfer_success;
        return transfer_result;
    }
    HRESULT CancelParameterTransfer(BSTR invokeId, VARIANT_BOOL* cancelled) override
    {
        // Records the request and agrees to it, but does not end a transfer that is still inside
        // on_transfer. The test's hook has to return by itself.
        log.add("Cancel " + narrow(invokeId));
        *cancelled = VARIANT_TRUE;
        return S_OK;
    }

    // IkoFdtParameterHandler4
    HRESULT ReadDeviceParameter(VARIANT id, VARIANT_BOOL* started) override
    {
        // The id is read as ulVal without a look at its type, so pass a VT_UI4, as ui4() builds.
        log.add("Read " + std::to_string(id.ulVal));
        // Counted before the hook, so on_read sees a number that includes the current read.
        ++reads;
        if (on_read)
            on_read(id.ulVal);
        *started = read_started;
        return S_OK;
    }
    // The handler's other methods are not called by the runtime.
    HRESULT UploadAllParameters(BSTR request, VARIANT_BOOL* success) override
    {
        // Uses the same scripted answers as UploadParameters but does not run on_transfer.
        log.add("UploadAll " + narrow(request));
        *success = transfer_success;
        return transfer_result;
    }
    HRESULT DownloadAllParameters(BSTR request, VARIANT_BOOL* success) override
    {
        log.add("DownloadAll " + narrow(request));
        *success = transfer_success;
        return transfer_result;
    }
    HRESULT RequestTransferCancel(VARIANT_BOOL* cancelled) override
    {
        log.add("RequestTransferCancel");
        *cancelled = VARIANT_TRUE;
        return S_OK;
    }

    // IkoFdtChannelContainer4
    HRESULT CanReleaseChannels(VARIANT_BOOL* ok) override
    {
        log.add("CanReleaseChannels");
        *ok = can_release;
        return S_OK;
    }
    HRESULT InitializeChannels(VARIANT_BOOL* ok) override
    {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT ResetChannels() override
    {
        log.add("ResetChannels");
        return reset_result;
    }
    // Goes through CanReleaseChannels, so it obeys can_release and is logged under that name; the
    // log does not tell the two calls apart.
    HRESULT ReleaseAllChannels(VARIANT_BOOL* ok) override { return CanReleaseChannels(ok); }
    HRESULT FireChannelEvent(VARIANT id, VARIANT) override
    {
        // VT_I4 and VT_UI4 share the same 32 bits, so reading ulVal serves both. An I4 of -1
        // therefore logs 4294967295, the same number as an id of another type.
        log.add("FireChannelEvent " + std::to_string(id.vt == VT_UI4 || id.vt == VT_I4 ? id.ulVal : 0xFFFFFFFFu));
        return S_OK;
    }
    HRESULT GetChannelFromCollection(VARIANT*, IUnknown** channel) override
    {
        // The out pointer is cleared before the failure is returned, so a caller that releases
        // whatever it received finds null.
        if (channel)
            *channel = nullptr;
        return E_UNEXPECTED;
    }
    // Building, loading and saving share the answer of InitializeChannels: VARIANT_TRUE, no log
    // entry and no use of the storage.
    HRESULT BuildChannelCollection(VARIANT_BOOL* ok) override { return InitializeChannels(ok); }
    HRESULT LoadChannels(IUnknown*, VARIANT_BOOL* ok) override { return InitializeChannels(ok); }
    HRESULT SaveChannels(IUnknown*, VARIANT_BOOL* ok) override { return InitializeChannels(ok); }
    HRESULT GetChannelReferences(BSTR* references) override
    {
        if (references)
            *references = nullptr;
        return S_OK;
    }

    // IkoSdaHandler
    HRESULT GetSdaItemInfoList(BSTR invokeId) override
    {
        // The SDA methods just record the request and accept it; item data does not come back from
        // here, so a test has to supply it in another way.
        log.add("ItemList " + narrow(invokeId));
        return S_OK;
    }
    HRESULT ReadSdaItems(VARIANT) override
    {
        log.add("ReadSda");
        return S_OK;
    }
    HRESULT WriteSdaItems(VARIANT) override
    {
        log.add("WriteSda");
        return S_OK;
    }
    HRESULT CancelSdaRequest(BSTR invokeId) override
    {
        log.add("CancelSda " + narrow(invokeId));
        return S_OK;
    }

    // IkoFdtTranslation
    HRESULT GetText(BSTR xpath, BSTR* text, VARIANT_BOOL* found) override
    {
        // The path is logged but does not choose the text: while translated is set, each lookup
        // finds that same string. When it is empty the answer is a null text and VARIANT_FALSE,
        // still with S_OK.
        log.add("GetText " + narrow(xpath));
        *text = translated.empty() ? nullptr : SysAllocString(translated.c_str());
        *found = translated.empty() ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }

    HRESULT GetLanguageCount(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetLanguageLcid(ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetLanguage(LCID, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT LoadTranslationXml(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT HasEntry(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }

    // IDtm: the runtime reads the function list only.
    HRESULT Environment(BSTR, IUnknown*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT InitNew(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Config(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetCommunication(IUnknown*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToRelease(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToReleaseCommunication(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrepareToDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    // A second overload beside the translation interface's SetLanguage: the two differ in LONG
    // against LCID, and each overrides its own interface's method.
    HRESULT SetLanguage(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT InvokeFunctionRequest(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT PrivateDialogEnabled(VARIANT_BOOL, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetFunctions(BSTR, BSTR* document) override
    {
        log.add("GetFunctions");
        *document = SysAllocString(functions.c_str());
        return S_OK;
    }

    // Read at each query, so a change affects later queries; interface pointers already handed out
    // keep working.
    unsigned offers;
    // How many more times IkoFdtBaseDTM is answered (-1: always).
    std::atomic<int> base_answers{-1};
    std::atomic<LONG> state{9};
    call_log log;
    // Independent of transfer_success: S_OK with VARIANT_FALSE scripts a transfer that is turned
    // down without a COM error, and a failure code can be returned beside VARIANT_TRUE.
    HRESULT transfer_result = S_OK;
    VARIANT_BOOL transfer_success = VARIANT_TRUE;
    VARIANT_BOOL can_release = VARIANT_TRUE;
    VARIANT_BOOL read_started = VARIANT_TRUE;
    HRESULT reset_result = S_OK;
    std::u16string translated;
    std::u16string functions = u"<FDT/>";
    std::atomic<int> reads{0};
    // Called without the log's lock held, so a hook may read or extend the log. An empty function
    // is skipped.
    std::function<void(const std::string& invokeId)> on_transfer;
    std::function<void(ULONG id)> on_read;
};

// Which interfaces the frame double answers besides IFrameContainerCallback.
enum fake_frame_offers : unsigned {
    frame_offers_events = 1u << 0,
    frame_offers_aux = 1u << 1,
    // 3 is both bits above (1 | 2) and has to grow with a new flag.
    frame_offers_all = 3u,
};

// Event entries start with the number or word given to note, followed by a space. Count with that
// space: "1" would match the entries of 10 to 19 as well, while "10 " matches one method.
class fake_frame final
    : public counted_dispatch<fake_frame, IFrameContainerCallback, IFrameDtmEvents, IFrameStateEvents> {
public:
    explicit fake_frame(unsigned offered = frame_offers_all) : offers(offered) {}

    HRESULT before_table(REFIID riid, void**)
    {
        if ((riid == IID_IFrameDtmEvents && !(offers & frame_offers_events)) ||
            (riid == IID_IFrameStateEvents && !(offers & frame_offers_aux)))
            return E_NOINTERFACE;
        return S_FALSE;
    }

    // IFrameContainerCallback
    HRESULT DataModified(BSTR, VARIANT_BOOL* ok) override
    {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT LockDataSet(BSTR, VARIANT_BOOL* ok) override
    {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT UnlockDataSet(BSTR, VARIANT_BOOL* ok) override
    {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT GetSchemaPath(BSTR* path) override
    {
        *path = SysAllocString(u"schemas");
        return S_OK;
    }

    // IFrameDtmEvents
    HRESULT OnParameterChanged(BSTR tag, BSTR doc) override { return note("7", tag, doc); }
    HRESULT OnErrorMessage(BSTR tag, BSTR text) override { return note("8", tag, text); }
    HRESULT OnProgress(BSTR tag, BSTR title, SHORT percent, VARIANT_BOOL show) override
    {
        // A call with tag DTM1, title Load, 50 percent and a true flag logs "9 DTM1 Load 50 show".
        // The hook runs after that, on the calling thread, so it can hold the sender at a known
        // point.
        log.add("9 " + narrow(tag) + " " + narrow(title) + " " + std::to_string(percent) + (show ? " show" : " hide"));
        if (on_progress)
            on_progress();
        return S_OK;
    }
    HRESULT OnUploadFinished(BSTR id, VARIANT_BOOL ok) override { return note("10", id, ok ? u"ok" : u"failed"); }
    HRESULT OnDownloadFinished(BSTR id, VARIANT_BOOL ok) override { return note("11", id, ok ? u"ok" : u"failed"); }
    HRESULT OnFunctionClosed(BSTR id) override { return note("12", id); }
    HRESULT OnFunctionsChanged(BSTR tag) override { return note("13", tag); }
    HRESULT OnDtmText(BSTR tag, BSTR text) override { return note("14", tag, text); }
    HRESULT Slot15(BSTR tag, BSTR text) override { return note("15", tag, text); }
    HRESULT Slot16(BSTR tag) override { return note("16", tag); }
    HRESULT OnOnlineStateChanged(BSTR tag, VARIANT_BOOL online) override
    {
        return note("17", tag, online ? u"online" : u"offline");
    }
    HRESULT OnReleasePrepared(BSTR tag) override { return note("18", tag); }
    HRESULT OnCommunicationReleasePrepared(BSTR tag) override { return note("19", tag); }
    HRESULT OnFunctionFinished(BSTR id, VARIANT_BOOL ok) override { return note("20", id, ok ? u"ok" : u"failed"); }
    HRESULT OnTopologyScanResponse(BSTR id, BSTR doc) override { return note("21", id, doc); }

    // IFrameStateEvents
    HRESULT OnStateChanged(BSTR tag, BSTR text) override { return note("aux", tag, text); }

    unsigned offers;
    call_log log;
    std::function<void()> on_progress;

private:
    HRESULT note(const char* what, const OLECHAR* a, const OLECHAR* b = nullptr)
    {
        std::string entry = std::string(what) + " " + narrow(a);
        // A null second text is left out together with its space, while an empty but non-null one
        // leaves a trailing space: "8 DTM1" against "8 DTM1 ". Comparisons of whole entries depend
        // on this.
        if (b)
            entry += " " + narrow(b);
        log.add(entry);
        return S_OK;
    }
};

// VARIANT builders for the tests.
inline platform::unique_variant ui4(ULONG v)
{
    platform::unique_variant r;
    r.vt = VT_UI4;
    r.ulVal = v;
    return r;
}
inline platform::unique_variant i4(LONG v)
{
    platform::unique_variant r;
    // The type tag matters to the doubles: OnDtmEvent takes its id as VT_UI4, so an id built with
    // i4 is logged as 4294967295, whereas its data is printed for VT_I4 and not for VT_UI4.
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
inline platform::unique_variant text(const OLECHAR* s)
{
    platform::unique_variant r;
    r.vt = VT_BSTR;
    // The variant holds its own copy of the text. A null s gives a VT_BSTR with a null string,
    // which COM treats as empty.
    r.bstrVal = SysAllocString(s);
    return r;
}
inline platform::unique_variant unknown(IUnknown* p)
{
    platform::unique_variant r;
    r.vt = VT_UNKNOWN;
    // The variant gets a reference of its own through the AddRef below, so the caller still has to
    // release the one it holds. A null p gives a VT_UNKNOWN with a null pointer.
    r.punkVal = p;
    if (p)
        p->AddRef();
    return r;
}
inline platform::unique_variant packed(CkoVAPacker& record)
{
    platform::unique_variant r;
    record.Pack(&r);
    return r;
}

}  // namespace vkq::test
