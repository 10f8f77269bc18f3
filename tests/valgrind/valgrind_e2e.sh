#!/bin/sh
# valgrind_e2e.sh BROWSER_SHELL VALGRIND_RENDER_HOST VELARD_DECRYPT OPENSSL PAGE
# The end-to-end flow with render-host under Valgrind memcheck: a password
# typed through the keyboard pictures, read under rsa-pkcs1 and sm2, each
# cipher text opened again with the server tool. The wrapper makes
# render-host exit 99 on any memcheck error or definite leak, which makes
# browser-shell, and so this script, fail.
set -eu
. "$(dirname "$0")/../support/page_keys.sh"
shell=$1 wrapper=$2 decrypt=$3 openssl=$4 page=$5
password='Vg7:Kd<3}pQ{8w~'
factor='memcheck-factor-11'
dir=$(mktemp -d /tmp/velard-valgrind-XXXXXX)
trap 'rm -rf "$dir"' EXIT

make_page_keys "$openssl" "$dir"
{
  printf 'var CONFIG = {rsaKey: {type: "rsa-modulus-hex", value: "%s"},\n' "$modulus"
  printf '  sm2Key: {type: "sm2-hex", value: "%s,%s"}, factor: "%s"};\n' "$x" "$y" "$factor"
  cat "$page"
} > "$dir/page.js"

status=0
"$shell" --render-host "$wrapper" --timeout 300 --user-types "password=$password" \
  --eval 'readValues()' "$dir/page.js" > "$dir/out" || status=$?
cat "$dir/out"
if [ "$status" -ne 0 ]; then
  echo "valgrind_e2e: browser-shell failed ($status): see memcheck's report above" >&2
  exit 1
fi

# Every key press arrived, both reads succeeded, and the server finds the
# password in each.
degrees=$(grep -c '^degree ' "$dir/out" || true)
if [ "$degrees" -ne ${#password} ]; then
  echo "valgrind_e2e: $degrees degree events for ${#password} key presses" >&2
  exit 1
fi
for algorithm in rsa-pkcs1 sm2; do
  line=$(grep "^value $algorithm " "$dir/out" || true)
  case "$line" in
    *" key=true errorcode= cipher="?*) ;;
    *) echo "valgrind_e2e: $algorithm: no cipher text: $line" >&2; exit 1 ;;
  esac
  opened=$(open_page_cipher "$decrypt" "$dir" "$algorithm" "${line##*cipher=}")
  if ! printf '%s\n' "$opened" | grep -qxF "fields.password: $password"; then
    echo "valgrind_e2e: $algorithm: the server does not find the password" >&2
    exit 1
  fi
done
echo "valgrind_e2e: memcheck clean; rsa-pkcs1 and sm2 decrypt to the typed password"
