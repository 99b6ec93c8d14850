#!/usr/bin/env python3
"""One table of every benchmark of a run: operation, size, component time, floor time, ratio,
goal and whether it holds. Reads the benchmark library's JSON files, the "QVBENCH {json}"
lines of com_bench and the table of monitoring_bench from OUT_DIR; writes the rows to
RESULTS_JSON as well.

    table.py OUT_DIR RESULTS_JSON
"""
import json
import os
import re
import statistics
import sys

out_dir, results_path = sys.argv[1], sys.argv[2]
rows = []
missing = []

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def add(case, operation, size, component, floor, goal, note="", unit="ns"):
    ratio = component / floor if component and floor else None
    holds = None if goal is None or ratio is None else ratio <= goal
    rows.append({"case": case, "operation": operation, "size": size, "component": component, "floor": floor,
                 "unit": unit, "ratio": ratio, "goal": goal, "holds": holds, "note": note})


def load_benchmarks(name, field=None):
    """Median per benchmark run name from the benchmark library's JSON: the real time in ns,
    or the counter `field` (in ns) when given."""
    path = os.path.join(out_dir, name + ".json")
    if not os.path.exists(path):
        missing.append(name)
        return {}
    with open(path) as f:
        data = json.load(f)
    medians, samples = {}, {}
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        if field:
            if field not in b:
                continue
            t = b[field]
        else:
            t = b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]
        run = b.get("run_name", b["name"])
        if run.endswith("/real_time"):
            run = run[: -len("/real_time")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[run] = t
        else:
            samples.setdefault(run, []).append(t)
    for run, ts in samples.items():
        medians.setdefault(run, statistics.median(ts))
    return medians


def qvbench_lines(name):
    path = os.path.join(out_dir, name + ".log")
    if not os.path.exists(path):
        missing.append(name)
        return []
    found = []
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("QVBENCH "):
                found.append(json.loads(line[len("QVBENCH "):]))
    if not found:
        missing.append(name)
    return found


# ---- store_bench: the registry object's float read and write -----------------------------
# Component and floor alternate in one loop (Pair_*): the pair's own counters.
store_com, store_floor = load_benchmarks("store", "com_ns"), load_benchmarks("store", "floor_ns")
# The steady cases change no flag; the transitions change one under the key's flag mutex.
# Their floor holds the raw calls inside one wait and release of a named mutex: without it two
# processes that change flags of one key at once lose a change, so it is part of the cheapest
# sound transition, not a cost of this design.
LOCKED_FLOOR = ("floor with the flag lock: the raw calls inside one wait and release of a named mutex, "
                "which a flag change between processes cannot do without")
# Steady reads answer from the process's cache while the key's counter in the shared generation
# table has not moved, and steady writes set the value and bump the counter: their goals are
# against the raw registry calls such an operation made before the cache, which it leaves out.
STEADY_READ_GOAL, STEADY_WRITE_GOAL, TRANSITION_GOAL = 0.05, 0.40, 1.20
for op, what, goal, note in (
        ("ReadFloat", "ReadFloat (flag clear)", STEADY_READ_GOAL, "raw: value + flag read-modify-write"),
        # One set of the floor's two calls: 0.5 is its least, so the store row keeps its goal of 0.85; the
        # write goal of 0.40 is on the control's rows, whose floor per key holds the GUID check too.
        ("WriteFloat", "WriteFloat (flag raised)", 0.85, "raw: value + flag read-modify-write"),
        ("ConsumingRead", "ReadFloat consuming a raised flag", TRANSITION_GOAL, LOCKED_FLOOR),
        ("RaisingWrite", "WriteFloat raising a clear flag", TRANSITION_GOAL, LOCKED_FLOOR)):
    name = "Pair_" + op
    if store_com.get(name) and store_floor.get(name):
        add("0", "registry object " + what, "1", store_com[name], store_floor[name], goal, note + " (side by side)")
    else:
        missing.append(name)
if store_com.get("Pair_JournaledWrite") and store_floor.get("Pair_JournaledWrite"):
    add("9", "WriteFloat with the change journal on", "1", store_com["Pair_JournaledWrite"],
        store_floor["Pair_JournaledWrite"], 1.05, "floor: the same write with the journal switched off (side by side)")
else:
    missing.append("Pair_JournaledWrite")

# ---- com_bench reads (case 1) and writes (case 2) ----------------------------------------
# Steady reads find their flag clear and writes find it raised: neither changes a flag. The
# transitions ("consuming", "raising") change one under the flag lock, against a floor that
# takes the same lock (LOCKED_FLOOR).
def goal_for(op, where, case):
    if "consuming" in where or "raising" in where:
        return TRANSITION_GOAL
    return STEADY_READ_GOAL if case == "1" else STEADY_WRITE_GOAL


for name, case in (("reads", "1"), ("writes", "2")):
    series = {}
    for kind in ("com", "floor"):
        for run, t in load_benchmarks(name, kind + "_ns").items():
            m = re.match(r"pair:([^:]+):([^/]+)(?:/(\d+))?(?:/iterations:\d+)?(?:/repeats:\d+)?$", run)
            if m:
                op, where, size = m.groups()
                series.setdefault((op, where), {}).setdefault(int(size or 1), {})[kind] = t
    for (op, where), sizes in sorted(series.items()):
        goal = goal_for(op, where, case)
        transition = "consuming" in where or "raising" in where
        if where.startswith("streams"):
            where = where[len("streams; "):] if where.startswith("streams; ") else ""
        what = op + (" (" + where + ")" if where else "")
        if op == "GetFltArraySetting":
            what = op + " (" + where + ", float array)"
        for size in sorted(sizes):
            pair = sizes[size]
            if "com" in pair and "floor" in pair:
                label = str(size) if case == "1" and op != "GetFloatSetting" else ("1" if case == "1" else str(size))
                add(case, what, label + (" floats" if op == "GetFltArraySetting" else " streams" if case == "2" else ""),
                    pair["com"], pair["floor"], goal, LOCKED_FLOOR if transition else "")
        if case == "2":
            # Cost per instance: least-squares slope over the sizes; linear when the time per
            # instance at 512 stays within 25 % of the slope.
            pts = [(n, p["com"], p["floor"]) for n, p in sorted(sizes.items()) if "com" in p and "floor" in p]
            if len(pts) >= 3:
                xs = [p[0] for p in pts]
                mx = sum(xs) / len(xs)

                def slope(ys):
                    my = sum(ys) / len(ys)
                    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)

                sc, sf = slope([p[1] for p in pts]), slope([p[2] for p in pts])
                big = pts[-1]
                per = (big[1] - pts[0][1]) / big[0] if big[0] else 0
                linear = abs(per - sc) <= 0.25 * abs(sc) if sc else False
                add(case, what + " per instance (slope)", "0..%d streams" % big[0], sc, sf, goal,
                    "linear in instances: %s (%.0f ns/instance from 0 to %d)" % ("yes" if linear else "NO", per, big[0]))

