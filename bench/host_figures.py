#!/usr/bin/env python3
"""host_figures.py: render-host's own figures, measured over its channel.

usage: host_figures.py RENDER_HOST DEMO_FLOW_JS OUT_JSON

Starts render-host --type=renderer over a socket pair, as browser-shell does,
and measures
  - start to first answered call: from the spawn until the answer of a
    page's first native call (QnVelard.initinput(...).getLength()) arrives;
  - peak resident size of a render-host that runs the demo flow page
    (getrusage of the waited child);
  - one page-level key press: an eval whose page calls setInputPosition on
    its input, answered after the degree event it causes has run in the page
    (the render loop runs posted tasks before it answers).
Each is the median of several runs. The figures are printed beside the ones
measured with the earlier engine, Duktape (this script, on this machine, on
2026-12-21, render-host built RelWithDebInfo, just before the layer moved to
JavaScriptCore; kept here as numbers since that layer is gone), and beside
the goals. Exits 0 whether or not the goals are met; a figure that could not
be measured is reported as such.
"""
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import time

# Measured with the Duktape layer (see the docstring); kept as the reference.
EARLIER = {
    "host/start_to_first_call_ms": 8.1,
    "host/peak_rss_demo_flow_mib": 44.5,
    "host/page_key_press_us": 107.3,
}
GOALS = {
    "host/start_to_first_call_ms": 150.0,
    "host/peak_rss_demo_flow_mib": 80.0,
    "host/page_key_press_us": None,
}
WHAT = {
    "host/start_to_first_call_ms": "render-host start to the answer of a page's first native call (ms)",
    "host/peak_rss_demo_flow_mib": "render-host peak resident size through bench/demo_flow.js (MiB)",
    "host/page_key_press_us": "page key press: setInputPosition to its degree event, one eval (us)",
}

KEY_PAGE = r"""
var degrees = 0;
var input = QnVelard.initinput("bench-key", {"min-length": "1", "max-length": "20"});
input.OnDegree(function (e) { degrees += e.event.length >= 0 ? 1 : 0; });
input.setFocus();
var kbd = input.getSoftKeyboard().retval.kbdid;
function press(k) {
  if (input.getLength() >= 15) input.clear();
  var r = input.setInputPosition(kbd, "lower", 70 * (1 + k % 10) + 40, 60 * (1 + k % 4) + 35);
  if (r.retval !== "true") throw new Error("key refused");
}
"""


class Host:
    def __init__(self, path):
        parent, child = socket.socketpair()
        self.start = time.perf_counter()
        self.proc = subprocess.Popen(
            [path, "--type=renderer", "--ipc-fd=%d" % child.fileno()],
            pass_fds=[child.fileno()], stdout=subprocess.DEVNULL)
        child.close()
        self.sock = parent
        self.file = parent.makefile("rwb")
        self.seq = 0

    def request(self, req):
        self.seq += 1
        req["seq"] = self.seq
        self.file.write((json.dumps(req) + "\n").encode())
        self.file.flush()
        while True:
            line = self.file.readline()
            if not line:
                raise RuntimeError("render-host closed the channel")
            answer = json.loads(line)
            if answer.get("op") == "exception":
                raise RuntimeError("page exception: %s" % answer.get("message"))
            if answer.get("seq") == self.seq:
                if answer.get("op") == "error" or "exception" in answer:
                    raise RuntimeError(answer.get("error") or answer.get("exception"))
                return answer

    def close(self):
        self.file.close()
        self.sock.close()
        self.proc.wait(timeout=60)
        return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


def start_to_first_call(path):
    host = Host(path)
    host.request({"op": "load", "page": 1, "name": "start.js", "source": ""})
    host.request({"op": "eval", "page": 1,
                  "code": 'QnVelard.initinput("bench-start", {}).getLength()'})
    elapsed = (time.perf_counter() - host.start) * 1e3
    host.close()
    return elapsed


def peak_rss(path, flow):
    # Each run is its own process: RUSAGE_CHILDREN is the largest child so far,
    # so the flow is measured in a fresh interpreter.
    code = ("import sys; sys.path.insert(0, %r); import host_figures as h; "
            "host = h.Host(%r); "
            "host.request({'op': 'load', 'page': 1, 'name': 'demo_flow.js', 'source': open(%r).read()}); "
            "print(host.close())") % (os.path.dirname(os.path.abspath(__file__)), path, flow)
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return int(out.stdout.strip()) / 1024.0


def key_press(path, presses=300):
    host = Host(path)
    host.request({"op": "load", "page": 1, "name": "key.js", "source": KEY_PAGE})
    times = []
    for k in range(presses):
        t = time.perf_counter()
        host.request({"op": "eval", "page": 1, "code": "press(%d)" % k})
        times.append((time.perf_counter() - t) * 1e6)
    seen = json.loads(host.request({"op": "eval", "page": 1, "code": "degrees"})["json"])
    host.close()
    if seen < presses:
        raise RuntimeError("only %d degree events for %d presses" % (seen, presses))
    return statistics.median(times)


def measure(name, fn, runs):
    try:
        return statistics.median(fn() for _ in range(runs)), None
    except Exception as e:  # reported, never filled in
        return None, str(e)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    host, flow, out = sys.argv[1:]
    if not os.access(host, os.X_OK):
        print("host figures: %s is not built" % host, file=sys.stderr)
        return 1
    figures = {
        "host/start_to_first_call_ms": measure("start", lambda: start_to_first_call(host), 9),
        "host/peak_rss_demo_flow_mib": measure("rss", lambda: peak_rss(host, flow), 3),
        "host/page_key_press_us": measure("key", lambda: key_press(host), 3),
    }
    rows = []
    print("\n%-30s %12s %12s %8s  %s" % ("render-host", "now", "Duktape", "goal", "what"))
    for name, (value, error) in figures.items():
        goal = GOALS[name]
        met = None if value is None or goal is None else value <= goal
        rows.append({"name": name, "what": WHAT[name], "value": value, "error": error,
                     "earlier_duktape": EARLIER[name], "goal_max": goal, "met": met})
        shown = "%.1f" % value if value is not None else "not measured (%s)" % error
        goal_text = "-" if goal is None else "<= %g%s" % (goal, "" if met is None else
                                                           (" ok" if met else " MISSED"))
        print("%-30s %12s %12.1f %8s  %s" % (name, shown, EARLIER[name], goal_text, WHAT[name]))
    with open(out, "w") as f:
        json.dump(rows, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
