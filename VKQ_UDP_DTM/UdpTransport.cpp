// The UDP transport thread, its queues and locks, and the HART tunnel.
#include "UdpTransport.h"

#include "platform/net.h"
#include "platform/text.h"
#include "runtime/koFdtText.h"

#include <algorithm>
#include <cstring>

namespace {

namespace proto = TerminalCommandProtocol;

// The address this datagram came from, in host order.
uint32_t sender_of(const sockaddr_in& from) { return ntohl(from.sin_addr.S_un.S_addr); }

// Throws away what came late for earlier requests, so that it is not taken as the next reply.
void drain_late_datagrams(SOCKET s)
{
    char buffer[proto::REPLY_BUFFER_SIZE];
    for (;;) {
        const int n = recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr);
        // Before the first send the socket has no address and the receive is refused: nothing to drain.
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE)
            return;
    }
}

// One request on the wire and its reply: the empty reply for every failure.
std::string exchange(SOCKET s, uint32_t address, const std::string& request, DWORD replyWaitMs)
{
    drain_late_datagrams(s);
    const sockaddr_in to = platform::make_sockaddr_in(address, proto::TERMINAL_PORT);
    // The request text and its NUL.
    if (sendto(s, request.c_str(), static_cast<int>(request.size() + 1), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
        SOCKET_ERROR)
        return {};
    // Elapsed time in unsigned arithmetic, so a wrap of the tick count does not cut the wait short.
    const DWORD sent = GetTickCount();
    char buffer[proto::REPLY_BUFFER_SIZE];
    for (;;) {
        for (;;) {
            sockaddr_in from{};
            int fromLen = sizeof from;
            const int n = recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n == SOCKET_ERROR) {
                const int error = WSAGetLastError();
                if (error == WSAEWOULDBLOCK)
                    break;
                if (error != WSAEMSGSIZE)
                    return {};
            }
            // The sender before the size: a stranger's datagram, long or not, never ends the wait.
            if (sender_of(from) != address)
                continue;
            if (n == SOCKET_ERROR)
                return {};  // longer than the buffer
            const size_t kept = std::min<size_t>(static_cast<size_t>(n), proto::REPLY_BUFFER_SIZE - 1);
            return std::string(buffer, ::strnlen(buffer, kept));
        }
        const DWORD elapsed = GetTickCount() - sent;
        if (elapsed >= replyWaitMs)
            return {};
        // On the socket itself: an event selected for it is signalled by the sockets layer's
        // watch thread, one more thread hand-off, which on loopback costs about a third of an
        // exchange.
        WSAPOLLFD readable{s, POLLRDNORM, 0};
        const DWORD left = std::min<DWORD>(replyWaitMs - elapsed, 0x7FFFFFFF);
        if (WSAPoll(&readable, 1, static_cast<INT>(left)) <= 0)
            return {};
    }
}

std::string narrow(BSTR text)
{
    std::string result = platform::to_utf8(platform::bstr_view(text));
    // A request is a C text on the wire: it ends at its first NUL.
    result.resize(::strnlen(result.c_str(), result.size()));
    return result;
}

