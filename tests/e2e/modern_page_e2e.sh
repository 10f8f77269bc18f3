#!/bin/sh
# modern_page_e2e.sh BROWSER_SHELL RENDER_HOST VELARD_DECRYPT OPENSSL PAGE
# A page in modern JavaScript (tests/e2e/modern_page.js) logs in: a password
# typed through the keyboard pictures is read under rsa-pkcs1 and sm2 in an
# async chain, and the server tool opens each cipher text to the password.
set -eu
. "$(dirname "$0")/../support/page_keys.sh"
shell=$1 render_host=$2 decrypt=$3 openssl=$4 page=$5
password='Mj4}Xq@8;zR~2v'
factor='modern-factor-7'
dir=$(mktemp -d /tmp/velard-modern-XXXXXX)
trap 'rm -rf "$dir"' EXIT

make_page_keys "$openssl" "$dir"
{
  printf 'var CONFIG = {rsaKey: {type: "rsa-modulus-hex", value: "%s"},\n' "$modulus"
  printf '  sm2Key: {type: "sm2-hex", value: "%s,%s"}};\n' "$x" "$y"
  cat "$page"
} > "$dir/page.js"

status=0
# The password comes on standard input, never on the command line.
printf '%s\n' "$password" |
  "$shell" --render-host "$render_host" --timeout 120 --user-types "password=-" \
  --eval "start(\"$factor\")" "$dir/page.js" > "$dir/out" || status=$?
cat "$dir/out"
if [ "$status" -ne 0 ]; then
  echo "modern_page_e2e: browser-shell failed ($status)" >&2
  exit 1
fi
if grep -qF "$password" "$dir/out"; then
  echo "modern_page_e2e: the password was printed" >&2
  exit 1
fi

# Every key press arrived, the async chain ran to its end (its promise jobs
# ran before the call's answer), and the server finds the password in each
# cipher text.
degrees=$(grep -c '^degree ' "$dir/out" || true)
if [ "$degrees" -ne ${#password} ]; then
  echo "modern_page_e2e: $degrees degree events for ${#password} key presses" >&2
  exit 1
fi
grep -qxF "events ${#password}, last length ${#password}, read rsa-pkcs1 sm2" "$dir/out" || {
  echo "modern_page_e2e: the page's summary line is missing" >&2; exit 1; }
grep -qxF "submit done" "$dir/out" || { echo "modern_page_e2e: submit did not finish" >&2; exit 1; }
for algorithm in rsa-pkcs1 sm2; do
  line=$(grep "^value $algorithm cipher=" "$dir/out" || true)
  [ -n "${line##*cipher=}" ] || { echo "modern_page_e2e: $algorithm: no cipher text" >&2; exit 1; }
  opened=$(open_page_cipher "$decrypt" "$dir" "$algorithm" "${line##*cipher=}")
  if ! printf '%s\n' "$opened" | grep -qxF "fields.password: $password"; then
    echo "modern_page_e2e: $algorithm: the server does not find the password" >&2
    exit 1
  fi
  if ! printf '%s\n' "$opened" | grep -qF "$factor"; then
    echo "modern_page_e2e: $algorithm: the server does not find the factor" >&2
    exit 1
  fi
done
echo "modern_page_e2e: rsa-pkcs1 and sm2 decrypt to the typed password"
