// The device DTM's way to its terminal: the terminal protocol's commands, the UDP transport
// thread with its queues and locks, and the HART tunnel built from several exchanges.
//
// The transport is an object of its own, shared by the DTM and its thread, so that a thread that
// does not end in time keeps what it uses: the DTM drops its share and the thread frees the
// transport when it ends. The thread waits on events and on its socket at once (a queued request
// and a readable datagram wake the same wait), so an exchange costs about one round trip; what
// the terminal sees is one request on the wire at a time, every request answered once.
#pragma once

#include "platform/kernel.h"
#include "platform/oleauto.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

// ---------------------------------------------------------------------------------------------
// Terminal protocol
// ---------------------------------------------------------------------------------------------
namespace TerminalCommandProtocol {

inline constexpr unsigned short TERMINAL_PORT = 991;
// The receive buffer; a reply keeps at most one byte less of text.
inline constexpr int REPLY_BUFFER_SIZE = 1000;

inline constexpr char CMD_MODULE_COUNT[] = "dm";
inline constexpr char CMD_MODULE_INFO[] = "dm%d";
inline constexpr char CMD_HART_MODULES[] = "ht";
inline constexpr char CMD_HART_CHANNEL_COUNT[] = "ht%u";
inline constexpr char CMD_CHANNEL_MODE_READ[] = "pi%u.30.%u.2";
inline constexpr char CMD_CHANNEL_MODE_WRITE[] = "pi%u.30.%u.2=%d";
inline constexpr char CMD_TRACE_STATUS[] = "TS";
inline constexpr char CMD_TRACE_COUNT[] = "TE";
inline constexpr char CMD_TRACE_ENTRY[] = "T%d";
inline constexpr char CMD_TRACE_CLEAR[] = "TC";
inline constexpr char CMD_HART_REQUEST[] = "htr=%u,%u,%s";
inline constexpr char CMD_HART_POLL[] = "htp=%d";
inline constexpr char CMD_HART_CLOSE[] = "htc=%d";

inline constexpr char REPLY_VALUE_PREFIX = '=';
inline constexpr char REPLY_BUSY[] = "BUSY";
inline constexpr char REPLY_ERROR_PREFIX[] = "ERR";

}  // namespace TerminalCommandProtocol

// ---------------------------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------------------------

// A lock on an auto-reset event: taken by a plain wait without limit, then owned by the calling
// thread's id. Not re-entrant; does not pump window messages.
class CEventLock {
public:
    CEventLock();
    ~CEventLock();
    CEventLock(const CEventLock&) = delete;
    CEventLock& operator=(const CEventLock&) = delete;

    void Lock();
    void Unlock();
    // The owner's thread id, 0 when free.
    DWORD Owner() const { return m_dwOwner.load(); }

private:
    std::atomic<DWORD> m_dwOwner{0};
    HANDLE m_hEvent;
};

// Holds a CEventLock for a scope, an exception leaving it included.
class CEventLockGuard {
public:
    explicit CEventLockGuard(CEventLock& lock) : m_bHeld(true), m_pLock(&lock) { m_pLock->Lock(); }
    ~CEventLockGuard() { Release(); }
    CEventLockGuard(const CEventLockGuard&) = delete;
    CEventLockGuard& operator=(const CEventLockGuard&) = delete;

    void Release()
    {
        if (m_bHeld) {
            m_bHeld = false;
            m_pLock->Unlock();
        }
    }

private:
    bool m_bHeld;
    CEventLock* m_pLock;
};

// ---------------------------------------------------------------------------------------------
// Transport
// ---------------------------------------------------------------------------------------------

// The times and hooks a transport takes at construction. The defaults are the terminal's;
// tests shorten the waits and inject faults through UdpTransportDefaults().
struct UdpTransportSettings {
    DWORD replyWaitMs = 3000;       // one reply, counted from the send
    DWORD startWaitMs = 60000;      // for the thread to report at the start
    DWORD stopWaitMs = 60000;       // for the thread to end at the stop
    DWORD hartPollLimitMs = 20000;  // all polls of one HART transaction
    DWORD hartPollPauseMs = 10;     // between the polls' times: poll n at n pauses after the start
    // Starts the thread; CreateThread unless a test makes it fail.
    HANDLE(WINAPI* createThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) = &CreateThread;
    // Test hooks that hold the thread: onWake at the start of each cycle (after each wake),
    // before it looks at its run flag; onExchange with each request it has taken, before it is
    // sent.
    std::function<void()> onWake;
    std::function<void(const std::string&)> onExchange;
    // The clock the HART polls keep their times by and the wait until such a time, both in
    // microseconds; tests follow the schedule on a clock of their own.
    std::function<ULONGLONG()> hartClock = &platform::steady_microseconds;
    std::function<void(ULONGLONG)> hartWaitUntil = &platform::sleep_until_microseconds;
};

