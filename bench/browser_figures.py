#!/usr/bin/env python3
"""browser_figures.py: velard-browser's own figures.

usage: browser_figures.py VELARD_BROWSER FIRST_CALL_HTML OUT_JSON

Run on an X server (run.sh starts this under tests/webkit/with-xvfb.sh).
Starts velard-browser --stats with bench/first_call.html several times and
measures
  - start to the page's first native call: from the spawn until velard-browser
    prints the "msg_from_render" line that the page's first call
    (QnApp.TopMost) sends from inside the web process;
  - the web process's peak resident size (VmHWM, as --stats reports it).
Each is the median of the runs, printed beside what was measured on this
machine when the browser was built (WebKitGTK 2.50.6, Xvfb, software
rendering). Exits 0 whether or not a figure could be measured.
"""
import json
import statistics
import subprocess
import sys
import time

RUNS = 5
REFERENCE = {
    "browser/start_to_first_call_ms": 600.0,
    "browser/web_process_peak_rss_mib": 270.0,
}
WHAT = {
    "browser/start_to_first_call_ms": "velard-browser start to the page's first native call (ms)",
    "browser/web_process_peak_rss_mib": "velard-browser's web process peak resident size (MiB)",
}


def one_run(browser, page):
    start = time.monotonic()
    proc = subprocess.Popen([browser, "--stats", "--timeout", "60", page], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    first = None
    peak = None
    for line in proc.stdout:
        if first is None and line.startswith("msg_from_render "):
            first = (time.monotonic() - start) * 1000.0
        if line.startswith("web process peak RSS: "):
            peak = int(line.split(":")[1].split()[0]) / 1024.0
    proc.wait()
    if proc.returncode != 0:
        raise RuntimeError("velard-browser exited with status %d" % proc.returncode)
    return first, peak


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    browser, page, out = argv[1:]
    rows = []
    try:
        runs = [one_run(browser, page) for _ in range(RUNS)]
        values = {
            "browser/start_to_first_call_ms": [r[0] for r in runs if r[0] is not None],
            "browser/web_process_peak_rss_mib": [r[1] for r in runs if r[1] is not None],
        }
        error = None
    except (OSError, RuntimeError) as e:
        values = {}
        error = str(e)
    print("%-62s %12s %12s" % ("velard-browser", "this run", "reference"))
    for name in ("browser/start_to_first_call_ms", "browser/web_process_peak_rss_mib"):
        got = values.get(name) or []
        row = {"name": name, "what": WHAT[name], "reference": REFERENCE[name]}
        if got:
            row["value"] = round(statistics.median(got), 1)
            shown = "%.1f" % row["value"]
        else:
            row["value"] = None
            row["not_measured"] = error or "no such line from velard-browser"
            shown = "not measured"
        rows.append(row)
        print("%-62s %12s %12.1f" % (WHAT[name], shown, REFERENCE[name]))
    if error:
        print("not measured: %s" % error)
    with open(out, "w") as f:
        json.dump({"figures": rows}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
