#!/usr/bin/env python3
"""report.py: one table of the benchmark figures, each beside its reference.

usage: report.py OUT_JSON BENCH_JSON... [--memory NAME=FILE]...

Reads the Google Benchmark JSON outputs (median aggregates of repeated runs)
and the peak-memory records written by run.sh (NAME demo, keyboard or
no_keyboard; one line per run: the peak resident size in KiB and the exit
status of render-host, or "not measured (reason)"). Prints the table and writes the same rows to OUT_JSON. Exits 0
whether or not the targets are met; a figure that could not be measured is
reported as such, never filled in.
"""
import json
import re
import sys

import crypto_rows

# Every row: figure name, what it measures, reference name (or None), what the
# reference measures, and the goals: at most `max_ratio` times the reference
# and/or at most `max_us` microseconds.
ROWS = [
    ("GetSoftKeyboard", "VelardWrap::GetSoftKeyboard: new id, both base64 PNG pictures",
     "KeyboardFloor", "the floor: tiles decoded once, palette PNG by zlib compress2 level 1, base64",
     {"max_ratio": 0.7, "max_us": 500.0}),
    ("GetSoftKeyboard", None,
     "PlainKeyboard", "the old plain way: MagickWand set up/torn down and every image decoded per picture",
     {"max_ratio": 0.2}),
    ("FirstKeyboardExtra", "first keyboard request of a fresh process minus the second one",
     None, None, {"max_us": 5000.0}),
    ("KeyPress/15", "SetPngSoftKeybordPosition to 15 characters + GetLength + GetDegree (rule_3)",
     None, None, {"max_us": 20.0}),
]
MEMORY_TARGET_MIB = 80.0  # render-host on JavaScriptCore (64 MiB on the earlier Duktape layer)
KEYBOARD_SHARE_TARGET_MIB = 4.0
UNIT_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def load_medians(paths):
    """Maps a benchmark name (without the /real_time or /manual_time suffix)
    to its median time in microseconds (the median of the medians when the
    benchmark ran in several rounds), or to an error text."""
    rounds = {}
    errors = {}
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print("report: cannot read %s: %s" % (path, e), file=sys.stderr)
            continue
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            for suffix in ("/real_time", "/manual_time"):
                if name.endswith(suffix):
                    name = name[: -len(suffix)]
            name = re.sub(r"/iterations:[0-9]+$", "", name)
            if b.get("error_occurred"):
                errors[name] = "error: " + b.get("error_message", "?")
            elif b.get("aggregate_name") == "median":
                rounds.setdefault(name, []).append(b["real_time"] * UNIT_US[b.get("time_unit", "ns")])
    medians = {name: median(values) for name, values in rounds.items()}
    medians.update(errors)  # a failed round makes the figure a failure
    return medians


def fmt_time(us):
    if us >= 1000:
        return "%.2f ms" % (us / 1000)
    return "%.2f us" % us


def target_text(t):
    parts = []
    if "max_us" in t:
        parts.append("<= " + fmt_time(t["max_us"]))
    if "max_ratio" in t:
        parts.append("ratio <= %g" % t["max_ratio"])
    return ", ".join(parts)


def build_rows(medians, memory, engine_kernel="mulx"):
    rows = []
    all_rows = crypto_rows.crypto_rows(lambda n: n in medians, engine_kernel) + ROWS
    for name, measures, ref, ref_measures, target in all_rows:
        row = {"name": name, "measures": measures, "median_us": None,
               "reference": ref, "reference_measures": ref_measures,
               "reference_median_us": None, "ratio": None,
               "target": target_text(target), "met": False}
        value = medians.get(name, "not measured (no result)")
        ref_value = medians.get(ref, "not measured (no result)") if ref else None
        problems = [v for v in (value, ref_value) if isinstance(v, str)]
        if not isinstance(value, str):
            row["median_us"] = round(value, 3)
        if ref and not isinstance(ref_value, str):
            row["reference_median_us"] = round(ref_value, 3)
        if problems:
            row["note"] = "; ".join(problems)
        else:
            met = True
            if ref:
                row["ratio"] = round(value / ref_value, 3)
                met = met and value / ref_value <= target.get("max_ratio", float("inf"))
            met = met and value <= target.get("max_us", float("inf"))
            row["met"] = met
        rows.append(row)

    rows.extend(memory_rows(memory or {}))
    return rows