# ---- propagation (case 3), memory (case 6), contention (case 7) --------------------------
for name in ("propagation", "memory", "contention", "foreign", "journal"):
    for r in qvbench_lines(name):
        goal = r["goal"] if r["goal"] > 0 else None
        unit = "B" if r["case"] == "6" else "ns"
        add(r["case"], r["operation"], r["size"], r["component_ns"], r["floor_ns"], goal, r["note"], unit)

# ---- monitoring_bench (case 4): its own table --------------------------------------------
mon_path = os.path.join(out_dir, "monitoring.log")
if os.path.exists(mon_path):
    last = {}
    pending = None
    with open(mon_path, errors="replace") as f:
        for line in f:
            m = re.match(r"\s{2}(\S.*?)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s*$", line)
            if m:
                last = {"name": m.group(1), "median": float(m.group(3)), "p95": float(m.group(4))}
                pending = last if not m.group(1).startswith("raw") else pending
                continue
            m = re.match(r"\s+floor: raw wake-up \+ settle\s+([\d.]+)\s+([\d.]+)", line)
            if m and pending:
                fm, fp = float(m.group(1)), float(m.group(2))
                add("4", pending["name"] + " (median)", "1 stream", pending["median"] * 1e6, fm * 1e6, 1.5,
                    "floor: raw wake-up + fixed settle")
                add("4", pending["name"] + " (p95)", "1 stream", pending["p95"] * 1e6, fp * 1e6, 1.5,
                    "floor: raw wake-up + fixed settle")
                pending = None
    if not any(r["case"] == "4" for r in rows):
        missing.append("monitoring")
