// The simulator's engine: sockets, the request loop, the terminal protocol, the HART transactions
// and the faults. It speaks POSIX sockets directly, not the platform's sockets layer, so that it
// checks that layer instead of sharing its mistakes.
#include "vkq_terminal/simulator.h"

#include "vkq_terminal/hart.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>

namespace vkq::sim {

namespace {

using clock = std::chrono::steady_clock;

// Beyond this many entries append_log drops the oldest one for each new one, so a long run does
// not grow without bound.
constexpr size_t max_log_entries = 100000;
constexpr size_t max_open_transactions = 64;
// Larger than the biggest UDP payload over IPv4 (65507 bytes), so one receive takes a whole
// datagram.
constexpr size_t receive_buffer_size = 65536;
constexpr char discovery_request_prefix[] = "WhereAreYou.";

// HART on the wire: 1200 bit/s, 11 bits a character (start, 8 data, odd parity, stop).
constexpr uint64_t hart_bit_rate = 1200;
constexpr uint64_t hart_character_bits = 11;
constexpr size_t default_preambles = 5;
// How long a master waits for an answer that does not come, in characters (RT1).
constexpr size_t response_timeout_characters = 33;

constexpr size_t max_control_connections = 8;
constexpr size_t max_control_message = 65536;
constexpr auto control_connection_limit = std::chrono::seconds(10);

// Thread-safe text of an errno value (strerror is not).
std::string error_text(int code)
{
    char buffer[256];
    // This needs the GNU form of strerror_r, which returns the text and may leave buffer unused.
    // The return value is therefore what counts, not the buffer.
    return ::strerror_r(code, buffer, sizeof buffer);
}

clock::duration on_wire(size_t characters)
{
    // Multiplying before dividing keeps the fraction of a character time: 33 characters are 33 *
    // 11 * 1000000 / 1200 = 302500 microseconds.
    return std::chrono::microseconds(characters * hart_character_bits * 1000000 / hart_bit_rate);
}

// A datagram as one printable line: control bytes as \xNN.
std::string printable(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped as well (\x5C), so a \xNN in the output always stands for one
        // byte of the datagram.
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out.push_back(c);
        } else {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 0x0F]);
        }
    }
    return out;
}

