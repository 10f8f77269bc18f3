#!/usr/bin/env bash
# fuzz/run.sh BUILD_DIR [SECONDS]
# Runs every libFuzzer target of BUILD_DIR (configured with -DVELARD_FUZZ=ON)
# for SECONDS seconds each (default 60), all at once, each on a copy of its
# seed corpus in BUILD_DIR/fuzz-work/<name>/corpus, so the committed corpus
# never grows. Crash inputs land in BUILD_DIR/fuzz-work/<name>/ (crash-*,
# timeout-*, oom-*), the fuzzer's output in BUILD_DIR/fuzz-work/<name>/log.
# Exits non-zero when a target crashes, times out on an input or is missing.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
BUILD="$(cd "$1" && pwd)"
SECONDS_EACH="${2:-60}"
case "$SECONDS_EACH" in
  ''|*[!0-9]*) echo "run.sh: SECONDS must be a whole number, got '$SECONDS_EACH'" >&2; exit 2 ;;
esac
FUZZ_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Target, then its libFuzzer options: -max_len caps an input near what the
# target reads; -timeout is the limit per input in seconds.
TARGETS=(
  "public_key   -max_len=4096 -timeout=10"
  "base64       -max_len=4096 -timeout=10"
  "der_modulus  -max_len=2048 -timeout=10"
  "regexp       -max_len=2048 -timeout=10"
  "preprocess   -max_len=1024 -timeout=10"
  "server_round_trip -max_len=256 -timeout=10"
  "server_inputs -max_len=4096 -timeout=10"
  "login_request -max_len=2048 -timeout=10"
)
# Targets that need the render host build only when it is there.
for optional in "soft_keyboard -max_len=64 -timeout=10" \
                "channel_message -max_len=4096 -timeout=10"; do
  [ -f "$FUZZ_SRC/${optional%% *}.cpp" ] && TARGETS+=("$optional")
done

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

WORK="$BUILD/fuzz-work"
declare -A PIDS=()
for entry in "${TARGETS[@]}"; do
  read -r name options <<<"$entry"
  program="$BUILD/fuzz/$name"
  if [ ! -x "$program" ]; then
    echo "run.sh: $program is missing (build with -DVELARD_FUZZ=ON)" >&2
    exit 1
  fi
  dir="$WORK/$name"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp "$FUZZ_SRC/${name}_corpus/"* "$dir/corpus/"
  # shellcheck disable=SC2086
  "$program" $options -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
      -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1 &
  PIDS[$name]=$!
done

status=0
for name in "${!PIDS[@]}"; do
  dir="$WORK/$name"
  if wait "${PIDS[$name]}"; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)"
    echo "fuzz $name: ok, ${runs:-?} executions"
  else
    status=1
    echo "fuzz $name: FAILED; inputs and log in $dir" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*property failed|.*runtime error)' "$dir/log" | head -n 5 >&2 || true
  fi
done
exit $status
