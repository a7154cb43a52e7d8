// vkq-terminal: runs simulated terminals from a configuration file until it is stopped.
#include "vkq_terminal/simulator.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The only state shared between the signal handler and main; the main loop reads it between
// sleeps.
std::atomic<bool> g_stop{false};

// Only sets the flag. Stopping the simulator and printing the last lines is not allowed in a
// signal handler, so main does that once its loop has ended.
void on_signal(int) { g_stop = true; }

void print_usage()
{
    // The default path is joined to the text by the compiler, so the macro has to be a string
    // literal.
    std::puts(
        "usage: vkq-terminal [--config FILE] [--log] [--seconds N] [--control PATH] [--wire-divisor N]\n"
        "                    [--check]\n"
        "\n"
        "Simulates VKQ terminals and the HART field devices behind their channels: the terminal\n"
        "protocol on UDP port 991, discovery on port 990, on the 127.0.0.x addresses that the\n"
        "configuration gives.\n"
        "\n"
        "  --config FILE  the configuration (default: " VKQ_TERMINAL_DEFAULT_CONFIG ")\n"
        "  --log          print every datagram in and out and every strict-mode report, each line\n"
        "                 led by the milliseconds since the start (monotonic clock)\n"
        "  --seconds N    stop after N seconds (default: run until interrupted)\n"
        "  --control PATH take fault sets while running on this local socket (see default.conf)\n"
        "  --wire-divisor N  divide the HART wire times of every terminal by N (1 to 1000)\n"
        "  --check        read the configuration, report and stop");
}

// A datagram as one printable line: control bytes as \xNN.
std::string printable(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xFF would otherwise be negative and print as eight
        // hexadecimal digits.
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped as well (\x5C), so a printed \x00 can only mean a NUL byte in
        // the datagram.
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out.push_back(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path = VKQ_TERMINAL_DEFAULT_CONFIG;
    bool show_log = false;
    bool check_only = false;
    // Any negative value means no time limit.
    long seconds = -1;
    // 0 means the option was not given, and the divisors of the configuration file stay.
    long wire_divisor = 0;
    std::string control_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage();
            return 0;
        }
        // An option that needs a value but stands last on the line fails its test here and ends in
        // the unknown-argument branch with exit code 2.
        if (arg == "--config" && i + 1 < argc) {
            path = argv[++i];
        } else if (arg == "--log") {
            show_log = true;
        } else if (arg == "--check") {
            check_only = true;
        } else if (arg == "--control" && i + 1 < argc) {
            control_path = argv[++i];
        } else if (arg == "--wire-divisor" && i + 1 < argc) {
            // Text without digits gives 0 from strtol, so the range check refuses it too.
            wire_divisor = std::strtol(argv[++i], nullptr, 10);
            if (wire_divisor < 1 || wire_divisor > 1000) {
                std::fprintf(stderr, "vkq-terminal: --wire-divisor takes a number from 1 to 1000\n");
                return 2;
            }
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::strtol(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "vkq-terminal: unknown argument %s\n", arg.c_str());
            print_usage();
            return 2;
        }
    }

    vkq::sim::simulator_config config;
    std::string error;
    if (!vkq::sim::load_config(path, config, error)) {
        std::fprintf(stderr, "vkq-terminal: %s\n", error.c_str());
        return 1;
    }
    // Runs after loading so that the command line wins over the file. validate_config does not
    // look at the divisor; the range check on the argument is what bounds it here.
    if (wire_divisor != 0)
        for (auto& t : config.terminals)
            t.wire_time_divisor = static_cast<int>(wire_divisor);
    for (const auto& t : config.terminals) {
        size_t devices = 0;
        for (const auto& m : t.modules)
            devices += m.devices.size();
        std::printf("terminal %s:%u: %zu modules, %zu HART devices%s\n", vkq::sim::format_ipv4(t.address).c_str(),
                    static_cast<unsigned>(t.port), t.modules.size(), devices, t.discovery ? ", discovery on" : "");
    }
    // Leaves before the simulator is built, so a check binds no address.
    if (check_only)
        return 0;
    config.control_path = control_path;
    // Kept apart because config is moved into the simulator below, while the flag is still needed
    // at the very end.
    const bool strict = config.strict;

    vkq::sim::simulator sim(std::move(config));
    if (!sim.start(error)) {
        std::fprintf(stderr, "vkq-terminal: %s\n", error.c_str());
        return 1;
    }
    // Zero point of the printed times; it uses the same steady clock as the log entries, which
    // makes the subtraction meaningful.
    const auto started = std::chrono::steady_clock::now();
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    if (!control_path.empty())
        std::printf("control socket %s\n", control_path.c_str());
    // Output to a pipe is buffered, so without this a parent process would not see the start-up
    // lines while the loop runs.
    std::fflush(stdout);

    // Sequence number of the last entry printed. log() gives the whole log on each call, so after
    // entries up to 7 are shown, the next pass prints from 8 on.
    uint64_t shown = 0;
    const auto print_new = [&] {
        for (const auto& e : sim.log()) {
            if (e.sequence <= shown)
                continue;
            shown = e.sequence;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.time - started).count();
            // A report carries its text in bytes and is printed without addresses or length.
            if (e.direction == vkq::sim::log_entry::report) {
                std::printf("%8lld ms %s\n", static_cast<long long>(ms), printable(e.bytes).c_str());
                continue;
            }
            const bool in = e.direction == vkq::sim::log_entry::in;
            // The byte count is the length on the wire, which can exceed the bytes printed after
            // it when the datagram was cut on receive.
            std::printf("%8lld ms %s %s:%u %s %s:%u %zu bytes: %s\n", static_cast<long long>(ms), in ? "in " : "out",
                        vkq::sim::format_ipv4(e.local_address).c_str(),
                        static_cast<unsigned>(e.local_port), in ? "<-" : "->", vkq::sim::format_ipv4(e.peer_address).c_str(),
                        static_cast<unsigned>(e.peer_port), e.length, printable(e.bytes).c_str());
        }
        std::fflush(stdout);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
    // The time limit is tested only when one was given. With --seconds 0 the body never runs and
    // the simulator stops at once.
    while (!g_stop && (seconds < 0 || std::chrono::steady_clock::now() < end)) {
        // Sets how late a signal or the end of the time can be noticed, and how often new log
        // lines appear.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (show_log)
            print_new();
    }
    // Has to come before the last print and the strict counts, because transactions left open are
    // reported only on stopping.
    sim.stop();
    if (show_log)
        print_new();  // what came in the last moments, and the transactions left open
    if (strict)
        std::printf("strict: %s\n", sim.strict().text().c_str());
    return 0;
}
