#!/usr/bin/env bash
# Builds the benchmarks (the release preset) and runs them inside a private network namespace,
# against the terminal simulator of bench/terminal.conf on 127.0.0.2. Each measurement runs
# beside its limit in the same run, both as medians of 5 or more repetitions (timings drift
# between runs, so only their ratios are compared), each in a process of its own; the table at the
# end shows measurement, limit, ratio and goal.
#
#   scripts/bench.sh [GROUP...]   groups: transport hart scan idle memory xml messages dataset
#                                 (default: all; idle takes about six minutes)
#   VKQ_BENCH_RESULTS=DIR keeps each measurement's JSON there; VKQ_BENCH_JOBS the build's -j (6)
set -euo pipefail
cd "$(dirname "$0")/.."

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(transport hart scan idle memory xml messages dataset)

if [ -z "${VKQ_BENCH_INSIDE:-}" ]; then
    scripts/deps.sh --bench
    cmake --preset release >/dev/null
    cmake --build --preset release -j "${VKQ_BENCH_JOBS:-6}" >&2
    exec env VKQ_BENCH_INSIDE=1 scripts/in-netns.sh "$PWD/scripts/bench.sh" "${groups[@]}"
fi
if [ -z "${VKQ_IN_NETNS:-}" ]; then
    echo "bench.sh: no private network namespace could be made; the benchmarks send datagrams only inside one" >&2
    exit 1
fi

bin=build/release
# VKQ_BENCH_RESULTS names a folder that keeps the JSON of each measurement; else they go.
results=${VKQ_BENCH_RESULTS:-}
keep=yes
if [ -z "$results" ]; then
    results=$(mktemp -d)
    keep=
fi
mkdir -p "$results"
sim_pid=
cleanup() {
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    [ -n "$keep" ] || rm -rf "$results"
}
trap cleanup EXIT

"$bin/tools/vkq-terminal/vkq-terminal" --config bench/terminal.conf >"$results/simulator.log" 2>&1 &
sim_pid=$!
# The simulator is ready once it answers.
for _ in $(seq 1 50); do
    if "$bin/tools/vkq-frame/vkq-frame" udp --terminal 127.0.0.2 dm >/dev/null 2>&1; then
        break
    fi
    kill -0 "$sim_pid" 2>/dev/null || { cat "$results/simulator.log" >&2; exit 1; }
    sleep 0.1
done

# run NAME PROGRAM FILTER [REPETITIONS]: one process, 5 repetitions unless given, each kept with
# the medians in results/NAME.json. The repetitions of a measurement and its limit in one process take turns in
# random order, so that the machine's load drifting over the run weighs on both alike; those that
# take a second or less run 15 times, which steadies their medians for a few seconds more.
run() {
    echo "== $1" >&2
    "$bin/bench/$2" --benchmark_filter="$3" --benchmark_repetitions="${4:-5}" \
        --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
        --benchmark_out="$results/$1.json" --benchmark_out_format=json >&2
    if [ ! -s "$results/$1.json" ]; then
        echo "bench.sh: $2 measured nothing for $3" >&2
        exit 1
    fi
}

for group in "${groups[@]}"; do
    case "$group" in
    transport)
        run transport transport_bench '^BM_(RawLoopbackRoundTrip|DtmUdpExchange)'
        ;;
    hart)
        run hart transport_bench '^BM_(Sleep10ms|HartCommand)'
        ;;
    scan)
        # One channel scans 64 absent addresses ("BUSY" for absent_time T of bench/terminal.conf,
        # then "ERR", at each) beside 64 sleeps of T.
        run scan dtm_bench '^BM_(BackgroundScan64Absent|AbsentTimeSleeps)/'
        ;;
    idle)
        run idle_configured dtm_bench '^BM_IdleConfiguredDtms/'
        run blocked_threads dtm_bench '^BM_BlockedThreads/'
        # The online DTMs and their limit take turns twice, so that a drift of the machine over
        # the minutes they take weighs on both alike; each counts all its repetitions.
        run idle_online dtm_bench '^BM_IdleOnlineDtms/'
        run waking_threads dtm_bench '^BM_WakingThreads/'
        run idle_online_2 dtm_bench '^BM_IdleOnlineDtms/'
        run waking_threads_2 dtm_bench '^BM_WakingThreads/'
        ;;
    memory)
        run memory_dtm dtm_bench '^BM_MemoryPerOnlineDtm/'
        run memory_thread dtm_bench '^BM_MemoryPerIdleThread/'
        ;;
    xml)
        run xml xml_bench '^BM_(loadXML|pugixml_parse|selectNodes_all_variables|pugixml_xpath_all_variables)$' 15
        ;;
    messages)
        run messages messages_bench '^BM_(SendMessageToAnotherThread|ConditionVariableRoundTrip)$' 15
        ;;
    dataset)
        run dataset dtm_bench '^BM_(DataSet|GetParameters|ExportParameters)'
        ;;
    *)
        echo "bench.sh: unknown group '$group'" >&2
        exit 2
        ;;
    esac
done

python3 bench/report.py "$results"
