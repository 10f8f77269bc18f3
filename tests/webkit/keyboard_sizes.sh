#!/bin/sh
# keyboard_sizes.sh VELARD_BROWSER [small|rest]: --user-types types on the keyboard
# picture at the sizes of the table, in the page and inside a frame of the
# page's origin or of another (keyboard_sizes.html, served over loopback
# HTTP); a missing id is named; a failed typing leaves its screenshot; and
# --save-pictures makes its folder. Run under its own X server. small runs
# only the sizes below the picture's own, rest all but those; both, without.
set -u
browser=$1
part=${2:-all}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
text='Kite7Harbor42@Q'
status=0
fail() { echo "FAIL $*"; status=1; }

# type_at QUERY [OPTIONS...]: types the text into keyboard_sizes.html?QUERY.
type_at() {
  query=$1
  shift
  printf '%s\n' "$text" | "$here/with-http.sh" "$here" "$browser" --timeout 40 \
    --user-types password=- "$@" --eval 'typed()' \
    "http://127.0.0.1:@PORT@/keyboard_sizes.html?$query" 2>&1
}

# The table: the picture's width in the page (its own is 1130), then in
# frames. Small: the smallest that still reads (450), and 600 to 800, where a
# few pixels tell i from l.
small="width=450 width=565 width=600 width=650 width=700 width=750 width=800"
rest="width=1130 width=850&frame=same width=850&frame=cross"
case $part in
  small) table=$small ;;
  rest) table=$rest ;;
  *) table="$small $rest" ;;
esac
for query in $table; do
  out=$(type_at "$query")
  width=${query%%&*}
  width=${width#width=}
  printf '%s\n' "$out" | grep -qx "PASS $width px: ${#text} characters" ||
    fail "$query: $(printf '%s\n' "$out" | grep -v 'running as root' | tail -n 3)"
done

[ "$part" = small ] && { [ "$status" = 0 ] && echo "PASS typed at every small size"; exit "$status"; }

# Up to twice its size, in a window wide enough to show it.
for width in 2260; do
  out=$(type_at "width=$width" --window-size 2400x1000)
  printf '%s\n' "$out" | grep -qx "PASS $width px: ${#text} characters" ||
    fail "width=$width: $(printf '%s\n' "$out" | grep -v 'running as root' | tail -n 3)"
done

# A missing id, with no keyboard on the screen: named, and the screenshot
# of the failed run is saved; --save-pictures makes its folder.
out=$(printf '%s\n' "$text" | "$browser" --timeout 40 --user-types nosuch=- \
        --screenshot "$work/failed.png" "$here/keyboard_sizes.html" 2>&1)
rc=$?
printf '%s\n' "$out" | grep -q 'no element with id nosuch' && [ "$rc" = 1 ] ||
  fail "missing id: not named (status $rc): $out"
[ -s "$work/failed.png" ] || fail "missing id: the failed run saved no screenshot"
out=$(type_at width=1130 --save-pictures "$work/new/pictures")
[ -s "$work/new/pictures/lower.png" ] || fail "--save-pictures made no folder: $out"

[ "$status" = 0 ] && echo "PASS typed at every size of the table, in the page and in frames"
exit "$status"
