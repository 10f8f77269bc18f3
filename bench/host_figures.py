"""host_figures.py: render-host's own figures, measured over its channel.

usage: host_figures.py RENDER_HOST DEMO_FLOW_JS OUT_JSON

Starts render-host --type=renderer over a socket pair, as browser-shell does,
and measures, each figure beside its reference from this same run:
  - start to first answered call: from the spawn until the answer of a
    page's first native call (QnVelard.initinput(...).getLength()) arrives;
    beside it, the same start until the answer of an eval that calls nothing;
  - peak resident size of a render-host that runs the demo flow page
    (getrusage of the waited child);
  - a native call as the page sees it: getLength() in a loop of the page,
    timed inside the page, per call; beside it, a call of a script function
    of the page that does the same amount of nothing;
  - a key press as the page sees it: setInputPosition to the degree event it
    causes, timed inside the page over a chain of presses (each degree event
    presses the next key), per press;
  - the host's eval round trip of one key press beside that of an eval that
    does nothing;
  - the growth of render-host's resident size over 100,000 initinput/uninst
    cycles after the first 1,000.
Each is the median of several runs. The figures measured with the earlier
engine, Duktape (2026-12-21), stay as notes only. Exits 0 whether or not the
goals are met; a figure that could not be measured is reported as such.
"""
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import time

# Notes only: measured with the earlier Duktape layer (RelWithDebInfo).
EARLIER_NOTE = {
    "host/start_to_first_call_ms": "8.1 ms with the Duktape layer",
    "host/peak_rss_demo_flow_mib": "44.5 MiB with the Duktape layer",
    "host/page_key_press_eval_us": "107.3 us with the Duktape layer",
    "host/cycles_rss_growth_mib": "16.4 MiB with the engine's default collector settings",
}
# name: (what, reference's what, goal on the value, goal on the ratio)
ROWS = {
    "host/start_to_first_call_ms": (
        "render-host start to the answer of a page's first native call (ms)",
        "render-host start to the answer of an eval that calls nothing", 150.0, None),
    "host/peak_rss_demo_flow_mib": (
        "render-host peak resident size through bench/demo_flow.js (MiB)", None, 80.0, None),
    "host/page_native_call_us": (
        "native call from the page: input.getLength(), timed inside the page (us)",
        "a script function of the page that returns a number", 5.0, None),
    "host/page_key_press_us": (
        "key press inside the page: setInputPosition to its degree event (us)", None, 20.0, None),
    "host/page_key_press_eval_us": (
        "host eval round trip of one key press, answered after its degree event (us)",
        "host eval round trip of an eval that does nothing", None, None),
    "host/cycles_rss_growth_mib": (
        "render-host RSS growth over 100,000 initinput/uninst cycles after the first 1,000 (MiB)",
        None, 2.0, None),
}

KEY_PAGE = r"""
var degrees = 0;
var input = QnVelard.initinput("bench-key", {"min-length": "1", "max-length": "20"});
var chain = null;  // the presses left and the time they started
input.OnDegree(function (e) {
  degrees += e.event.length >= 0 ? 1 : 0;
  if (!chain || chain.clearing) return;
  if (--chain.left <= 0) {
    chain.ms = Date.now() - chain.start;
    return;
  }
  press(chain.left);
});
input.setFocus();
var kbd = input.getSoftKeyboard().retval.kbdid;
function press(k) {
  if (input.getLength() >= 15) {
    if (chain) chain.clearing = true;
    input.clear();
    if (chain) chain.clearing = false;
  }
  var r = input.setInputPosition(kbd, "lower", 70 * (1 + k % 10) + 40, 60 * (1 + k % 4) + 35);
  if (r.retval !== "true") throw new Error("key refused");
}
// Presses n keys one after another, each from the degree event of the one
// before; the host answers the eval once the last event has run.
function pressChain(n) {
  chain = {left: n, start: Date.now(), ms: null, clearing: false};
  press(n);
}
function nativeCalls(n) {
  var t = Date.now();
  for (var i = 0; i < n; i++) input.getLength();
  return (Date.now() - t) * 1000 / n;
}
function scriptFunction() { return 0; }
function scriptCalls(n) {
  var t = Date.now();
  for (var i = 0; i < n; i++) scriptFunction();
  return (Date.now() - t) * 1000 / n;
}
"""