// The settings new transports take (process-wide, for tests).
UdpTransportSettings& UdpTransportDefaults();

// Reads the terminal's address (parameter 1006) into the VARIANT; a VT_UI4 value is the address in
// host byte order, anything else leaves the request unsent.
using TerminalAddressSource = std::function<HRESULT(VARIANT*)>;

class CUdpTransport {
public:
    CUdpTransport();
    ~CUdpTransport();
    CUdpTransport(const CUdpTransport&) = delete;
    CUdpTransport& operator=(const CUdpTransport&) = delete;

    // Starts the thread, which holds a share of the transport until it ends, and waits up to
    // m_dwStartWaitMs for it to report; E_FAIL when no thread can be made.
    static HRESULT Start(const std::shared_ptr<CUdpTransport>& transport);
    // Clears the run flag and waits up to m_dwStopWaitMs for the thread to end after its current
    // exchange; false when it has not ended (it then ends by itself and frees the transport with
    // its share). The address source is detached either way, so the caller may go.
    bool Stop();

    // The address source the thread reads before each exchange; detached by Stop().
    void SetAddressSource(TerminalAddressSource source);
    void DetachAddressSource();

    // One exchange for a control: E_INVALIDARG for a null pbsResult (nothing sent); otherwise
    // S_OK with the reply, empty for every failure. A null bsRequest is the empty text.
    HRESULT UDP(BSTR bsRequest, BSTR* pbsResult);
    // One HART transaction through the terminal: S_OK with the response frame's hex text,
    // E_INVALIDARG for a null pbsResult, E_UNEXPECTED when the start is not answered with "=" and
    // a 32-bit number, E_FAIL when the terminal reports "ERR" or the polls reach their limit.
    HRESULT HartCommand(BYTE byModule, BYTE byChannel, BSTR bsCommand, BSTR* pbsResult);

    // The one entry into the transport; the caller holds m_TransactionLock. The empty reply at
    // once when the thread is not running, and as soon as it ends while this waits.
    std::string SendRequestAndWait(const std::string& text);
    // True from the start until the thread ends (also when its socket failed to open).
    bool IsRunning() const { return m_state.load() == state_running; }

    // The thread's work: opens the socket and carries out the queued requests until the run
    // flag is cleared.
    void RunUdpTransport();

    DWORD m_dwReplyWaitMs;
    DWORD m_dwStartWaitMs;
    DWORD m_dwStopWaitMs;
    DWORD m_dwHartPollLimitMs;
    DWORD m_dwHartPollPauseMs;
    std::function<ULONGLONG()> m_hartClock;
    std::function<void(ULONGLONG)> m_hartWaitUntil;

private:
    enum : int { state_idle, state_running, state_ended };

    bool ReadTerminalAddress(uint32_t& address);
    void Ended();

    std::atomic<bool> m_bRunUdpThread{true};
    CEventLock m_QueueLock;
    CEventLock m_TransactionLock;
    platform::unique_handle m_hUdpThread;
    platform::unique_handle m_hUdpThreadStartedEvent;
    std::list<std::string> m_RequestQueue;
    std::list<std::string> m_ReplyQueue;

    platform::unique_handle m_hRequestQueuedEvent;  // auto reset: wakes the thread
    platform::unique_handle m_hReplyQueuedEvent;    // auto reset: wakes the requester
    platform::unique_handle m_hEndedEvent;          // manual reset: the thread has ended
    std::atomic<int> m_state{state_idle};

    decltype(UdpTransportSettings::createThread) m_pfnCreateThread;
    std::function<void()> m_onWake;
    std::function<void(const std::string&)> m_onExchange;

    std::mutex m_sourceLock;  // held while the source runs, so a detach waits for it
    TerminalAddressSource m_addressSource;
};

// The transport thread's procedure: the argument is a new std::shared_ptr<CUdpTransport>, which
// the thread takes over; runs RunUdpTransport and returns 0.
DWORD WINAPI UdpTransportThreadProc(LPVOID lpParameter);

// The terminal address rules of the transport: no request goes to 0.0.0.0, 255.255.255.255 or
// a multicast address (host byte order).
bool IsSendableTerminalAddress(uint32_t address);
