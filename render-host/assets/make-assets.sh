#!/bin/sh
# make-assets.sh: rebuilds the soft keyboard artwork (kbdbk.png, schar.png and
# the key_*.png caps) in this folder from make-assets.cpp and DejaVu Sans.
# Needs g++, libmagickwand-6.q16-dev and fonts-dejavu-core. The PNG files are
# kept in the repository; render-host embeds them at build time.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
font=${FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}
[ -r "$font" ] || { echo "make-assets.sh: font $font not found (install fonts-dejavu-core)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The MagickWand headers are included as system headers: they do not build
# cleanly under -Wextra.
cflags=$(pkg-config --cflags MagickWand-6.Q16 | sed "s/-I/-isystem /g")
libs=$(pkg-config --libs MagickWand-6.Q16)
# shellcheck disable=SC2086
g++ -std=c++17 -O1 -Wall -Wextra -Werror $cflags -o "$work/make-assets" "$here/make-assets.cpp" $libs
rm -f "$here"/kbdbk.png "$here"/schar.png "$here"/key_*.png
"$work/make-assets" "$here" "$font"
