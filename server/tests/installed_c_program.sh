#!/bin/sh
# installed_c_program.sh BUILD_DIR CC: installs the library, its header and
# its pkg-config file under a fresh prefix (cmake --install), builds a C
# program with `pkg-config --cflags --libs velard-server` against the
# installed files alone and runs it.
set -eu
build="$1"
cc="$2"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for component in server server-dev; do
  cmake --install "$build" --prefix "$dir/prefix" --component "$component" >/dev/null
done
pc=$(find "$dir/prefix" -name velard-server.pc)
[ -n "$pc" ] || { echo "FAIL: no velard-server.pc installed"; exit 1; }
cat >"$dir/open.c" <<'END'
#include <stdio.h>
#include <string.h>
#include <velard/server.h>

int main(void) {
  velard_keyring *ring = velard_keyring_new();
  velard_result *result = NULL;
  int rc = velard_open(ring, "{\"algorithm\":\"rsa-pkcs1\",\"key\":\"none\"}", "00", 2, &result);
  printf("%s|%d|%s\n", velard_server_version(), rc, velard_strerror(rc));
  velard_keyring_free(ring);
  return rc == VELARD_ERR_UNKNOWN_KEY_ID && result == NULL ? 0 : 1;
}
END
flags=$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs velard-server)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror -o "$dir/open" "$dir/open.c" $flags
libdir=$(dirname "$(find "$dir/prefix" -name 'libvelard-server.so.1')")
out=$(LD_LIBRARY_PATH="$libdir" "$dir/open") || { echo "FAIL: $out"; exit 1; }
echo "ok: $out"