else:
    missing.append("monitoring")

# ---- files_bench (case 5) ----------------------------------------------------------------
files = load_benchmarks("files")


def f(name):
    return files.get(name)


# The goal rows come from the side-by-side loops (BM_Pair_*: the operation and its floor
# alternate), the report-only row from the benchmarks run one after the other.
pair_com, pair_floor = load_benchmarks("files", "com_ns"), load_benchmarks("files", "floor_ns")


def pair(name, operation, goal, note):
    if pair_com.get(name) and pair_floor.get(name):
        add("5", operation, "1 profile", pair_com[name], pair_floor[name], goal, note + " (side by side)")
    else:
        missing.append(name)


pair("BM_Pair_SaveQsxFile", "save settings file (every setting changed)", 1.2,
     "floor: TinyXML build+print + the calls of an atomic replace that keeps the old file's security: "
     "GetFileAttributesW and GetNamedSecurityInfoW (DACL) of the old file, CreateFileW of the side file with "
     "that descriptor, WriteFile, FlushFileBuffers, CloseHandle, LocalFree, MoveFileExW(REPLACE_EXISTING | "
     "WRITE_THROUGH)")
if f("BM_SaveQsxFile") and f("BM_Floor_TinyXmlBuildAndPrint") and f("BM_Floor_WriteFlushRename"):
    add("5", "save settings file, against a bare write/flush/rename", "1 profile", f("BM_SaveQsxFile"),
        f("BM_Floor_TinyXmlBuildAndPrint") + f("BM_Floor_WriteFlushRename"), None,
        "reported: a bare replace loses the old file's DACL, which a save must keep")
pair("BM_Pair_ReadQsxFile", "load settings file (every setting changed)", 1.15,
     "floor: the same file read whole and its bytes parsed by TinyXML")
pair("BM_Pair_WriteQsxDocument", "settings document text", 1.2, "floor: TinyXML build+print")
pair("BM_Pair_ReadQsxDocument", "settings document read", 1.2, "floor: TinyXML parse")

# ---- peer: dconf's write until another process is notified (bench/peer, native) ----------
peer = qvbench_lines("peer")
for r in peer:
    add(r["case"], r["operation"], r["size"], r["component_ns"], None, None, r["note"])
dconf = next((r["component_ns"] for r in peer if r["operation"].startswith("peer dconf: write_sync")
              and r["operation"].endswith(", median")), None)
ours = next((r["component"] for r in rows if r["operation"] == "propagation Set -> FindFirstModified, median"), None)
if dconf and ours:
    add("3", "propagation vs dconf (write until another process is notified), median", "1 stream", ours, dconf, 0.25,
        "component: SetFloatSetting in one process until FindFirstModified of a watcher in another sees the "
        "change (registry under Wine); floor: dconf_client_write_sync in one native process until the changed "
        "signal of a client watching the path in another (private session bus; dconf-service writes, fsyncs and "
        "renames its database file for each change)")
elif dconf:
    missing.append("propagation vs dconf (no propagation median)")
# The headline: a steady read against dconf's steady read of an existing key, same run.
dconf_read = next((r["component_ns"] for r in peer if r["operation"] == "peer dconf: read of an existing key, steady"),
                  None)