std::string_view trim(std::string_view s)
{
    // Carriage returns count as blanks, so control messages with CR LF line ends read the same as
    // those with LF.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A decimal number that is the whole text (optional minus sign).
template <typename T>
bool whole_number(std::string_view s, T& out)
{
    if (s.empty())
        return false;
    // from_chars takes no leading blank or plus sign and reports a value that does not fit T.
    // Comparing end with the end of the text refuses a number with a tail, such as "12x".
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Stricter than whole_number, which lets a minus sign through for signed types. Indexes and
// channels are checked with this first, so they cannot become negative.
bool digits_only(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool starts_with_ci(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b)
            return false;
    }
    return true;
}

// Takes one use of a fault: true when it applies to this request.
bool take_fault(fault_set& f, std::string_view request, clock::time_point now)
{
    // A count of 0 is used up. A negative count never runs out, because the code below lowers
    // positive counts only.
    if (!f.any() || f.count == 0)
        return false;
    // The filter is a prefix: "htp" covers "htp=7" and every other poll. An empty filter matches
    // every request.
    if (!f.only.empty() && request.substr(0, f.only.size()) != f.only)
        return false;
    const auto since = now - f.loaded;
    // The window runs from the load time and includes its start but not its end: from 100 to 300
    // applies at 100 ms and no longer at 300 ms. An end of 0 leaves it open.
    if (since < std::chrono::milliseconds(f.from_ms) || (f.to_ms != 0 && since >= std::chrono::milliseconds(f.to_ms)))
        return false;
    // Only requests that passed the filter and the window use up the skips. With after = 2 and
    // count = 1 the first two matching requests are answered normally, the third gets the fault,
    // and later ones are normal again.
    if (f.after > 0) {
        --f.after;
        return false;
    }
    if (f.count > 0)
        --f.count;
    return true;
}

// Stamps every fault set that has not been loaded yet with the time it is taken.
void arm_faults(simulator_config& c, clock::time_point now)
{
    const auto arm = [&](fault_set& f) {
        // The default time point marks a set that is not loaded yet. Sets already stamped keep
        // their time, so calling this again after a change elsewhere does not restart their
        // windows.
        if (f.loaded == clock::time_point{})
            f.loaded = now;
    };
    for (auto& t : c.terminals) {
        arm(t.fault);
        for (auto& m : t.modules)
            for (auto& d : m.devices)
                arm(d.fault);
    }
}

// The first scripted entry for this request, counting the request for every entry it matches.
template <typename Entry, typename Match>
Entry* take_scripted(std::vector<Entry>& entries, Match matches)
{
    Entry* chosen = nullptr;
    for (auto& e : entries) {
        if (!matches(e))
            continue;
        // Counting comes before the comparison, so nth = 1 means the first match. It also goes on
        // after an entry is chosen. With A (nth 2) before B (nth 0), the first request takes B and
        // the second takes A, because A saw the first one too.
        ++e.seen;
        if (chosen == nullptr && (e.nth == 0 || e.seen == e.nth))
            chosen = &e;
    }
    return chosen;
}

// Address and port are in host byte order; port 0 lets the system choose one. The caller owns the
// returned descriptor, and -1 comes with error filled in. The socket must not block, because drain
// reads until nothing is left.
int open_bound(uint32_t address, uint16_t port, bool reuse, bool broadcast, std::string& error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket: " + error_text(errno);
        return -1;
    }
    const int on = 1;
    // Several terminals may listen for discovery on the same address and port. That works only
    // when each of these sockets has the option set before its bind.
    if (reuse)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (broadcast)
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
        error = "cannot bind " + format_ipv4(address) + ":" + std::to_string(port) + ": " + error_text(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// One HART exchange. hart_request works out the whole result at once; the other fields only decide
// how long hart_poll goes on answering "BUSY" before it hands the result out. The entry lives
// until htc closes it, it is pushed out as the oldest, or the simulator stops.
struct transaction {
    int module = 0;
    int channel = 0;
    // Polls still to be answered "BUSY", whatever the time. Once it reaches 0, ready_at decides.
    int busy_left = 0;
    bool busy_forever = false;
    clock::time_point ready_at;
    std::string result;  // "=" and the response frame, or "ERR"
    fault_set reply_fault;  // oversize, reply_from and foreign datagram of the device, for the final reply
    // Order of creation, taken from transaction_counter. Handles start again at 1 after the
    // highest, so they cannot tell which transaction is oldest.
    uint64_t age = 0;
};

// A client of the control socket whose message is still coming in. The descriptor is closed by
// answer_control, by serve_control on a read error, or by close_all.
struct control_connection {
    int fd = -1;
    std::string message;
    // The time limit counts from here and not from the last byte received, so sending slowly does
    // not extend it.
    clock::time_point opened;
};

enum class socket_kind { protocol, discovery };

// A UDP socket and the terminal it speaks for, as an index into config.terminals. A terminal with
// discovery has several of these; kind decides which request handler gets its datagrams.
struct bound_socket {
    int fd = -1;
    size_t terminal = 0;
    socket_kind kind = socket_kind::protocol;
    uint32_t address = 0;
    uint16_t port = 0;
};

// Running state of one terminal. It sits at the same index as its configuration in
// config.terminals, so the two lists must keep the same length and order while the simulator runs.
struct terminal_runtime {
    int protocol_fd = -1;
    int discovery_fd = -1;
    std::map<int, transaction> transactions;
    int next_handle = 1;
    uint64_t transaction_counter = 0;
    std::map<uint32_t, int> reply_from_fds;  // address -> socket bound to it (ephemeral port)
};

// A finished datagram with its route. The descriptor is borrowed from sockets or reply_from_fds,
// so close_all drops the queued ones together with the sockets.
struct outgoing {
    clock::time_point due;
    int fd = -1;
    uint32_t local_address = 0;
    // With 0 here send_now asks the socket for its real port, as for sockets bound to a port the
    // system chose.
    uint16_t local_port = 0;
    uint32_t to_address = 0;
    uint16_t to_port = 0;
    std::string bytes;
};

// What one request gives: the reply text and the faults its sending keeps.
struct reply {
    bool none = false;  // nothing to send
    std::string text;
    bool nul = true;    // protocol replies end with NUL, discovery replies do not
    fault_set fault;    // silence, delay, malformed, oversize, reply_from
};

}  // namespace

// The engine behind the public class. One thread runs the loop: it polls the sockets, passes each
// datagram through drain to a request handler, and queue_reply sends the answer or puts it in
// pending for send_due. Callers on other threads read and change the configuration, the log and
// the counters under the same lock that the thread holds while it answers. The configuration is
// live state: requests change modes, tags, poll addresses and fault counts in it.
struct simulator::impl {
    explicit impl(simulator_config c) : config(std::move(c)) {}

    // Mutable, so that the const queries of the public class can take it. It is not recursive:
    // functions marked as called with the lock must not take it again.
    mutable std::mutex lock;
    mutable std::condition_variable log_changed;
    simulator_config config;
    std::vector<terminal_runtime> terminals;
    std::vector<bound_socket> sockets;
    std::deque<log_entry> entries;
    uint64_t sequence = 0;
    std::vector<outgoing> pending;  // guarded by lock too; only the thread sends them
    // An event descriptor that is part of every poll. stop() writes to it so that the loop ends at
    // once and does not sit out its timeout.
    int wake_fd = -1;
    bool stopping = false;
    std::thread thread;
    strict_summary strict_counts;
    // The request being answered, for the reports it causes.
    uint32_t current_local = 0;
    uint16_t current_local_port = 0;
    uint32_t current_peer = 0;
    uint16_t current_peer_port = 0;
    // Only the thread touches these after start().
    int control_fd = -1;
    std::vector<control_connection> control_connections;

    // ---- life cycle -----------------------------------------------------------------------
    bool start(std::string& error)
    {
        // Validation goes first, as the steps below build on the configuration. Each later failure
        // leaves through close_all, which also closes the sockets opened before it, so a failed
        // start holds no port.
        if (!validate_config(config, error))
            return false;
        // Brings modes to exactly one entry per HART channel: missing ones get the mode with HART
        // and surplus ones are cut off. Later range checks rely on modes.size().
        for (auto& t : config.terminals)
            for (auto& m : t.modules)
                m.modes.resize(static_cast<size_t>(m.hart_channels), mode_with_hart);
        terminals.assign(config.terminals.size(), terminal_runtime{});
        for (size_t ti = 0; ti < config.terminals.size(); ++ti) {
            const auto& t = config.terminals[ti];
            const int fd = open_bound(t.address, t.port, false, false, error);
            if (fd < 0)
                return close_all(), false;
            terminals[ti].protocol_fd = fd;
            sockets.push_back({fd, ti, socket_kind::protocol, t.address, t.port});
            if (!t.discovery)
                continue;
            const int dfd = open_bound(t.address, t.discovery_port, true, true, error);
            if (dfd < 0)
                return close_all(), false;
            terminals[ti].discovery_fd = dfd;
            sockets.push_back({dfd, ti, socket_kind::discovery, t.address, t.discovery_port});
            // Further addresses to hear discovery requests on. Each gets its own socket, and a
            // request is answered through the socket it came in on unless a fault names another
            // source.
            for (const uint32_t listen : t.discovery_listen) {
                const int lfd = open_bound(listen, t.discovery_port, true, true, error);
                if (lfd < 0)
                    return close_all(), false;
                sockets.push_back({lfd, ti, socket_kind::discovery, listen, t.discovery_port});
            }
        }
        wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd < 0) {
            error = "eventfd: " + error_text(errno);
            return close_all(), false;
        }
        if (!config.control_path.empty() && !open_control(error))
            return close_all(), false;
        // Fault windows begin here, once everything is open and just before the loop starts, so
        // the time spent on opening sockets does not count against them.
        arm_faults(config, clock::now());
        strict_counts = {};
        stopping = false;
        thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        // Nothing to do when the simulator was never started or is already stopped. The destructor
        // relies on this.
        if (!thread.joinable())
            return;
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        // The flag is set before the wake-up. The other way round, the loop could wake, find
        // stopping still false and go back to waiting.
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_fd, &one, sizeof one);
        thread.join();
        {
            std::lock_guard guard(lock);
            // The open transactions have to be reported before close_all clears them. No request
            // causes these reports, so the peer is logged as 0. The thread is gone by now, but
            // other threads may still read the log and the counters, hence the lock.
            for (size_t ti = 0; config.strict && ti < terminals.size(); ++ti) {
                current_local = config.terminals[ti].address;
                current_local_port = config.terminals[ti].port;
                current_peer = 0;
                current_peer_port = 0;
                for (const auto& [handle, tr] : terminals[ti].transactions)
                    report(strict_counts.not_closed, "HART transaction " + std::to_string(handle) + " (module " +
                                                         std::to_string(tr.module) + ", channel " + std::to_string(tr.channel) +
                                                         ") not closed with htc before the stop");
            }
        }
        close_all();
    }

    bool open_control(std::string& error)
    {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // A path as long as the field is refused too, because one byte must remain for the closing
        // zero, which comes from the zeroed structure.
        if (config.control_path.size() >= sizeof sa.sun_path) {
            error = "control socket path too long: " + config.control_path;
            return false;
        }
        std::copy(config.control_path.begin(), config.control_path.end(), sa.sun_path);
        // A socket left behind by an earlier run is replaced; any other file stays and fails the bind.
        struct stat st{};
        if (::lstat(config.control_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            ::unlink(config.control_path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = "control socket: " + error_text(errno);
            return false;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
            error = "cannot bind the control socket " + config.control_path + ": " + error_text(errno);
            ::close(fd);
            return false;
        }
        // Faults are changed by the user who runs the simulator only.
        if (::chmod(config.control_path.c_str(), 0600) < 0 || ::listen(fd, 4) < 0) {
            error = "control socket " + config.control_path + ": " + error_text(errno);
            ::close(fd);
            ::unlink(config.control_path.c_str());
            return false;
        }
        // Set last, when the socket is bound and listening. close_all removes the path only if
        // this is set, so a failed bind never deletes a file that belongs to something else.
        control_fd = fd;
        return true;
    }

    // Runs before the thread exists or after it is joined, since the loop uses these descriptors
    // without the lock. Log, counters and configuration stay, so they can still be read after a
    // stop. Every descriptor is reset or its list cleared, so a second call closes nothing twice.
    void close_all()
    {
        for (const auto& s : sockets)
            ::close(s.fd);
        sockets.clear();
        for (auto& t : terminals)
            for (const auto& [address, fd] : t.reply_from_fds)
                ::close(fd);
        terminals.clear();
        if (wake_fd >= 0)
            ::close(wake_fd);
        wake_fd = -1;
        for (const auto& c : control_connections)
            ::close(c.fd);
        control_connections.clear();
        if (control_fd >= 0) {
            ::close(control_fd);
            ::unlink(config.control_path.c_str());
        }
        control_fd = -1;
        pending.clear();
    }

    // ---- the loop -------------------------------------------------------------------------
    void run()
    {
        std::vector<pollfd> fds;
        std::vector<char> buffer(receive_buffer_size);
        for (;;) {
            int timeout_ms = 1000;  // a bound only; the wake event ends the wait at stop
            {
                std::lock_guard guard(lock);
                if (stopping)
                    return;
                if (!pending.empty()) {
                    const auto next = std::min_element(pending.begin(), pending.end(),
                                                       [](const outgoing& a, const outgoing& b) { return a.due < b.due; })->due;
                    // The cast cuts off the fraction, so one millisecond is added: 2.7 ms becomes
                    // 2 and then 3. Without it the loop would wake too early and spin until the
                    // datagram is due. An overdue entry gives a negative number, which is raised
                    // to 0.
                    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()).count();
                    timeout_ms = static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000));
                }
            }
            // The order is fixed: protocol and discovery sockets, the wake event, the control
            // socket, then the control connections. The index arithmetic below depends on it.
            fds.clear();
            for (const auto& so : sockets)
                fds.push_back({so.fd, POLLIN, 0});
            fds.push_back({wake_fd, POLLIN, 0});
            if (control_fd >= 0)
                fds.push_back({control_fd, POLLIN, 0});
            for (const auto& c : control_connections)
                fds.push_back({c.fd, POLLIN, 0});
            // The wait happens without the lock, so other threads can read the log or load faults
            // meanwhile. The socket lists need no lock here, because only this thread uses them
            // while it runs.
            const int n = ::poll(fds.data(), fds.size(), timeout_ms);
            if (n < 0 && errno != EINTR)
                return;
            // Runs after every wait, also after a timeout or a signal. Delayed datagrams that are
            // due leave before new requests are answered.
            send_due();
            for (size_t i = 0; n > 0 && i < sockets.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0)
                    drain(sockets[i], buffer);
            if (control_fd < 0)
                continue;
            // With 3 sockets the wake event is at 3, the control socket at 4 and the first
            // connection at 5.
            const size_t first_connection = sockets.size() + 2;
            std::vector<size_t> ready;
            // Any event counts, a hang-up or an error too: the read in serve_control then finds
            // out what happened.
            for (size_t i = first_connection; n > 0 && i < fds.size(); ++i)
                if (fds[i].revents != 0)
                    ready.push_back(i - first_connection);
            // Called even when nothing is ready, because it also ends connections that are over
            // their time. It comes before accept_control so that the places it frees are there for
            // new clients.
            serve_control(ready);
            if (n > 0 && (fds[sockets.size() + 1].revents & POLLIN) != 0)
                accept_control();
        }
    }

    // ---- the control socket ---------------------------------------------------------------
    void accept_control()
    {
        for (;;) {
            const int fd = ::accept4(control_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // A client over the limit is accepted and turned away with an answer. Left in the
            // queue, it would keep the control socket readable and the loop would not come to
            // rest.
            if (control_connections.size() >= max_control_connections) {
                answer_control(fd, "error: too many control connections");
                continue;
            }
            control_connections.push_back({fd, {}, clock::now()});
        }
    }

    // Ends the connection: the descriptor is closed here, so the caller must mark it as done and
    // not use it again. MSG_NOSIGNAL keeps a client that has already gone from killing the process
    // with SIGPIPE.
    static void answer_control(int fd, const std::string& line)
    {
        const std::string text = line + "\n";
        [[maybe_unused]] const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    // Reads what the ready connections sent; a message is complete when its sender closes.
    void serve_control(const std::vector<size_t>& ready)
    {
        // Runs parallel to control_connections. Finished entries are only marked during the loops
        // and removed at the end, so the indexes in ready stay right.
        std::vector<bool> done(control_connections.size(), false);
        for (const size_t index : ready) {
            control_connection& c = control_connections[index];
            char chunk[4096];
            for (;;) {
                const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (got > 0) {
                    c.message.append(chunk, static_cast<size_t>(got));
                    if (c.message.size() > max_control_message) {
                        answer_control(c.fd, "error: message too long");
                        done[index] = true;
                        break;
                    }
                    // Reads on until the socket is empty, the client has finished or an error
                    // comes up. An empty socket ends the loop without marking the entry, so the
                    // connection waits for the next poll.
                    continue;
                }
                if (got == 0) {
                    std::string answer;
                    {
                        // The lock covers the change of the configuration only and is released
                        // before the answer is sent.
                        std::lock_guard guard(lock);
                        answer = control_message(c.message);
                    }
                    answer_control(c.fd, answer);
                    done[index] = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    ::close(c.fd);
                    done[index] = true;
                }
                break;
            }
        }
        // A client that never finishes its message does not hold a place for ever.
        const auto now = clock::now();
        for (size_t i = 0; i < control_connections.size(); ++i)
            if (!done[i] && now - control_connections[i].opened > control_connection_limit) {
                answer_control(control_connections[i].fd, "error: message not finished in time");
                done[i] = true;
            }
        // Moves the remaining connections to the front in their old order. kept never passes i, so
        // no entry is overwritten before it was looked at.
        size_t kept = 0;
        for (size_t i = 0; i < control_connections.size(); ++i)
            if (!done[i])
                control_connections[kept++] = control_connections[i];
        control_connections.resize(kept);
    }

    // Carries out one control message. Called with the lock.
    std::string control_message(std::string_view message)
    {
        // The whole message is read and checked before anything changes, so an error answer means
        // that the faults are as they were. The first line that is neither empty nor a comment is
        // the verb; "key = value" lines follow and are gathered in f, terminal_address and
        // device_id.
        std::string verb;
        std::optional<uint32_t> terminal_address;
        std::optional<uint32_t> device_id;
        fault_set f;
        int number = 0;
        size_t start = 0;
        while (start < message.size()) {
            size_t end = message.find('\n', start);
            // The last line does not need a newline.
            if (end == std::string_view::npos)
                end = message.size();
            const std::string_view line = trim(message.substr(start, end - start));
            start = end + 1;
            ++number;
            if (line.empty() || line.front() == '#')
                continue;
            const std::string where = "error: line " + std::to_string(number) + ": ";
            if (verb.empty()) {
                if (line != "load" && line != "clear" && line != "summary")
                    return where + "expected load, clear or summary";
                verb = line;
                continue;
            }
            const size_t eq = line.find('=');
            if (eq == std::string_view::npos || verb == "summary")
                return where + "expected \"key = value\"";
            const std::string_view key = trim(line.substr(0, eq));
            const std::string_view v = trim(line.substr(eq + 1));
            if (key == "terminal") {
                uint32_t a = 0;
                if (!parse_ipv4(v, a))
                    return where + "terminal: expected an address a.b.c.d";
                terminal_address = a;
            } else if (key == "device") {
                uint32_t id = 0;
                // "0x1A" is read as hexadecimal and "26" as decimal, both giving 26. A bare "0x"
                // is too short for the prefix, goes through the decimal path and is refused at the
                // 'x'.
                const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
                const std::string_view digits = hex ? v.substr(2) : v;
                const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id, hex ? 16 : 10);
                if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
                    return where + "device: expected a device identification";
                device_id = id;
            } else if (verb == "clear") {
                return where + "clear takes terminal and device only";
            } else {
                std::string error;
                if (!parse_fault_setting(key, v, f, error))
                    return where + error;
            }
        }
        if (verb.empty())
            return "error: empty message";
        if (verb == "summary")
            return "ok " + strict_counts.text();
        // A clear that names nothing resets every terminal and every device. As soon as a terminal
        // or a device is named, it goes on below and resets that one target.
        if (verb == "clear" && !terminal_address && !device_id) {
            for (auto& t : config.terminals) {
                t.fault = {};
                for (auto& m : t.modules)
                    for (auto& d : m.devices)
                        d.fault = {};
            }
            arm_faults(config, clock::now());
            return "ok";
        }
        // Without a terminal line the first configured terminal is meant, also when only a device
        // is named. With one, the pointer stays null until the address is found.
        terminal_config* t = terminal_address ? nullptr : &config.terminals.front();
        for (auto& candidate : config.terminals)
            if (terminal_address && candidate.address == *terminal_address)
                t = &candidate;
        if (t == nullptr)
            return "error: no terminal " + format_ipv4(*terminal_address);
        // The terminal's own fault set, unless a device is named; then it is that of the first
        // device on the terminal with this identification.
        fault_set* target = &t->fault;
        if (device_id) {
            target = nullptr;
            for (auto& m : t->modules)
                for (auto& d : m.devices)
                    if (d.device_id == *device_id && target == nullptr)
                        target = &d.fault;
            if (target == nullptr)
                return "error: no device " + std::to_string(*device_id) + " on " + format_ipv4(t->address);
        }
        // Checked before the target is written. A clear passes, because its f holds no addresses.
        const uint32_t reply_from = f.reply_from, foreign_from = f.foreign_from;
        if (!config.allow_non_loopback && ((reply_from != 0 && !is_loopback(reply_from)) || (foreign_from != 0 && !is_loopback(foreign_from))))
            return "error: reply_from and foreign_from stay inside 127.0.0.0/8";
        *target = verb == "clear" ? fault_set{} : f;
        // Stamped on every load, so loading the same settings again restarts their time window.
        target->loaded = clock::now();
        return "ok";
    }

    // ---- strict mode ----------------------------------------------------------------------
    // Counts and logs one report. Called with the lock.
    void report(size_t& counter, const std::string& text)
    {
        ++counter;
        // The 8 added to the length is the prefix "strict: ", so length agrees with the text that
        // is stored.
        append_log(log_entry::report, current_local, current_local_port, current_peer, current_peer_port, "strict: " + text,
                   text.size() + 8);
    }

    void drain(const bound_socket& s, std::vector<char>& buffer)
    {
        // Takes every datagram that is waiting. The socket does not block, so the receive fails
        // once it is empty and the loop ends.
        for (;;) {
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            // With MSG_TRUNC the result is the real length of the datagram, even beyond the
            // buffer. That is why the number of bytes to copy is limited separately below.
            const ssize_t n = ::recvfrom(s.fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 0)
                return;
            const size_t kept = std::min(static_cast<size_t>(n), buffer.size());
            const uint32_t peer = ntohl(from.sin_addr.s_addr);
            const uint16_t peer_port = ntohs(from.sin_port);
            std::string bytes(buffer.data(), kept);
            // Taken once per datagram and held until its answer is sent or queued. The request is
            // therefore logged before its reply, and no other thread changes the configuration in
            // between.
            std::lock_guard guard(lock);
            append_log(log_entry::in, s.address, s.port, peer, peer_port, bytes, static_cast<size_t>(n));
            if (static_cast<size_t>(n) > kept)
                continue;  // a request this long is no request
            // report() takes the addresses for its log entries from these fields, so they must be
            // set before the checks and the request handlers run.
            current_local = s.address;
            current_local_port = s.port;
            current_peer = peer;
            current_peer_port = peer_port;
            if (s.kind == socket_kind::protocol && config.strict) {
                // "dm" and its NUL are 3 bytes: the NUL is at 2 and nothing follows. One more byte
                // makes the size 4, which is reported. A report does not stop the request from
                // being answered.
                const size_t nul = bytes.find('\0');
                if (nul == std::string::npos)
                    report(strict_counts.without_nul, "request without its NUL: " + printable(bytes));
                else if (nul + 1 < bytes.size())
                    report(strict_counts.after_nul, "bytes after the NUL of a request: " + printable(bytes));
            }
            reply r = s.kind == socket_kind::protocol ? protocol_request(s.terminal, bytes) : discovery_request(s.terminal, bytes);
            if (r.none)
                continue;
            queue_reply(s, peer, peer_port, std::move(r));
        }
    }

    // Applies the reply's faults and sends it now or queues it for later. Called with the lock.
    void queue_reply(const bound_socket& s, uint32_t peer, uint16_t peer_port, reply r)
    {
        const fault_set& f = r.fault;
        // Replies go only where the configuration allows: loopback unless told otherwise.
        if (!config.allow_non_loopback && !is_loopback(peer))
            return;
        // The foreign datagram comes first, also when the reply itself stays away.
        if (f.foreign_from != 0) {
            outgoing foreign;
            foreign.fd = reply_from_socket(s.terminal, f.foreign_from);
            foreign.local_address = f.foreign_from;
            foreign.to_address = peer;
            foreign.to_port = peer_port;
            // The closing NUL is part of the datagram before it is filled up, so foreign_size
            // counts it: "abc" is 4 bytes, and a size of 10 adds 6 '#' after the NUL.
            foreign.bytes = f.foreign_text + '\0';
            if (f.foreign_size > foreign.bytes.size())
                foreign.bytes.append(f.foreign_size - foreign.bytes.size(), '#');
            if (foreign.fd >= 0)
                send_now(foreign);
        }
        if (f.silence)
            return;
        // Either way the reply no longer starts as a valid one: "=5" becomes "#5" and "ERR"
        // becomes "#ERR". The other kinds of malformed answer are made in device_exchange, where
        // the HART frame is at hand.
        if (f.malformed == "text") {
            if (!r.text.empty() && r.text.front() == '=')
                r.text.front() = '#';
            else
                r.text.insert(r.text.begin(), '#');
        }
        std::string bytes = r.text;
        // The size is the whole datagram: the closing NUL counts when the reply has one.
        const size_t ending = r.nul ? 1 : 0;
        // The filling goes in before the NUL. For a size of 100, the reply "=0" with its NUL
        // counts as 3, so 97 '#' are added and the NUL brings it to 100. A size that is not larger
        // than the reply changes nothing.
        if (f.oversize > bytes.size() + ending)
            bytes.append(f.oversize - bytes.size() - ending, '#');
        if (r.nul)
            bytes.push_back('\0');
        outgoing o;
        o.due = clock::now() + std::chrono::milliseconds(f.delay_ms);
        o.fd = s.fd;
        o.local_address = s.address;
        o.local_port = s.port;
        o.to_address = peer;
        o.to_port = peer_port;
        o.bytes = std::move(bytes);
        // The reply leaves from another source address and from a port the system chose. If that
        // address cannot be bound, no reply is sent.
        if (f.reply_from != 0) {
            const int fd = reply_from_socket(s.terminal, f.reply_from);
            if (fd < 0)
                return;
            o.fd = fd;
            o.local_address = f.reply_from;
            o.local_port = 0;
        }
        // A queued datagram needs no wake-up: this runs on the loop's own thread, which works out
        // its next timeout from pending.
        if (f.delay_ms == 0)
            send_now(o);
        else
            pending.push_back(std::move(o));
    }

    // Sockets are kept per terminal and address, so repeated replies come from the same source
    // port. A failed bind is not remembered and is tried again next time. close_all closes the
    // sockets.
    int reply_from_socket(size_t terminal, uint32_t address)
    {
        auto& fds = terminals[terminal].reply_from_fds;
        if (const auto it = fds.find(address); it != fds.end())
            return it->second;
        std::string error;
        const int fd = open_bound(address, 0, false, false, error);
        if (fd >= 0)
            fds.emplace(address, fd);
        return fd;
    }

    void send_due()
    {
        std::lock_guard guard(lock);
        const auto now = clock::now();
        std::vector<outgoing> due;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->due <= now) {
                due.push_back(std::move(*it));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        // Sends in order of due time, not in the order of queueing, as a long delay may have been
        // queued before a short one. The stable sort keeps the queueing order for equal times.
        std::stable_sort(due.begin(), due.end(), [](const outgoing& a, const outgoing& b) { return a.due < b.due; });
        for (const auto& o : due)
            send_now(o);
    }

    // Sends one datagram and logs it. Called with the lock.
    void send_now(const outgoing& o)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(o.to_port);
        to.sin_addr.s_addr = htonl(o.to_address);
        // A datagram that the system refuses is not logged, so the outgoing entries in the log are
        // those that were accepted for sending.
        if (::sendto(o.fd, o.bytes.data(), o.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            return;
        uint16_t local_port = o.local_port;
        if (local_port == 0) {
            sockaddr_in local{};
            socklen_t len = sizeof local;
            if (::getsockname(o.fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
                local_port = ntohs(local.sin_port);
        }
        append_log(log_entry::out, o.local_address, local_port, o.to_address, o.to_port, o.bytes, o.bytes.size());
    }

    // Must be called with the lock. length is the size on the wire and may exceed bytes when a
    // datagram was cut. The sequence number goes on after clear_log, so gaps or dropped entries
    // can be noticed. Each entry wakes the callers of wait_for_log.
    void append_log(log_entry::direction_t d, uint32_t local, uint16_t local_port, uint32_t peer, uint16_t peer_port,
                    const std::string& bytes, size_t length)
    {
        log_entry e;
        e.direction = d;
        e.sequence = ++sequence;
        e.time = clock::now();
        e.local_address = local;
        e.local_port = local_port;
        e.peer_address = peer;
        e.peer_port = peer_port;
        e.bytes = bytes;
        e.length = length;
        entries.push_back(std::move(e));
        if (entries.size() > max_log_entries)
            entries.pop_front();
        log_changed.notify_all();
    }

    // ---- discovery ------------------------------------------------------------------------
    reply discovery_request(size_t ti, const std::string& bytes)
    {
        reply r;
        r.nul = false;
        // "WhereAreYou." (any case) and "01"; answers ("02") and anything else are ignored.
        if (bytes.size() < 14 || !starts_with_ci(bytes, discovery_request_prefix) || bytes.compare(12, 2, "01") != 0) {
            r.none = true;
            return r;
        }
        auto& t = config.terminals[ti];
        // Discovery draws on the same fault set as the terminal protocol, so a discovery request
        // can use up one of its counts.
        if (take_fault(t.fault, bytes.substr(0, bytes.find('\0')), clock::now()))
            r.fault = t.fault;
        // The name field is always 16 characters: "T1" gets 14 blanks and longer names are cut.
        // The address therefore starts at byte 14 + 16 = 30.
        std::string name = t.name.substr(0, 16);
        name.resize(16, ' ');
        r.text = "WhereAreYou.02" + name + format_ipv4(t.address);
        if (r.fault.error)
            r.none = true;  // a terminal in error does not announce itself
        return r;
    }

    // ---- the terminal protocol ------------------------------------------------------------
    reply protocol_request(size_t ti, const std::string& bytes)
    {
        // The request ends at its first NUL. Without one the whole datagram is taken, so such a
        // request is still answered.
        const std::string text = bytes.substr(0, bytes.find('\0'));
        auto& t = config.terminals[ti];
        reply r;
        // Taken once per request and before the answer is chosen, so scripted replies are subject
        // to the fault as well.
        const bool faulty = take_fault(t.fault, text, clock::now());
        if (faulty)
            r.fault = t.fault;
        const scripted_reply* scripted = take_scripted(t.replies, [&](const scripted_reply& e) {
            return e.match == scripted_reply::exact ? text == e.request
                                                    : e.match == scripted_reply::prefix && text.compare(0, e.request.size(), e.request) == 0;
        });
        if (scripted != nullptr) {
            r.text = scripted->datagram;
            // A scripted datagram goes out as it is written: it has a closing NUL only if it
            // contains one itself.
            r.nul = false;
        } else {
            // The fault set is passed by reference, because a poll may add the faults of the
            // device to those of the terminal.
            r.text = answer(ti, text, faulty && t.fault.busy_forever, r.fault);
        }
        // Comes after the answer was made, so the request still has its effect: "TC" clears the
        // trace and "htr=" opens a transaction although the master reads "ERR".
        if (faulty && t.fault.error) {
            r.text = "ERR";
            r.nul = true;
        }
        return r;
    }

    static std::string value(long long v) { return "=" + std::to_string(v); }

    // The pointer goes into the live configuration and holds only while the lock is held. Null
    // means that the text is no number or that there is no such module.
    module_config* module_at(terminal_config& t, std::string_view index)
    {
        size_t m = 0;
        if (!digits_only(index) || !whole_number(index, m) || m >= t.modules.size())
            return nullptr;
        return &t.modules[m];
    }

    std::string answer(size_t ti, const std::string& text, bool busy_forever, fault_set& reply_fault)
    {
        auto& t = config.terminals[ti];
        const std::string_view s = text;
        // The order of the comparisons matters. Whole words such as "ht" and "TS" and the "htr=",
        // "htp=" and "htc=" requests must come before the shorter prefixes "ht" and "T", which
        // would otherwise take them for an index and answer "ERR".
        if (s == "dm")
            return value(static_cast<long long>(t.modules.size()));
        if (s == "ht") {
            // The count, then the indexes: with HART channels on modules 0 and 2 the answer is
            // "=2=0,2".
            std::string list;
            int count = 0;
            for (size_t i = 0; i < t.modules.size(); ++i)
                if (t.modules[i].hart_channels > 0) {
                    if (count++ > 0)
                        list += ',';
                    list += std::to_string(i);
                }
            return value(count) + "=" + list;
        }
        if (s == "TS")
            return value(t.trace_status);
        if (s == "TE")
            return value(static_cast<long long>(t.trace.size()));
        if (s == "TC") {
            t.trace.clear();
            t.trace_status &= ~1u;  // the memory is no longer full
            return "=0";
        }
        if (s.substr(0, 4) == "htr=")
            return hart_request(ti, s.substr(4));
        if (s.substr(0, 4) == "htp=")
            return hart_poll(ti, s.substr(4), busy_forever, reply_fault);
        if (s.substr(0, 4) == "htc=") {
            int handle = 0;
            // erase returns 0 for an unknown handle, so closing the same transaction twice gives
            // "ERR" the second time.
            if (!whole_number(s.substr(4), handle) || terminals[ti].transactions.erase(handle) == 0)
                return "ERR";
            return value(handle);
        }
        if (s.substr(0, 2) == "dm") {
            const module_config* m = module_at(t, s.substr(2));
            if (m == nullptr)
                return "ERR";
            return "=" + std::to_string(m->number1) + "," + std::to_string(m->number2) + "," + m->text1 + "," + m->text2;
        }
        if (s.substr(0, 2) == "ht") {
            const module_config* m = module_at(t, s.substr(2));
            return m == nullptr ? "ERR" : value(m->hart_channels);
        }
        if (s.substr(0, 2) == "pi")
            return channel_mode(t, s.substr(2));
        if (s.substr(0, 1) == "T") {
            size_t index = 0;
            if (!digits_only(s.substr(1)) || !whole_number(s.substr(1), index) || index >= t.trace.size())
                return "ERR";
            std::string out = "=";
            // The values of one trace entry in decimal with commas between them, such as "=1,2,3".
            // An empty entry gives "=".
            for (size_t i = 0; i < t.trace[index].size(); ++i)
                out += (i > 0 ? "," : "") + std::to_string(t.trace[index][i]);
            return out;
        }
        return "ERR";
    }

    // "pi<module>.30.<2 x channel>.2" reads, "...=<mode>" writes.
    std::string channel_mode(terminal_config& t, std::string_view s)
    {
        const size_t dot = s.find('.');
        if (dot == std::string_view::npos)
            return "ERR";
        module_config* m = module_at(t, s.substr(0, dot));
        std::string_view rest = s.substr(dot);
        if (m == nullptr || rest.substr(0, 4) != ".30.")
            return "ERR";
        rest.remove_prefix(4);
        const size_t dot2 = rest.find('.');
        size_t field = 0;
        if (dot2 == std::string_view::npos || !digits_only(rest.substr(0, dot2)) || !whole_number(rest.substr(0, dot2), field))
            return "ERR";
        rest.remove_prefix(dot2);
        // Each channel has the even number 2 x channel, so odd ones are refused. The division then
        // gives the index into modes.
        if (field % 2 != 0 || field / 2 >= m->modes.size())
            return "ERR";
        // A reference, so a write changes the configuration itself and decides whether
        // hart_request accepts this channel afterwards.
        int& mode = m->modes[field / 2];
        if (rest == ".2")
            return value(mode);
        int wanted = 0;
        if (rest.substr(0, 3) != ".2=" || !whole_number(rest.substr(3), wanted) || wanted < 0 || wanted > 3)
            return "ERR";
        mode = wanted;
        return value(mode);
    }

    // ---- HART -----------------------------------------------------------------------------
    std::string hart_request(size_t ti, std::string_view args)
    {
        // Takes "<module>,<channel>,<frame in hex>" and answers with a handle. The device does its
        // work here, in the order the requests arrive; only the result is held back until
        // hart_poll finds the time has come.
        auto& t = config.terminals[ti];
        const size_t c1 = args.find(',');
        // When the first comma is missing, c2 is npos as well, so the one check below covers both.
        const size_t c2 = c1 == std::string_view::npos ? c1 : args.find(',', c1 + 1);
        if (c2 == std::string_view::npos)
            return "ERR";
        module_config* m = module_at(t, args.substr(0, c1));
        int channel = 0;
        const std::string_view channel_text = args.substr(c1 + 1, c2 - c1 - 1);
        if (m == nullptr || !digits_only(channel_text) || !whole_number(channel_text, channel) || channel >= m->hart_channels)
            return "ERR";
        // Only a channel in the mode with HART carries HART.
        if (static_cast<size_t>(channel) >= m->modes.size() || m->modes[static_cast<size_t>(channel)] != mode_with_hart)
            return "ERR";
        std::vector<uint8_t> frame;
        if (!hart::from_hex(args.substr(c2 + 1), frame))
            return "ERR";
        // A master never sends with the burst-mode bit of the address.
        if (config.strict && frame.size() >= 2 && frame[0] == hart::delimiter_long_request && (frame[1] & 0x40) != 0)
            report(strict_counts.burst_bit, "long frame address byte with bit 6 set: " + hart::to_hex(frame));

        auto& rt = terminals[ti];
        // The check is made before the new entry goes in: with 64 open, the next request pushes
        // out the one with the lowest age.
        if (rt.transactions.size() >= max_open_transactions) {
            // A master that never closes must not block the terminal: the oldest goes.
            const auto oldest = std::min_element(rt.transactions.begin(), rt.transactions.end(),
                                                 [](const auto& a, const auto& b) { return a.second.age < b.second.age; });
            if (config.strict)
                report(strict_counts.not_closed, "HART transaction " + std::to_string(oldest->first) + " (module " +
                                                     std::to_string(oldest->second.module) + ", channel " +
                                                     std::to_string(oldest->second.channel) + ") not closed with htc before " +
                                                     std::to_string(max_open_transactions + 1) + " were open");
            rt.transactions.erase(oldest);
        }
        transaction tr;
        tr.module = static_cast<int>(m - t.modules.data());
        tr.channel = channel;
        // Defaults from the terminal. They must be set before device_exchange, which gets tr by
        // reference and replaces busy_left, ready_at and the fault fields.
        tr.busy_left = t.busy_polls;
        tr.ready_at = clock::now();
        tr.age = ++rt.transaction_counter;
        tr.result = device_exchange(t, *m, channel, frame, tr);
        const int handle = rt.next_handle;
        // Handles run from 1 to 0x7FFFFFFF and then start again at 1, so they stay positive and
        // fit an int.
        rt.next_handle = rt.next_handle == 0x7FFFFFFF ? 1 : rt.next_handle + 1;
        rt.transactions[handle] = std::move(tr);
        return value(handle);
    }

    std::string hart_poll(size_t ti, std::string_view arg, bool busy_forever, fault_set& reply_fault)
    {
        int handle = 0;
        auto& rt = terminals[ti];
        if (!whole_number(arg, handle))
            return "ERR";
        const auto it = rt.transactions.find(handle);
        if (it == rt.transactions.end())
            return "ERR";
        transaction& tr = it->second;
        // The reasons to wait are tried in turn: busy for ever, then the number of busy polls,
        // then the time. With busy_left = 2 the first two polls are "BUSY" without a look at the
        // clock, and the third is the first that can bring the result.
        if (busy_forever || tr.busy_forever)
            return "BUSY";
        if (tr.busy_left > 0) {
            --tr.busy_left;
            return "BUSY";
        }
        if (clock::now() < tr.ready_at)
            return "BUSY";
        // Only a poll that brings the result gets here, so "BUSY" replies do not carry the
        // device's faults. Settings that the device leaves at 0 keep those of the terminal. The
        // device's delay is not copied, since it is already in ready_at.
        if (tr.reply_fault.oversize != 0)
            reply_fault.oversize = tr.reply_fault.oversize;
        if (tr.reply_fault.reply_from != 0)
            reply_fault.reply_from = tr.reply_fault.reply_from;
        if (tr.reply_fault.foreign_from != 0) {
            reply_fault.foreign_from = tr.reply_fault.foreign_from;
            reply_fault.foreign_size = tr.reply_fault.foreign_size;
            reply_fault.foreign_text = tr.reply_fault.foreign_text;
        }
        // The transaction stays open, so polling again gives the same result until htc closes it.
        return tr.result;
    }

    // A configured time of 0 or more replaces the calculated one; a negative one means to
    // calculate. The divisor shortens both: 40 characters take about 367 ms and with a divisor of
    // 10 about 37 ms. A divisor below 1 counts as 1, which rules out a division by zero.
    static clock::duration wire_time(const terminal_config& t, size_t characters)
    {
        const clock::duration full =
            t.wire_time_ms >= 0 ? std::chrono::milliseconds(t.wire_time_ms) : on_wire(characters);
        return full / std::max(t.wire_time_divisor, 1);
    }

    // How long it takes until the master gives up: the request itself and then the response
    // timeout. A request of 14 characters gives 14 + 33 = 47 characters, about 431 ms.
    static clock::duration absent_time(const terminal_config& t, size_t request_characters)
    {
        const clock::duration full = t.absent_time_ms >= 0
                                         ? std::chrono::milliseconds(t.absent_time_ms)
                                         : on_wire(request_characters + response_timeout_characters);
        return full / std::max(t.wire_time_divisor, 1);
    }

    // A long frame must match the low six bits of the manufacturer code, the device type and the
    // 24-bit identification, highest byte first: 0x012345 is compared as 01 23 45. A short frame
    // is matched by poll address alone.
    static device_config* device_at(module_config& m, int channel, const hart::request& req)
    {
        for (auto& candidate : m.devices) {
            if (candidate.channel != channel)
                continue;
            const bool match = req.long_frame
                                   ? ((req.long_address[0] & 0x3F) == (candidate.manufacturer & 0x3F) &&
                                      req.long_address[1] == candidate.device_type &&
                                      req.long_address[2] == ((candidate.device_id >> 16) & 0xFF) &&
                                      req.long_address[3] == ((candidate.device_id >> 8) & 0xFF) &&
                                      req.long_address[4] == (candidate.device_id & 0xFF))
                                   : req.poll_address() == candidate.poll_address;
            if (match)
                return &candidate;  // the first one answers where two share an address
        }
        return nullptr;
    }

    // The device's own answer with the fields of a scripted answer put in; the check byte is
    // made again unless the frame is cut before it.
    static void reshape(std::vector<uint8_t>& f, const hart::request& req, const scripted_answer& s)
    {
        const size_t header = req.long_frame ? 8 : 4;  // delimiter, address, command, byte count
        if (s.length) {
            // The check byte is taken off, the body cut or filled with zeros, the byte count
            // adapted and a place for the new check byte added. A long frame of length 20 is
            // resized to 19, gets the count 19 - 8 = 11 and ends at 20 bytes.
            if (*s.length >= header + 1) {
                f.pop_back();
                f.resize(*s.length - 1, 0);
                f[header - 1] = static_cast<uint8_t>(std::min<size_t>(255, *s.length - 1 - header));
                f.push_back(0);
            } else {
                // Too short for a header and a check byte, so the frame is simply set to this
                // length, and the count is not adapted.
                f.resize(*s.length);
            }
        }
        if (s.delimiter && !f.empty())
            f[0] = *s.delimiter;
        for (size_t i = 0; i < s.address.size() && 1 + i < f.size(); ++i)
            f[1 + i] = s.address[i];
        if (s.status1 && f.size() > header)
            f[header] = *s.status1;
        if (s.status2 && f.size() > header + 1)
            f[header + 1] = *s.status2;
        // Applied after the length, so a scripted count replaces the one calculated above and need
        // not agree with the real size.
        if (s.byte_count && f.size() >= header)
            f[header - 1] = *s.byte_count;
        if (f.size() >= header + 1)
            f.back() = hart::check_byte(f.data(), f.size() - 1);
    }

    // The answer of the device that the frame reaches on the channel: "=" and the response frame,
    // or "ERR" when none answers; and when the exchange is over on the wire.
    std::string device_exchange(const terminal_config& t, module_config& m, int channel, const std::vector<uint8_t>& frame,
                                transaction& tr)
    {
        // Read once, so the fault window and the end of the exchange count from the same moment.
        const auto now = clock::now();
        hart::request req;
        // A frame that cannot be parsed is treated like one that reaches no device: the master
        // gets "ERR" after the timeout.
        device_config* d = hart::parse_request(frame, req) ? device_at(m, channel, req) : nullptr;
        const size_t request_characters = (d != nullptr ? d->preambles : default_preambles) + frame.size();
        auto delay = clock::duration::zero();
        // Captures by reference, so a delay that is set by the fault further down is included when
        // this is called later.
        const auto no_answer = [&] {
            tr.ready_at = now + absent_time(t, request_characters) + delay;
            return std::string("ERR");
        };
        if (d == nullptr)
            return no_answer();
        // A negative number leaves the terminal's setting in place; 0 is a setting of its own and
        // means no busy polls.
        if (d->busy_polls >= 0)
            tr.busy_left = d->busy_polls;
        // Tried only after the frame has found its device, so frames for other addresses do not
        // use up the count.
        const bool faulty = take_fault(d->fault, {}, now);
        if (faulty) {
            tr.busy_forever = d->fault.busy_forever;
            delay = std::chrono::milliseconds(d->fault.delay_ms);
            // Stored before the silent cases return, so a foreign datagram still goes out with the
            // final "ERR".
            tr.reply_fault = d->fault;
            if (d->fault.silence || d->fault.error)
                return no_answer();
        }
        // A short frame carries command 0 only; a device does not answer anything else in it.
        if (!req.long_frame && req.command != 0)
            return no_answer();
        // Reached only by commands that the device would answer, so requests without an answer are
        // not counted in the script's nth.
        const scripted_answer* scripted =
            take_scripted(d->scripted, [&](const scripted_answer& e) { return e.command == req.command; });
        const auto answered = [&](size_t frame_bytes, std::string result) {
            tr.ready_at = now + wire_time(t, request_characters + d->preambles + frame_bytes) + delay;
            return result;
        };
        // A complete scripted frame or text is returned without running the command, so a scripted
        // answer to command 6 does not move the device and one to command 18 does not change the
        // tag.
        if (scripted != nullptr && scripted->frame)
            return answered(scripted->frame->size(), "=" + hart::to_hex(*scripted->frame));
        // Two hex digits make one byte, hence the half for the time on the wire.
        if (scripted != nullptr && scripted->text)
            return answered(scripted->text->size() / 2, "=" + *scripted->text);

        const std::array<uint8_t, 5> long_address{d->manufacturer, d->device_type, static_cast<uint8_t>(d->device_id >> 16),
                                                  static_cast<uint8_t>(d->device_id >> 8), static_cast<uint8_t>(d->device_id)};
        std::vector<uint8_t> response;
        // With a wrong check byte the command is not carried out. The answer holds just the
        // communication error and a second status byte of 0.
        if (!req.check_ok) {
            response = hart::build_response(req, long_address, d->poll_address, hart::comm_error_longitudinal_parity, 0, {});
        } else {
            uint8_t code = hart::rc_success;
            std::vector<uint8_t> data;
            device_command(*d, req, code, data);  // may move the device (command 6)
            const uint8_t poll = req.long_frame ? d->poll_address : req.poll_address();
            // A scripted communication error replaces the status and the data, but the command has
            // already run, so its change to the device remains.
            response = scripted != nullptr && scripted->comm_error
                           ? hart::build_response(req, long_address, poll, *scripted->comm_error, 0, {})
                           : hart::build_response(req, long_address, poll, code, d->status, data);
        }
        if (scripted != nullptr)
            reshape(response, req, *scripted);
        if (faulty && d->fault.malformed == "frame")
            response.resize(5);
        // Inverts every bit, so the check byte is wrong whatever its value was.
        if (faulty && d->fault.malformed == "check")
            response.back() ^= 0xFF;
        // Drops the first digit and adds a 'Z': "8605" becomes "605Z". The length stays even, so
        // only the character itself gives the error away.
        if (faulty && d->fault.malformed == "hex")
            return answered(response.size(), "=" + hart::to_hex(response).substr(1) + "Z");
        return answered(response.size(), "=" + hart::to_hex(response));
    }

    // Carries out one command and may change the device. code comes in as success and is written
    // only when the outcome differs. Commands 0 and 6 are built in; for the others a configured
    // answer goes first, then the built-in commands, and what is left is reported as not
    // implemented.
    static void device_command(device_config& d, const hart::request& req, uint8_t& code, std::vector<uint8_t>& data)
    {
        const auto identity = [&] {
            // Twelve bytes in all. The eighth packs two values: hardware revision 2 and signalling
            // 1 give (2 << 3) | 1 = 17. The identification is sent as 24 bits, highest byte first.
            data = {254,
                    d.manufacturer,
                    d.device_type,
                    d.preambles,
                    d.universal_revision,
                    d.device_revision,
                    d.software_revision,
                    static_cast<uint8_t>(((d.hardware_revision & 0x1F) << 3) | (d.physical_signalling & 0x07)),
                    d.flags,
                    static_cast<uint8_t>(d.device_id >> 16),
                    static_cast<uint8_t>(d.device_id >> 8),
                    static_cast<uint8_t>(d.device_id)};
            if (d.universal_revision >= 7) {
                // Preambles of the answer, device variables, configuration change counter,
                // extended status, expanded manufacturer and distributor codes, profile.
                const uint8_t more[] = {d.preambles, 4, 0, 0, 0, 0, d.manufacturer, 0, d.manufacturer, 1};
                // Brings the answer from 12 to 22 bytes for universal revision 7 and later.
                data.insert(data.end(), std::begin(more), std::end(more));
            }
        };
        switch (req.command) {
        case 0:
            identity();
            return;
        case 6: {
            if (req.data.empty()) {
                code = hart::rc_too_few_data;
                return;
            }
            // The range of poll addresses depends on the universal revision: 0 to 63 from revision
            // 6, 0 to 15 before. A refused address leaves the device where it was.
            const uint8_t highest = d.universal_revision >= 6 ? 63 : 15;
            if (req.data[0] > highest) {
                code = hart::rc_invalid_selection;
                return;
            }
            // Takes effect at once: the next short frame must use the new address, while the long
            // address is unchanged.
            d.poll_address = req.data[0];
            data = {d.poll_address};
            // From revision 6 the answer has a second byte. It repeats the one in the request or,
            // when that is missing, is 1 for address 0 and 0 for the others.
            if (d.universal_revision >= 6)
                data.push_back(req.data.size() >= 2 ? req.data[1] : static_cast<uint8_t>(d.poll_address == 0 ? 1 : 0));
            return;
        }
        default:
            break;
        }
        // Because this comes before the second switch, a configured answer to command 18 or 22
        // also keeps the tag from being written.
        if (const auto it = d.answers.find(req.command); it != d.answers.end()) {
            code = it->second.response_code;
            data = it->second.data;
            return;
        }
        switch (req.command) {
        case 13: {
            // 8 characters pack into 6 bytes and 16 into 12; the date follows. Command 18 takes
            // its data in the same layout.
            data = hart::pack_ascii(d.tag, 8);
            const auto descriptor = hart::pack_ascii(d.descriptor, 16);
            data.insert(data.end(), descriptor.begin(), descriptor.end());
            data.insert(data.end(), d.date.begin(), d.date.end());
            return;
        }
        case 18:
            // 6 bytes of tag, 12 of descriptor and 3 of date. Bytes after these 21 are ignored and
            // not repeated in the answer.
            if (req.data.size() < 21) {
                code = hart::rc_too_few_data;
                return;
            }
            // The unpacked text keeps its filling blanks: a tag written as "PT1" is stored with
            // five blanks after it.
            d.tag = hart::unpack_ascii(req.data.data(), 6);
            d.descriptor = hart::unpack_ascii(req.data.data() + 6, 12);
            std::copy(req.data.begin() + 18, req.data.begin() + 21, d.date.begin());
            data.assign(req.data.begin(), req.data.begin() + 21);
            return;
        case 20:
            // Leaves the switch, so an older device ends at "not implemented" below, just as for
            // an unknown command.
            if (d.universal_revision < 6)
                break;
            data.assign(d.long_tag.begin(), d.long_tag.end());
            // The field is always 32 bytes: shorter tags are filled with zeros and longer ones
            // cut.
            data.resize(32, 0);
            return;
        case 22:
            if (d.universal_revision < 6)
                break;
            if (req.data.size() < 32) {
                code = hart::rc_too_few_data;
                return;
            }
            data.assign(req.data.begin(), req.data.begin() + 32);
            // Stores the tag up to its first zero, or all 32 bytes when there is none. The answer
            // still repeats the full field.
            d.long_tag.assign(data.begin(), std::find(data.begin(), data.end(), 0));
            return;
        default:
            break;
        }
        code = hart::rc_not_implemented;
        data.clear();
    }
};

// Only stores the configuration. Checking it and opening the sockets is left to start().
simulator::simulator(simulator_config config) : m_impl(std::make_unique<impl>(std::move(config))) {}

// The thread uses the members of impl and must be joined before they go. Destroying a std::thread
// that is still joinable would also end the program.
simulator::~simulator() { stop(); }

bool simulator::start(std::string& error)
{
    // The check keeps a second start from assigning to a thread that is still joinable, which
    // would terminate the program.
    if (m_impl->thread.joinable()) {
        error = "already running";
        return false;
    }
    return m_impl->start(error);
}

void simulator::stop() { m_impl->stop(); }

// True from a successful start until stop() has joined the thread.
bool simulator::running() const { return m_impl->thread.joinable(); }

std::vector<log_entry> simulator::log() const
{
    // Gives back a copy, so the caller can go through it while the loop adds more entries.
    std::lock_guard guard(m_impl->lock);
    return {m_impl->entries.begin(), m_impl->entries.end()};
}

// After this, wait_for_log counts from zero again, while the sequence numbers continue.
void simulator::clear_log()
{
    std::lock_guard guard(m_impl->lock);
    m_impl->entries.clear();
}

bool simulator::wait_for_log(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(m_impl->lock);
    // The lock is released during the wait, so the loop can add entries. The condition is the
    // number of entries held now, strict reports included, and it is checked before the first wait
    // too. False means that the time ran out.
    return m_impl->log_changed.wait_for(guard, timeout, [&] { return m_impl->entries.size() >= count; });
}

simulator_config simulator::state() const
{
    std::lock_guard guard(m_impl->lock);
    // A snapshot: it includes what requests have changed so far, and changing it does not affect
    // the simulator.
    return m_impl->config;
}

void simulator::update(const std::function<void(simulator_config&)>& change)
{
    // change runs with the lock held, so it must not call other methods of the simulator that take
    // it, or the thread blocks itself. The setters below all go through here and work on the
    // configuration they are given.
    std::lock_guard guard(m_impl->lock);
    simulator_config& c = m_impl->config;
    std::vector<std::pair<uint32_t, uint16_t>> bound;
    for (const auto& t : c.terminals)
        bound.emplace_back(t.address, t.port);
    change(c);
    // What is bound stays: a change of terminals, addresses or ports is undone.
    for (size_t i = 0; i < c.terminals.size() && i < bound.size(); ++i) {
        c.terminals[i].address = bound[i].first;
        c.terminals[i].port = bound[i].second;
    }
    // The open sockets and the running state refer to terminals by index, so the number must be
    // the same as before the change.
    c.terminals.resize(bound.size());
    // A change may have added modules or channels. The number of channels is limited here, because
    // validate_config is not run again.
    for (auto& t : c.terminals)
        for (auto& m : t.modules)
            m.modes.resize(static_cast<size_t>(std::clamp(m.hart_channels, 0, max_hart_channels)), mode_with_hart);
    // Stamps the sets that are new. Those that were loaded before keep their time, so an unrelated
    // change does not restart them.
    arm_faults(c, clock::now());
}

// Replaces the whole set, its counts included. A set taken from state() brings its old load time
// along, so its window goes on from then. An unknown address changes nothing.
void simulator::set_terminal_fault(uint32_t terminal_address, const fault_set& fault)
{
    update([&](simulator_config& c) {
        for (auto& t : c.terminals)
            if (t.address == terminal_address)
                t.fault = fault;
    });
}

// Applies to every device with this identification on the terminal, unlike the control socket,
// which takes the first one.
void simulator::set_device_fault(uint32_t terminal_address, uint32_t device_id, const fault_set& fault)
{
    update([&](simulator_config& c) {
        for (auto& t : c.terminals)
            if (t.address == terminal_address)
                for (auto& m : t.modules)
                    for (auto& d : m.devices)
                        if (d.device_id == device_id)
                            d.fault = fault;
    });
}

// The current address, so a change made by command 6 shows here. Empty when the terminal or the
// device is not found.
std::optional<int> simulator::poll_address_of(uint32_t terminal_address, uint32_t device_id) const
{
    std::lock_guard guard(m_impl->lock);
    for (const auto& t : m_impl->config.terminals)
        if (t.address == terminal_address)
            for (const auto& m : t.modules)
                for (const auto& d : m.devices)
                    if (d.device_id == device_id)
                        return d.poll_address;
    return std::nullopt;
}

// The mode as the last "pi" write or update() left it. Negative or too large indexes give an empty
// result.
std::optional<int> simulator::channel_mode(uint32_t terminal_address, int module, int channel) const
{
    std::lock_guard guard(m_impl->lock);
    for (const auto& t : m_impl->config.terminals)
        if (t.address == terminal_address && module >= 0 && static_cast<size_t>(module) < t.modules.size() && channel >= 0 &&
            static_cast<size_t>(channel) < t.modules[static_cast<size_t>(module)].modes.size())
            return t.modules[static_cast<size_t>(module)].modes[static_cast<size_t>(channel)];
    return std::nullopt;
}

// Added at the end, so an earlier entry that applies to the same request wins.
void simulator::add_reply(uint32_t terminal_address, scripted_reply reply)
{
    update([&](simulator_config& c) {
        for (auto& t : c.terminals)
            if (t.address == terminal_address)
                t.replies.push_back(reply);
    });
}

// Each matching device gets its own copy with its own count of requests seen.
void simulator::add_answer(uint32_t terminal_address, uint32_t device_id, scripted_answer answer)
{
    update([&](simulator_config& c) {
        for (auto& t : c.terminals)
            if (t.address == terminal_address)
                for (auto& m : t.modules)
                    for (auto& d : m.devices)
                        if (d.device_id == device_id)
                            d.scripted.push_back(answer);
    });
}

// Reset by start() and kept after stop(). Transactions that were never closed are counted only
// during the stop, so the full numbers are there afterwards.
strict_summary simulator::strict() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->strict_counts;
}

// One line, as the control socket sends it after "ok " in answer to "summary".
std::string strict_summary::text() const
{
    return "without_nul=" + std::to_string(without_nul) + " after_nul=" + std::to_string(after_nul) +
           " burst_bit=" + std::to_string(burst_bit) + " not_closed=" + std::to_string(not_closed);
}

// The client side of the control socket: sends one message and waits for one line. True means that
// an answer came, which may itself be an "error: ..." line, so the caller has to look at the text.
bool control_request(const std::string& path, const std::string& message, std::string& answer, std::chrono::milliseconds timeout)
{
    answer.clear();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path)
        return false;
    std::copy(path.begin(), path.end(), sa.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto deadline = clock::now() + timeout;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    for (size_t sent = 0; ok && sent < message.size();) {
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        // A send may take only part of the message, so the loop goes on from where it stopped.
        ok = n > 0;
        sent += ok ? static_cast<size_t>(n) : 0;
    }
    // Closing the sending side marks the end of the message. serve_control does nothing with the
    // text until then, and without it would answer with its own time limit.
    ok = ok && ::shutdown(fd, SHUT_WR) == 0;
    std::string got;
    // The answer may come in pieces. The time left is worked out again for each wait, so all the
    // waits together stay within the deadline.
    while (ok && got.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char chunk[512];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        got.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t end = got.find('\n');
    // Without a newline the answer is not complete. It is dropped, and answer stays empty.
    if (end == std::string::npos)
        return false;
    answer = got.substr(0, end);
    return true;
}

uint32_t ipv4(std::string_view text)
{
    uint32_t a = 0;
    return parse_ipv4(text, a) ? a : 0;
}

}  // namespace vkq::sim
