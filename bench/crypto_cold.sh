#!/usr/bin/env bash
# bench/crypto_cold.sh BUILD_DIR OUT_DIR: the crypto figures that need fresh
# processes; prints the path of every JSON file it wrote, one a line, for
# run.sh to hand to report.py.
#   - the first SM2 getValue of a fresh process beside OpenSSL's first SM2
#     encryption in one (VELARD_BENCH_COLD_RUNS runs of each, default 11,
#     alternating; the report takes the medians), each with a new key;
#   - OpenSSL's RSA public operation held to its code for processors without
#     ADX and BMI2 (OPENSSL_ia32cap), the reference of the portable kernel.
set -uo pipefail
BUILD="$1"
OUT="$2"
RUNS="${VELARD_BENCH_COLD_RUNS:-11}"
first="$BUILD/bench/first_sm2_getvalue"
if [ -x "$first" ]; then
  echo "bench: first SM2 getValue of fresh processes ($RUNS runs)" >&2
  installs=()
  for run in $(seq "$RUNS"); do
    read -r x y < <("$first" key) || continue
    said=$("$first" engine "$x" "$y" "$OUT/first_sm2.engine.$run.json" 2>&1 >/dev/null)
    status=$?
    [ -n "$said" ] && [[ "$said" != *"installation took"* ]] && echo "$said" >&2
    [[ "$said" =~ installation\ took\ ([0-9]+) ]] && installs+=("${BASH_REMATCH[1]}")
    [ "$status" -eq 0 ] && echo "$OUT/first_sm2.engine.$run.json"
    read -r x y < <("$first" key) || continue
    "$first" openssl "$x" "$y" "$OUT/first_sm2.openssl.$run.json" &&
      echo "$OUT/first_sm2.openssl.$run.json"
  done
  if [ "${#installs[@]}" -gt 0 ]; then
    median=$(printf '%s\n' "${installs[@]}" | sort -n | sed -n "$(((${#installs[@]} + 1) / 2))p")
    echo "bench: the first SM2 key's installation (OpenSSL's one-time SM2 set-up), median of" \
      "${#installs[@]} fresh processes: $median us" >&2
  fi
else
  echo "bench: $first is missing" >&2
fi
crypto="$BUILD/bench/bench_crypto"
if [ -x "$crypto" ]; then
  echo "bench: OpenSSL's RSA without ADX and BMI2" >&2
  # Leaf 7 EBX: BMI1 (bit 3), BMI2 (bit 8), ADX (bit 19) masked off.
  if OPENSSL_ia32cap=":~0x80108" "$crypto" --benchmark_filter='^OpenSSL_(RSA_raw|BN_mod_exp_mont)' \
       --benchmark_repetitions="${VELARD_BENCH_REPETITIONS:-10}" \
       --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
       --benchmark_format=json >"$OUT/bench_crypto_noadx.json" 2>"$OUT/bench_crypto_noadx.log"; then
    echo "$OUT/bench_crypto_noadx.json"
  fi
fi
