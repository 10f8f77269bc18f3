#!/usr/bin/env bash
# bench/run.sh BUILD_DIR: runs the benchmark programs of BUILD_DIR (configured
# with -DVELARD_BENCH=ON, Release) and prints one table, each figure beside its
# reference measured in the same run; writes the same rows to
# BUILD_DIR/bench/results.json and copies that to bench/results.json.
#
#   VELARD_BENCH_REPETITIONS  repetitions per benchmark (default 10); the
#                             table shows the median of the repetitions
#   VELARD_BENCH_ROUNDS       rounds of the keyboard programs (default 3)
#
#   VELARD_BENCH_MEMORY_RUNS  runs of each peak-memory page (default 5); the
#                             table shows the medians
#
# Peak memory: render-host is run through browser-shell with a page
# (bench/demo_flow.js, bench/keyboard_memory.js) behind a small wrapper that
# waits for it and records its peak resident size (getrusage of the waited
# child). When a page cannot run, the row says why.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
BUILD="$(cd "$1" && pwd)"
REPS="${VELARD_BENCH_REPETITIONS:-10}"
OUT="$BUILD/bench/out"
mkdir -p "$OUT"
rm -f "$OUT"/*.json "$OUT"/*.peak

# bench_crypto runs once: within it the repetitions of every figure and its
# reference are interleaved at random, so a change in machine load falls on
# both alike. The keyboard (with its floor) and its plain-way reference live
# in two programs, so they run in alternating rounds and the table takes the
# median of the rounds' medians.
ROUNDS="${VELARD_BENCH_ROUNDS:-3}"
outputs=()
run() {  # run PROGRAM OUTPUT_NAME
  local exe="$BUILD/bench/$1"
  if [ ! -x "$exe" ]; then
    echo "bench: $exe is missing (configure with -DVELARD_BENCH=ON and build)" >&2
    return
  fi
  echo "bench: running $1 ($REPS repetitions)" >&2
  if ! "$exe" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
       --benchmark_enable_random_interleaving=true \
       --benchmark_format=json >"$OUT/$2.json" 2>"$OUT/$2.log"; then
    echo "bench: $1 failed; see $OUT/$2.log" >&2
  fi
  outputs+=("$OUT/$2.json")
}
run bench_crypto bench_crypto
# The crypto figures of fresh processes (bench/crypto_cold.sh).
while IFS= read -r f; do outputs+=("$f"); done < <("$HERE/crypto_cold.sh" "$BUILD" "$OUT")
for round in $(seq "$ROUNDS"); do
  run bench_keyboard "bench_keyboard.$round"
  run bench_keyboard_plain "bench_keyboard_plain.$round"
done

# Peak memory of render-host: a page through browser-shell.
# peak_rss NAME PAGE [ARGS...] appends one record to $OUT/NAME.peak: the peak
# resident size in KiB and the exit status, or "not measured (reason)".
peak_rss() {
  local name="$1"; shift
  local shell="$BUILD/tools/browser-shell/browser-shell"
  local host="$BUILD/render-host/render-host"
  if [ ! -x "$shell" ] || [ ! -x "$host" ]; then
    echo "not measured (browser-shell or render-host not built)" >>"$OUT/$name.peak"
    return
  fi
  local wrapper="$OUT/render-host-peak"
  cat >"$wrapper" <<EOF
#!/usr/bin/env python3
# Runs render-host with the arguments (and descriptors) it was given, then
# records its peak resident size in KiB and its exit status.
import resource, subprocess, sys
rc = subprocess.call(["$host"] + sys.argv[1:], close_fds=False)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
with open("$OUT/render-host.peak", "w") as f:
    f.write("%d %d\n" % (peak, rc))
sys.exit(rc if rc >= 0 else 128 - rc)
EOF
  chmod +x "$wrapper"
  rm -f "$OUT/render-host.peak"
  local log="$OUT/$name.log"
  if ! "$shell" --render-host "$wrapper" --timeout 300 "$@" >"$log" 2>&1; then
    echo "not measured (the page failed: $(grep -m1 -iE 'exception|error|fail' "$log" || tail -n1 "$log"))" \
      >>"$OUT/$name.peak"
    return
  fi
  # browser-shell may return before the wrapper has written its record.
  local i
  for i in $(seq 50); do
    [ -s "$OUT/render-host.peak" ] && break
    sleep 0.1
  done
  if [ -s "$OUT/render-host.peak" ]; then
    cat "$OUT/render-host.peak" >>"$OUT/$name.peak"
  else
    echo "not measured (render-host did not end)" >>"$OUT/$name.peak"
  fi
}
# Five runs of each, interleaved; the report takes the medians. The
# keyboard's share is the same small page with and without one keyboard
# request.
MEMORY_RUNS="${VELARD_BENCH_MEMORY_RUNS:-5}"
echo "bench: measuring render-host's peak memory ($MEMORY_RUNS runs of each page)" >&2
for run in $(seq "$MEMORY_RUNS"); do
  peak_rss demo "$HERE/demo_flow.js"
  peak_rss keyboard "$HERE/keyboard_memory.js" --eval 'requestKeyboard()'
  peak_rss no_keyboard "$HERE/keyboard_memory.js" --eval 'noKeyboard()'
done
memory_args=()
for name in demo keyboard no_keyboard; do
  memory_args+=(--memory "$name=$OUT/$name.peak")
done

python3 "$HERE/report.py" "$BUILD/bench/results.json" "${outputs[@]}" "${memory_args[@]}"

# The server library: its own table (opens per second, each beside its
# reference, with its goal).
echo "bench: running bench_server" >&2
"$BUILD/bench/bench_server" "$BUILD/tools/velard-decrypt/velard-decrypt" |
  tee "$BUILD/bench/server.txt" || echo "bench: server figures not measured" >&2
# The login service under load, beside the library's bare opens (its own
# table; bench/login_results.json).
echo "bench: running the login service under load" >&2
python3 "$HERE/login_figures.py" "$BUILD" "$BUILD/bench/login.json" |
  tee "$BUILD/bench/login.txt" && cp "$BUILD/bench/login.json" "$HERE/login_results.json" ||
  echo "bench: login service figures not measured" >&2
echo "bench: render-host start, memory and a page key press over its channel" >&2
python3 "$HERE/host_figures.py" "$BUILD/render-host/render-host" "$HERE/demo_flow.js" "$HERE/host_results.json" || echo "bench: host figures not measured"
python3 "$HERE/picture_figures.py" "$BUILD/bench/bench_keyboard" "$BUILD/bench/pictures.json" ||
  echo "bench: picture sizes not measured" >&2
cp "$BUILD/bench/results.json" "$HERE/results.json"

# velard-browser: start to the page's first native call, the web process's
# peak memory, each beside a minimal WebKitGTK program's in the same run
# (bench/browser_figures.py, on an X server of its own).
echo "bench: running velard-browser" >&2
"$HERE/../tests/webkit/with-xvfb.sh" python3 "$HERE/browser_figures.py" \
  "$BUILD/tools/velard-browser/velard-browser" "$BUILD/bench/minimal_webkit" \
  "$HERE/first_call.html" "$BUILD/bench/browser.json" ||
  echo "bench: velard-browser figures not measured" >&2
