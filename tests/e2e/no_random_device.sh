#!/bin/sh
# no_random_device.sh BROWSER_SHELL RENDER_HOST SHIM PAGE
# render-host fails closed when the random device cannot be read (SHIM, a
# preloaded library, refuses the engine's open of it): it says why
# on standard error and serves no input (a page's input acts as one without
# engine object), instead of storing passwords unmasked. The same page in a
# normal render-host shows that the difference is the device alone.
set -u
shell="$1" host="$2" shim="$3" page="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Under AddressSanitizer the preloaded library comes before the sanitizer's
# runtime, which then must not insist on being first.
cat > "$work/render-host" <<WRAP
#!/bin/sh
LD_PRELOAD='$shim' ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0" exec '$host' "\$@"
WRAP
chmod +x "$work/render-host"

"$shell" --render-host "$host" "$page" > "$work/normal.out" 2> "$work/normal.err" ||
  fail "normal run: $(cat "$work/normal.err")"
printf 'key true\npress true\nlength 1\nvalue cipher\n' | diff -u - "$work/normal.out" ||
  fail "the page does not work with a normal render-host"
grep -q 'random device' "$work/normal.err" && fail "a normal render-host complains: $(cat "$work/normal.err")"

"$shell" --render-host "$work/render-host" "$page" > "$work/closed.out" 2> "$work/closed.err" ||
  fail "run without random device: $(cat "$work/closed.err")"
printf 'key false\npress false\nlength 0\nvalue E:1000\n' | diff -u - "$work/closed.out" ||
  fail "an input was served without a random device"
grep -q '^render-host: the random device /dev/urandom cannot be read; no password input is served$' \
  "$work/closed.err" || fail "render-host did not say why: $(cat "$work/closed.err")"
echo "PASS render-host fails closed without a random device"
