#!/usr/bin/env bash
# install-tree-test.sh BUILD_DIR PYTHON WITH_XVFB: `cmake --install` of the
# build tree into a fresh folder, which is then moved elsewhere (an installed
# tree must not depend on where it was installed), and the installed
# programs used from there: the Python module imports and reports the
# library's version, velard-decrypt runs, and velard-browser shows a page
# with its installed extension (under its own X server, WITH_XVFB).
set -euo pipefail
build=$1 python=$2 with_xvfb=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*"; exit 1; }

cmake --install "$build" --prefix "$work/first" > "$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/first" "$work/tree"
tree=$work/tree

for f in bin/velard-browser bin/velard-decrypt include/velard/server.h; do
  [ -f "$tree/$f" ] || fail "not installed: $f"
done
for pattern in 'libvelard-server.so.[0-9]*' 'pkgconfig/velard-server.pc' \
               'velard-browser/extension/*.so' 'dist-packages/velard_server*.so'; do
  find "$tree" -path "*/$pattern" | grep -q . || fail "not installed: $pattern"
done
[ -x "$(find "$tree" -path '*/velard/render-host')" ] || fail "not installed: render-host"
[ -x "$(find "$tree" -path '*/velard/update')" ] || fail "not installed: update"

module_dir=$(dirname "$(find "$tree" -path '*/dist-packages/velard_server*.so')")
version=$(PYTHONPATH=$module_dir "$python" -c 'import velard_server; print(velard_server.version())') ||
  fail "the installed module does not import"
echo "$version" | grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+$' || fail "version: $version"
"$tree/bin/velard-decrypt" --help > /dev/null || fail "installed velard-decrypt"

printf '<!DOCTYPE html><title>installed</title><p>installed</p>\n' > "$work/page.html"
out=$("$with_xvfb" "$tree/bin/velard-browser" --timeout 60 --eval "typeof QnVelard.initinput" \
      "$work/page.html" 2>&1) || fail "installed velard-browser: $out"
[ "$(printf '%s\n' "$out" | tail -1)" = "function" ] || fail "no script objects in the page: $out"
echo "PASS the installed tree (library $version), moved after installing, works"