def peak_records(text):
    """The peak records of one file (one "KiB status" line per run) as a
    list of KiB, or an error text when a run failed or none was recorded."""
    if text is None:
        return "not measured (no record)"
    peaks = []
    for line in text.strip().splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0].isdigit() and fields[1].lstrip("-").isdigit():
            if int(fields[1]) != 0:
                return "render-host exited with status %s" % fields[1]
            peaks.append(int(fields[0]))
        elif line.strip():
            return line.strip()
    return peaks if peaks else "not measured (no record)"


def memory_row(name, measures, target_mib, value):
    row = {"name": name, "measures": measures, "median_us": None, "reference": None,
           "reference_median_us": None, "ratio": None, "target": "<= %g MiB" % target_mib,
           "met": False, "peak_mib": None}
    if isinstance(value, str):
        row["note"] = value
    else:
        row["peak_mib"] = round(value, 2)
        row["met"] = value <= target_mib
    return row


def memory_rows(memory):
    """Peak memory rows: medians of the recorded runs, in MiB."""
    def med(key):
        v = peak_records(memory.get(key))
        return v if isinstance(v, str) else median(v) / 1024.0
    demo = med("demo")
    with_kbd, without = med("keyboard"), med("no_keyboard")
    problems = [v for v in (with_kbd, without) if isinstance(v, str)]
    share = "; ".join(problems) if problems else with_kbd - without
    return [
        memory_row("peak RSS of render-host, demo flow",
                   "render-host under browser-shell: init inputs, keys, keyboard, clicks, getValue x8; median of runs",
                   MEMORY_TARGET_MIB, demo),
        memory_row("keyboard's share of peak RSS",
                   "median peak of a page with one keyboard request minus median of the same page without",
                   KEYBOARD_SHARE_TARGET_MIB, share),
    ]


def print_table(rows):
    header = ("figure", "median", "reference", "ref median", "ratio", "goal", "met")
    lines = []
    for r in rows:
        if r.get("peak_mib") is not None:
            median = "%.1f MiB" % r["peak_mib"]
        else:
            median = fmt_time(r["median_us"]) if r["median_us"] is not None else "-"
        ref_median = fmt_time(r["reference_median_us"]) if r["reference_median_us"] is not None else "-"
        ratio = "%.2f" % r["ratio"] if r["ratio"] is not None else "-"
        met = "yes" if r["met"] else "NO"
        lines.append((r["name"], median, r["reference"] or "(absolute)", ref_median, ratio,
                      r["target"], met))
    widths = [max(len(x[i]) for x in lines + [header]) for i in range(len(header))]
    fmt = "  ".join("%%-%ds" % w for w in widths)
    print(fmt % header)
    print("  ".join("-" * w for w in widths))
    for line, r in zip(lines, rows):
        print(fmt % line)
        if r.get("note"):
            print("    note: " + r["note"])
    print()
    print("What each figure and reference measures:")
    seen = set()
    for r in rows:
        for key, what in ((r["name"], r["measures"]), (r["reference"], r.get("reference_measures"))):
            label = key.split("/")[0] if key else None
            if label and what and (label, what) not in seen:
                seen.add((label, what))
                print("  %-22s %s" % (label, what))
    met = sum(1 for r in rows if r["met"])
    print()
    print("goals met: %d of %d" % (met, len(rows)))


def main(argv):
    args = argv[1:]
    memory = {}
    while "--memory" in args:
        i = args.index("--memory")
        name, _, path = (args[i + 1] if i + 1 < len(args) else "").partition("=")
        try:
            with open(path) as f:
                memory[name] = f.read()
        except OSError:
            memory[name] = "not measured (no record)"
        del args[i:i + 2]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    out, inputs = args[0], args[1:]
    contexts = []
    for path in inputs:
        try:
            with open(path) as f:
                contexts.append(json.load(f).get("context", {}))
        except (OSError, ValueError):
            pass
    lines = crypto_rows.processor_lines(contexts)
    kernel = next((c["engine_kernel"] for c in contexts if "engine_kernel" in c), "mulx")
    rows = build_rows(load_medians(inputs), memory, kernel)
    for line in lines:
        print(line)
    print()
    print_table(rows)
    with open(out, "w") as f:
        json.dump({"processor": lines, "figures": rows}, f, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
