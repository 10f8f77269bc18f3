// KeyArtwork.h: the soft keyboard artwork built into the program.
//
// The PNG files of render-host/assets/ are embedded at build time (CMake
// library `key_artwork`, which `renderhost` links). Each file is known by its
// name without ".png":
//   "kbdbk"                      background, 1130 x 310: the fixed keys, the
//                                emblem and the four function keys
//   "schar"                      130 x 50 overlay of the case-switch key,
//                                drawn at (990, 130) on the upper-case picture
//   "key_0" ... "key_9"          digit keys, 60 x 50, shared by both cases
//   "key_upper_A" ... "_Z"       upper-case letter keys, 60 x 50
//   "key_lower_a" ... "_z"       lower-case letter keys, 60 x 50
//   "key_colon", "key_less", "key_comma", "key_greater"
//                                the four punctuation keys, shared by both cases
// The files are 8-bit palette PNGs drawn on one shared palette, so a keyboard
// picture composed from them shows each key exactly, pixel for pixel, as its
// file does. All data is static and lives as long as the program.
#ifndef RENDER_HOST_ASSETS_KEY_ARTWORK_H
#define RENDER_HOST_ASSETS_KEY_ARTWORK_H

#include <cstddef>

// One embedded file: its name, and its PNG bytes (data, size).
struct KeyArtworkFile {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// Names of the background and of the case-switch overlay.
inline constexpr const char kKeyArtworkBackground[] = "kbdbk";
inline constexpr const char kKeyArtworkCaseOverlay[] = "schar";

// KeyArtworkFiles returns the table of every embedded file, ordered by name,
// and sets *count to its number of entries (count may be null). The table is
// static; the caller frees nothing.
const KeyArtworkFile* KeyArtworkFiles(size_t* count);

// KeyArtworkFind returns the embedded file called name (without ".png"), or
// null when there is none or name is null.
const KeyArtworkFile* KeyArtworkFind(const char* name);

// KeyArtworkForKey returns the key image of the variable key c: a digit, an
// ASCII letter of either case, ':', '<', ',' or '>'. Any other character (the
// fixed keys drawn in the background among them) gives null.
const KeyArtworkFile* KeyArtworkForKey(char c);

#endif  // RENDER_HOST_ASSETS_KEY_ARTWORK_H
