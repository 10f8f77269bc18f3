#!/bin/sh
# exports_only_velard.sh LIBRARY: every symbol LIBRARY defines for others is
# a velard_* function of the C interface, and the SONAME carries the major
# version. (The version script's node is listed by nm as an absolute symbol
# of type A; it is no export.)
set -eu
lib="$1"
exports=$(nm -D --defined-only "$lib" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }')
[ -n "$exports" ] || { echo "FAIL: $lib exports nothing"; exit 1; }
stray=$(printf '%s\n' "$exports" | grep -v '^velard_' || true)
if [ -n "$stray" ]; then
  echo "FAIL: $lib exports symbols outside velard_*:"
  printf '%s\n' "$stray" | head -n 20
  exit 1
fi
for f in velard_keyring_new velard_keyring_add_pem velard_open velard_result_get \
         velard_result_free velard_strerror velard_server_version; do
  printf '%s\n' "$exports" | grep -qx "$f" || { echo "FAIL: $f is not exported"; exit 1; }
done
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libvelard-server.so.1" ] || { echo "FAIL: SONAME is '$soname'"; exit 1; }
echo "ok: $(printf '%s\n' "$exports" | wc -l) velard_* symbols, SONAME $soname"