our_read = load_benchmarks("reads").get("steady:GetFloatSetting:global")
if dconf_read and our_read:
    add("1", "steady GetFloatSetting vs dconf_client_read of an existing key", "1 key", our_read, dconf_read, 1.0,
        "component: GetFloatSetting of the global profile through the COM vtable in a tight loop, its flag clear, "
        "answered from the process's cache (under Wine); floor: dconf_client_read in a tight loop, native, against "
        "the private dconf-service the bench starts")
elif peer:
    missing.append("steady read vs dconf (a side has no result)")
elif not peer:
    peer_log, reason = os.path.join(out_dir, "peer.log"), "no peer.log"
    if os.path.exists(peer_log):
        with open(peer_log, errors="replace") as log:
            reason = next((l[len("peer: not run: "):].strip() for l in log if l.startswith("peer: not run: ")),
                          "no QVBENCH lines")
    missing.remove("peer")
    missing.append("peer (dconf: %s)" % reason)

# Policy must cost the fast path nothing: the same steady read with a policy key present.
reads_steady = load_benchmarks("reads")
under_policy = reads_steady.get("steady:GetFloatSetting:global; another setting locked by policy")
if under_policy and our_read:
    add("1", "steady GetFloatSetting with another setting locked by policy", "1 key", under_policy, our_read, 1.02,
        "floor: the same tight-loop read with no policy key, same run")
else:
    missing.append("steady read under policy")

# ---- where the time goes, for the rows whose floor leaves out what the design adds --------


def explain(r, text):
    r["note"] = (r["note"] + "; " if r["note"] else "") + text


for r in rows:
    if r["holds"] is not False:
        continue
    if r["case"] == "5" and r["operation"].startswith("save"):
        explain(r, "the document text itself is up to 1.2x TinyXML's")

# ---- print -------------------------------------------------------------------------------


def show(v, unit):
    if v is None:
        return "-"
    if unit == "B":
        return "%.0f B" % v
    for limit, div, u in ((1e3, 1, "ns"), (1e6, 1e3, "us"), (1e9, 1e6, "ms")):
        if abs(v) < limit:
            return "%.1f %s" % (v / div, u)
    return "%.2f s" % (v / 1e9)


order = {str(i): i for i in range(10)}
rows.sort(key=lambda r: order.get(r["case"], 99))
headers = ["case", "operation", "size", "component", "floor", "ratio", "goal", "holds"]
table = []
for r in rows:
    table.append([r["case"], r["operation"], r["size"], show(r["component"], r["unit"]), show(r["floor"], r["unit"]),
                  "-" if r["ratio"] is None else "%.3f" % r["ratio"],
                  "report" if r["goal"] is None else "<= %.2f" % r["goal"],
                  "-" if r["holds"] is None else ("yes" if r["holds"] else "NO")])
widths = [max(len(h), *(len(t[i]) for t in table)) if table else len(h) for i, h in enumerate(headers)]
line = "  ".join(h.ljust(w) for h, w in zip(headers, widths))
print(line)
print("-" * len(line))
for t in table:
    print("  ".join(c.ljust(w) for c, w in zip(t, widths)))
notes = [(r["case"], r["operation"], r["note"]) for r in rows if r["note"]]
if notes:
    print("\nnotes:")
    seen = set()
    for case, op, note in notes:
        if note in seen or (case, note) in seen:
            continue
        seen.add(note)
        seen.add((case, note))
        print("  [%s] %s: %s" % (case, op, note))
if missing:
    print("\nmissing results: " + ", ".join(sorted(set(missing))) + " (see build/bench-out/*.err)")
held = [r for r in rows if r["holds"] is not None]
print("\n%d of %d goals hold" % (sum(1 for r in held if r["holds"]), len(held)))
with open(results_path, "w") as f:
    json.dump({"rows": rows, "missing": sorted(set(missing))}, f, indent=2)
print("results: " + results_path)
