#!/usr/bin/env python3
"""The table of scripts/bench.sh: each measurement beside the limit measured in the same run
(medians of the repetitions), their ratio and its goal. Reads the Google Benchmark JSON files
bench.sh leaves in one folder; a row whose files are missing is left out."""
import json
import os
import statistics
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def runs(folder, name):
    """(key, run) for every run of the file `name` that did not fail, the key being the
    benchmark's name and its first numeric argument; None without such a file."""
    path = os.path.join(folder, name + ".json")
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return None
    with open(path) as f:
        data = json.load(f)
    found = []
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        parts = b["run_name"].split("/")
        key = parts[0]
        if len(parts) > 1 and parts[1].isdigit():
            key += "/" + parts[1]
        found.append((key, b))
    return found


def load(folder, name):
    found = runs(folder, name)
    if found is None:
        return None
    return {key: b for key, b in found if b.get("aggregate_name") == "median"}


def pooled(folder, names, key, field):
    """The median of `field` over every repetition of benchmark `key` in the files `names`."""
    values = [b[field] for name in names for k, b in runs(folder, name) or []
              if k == key and b.get("run_type") == "iteration"]
    return statistics.median(values) if values else None


def time_ns(b):
    return b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]


def text_ns(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.1f us" % (ns / 1e3)
    return "%.0f ns" % ns


def text_bytes(n):
    return "%.0f kB" % (n / 1024.0)


rows = []  # (measurement, value, limit, ratio, goal, verdict)


def compare(what, value, limit, goal, show, limit_what=""):
    ratio = value / limit if limit > 0 else float("inf")
    verdict = "ok" if ratio <= goal else "OVER"
    rows.append((what, show(value), (limit_what + " " if limit_what else "") + show(limit),
                 "%.2f" % ratio, "<= %g" % goal, verdict))


def printed(what, value):
    rows.append((what, value, "-", "-", "printed", ""))


def main(folder):
    transport = load(folder, "transport")
    if transport and "BM_RawLoopbackRoundTrip" in transport and "BM_DtmUdpExchange" in transport:
        r, u = transport["BM_RawLoopbackRoundTrip"], transport["BM_DtmUdpExchange"]
        compare("UDP exchange, median", u["p50_us"] * 1e3, r["p50_us"] * 1e3, 3, text_ns, "raw round trip")
        compare("UDP exchange, p99", u["p99_us"] * 1e3, r["p99_us"] * 1e3, 10, text_ns, "raw round trip")

    hart = load(folder, "hart")
    if hart and "BM_Sleep10ms" in hart:
        pause = time_ns(hart["BM_Sleep10ms"])
        for k in range(4):
            b = hart.get("BM_HartCommand/%d" % k)
            if b:
                compare("HartCommand, %d BUSY polls" % k, time_ns(b), (k + 1) * pause, 1.10, text_ns,
                        "%d x 10 ms sleep" % (k + 1))

    scan = load(folder, "scan")
    if scan and "BM_BackgroundScan64Absent" in scan and "BM_AbsentTimeSleeps" in scan:
        compare("background scan, 64 absent addresses", time_ns(scan["BM_BackgroundScan64Absent"]),
                time_ns(scan["BM_AbsentTimeSleeps"]), 1.03, text_ns, "64 x T sleeps")

    def cpu(name, key):
        d = load(folder, name)
        return d[key]["cpu_ms"] * 1e6 if d and key in d else None

    configured = cpu("idle_configured", "BM_IdleConfiguredDtms")
    blocked = load(folder, "blocked_threads")
    blocked_key = next(iter(blocked), None) if blocked else None
    if configured is not None and blocked_key:
        compare("200 DTMs x 16 channels, state 8, CPU in 10 s", configured, blocked[blocked_key]["cpu_ms"] * 1e6, 2,
                text_ns, blocked_key.split("/")[1] + " blocked threads")
    # The online DTMs and their limit took turns twice: each is the median of all its repetitions.
    online = pooled(folder, ["idle_online", "idle_online_2"], "BM_IdleOnlineDtms", "cpu_ms")
    waking = load(folder, "waking_threads")
    waking_key = next(iter(waking), None) if waking else None
    if online is not None and waking_key:
        waking_ms = pooled(folder, ["waking_threads", "waking_threads_2"], waking_key, "cpu_ms")
        compare("the same online (12), CPU in 10 s", online * 1e6, waking_ms * 1e6, 1.2, text_ns,
                waking_key.split("/")[1] + " threads waking / 100 ms")

    mem_dtm = load(folder, "memory_dtm")
    mem_thread = load(folder, "memory_thread")
    if mem_dtm and mem_thread and "BM_MemoryPerOnlineDtm" in mem_dtm and "BM_MemoryPerIdleThread" in mem_thread:
        d, t = mem_dtm["BM_MemoryPerOnlineDtm"], mem_thread["BM_MemoryPerIdleThread"]
        compare("RSS + kernel stacks + page tables per online DTM", d["bytes"], 18 * t["bytes"], 3, text_bytes,
                "18 x idle thread")

    xml = load(folder, "xml")
    if xml:
        if "BM_loadXML" in xml and "BM_pugixml_parse" in xml:
            compare("loadXML, 1 MB FDT document", time_ns(xml["BM_loadXML"]), time_ns(xml["BM_pugixml_parse"]), 2,
                    text_ns, "pugixml parse")
        if "BM_selectNodes_all_variables" in xml and "BM_pugixml_xpath_all_variables" in xml:
            compare("selectNodes, every variable", time_ns(xml["BM_selectNodes_all_variables"]),
                    time_ns(xml["BM_pugixml_xpath_all_variables"]), 2, text_ns, "pugixml XPath")

    messages = load(folder, "messages")
    if messages and "BM_SendMessageToAnotherThread" in messages and "BM_ConditionVariableRoundTrip" in messages:
        compare("cross-thread SendMessage", time_ns(messages["BM_SendMessageToAnotherThread"]),
                time_ns(messages["BM_ConditionVariableRoundTrip"]), 2, text_ns, "condition-variable round trip")

    dataset = load(folder, "dataset")
    if dataset:
        for key, what in (("BM_DataSetSaveStream", "data set save, stream"),
                          ("BM_DataSetLoadStream", "data set load, stream"),
                          ("BM_DataSetSavePropertyBag", "data set save, property bag"),
                          ("BM_DataSetLoadPropertyBag", "data set load, property bag"),
                          ("BM_GetParameters", "GetParameters"),
                          ("BM_ExportParameters", "ExportParameters (all marked changed)")):
            b = dataset.get(key)
            if b:
                size = ""
                if "bytes" in b:
                    size = " (%d bytes)" % b["bytes"]
                elif "chars" in b:
                    size = " (%d chars)" % b["chars"]
                printed(what, text_ns(time_ns(b)) + size)

    for name, key, what in (("idle_configured", "BM_IdleConfiguredDtms", "threads per DTM, state 8"),
                            ("idle_online", "BM_IdleOnlineDtms", "threads per DTM, online"),
                            ("memory_dtm", "BM_MemoryPerOnlineDtm", "threads per DTM, online")):
        d = load(folder, name)
        if d and key in d and not any(r[0] == what for r in rows):
            printed(what, "%.2f" % d[key]["threads_per_dtm"])

    headings = ("measurement", "value", "limit", "ratio", "goal", "")
    widths = [max(len(str(r[i])) for r in rows + [headings]) for i in range(len(headings))]
    line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
    print(line(headings))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))
    return 1 if any(r[5] == "OVER" for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