BSTR wide(const std::string& text)
{
    const std::u16string w = platform::to_utf16(text);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// The decimal integer right after a leading "=", reading to the first character that is not part
// of it; false when there is none or it does not fit in 32 bits.
bool read_handle(const std::string& reply, int32_t& handle)
{
    if (reply.empty() || reply[0] != proto::REPLY_VALUE_PREFIX)
        return false;
    size_t i = 1;
    const bool negative = i < reply.size() && reply[i] == '-';
    if (i < reply.size() && (reply[i] == '-' || reply[i] == '+'))
        ++i;
    const size_t digits = i;
    int64_t value = 0;
    for (; i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
        value = value * 10 + (reply[i] - '0');
        if (value > int64_t{INT32_MAX} + 1)
            return false;
    }
    if (i == digits)
        return false;
    value = negative ? -value : value;
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    handle = static_cast<int32_t>(value);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CEventLock
// ---------------------------------------------------------------------------------------------
CEventLock::CEventLock() : m_hEvent(CreateEventA(nullptr, FALSE, TRUE, nullptr)) {}

CEventLock::~CEventLock() { CloseHandle(m_hEvent); }

void CEventLock::Lock()
{
    // No limit: every holder releases on each way out of its scope.
    WaitForSingleObject(m_hEvent, INFINITE);
    m_dwOwner = GetCurrentThreadId();
}

void CEventLock::Unlock()
{
    m_dwOwner = 0;
    SetEvent(m_hEvent);
}

// ---------------------------------------------------------------------------------------------
// CUdpTransport
// ---------------------------------------------------------------------------------------------
UdpTransportSettings& UdpTransportDefaults()
{
    static UdpTransportSettings settings;
    return settings;
}

bool IsSendableTerminalAddress(uint32_t address)
{
    const bool multicast = (address >> 28) == 0xE;
    return address != INADDR_ANY && address != INADDR_BROADCAST && !multicast;
}

CUdpTransport::CUdpTransport()
    : m_hUdpThreadStartedEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_hRequestQueuedEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_hReplyQueuedEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_hEndedEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    const UdpTransportSettings& settings = UdpTransportDefaults();
    m_dwReplyWaitMs = settings.replyWaitMs;
    m_dwStartWaitMs = settings.startWaitMs;
    m_dwStopWaitMs = settings.stopWaitMs;
    m_dwHartPollLimitMs = settings.hartPollLimitMs;
    m_dwHartPollPauseMs = settings.hartPollPauseMs;
    m_hartClock = settings.hartClock;
    m_hartWaitUntil = settings.hartWaitUntil;
    m_pfnCreateThread = settings.createThread;
    m_onWake = settings.onWake;
    m_onExchange = settings.onExchange;
}

CUdpTransport::~CUdpTransport() = default;

HRESULT CUdpTransport::Start(const std::shared_ptr<CUdpTransport>& transport)
{
    auto* share = new std::shared_ptr<CUdpTransport>(transport);
    transport->m_state = state_running;
    const HANDLE thread = transport->m_pfnCreateThread(nullptr, 0, &UdpTransportThreadProc, share, 0, nullptr);
    if (thread == nullptr) {
        transport->m_state = state_idle;
        delete share;
        return E_FAIL;
    }
    transport->m_hUdpThread.reset(thread);
    // The outcome does not matter: a thread that reports late still serves.
    WaitForSingleObject(transport->m_hUdpThreadStartedEvent.get(), transport->m_dwStartWaitMs);
    return S_OK;
}

bool CUdpTransport::Stop()
{
    m_bRunUdpThread = false;
    SetEvent(m_hRequestQueuedEvent.get());
    bool ended = true;
    if (m_hUdpThread) {
        ended = WaitForSingleObject(m_hUdpThread.get(), m_dwStopWaitMs) == WAIT_OBJECT_0;
        if (ended)
            m_hUdpThread.reset();
    }
    DetachAddressSource();
    return ended;
}

void CUdpTransport::SetAddressSource(TerminalAddressSource source)
{
    std::lock_guard guard(m_sourceLock);
    m_addressSource = std::move(source);
}

void CUdpTransport::DetachAddressSource()
{
    std::lock_guard guard(m_sourceLock);
    m_addressSource = nullptr;
}

bool CUdpTransport::ReadTerminalAddress(uint32_t& address)
{
    // Held through the call: the owner of the source may go as soon as a detach returns.
    std::lock_guard guard(m_sourceLock);
    if (!m_addressSource)
        return false;
    platform::unique_variant value;
    if (FAILED(m_addressSource(&value)) || value.vt != VT_UI4)
        return false;
    address = value.ulVal;
    return true;
}

void CUdpTransport::Ended()
{
    m_state = state_ended;
    SetEvent(m_hEndedEvent.get());
}

void CUdpTransport::RunUdpTransport()
{
    SetEvent(m_hUdpThreadStartedEvent.get());
    platform::wsa_session session;
    platform::unique_socket sock;
    if (session.ok())
        sock.reset(socket(AF_INET, SOCK_DGRAM, 0));
    ULONG nonBlocking = 1;
    if (!sock || ioctlsocket(sock.get(), FIONBIO, &nonBlocking) != 0) {
        Ended();
        return;
    }
    for (;;) {
        if (m_onWake)
            m_onWake();
        if (!m_bRunUdpThread)
            break;
        {
            CEventLockGuard queue(m_QueueLock);
            const bool idle = m_RequestQueue.empty();
            queue.Release();
            if (idle) {
                // No limit: a queued request and Stop() both signal it.
                WaitForSingleObject(m_hRequestQueuedEvent.get(), INFINITE);
                continue;
            }
        }
        // Read once the request is there, outside the lock: an address set before the request was
        // queued is the one it goes to. This thread alone takes requests, so it is still there.
        uint32_t address = 0;
        const bool haveAddress = ReadTerminalAddress(address);
        CEventLockGuard queue(m_QueueLock);
        // The queue lock stays held until the reply is queued: one request on the wire at a time.
        std::string request = std::move(m_RequestQueue.front());
        m_RequestQueue.pop_front();
        if (m_onExchange)
            m_onExchange(request);
        std::string reply;
        if (haveAddress && IsSendableTerminalAddress(address))
            reply = exchange(sock.get(), address, request, m_dwReplyWaitMs);
        m_ReplyQueue.push_back(std::move(reply));
        queue.Release();
        SetEvent(m_hReplyQueuedEvent.get());
    }
    sock.reset();
    Ended();
}

DWORD WINAPI UdpTransportThreadProc(LPVOID lpParameter)
{
    std::unique_ptr<std::shared_ptr<CUdpTransport>> share(static_cast<std::shared_ptr<CUdpTransport>*>(lpParameter));
    (*share)->RunUdpTransport();
    return 0;
}

std::string CUdpTransport::SendRequestAndWait(const std::string& text)
{
    if (!IsRunning())
        return {};
    {
        CEventLockGuard queue(m_QueueLock);
        m_RequestQueue.push_back(text);
    }
    SetEvent(m_hRequestQueuedEvent.get());
    const HANDLE wakes[2] = {m_hReplyQueuedEvent.get(), m_hEndedEvent.get()};
    for (;;) {
        {
            CEventLockGuard queue(m_QueueLock);
            if (!m_ReplyQueue.empty()) {
                std::string reply = std::move(m_ReplyQueue.front());
                m_ReplyQueue.pop_front();
                return reply;
            }
            if (!IsRunning()) {
                // Nobody will take it any more.
                m_RequestQueue.clear();
                return {};
            }
        }
        // No limit of its own: the thread answers every request it takes within its reply
        // wait, or ends, which wakes this too.
        WaitForMultipleObjects(2, wakes, FALSE, INFINITE);
    }
}

HRESULT CUdpTransport::UDP(BSTR bsRequest, BSTR* pbsResult)
{
    if (pbsResult == nullptr)
        return E_INVALIDARG;
    CEventLockGuard transaction(m_TransactionLock);
    const std::string reply = SendRequestAndWait(narrow(bsRequest));
    *pbsResult = wide(reply);
    return S_OK;
}

HRESULT CUdpTransport::HartCommand(BYTE byModule, BYTE byChannel, BSTR bsCommand, BSTR* pbsResult)
{
    if (pbsResult == nullptr)
        return E_INVALIDARG;
    CEventLockGuard transaction(m_TransactionLock);
    const std::string start = SendRequestAndWait(
        FormatStdString(proto::CMD_HART_REQUEST, static_cast<unsigned>(byModule), static_cast<unsigned>(byChannel), narrow(bsCommand).c_str()));
    int32_t handle = 0;
    if (!read_handle(start, handle))
        return E_UNEXPECTED;
    const std::string close = FormatStdString(proto::CMD_HART_CLOSE, handle);
    // The polls keep fixed times, a pause apart from the start on: a pause counted from each reply
    // would add every exchange and every late wake to the next poll's time.
    const ULONGLONG pause = ULONGLONG{m_dwHartPollPauseMs} * 1000;
    const ULONGLONG limit = ULONGLONG{m_dwHartPollLimitMs} * 1000;
    const ULONGLONG started = m_hartClock();
    ULONGLONG due = started;
    for (;;) {
        due += pause;
        // After a reply later than its pause, the next time of the schedule still ahead: the
        // polls missed meanwhile are not made up at once.
        const ULONGLONG now = m_hartClock();
        if (pause > 0 && now > due)
            due += (now - due + pause - 1) / pause * pause;
        m_hartWaitUntil(due);
        const std::string reply = SendRequestAndWait(FormatStdString(proto::CMD_HART_POLL, handle));
        if (reply.size() >= 3 && platform::equals_ignore_case(std::string_view(reply).substr(0, 3), proto::REPLY_ERROR_PREFIX)) {
            SendRequestAndWait(close);
            return E_FAIL;
        }
        if (!reply.empty() && reply[0] == proto::REPLY_VALUE_PREFIX) {
            SendRequestAndWait(close);
            *pbsResult = wide(reply.substr(1));
            return S_OK;
        }
        // "BUSY", an unanswered poll or anything else: polled again until the limit.
        if (m_hartClock() - started >= limit) {
            SendRequestAndWait(close);
            return E_FAIL;
        }
    }
}
