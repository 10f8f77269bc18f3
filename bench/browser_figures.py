#!/usr/bin/env python3
"""browser_figures.py: velard-browser's own figures beside a minimal WebKitGTK program.

usage: browser_figures.py VELARD_BROWSER MINIMAL_WEBKIT FIRST_CALL_HTML OUT_JSON

Run on an X server (run.sh starts this under tests/webkit/with-xvfb.sh).
Starts velard-browser --stats with bench/first_call.html and the minimal
program (bench/minimal_webkit.cpp: the same page, the same settings, no
extension) in alternating runs, and measures
  - start to the page's first native call: from the spawn until velard-browser
    prints the "msg_from_render" line that the page's first call
    (QnApp.TopMost) sends from inside the web process; for the minimal
    program, until it prints that the page's first script ran;
  - the web process's peak resident size (VmHWM; --stats for velard-browser,
    read from /proc by the minimal program once the page has loaded).
Each is the median of the runs, printed beside the minimal program's, with
the ratio and its goal. Exits 0 whether or not a figure could be measured.
"""
import json
import os
import statistics
import subprocess
import sys
import time

RUNS = int(os.environ.get("VELARD_BENCH_BROWSER_RUNS", "11"))
# Earlier figures, kept as notes only (velard-browser before the
# hardware-acceleration policy was set, on this machine).
EARLIER_NOTE = {
    "browser/start_to_first_call_ms": "about 600 ms when the browser was built",
    "browser/web_process_peak_rss_mib": "231-234 MiB with WebKit's default acceleration policy",
}
WHAT = {
    "browser/start_to_first_call_ms":
        "velard-browser start to the page's first native call / minimal program to its first script",
    "browser/web_process_peak_rss_mib":
        "velard-browser's web process peak resident size / the minimal program's (MiB)",
}
GOALS = {
    "browser/start_to_first_call_ms": {"max_ratio": 1.1},
    "browser/web_process_peak_rss_mib": {"max_ratio": 1.05, "max_value": 170.0},
}


def timed_run(argv, first_prefix):
    """Runs argv; returns (ms to the first line starting with first_prefix,
    peak MiB from the "web process peak RSS: N KiB" line, stderr)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = None
    peak = None
    for line in proc.stdout:
        if first is None and line.startswith(first_prefix):
            first = (time.monotonic() - start) * 1000.0
        if line.startswith("web process peak RSS: "):
            peak = int(line.split(":")[1].split()[0]) / 1024.0
    err = proc.stderr.read()
    proc.wait()
    if proc.returncode != 0:
        raise RuntimeError("%s exited with status %d: %s" % (argv[0], proc.returncode,
                                                             err.strip()[-300:]))
    return first, peak, err


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    browser, minimal, page, out = argv[1:]
    names = ("browser/start_to_first_call_ms", "browser/web_process_peak_rss_mib")
    ours = {n: [] for n in names}
    ref = {n: [] for n in names}
    error = None
    try:
        for _ in range(RUNS):
            first, peak, err = timed_run([browser, "--stats", "--timeout", "60", page],
                                         "msg_from_render ")
            ours[names[0]].append(first)
            ours[names[1]].append(peak)
            # The same sandbox as velard-browser: it says when it runs without.
            sandbox = [] if "sandbox cannot start" in err else ["--sandbox"]
            first, peak, _ = timed_run([minimal] + sandbox + [page], "first script")
            ref[names[0]].append(first)
            ref[names[1]].append(peak)
    except (OSError, RuntimeError) as e:
        error = str(e)
    rows = []
    print("%-34s %12s %12s %7s  %s" % ("velard-browser", "this run", "minimal", "ratio", "goal"))
    for name in names:
        got = [v for v in ours[name] if v is not None]
        base = [v for v in ref[name] if v is not None]
        goal = GOALS[name]
        row = {"name": name, "what": WHAT[name], "value": None, "reference": None, "ratio": None,
               "goal": goal, "met": False, "earlier_note": EARLIER_NOTE[name]}
        if got and base:
            row["value"] = round(statistics.median(got), 1)
            row["reference"] = round(statistics.median(base), 1)
            row["ratio"] = round(row["value"] / row["reference"], 3)
            row["met"] = row["ratio"] <= goal["max_ratio"] and row["value"] <= goal.get(
                "max_value", float("inf"))
        else:
            row["not_measured"] = error or "no such line from the programs"
        rows.append(row)
        goal_text = "ratio <= %g" % goal["max_ratio"]
        if "max_value" in goal:
            goal_text += ", <= %g" % goal["max_value"]
        if row["value"] is None:
            print("%-34s %12s %12s %7s  %s" % (name, "not measured", "-", "-", goal_text))
        else:
            print("%-34s %12.1f %12.1f %7.3f  %s %s" % (name, row["value"], row["reference"],
                                                        row["ratio"], goal_text,
                                                        "met" if row["met"] else "NOT MET"))
    for row in rows:
        print("  %s: %s (earlier: %s)" % (row["name"], row["what"], row["earlier_note"]))
    if error:
        print("not measured: %s" % error)
    with open(out, "w") as f:
        json.dump({"figures": rows}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
