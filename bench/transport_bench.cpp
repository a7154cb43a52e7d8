// The device DTM's way to its terminal against what the loopback and the clock allow: one UDP
// exchange through IVKQ_UDP_Dtm::UDP beside a raw round trip on blocking sockets to the same
// address, and a HART transaction with 0 to 3 "BUSY" polls beside the 10 ms pauses before its polls.
// Needs the simulator of bench/terminal.conf on 127.0.0.2 (scripts/bench.sh starts it).
#include "bench_support.h"

#include "UdpTransport.h"
#include "VKQ_UDP_Dtm.h"
#include "VKQ_UDP_DtmTables.h"
#include "runtime/koFdtVariant.h"

#include "platform/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

using vkq::bench::latencies;

// A device DTM whose parameter 1006 names the bench terminal.
CComPtr<IVKQ_UDP_Dtm> terminal_dtm()
{
    CComObject<CVKQ_UDP_Dtm>* made = nullptr;
    if (FAILED(CComObject<CVKQ_UDP_Dtm>::CreateInstance(&made)))
        return {};
    CComPtr<IVKQ_UDP_Dtm> dtm(static_cast<IVKQ_UDP_Dtm*>(made));
    CComQIPtr<IkoFdtParameterHandler4> handler(dtm);
    if (!handler || FAILED(handler->SetParameterValue(CFdtVariant(static_cast<LONG>(PARAM_TERMINAL_IP)),
                                                      CFdtVariant(static_cast<ULONG>(vkq::bench::terminal_address)))))
        return {};
    return dtm;
}

// The limit: "dm" to the terminal and its reply on one blocking socket, nothing in between.
void BM_RawLoopbackRoundTrip(benchmark::State& state)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(vkq::bench::terminal_port);
    to.sin_addr.s_addr = htonl(vkq::bench::terminal_address);
    timeval limit{3, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    static constexpr char request[] = "dm";  // sent with its NUL, as the transport does
    char reply[TerminalCommandProtocol::REPLY_BUFFER_SIZE];
    latencies times(state);
    for (auto _ : state) {
        times.start();
        sendto(s, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const ssize_t n = recv(s, reply, sizeof reply, 0);
        times.stop();
        if (n <= 0) {
            state.SkipWithError("the terminal did not answer");
            break;
        }
    }
    close(s);
}
BENCHMARK(BM_RawLoopbackRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_DtmUdpExchange(benchmark::State& state)
{
    CComPtr<IVKQ_UDP_Dtm> dtm = terminal_dtm();
    if (!dtm) {
        state.SkipWithError("no device DTM");
        return;
    }
    CComBSTR request(u"dm");
    latencies times(state);
    for (auto _ : state) {
        BSTR reply = nullptr;
        times.start();
        dtm->UDP(request.m_str, &reply);
        times.stop();
        const bool answered = SysStringLen(reply) != 0;
        SysFreeString(reply);
        if (!answered) {
            state.SkipWithError("the terminal did not answer");
            break;
        }
    }
}
BENCHMARK(BM_DtmUdpExchange)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The limit of the HART transactions: the pause the tunnel makes before each poll.
void BM_Sleep10ms(benchmark::State& state)
{
    for (auto _ : state)
        Sleep(10);
}
BENCHMARK(BM_Sleep10ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// Command 0 to the device on module 0's HART channel k, which answers "BUSY" k times.
void BM_HartCommand(benchmark::State& state)
{
    CComPtr<IVKQ_UDP_Dtm> dtm = terminal_dtm();
    if (!dtm) {
        state.SkipWithError("no device DTM");
        return;
    }
    const BYTE channel = static_cast<BYTE>(state.range(0));
    CComBSTR command(u"0280000082");
    for (auto _ : state) {
        BSTR response = nullptr;
        const HRESULT hr = dtm->HartCommand(0, channel, command.m_str, &response);
        SysFreeString(response);
        if (hr != S_OK) {
            state.SkipWithError("the HART transaction failed");
            break;
        }
    }
}
BENCHMARK(BM_HartCommand)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