CYCLE_PAGE = r"""
function cycles(n) {
  for (var i = 0; i < n; i++) QnVelard.initinput("cycle-" + (i % 7), {}).uninst();
  return n;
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


def start_to_answer(path, code):
    host = Host(path)
    host.request({"op": "load", "page": 1, "name": "start.js", "source": ""})
    host.request({"op": "eval", "page": 1, "code": code})
    elapsed = (time.perf_counter() - host.start) * 1e3
    host.close()
    return elapsed


def start_figures(path, runs=9):
    ours, ref = [], []
    for _ in range(runs):  # alternating, so load falls on both alike
        ours.append(start_to_answer(path, 'QnVelard.initinput("bench-start", {}).getLength()'))
        ref.append(start_to_answer(path, "0"))
    return statistics.median(ours), statistics.median(ref)


def peak_rss(path, flow):
    # Each run is its own process: RUSAGE_CHILDREN is the largest child so far,
    # so the flow is measured in a fresh interpreter.
    code = ("import sys; sys.path.insert(0, %r); import host_figures as h; "
            "host = h.Host(%r); "
            "host.request({'op': 'load', 'page': 1, 'name': 'demo_flow.js', 'source': open(%r).read()}); "
            "print(host.close())") % (os.path.dirname(os.path.abspath(__file__)), path, flow)
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return int(out.stdout.strip()) / 1024.0


def value_of(host, code):
    return json.loads(host.request({"op": "eval", "page": 1, "code": code})["json"])


def page_figures(path, rounds=5, presses=300):
    """The in-page and round-trip figures of one render-host, each the
    median of rounds; the references alternate with the figures."""
    host = Host(path)
    host.request({"op": "load", "page": 1, "name": "key.js", "source": KEY_PAGE})
    native, script, chained, evals, noop = [], [], [], [], []
    value_of(host, "nativeCalls(2000), scriptCalls(2000)")  # warm
    for _ in range(rounds):
        native.append(value_of(host, "nativeCalls(20000)"))
        script.append(value_of(host, "scriptCalls(20000)"))
        host.request({"op": "eval", "page": 1, "code": "pressChain(2000)"})
        ms = value_of(host, "chain.ms")
        if ms is None:
            raise RuntimeError("the chain of presses did not end")
        chained.append(ms * 1000.0 / 2000)
        for k in range(presses):
            t = time.perf_counter()
            host.request({"op": "eval", "page": 1, "code": "press(%d)" % k})
            evals.append((time.perf_counter() - t) * 1e6)
            t = time.perf_counter()
            host.request({"op": "eval", "page": 1, "code": "0"})
            noop.append((time.perf_counter() - t) * 1e6)
    seen = value_of(host, "degrees")
    host.close()
    if seen < rounds * (presses + 2000):
        raise RuntimeError("only %d degree events for %d presses" % (seen, rounds * (presses + 2000)))
    med = statistics.median
    return {"host/page_native_call_us": (med(native), med(script)),
            "host/page_key_press_us": (med(chained), None),
            "host/page_key_press_eval_us": (med(evals), med(noop))}


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def cycles_growth(path):
    host = Host(path)
    host.request({"op": "load", "page": 1, "name": "cycles.js", "source": CYCLE_PAGE})
    value_of(host, "cycles(1000)")
    before = rss_kib(host.proc.pid)
    for _ in range(10):
        value_of(host, "cycles(10000)")
    after = rss_kib(host.proc.pid)
    host.close()
    return (after - before) / 1024.0


def attempt(fn):
    try:
        return fn(), None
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
    figures = {}
    start, error = attempt(lambda: start_figures(host))
    figures["host/start_to_first_call_ms"] = (start, error)
    rss, error = attempt(lambda: statistics.median(peak_rss(host, flow) for _ in range(3)))
    figures["host/peak_rss_demo_flow_mib"] = ((rss, None) if rss is not None else None, error)
    page, error = attempt(lambda: page_figures(host))
    for name in ("host/page_native_call_us", "host/page_key_press_us", "host/page_key_press_eval_us"):
        figures[name] = (page[name] if page else None, error)
    growth, error = attempt(lambda: statistics.median(cycles_growth(host) for _ in range(3)))
    figures["host/cycles_rss_growth_mib"] = ((growth, None) if growth is not None else None, error)

    rows = []
    print("\n%-30s %10s %10s %7s %10s  %s" % ("render-host", "now", "reference", "ratio", "goal",
                                              "what"))
    for name, (what, ref_what, goal, goal_ratio) in ROWS.items():
        pair, error = figures[name]
        value, ref = pair if pair else (None, None)
        met = None
        if value is not None and goal is not None:
            met = value <= goal
        ratio = value / ref if value is not None and ref else None
        rows.append({"name": name, "what": what, "value": value, "reference_what": ref_what,
                     "reference": ref, "ratio": ratio, "error": error, "goal_max": goal,
                     "met": met, "earlier_note": EARLIER_NOTE.get(name)})
        shown = "%.3g" % value if value is not None else "not measured (%s)" % error
        goal_text = "-" if goal is None else "<= %g%s" % (goal, "" if met is None else
                                                           (" met" if met else " NOT MET"))
        print("%-30s %10s %10s %7s %10s  %s" % (
            name, shown, "%.3g" % ref if ref is not None else "-",
            "%.2f" % ratio if ratio is not None else "-", goal_text, what))
        if ref_what:
            print("%-30s %10s %10s %7s %10s    reference: %s" % ("", "", "", "", "", ref_what))
    with open(out, "w") as f:
        json.dump(rows, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
