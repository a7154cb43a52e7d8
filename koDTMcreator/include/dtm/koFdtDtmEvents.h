// The device DTM's events, its one-shot workers and the refresh lists of its open controls.
//
// The DTM is the hub between its channels, its controls, its DTM thread and the frame: the ids
// below share one space with the channels' and the controls' events. The workers carry a
// notification to the frame or to the controls on a thread of their own (StartWorker). The
// refresh lists are kept per control and mirrored into the DTM thread's refresh timers.
//
// Rules that keep the events and workers safe:
// - The state-document worker and its waiter share the event: a waiter that gives up closes only
//   its own reference, so the late signal meets an open event that nobody waits for.
// - The refresh lists are guarded by a lock (controls register, unregister and refresh on several
//   threads); the DTM-thread operations that mirror a change are made after the lock is let go.
#pragma once

#include "dtm/koFdtDtmContract.h"
#include "param/koParamDeviceAccess.h"
#include "runtime/koFdtRecords.h"
#include "thread/koFdtWorker.h"
#include "platform/holder.h"
#include "platform/kernel.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kofdt {

// ---- DTM events the base receives (IkoFdtDtmEvents::OnDtmEvent) -------------------------------
inline constexpr ULONG kDtmEventDataSetStateQuery = 1;
inline constexpr ULONG kDtmEventRefreshListRemoved = 2;
inline constexpr ULONG kDtmEventRefreshListChanged = 3;
inline constexpr ULONG kDtmEventLockRequest = 4;
inline constexpr ULONG kDtmEventRefreshDone = 9;
inline constexpr ULONG kDtmEventTraceText = 16;
inline constexpr ULONG kDtmEventFunctionClosed = 17;
inline constexpr ULONG kDtmEventProgress = 18;
inline constexpr ULONG kDtmEventFrameText = 19;
inline constexpr ULONG kDtmEventAbortTransfer = 48;
inline constexpr ULONG kDtmEventUploadRequest = 49;
inline constexpr ULONG kDtmEventDownloadRequest = 50;
inline constexpr ULONG kDtmEventUploadParameterList = 51;
// 52 (audit-trail transaction) and 53 (upload of the device parameters) are the parameter model's.
inline constexpr ULONG kDtmEventFirstStateMessage = 64;
inline constexpr ULONG kDtmEventLastStateMessage = 68;
inline constexpr ULONG kDtmEventTraceMessage = 10004;
inline constexpr ULONG kDtmEventProgressValues = 10005;
inline constexpr ULONG kDtmEventProtocolFirst = 10008;
inline constexpr ULONG kDtmEventProtocolSecond = 10009;
inline constexpr ULONG kDtmEventEndUpdate = 0x10017;

// ---- Events the base sends (to channels and controls, or one side) -------------------------------
inline constexpr ULONG kDtmEventUserLevel = 9988;
inline constexpr ULONG kDtmEventDataSetEditable = 9993;
inline constexpr ULONG kDtmEventPrivateDialogEnabled = 9998;
inline constexpr ULONG kDtmEventDataSetState = 9999;
inline constexpr ULONG kDtmEventActiveXMessage = 10003;
inline constexpr LONG kDtmEventFrameVersion = 10006;

// The request with which the function container asks an open control for its refresh list.
inline constexpr ULONG kControlInfoRefreshList = 32;

// DTM-thread operations of the events and the refresh lists.
inline constexpr DWORD kOpAddRefreshTimer = 6;
inline constexpr DWORD kOpRemoveRefreshTimer = 7;
inline constexpr DWORD kOpChangeRefreshTimer = 8;
inline constexpr DWORD kOpRefreshTimerDone = 9;
inline constexpr DWORD kOpNotifyFrameText = 18;
inline constexpr DWORD kOpNotifyFunctionClosed = 22;

// The DTMStateSchema state-transition document, formatted with the old state's text, the new
// state's text and a third part (empty).
inline constexpr const char16_t* kStateTransitionFormat =
    u"<?xml version=\"1.0\"?>\n<FDT xmlns=\"x-schema:DTMStateSchema.xml\" "
    u"xmlns:fdt=\"x-schema:FDTDataTypesSchema.xml\">\n<DtmStateTransition><PreviousState "
    u"fdt:dtmStateMachine=\"%s\" />\n<CurrentState fdt:dtmStateMachine=\"%s\" />\n%s</DtmStateTransition>\n</FDT>";

// The state-machine text of states 9 to 12; null for every other state.
const char16_t* DtmStateText(LONG state) noexcept;

// One DTM-thread operation that mirrors a refresh-list change: the code (6 add, 7 remove,
// 8 change) and the entry it carries.
struct RefreshTimerPost {
    DWORD operation = 0;
    ULONG id = 0;
    ULONG interval = 0;
};

// The refresh lists of the open controls, by control name (compared exactly). Any thread.
class CRefreshLists {
public:
    // Replaces the list of a control (created empty when missing) and answers the operations that
    // mirror the change, in their order: for each new entry a change (other interval) or an add
    // (new id), then a remove for every stored entry whose id is gone. An empty list removes all.
    std::vector<RefreshTimerPost> Update(const std::u16string& name, const std::vector<SParamUpdateInfo>& list);
    // The stored list of a control (empty when there is none) and whether it exists.
    std::vector<SParamUpdateInfo> Get(const std::u16string& name, bool* exists = nullptr) const;

private:
    mutable std::mutex m_lock;
    std::map<std::u16string, std::vector<SParamUpdateInfo>> m_lists;
};

}  // namespace kofdt

// The state-transition worker: GetSystemTag on the DTM, IFrameStateEvents method 1 with the tag
// and the document (E_NOINTERFACE without the interface), then the shared event is signalled,
// also when the job did not run.
class COnStateChangedWorker final : public CWorker {
public:
    COnStateChangedWorker(const OLECHAR* document, std::shared_ptr<platform::unique_handle> done);
    ~COnStateChangedWorker() override;
    HRESULT Execute(IFrameContainerCallback* frame, IkoFdtBaseDTM* dtm) override;

private:
    platform::unique_bstr m_document;
    std::shared_ptr<platform::unique_handle> m_done;
};

// The control-message worker: DTM event 10003 with the message id (VT_UI4) to every open control,
// through the DTM's IkoFdtActiveXContainer; always S_OK.
class CActiveXMessageWorker final : public CWorker {
public:
    explicit CActiveXMessageWorker(ULONG messageId) : m_messageId(messageId) {}
    HRESULT Execute(IFrameContainerCallback* frame, IkoFdtBaseDTM* dtm) override;

private:
    ULONG m_messageId;
};
