// CPngSoftKeyboard.h: the on-screen keyboard of the secure inputs.
//
// The keyboard is shown to the page as two PNG pictures of 1130 x 310 pixels,
// one per letter case, with the digit and letter keys in a new random order
// for every keyboard. Each keyboard gets an id of its own (KeyboardIdPool:
// no id is issued twice, so a click on an earlier picture is never read
// through a later picture's layout); the object remembers per id which
// character sits in which cell, so that a click position reported by the
// page can be turned back into a character. It keeps the layouts of the
// last kMaxLayouts keyboards; a click on an older picture is no key.
//
// The picture is the grid of KeyboardGrid.h. Column 0, row 0 and columns 11
// to 13 hold fixed keys drawn in the background; column 14 holds nothing. Of
// the function keys only the delete key (x 990 to 1120, y 70 to 120) is
// recognised, as "Backspace".
//
// The artwork is decoded once per process, on the first picture; pictures
// are composed from the decoded keys and written as 8-bit palette PNG files
// with the artwork's colours.
//
// One object serves a whole render process and is used on the render thread
// only; it takes no lock and starts no thread.
#ifndef RENDER_HOST_CPNGSOFTKEYBOARD_H
#define RENDER_HOST_CPNGSOFTKEYBOARD_H

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "render-host/assets/KeyboardGrid.h"

// One variable key: the PNG bytes of its image (image, length; static data,
// not owned) and the position of its character in the character string of
// its case ("0123456789QWERTYUIOPASDFGHJKL:ZXCVBNM<,>" or the same in lower
// case).
struct _ImageResource {
  const unsigned char* image;
  int32_t length;
  uint32_t index;
};

// The layout of one keyboard: the character grid of each case, 5 rows of 14
// characters and a zero byte. A blank or a zero byte is no key.
struct _ImagePos {
  char capitalkeys[5][15];
  char lowerkeys[5][15];
};

// KeyboardRandomSource fills |size| bytes at |buf| with random bytes and
// returns 1, or returns 0 when it cannot (generateRandom's contract). The
// keyboard ids and the shuffles draw from generateRandom, one read per id
// and one per shuffle, unless a test puts another source in its place.
using KeyboardRandomSource = int (*)(unsigned char* buf, size_t size);

// SetKeyboardRandomSourceForTesting makes every keyboard id and shuffle of
// the process draw from |source|; null puts generateRandom back. For tests
// of a failing or a known source; call it on the render thread only.
void SetKeyboardRandomSourceForTesting(KeyboardRandomSource source);

// KeyboardIdPool issues keyboard ids, never one twice: the first 100 are
// drawn at random among the ids of 0 to 99 not issued yet, so that the id
// stays a small number for every page that asks for fewer keyboards; after
// that the ids count up from 100 (and stay at INT32_MAX once there, which
// takes more than two thousand million keyboards).
class KeyboardIdPool {
 public:
  static constexpr int32_t kRandomIds = 100;
  // Next's answer when no random number can be drawn; no id is issued then.
  static constexpr int32_t kNoId = -1;

  [[nodiscard]] int32_t Next();

 private:
  std::bitset<kRandomIds> issued_;
  int32_t drawn_ = 0;  // ids of 0 to 99 issued
  int32_t next_ = kRandomIds;
};

class CPngSoftKeyboard {
 public:
  // The number of keyboards whose layouts are kept.
  static constexpr size_t kMaxLayouts = 100;
  // Number of variable keys per case, and the picture size in pixels.
  static constexpr size_t kKeyCount = keyboard_grid::kSlotCount;
  static constexpr int kPictureWidth = keyboard_grid::kPictureWidth;
  static constexpr int kPictureHeight = keyboard_grid::kPictureHeight;
  // Case argument of GetKeyWithId and intKeyPos: 1 is upper case, anything
  // else lower case.
  static constexpr int kUpperCase = 1;
  static constexpr int kLowerCase = 0;

  // Same as init(): no layout recorded; the key tables in unshuffled order.
  CPngSoftKeyboard();
  // Wipes every recorded layout and both key tables before the memory goes
  // back.
  ~CPngSoftKeyboard();
  CPngSoftKeyboard(const CPngSoftKeyboard&) = delete;
  CPngSoftKeyboard& operator=(const CPngSoftKeyboard&) = delete;

  // init wipes and forgets every recorded layout, zeroes both grids of the
  // last layout built, and resets the key tables to the unshuffled order.
  // The ids already issued stay issued. Returns this object.
  CPngSoftKeyboard* init();

  // BuildKeyboard starts a new keyboard: it resets both key tables to the
  // unshuffled order and takes a new keyboard id from ids (without ids, from
  // the object's own pool). Returns that id, or KeyboardIdPool::kNoId when
  // no random id can be drawn; then this keyboard gets no picture. The
  // layouts are recorded by CreateUpperPng and CreateLowerPng. A pool that
  // outlives the object keeps ids apart across objects: the facade keeps one
  // per origin.
  [[nodiscard]] int32_t BuildKeyboard(KeyboardIdPool* ids = nullptr);

  // CreateUpperPng shuffles the upper-case keys, composes the upper-case
  // picture (with the overlay on the case-switch key), records its layout
  // under the current keyboard id and returns the picture as standard base64
  // of a PNG file (with "=" padding, one line). When the picture cannot be
  // made (the keyboard has no id, no random bytes can be read for the
  // shuffle, or the picture cannot be composed), returns the empty text and
  // leaves no upper-case layout under the current id: a picture is never
  // drawn in an order that is not freshly random.
  [[nodiscard]] std::string CreateUpperPng();

  // CreateLowerPng is CreateUpperPng for the lower-case keys, without the
  // overlay.
  [[nodiscard]] std::string CreateLowerPng();

  // CreatePngs does what CreateUpperPng and then CreateLowerPng do, and
  // stores their pictures in *upper and *lower (each may be null).
  void CreatePngs(std::string* upper, std::string* lower);

  // GetKeyWithId returns the key at picture position (x, y) of keyboard kbd
  // in case nType: one character, "Backspace" for the delete key, or the
  // empty text for no key (a gap, a blank cell, a position outside the keys,
  // a function key other than delete, or a keyboard id without layout).
  // The character is one of a password: the caller wipes the text before
  // it goes.
  [[nodiscard]] std::string GetKeyWithId(int32_t kbd, int nType, double x, double y) const;

  // intKeyPos records the layout of case nType for the current keyboard id:
  // keyChar holds the characters of slots 0 to 39 (length must be 40, or
  // nothing is recorded; nothing is recorded either for a keyboard without
  // id). The fixed keys are filled in from the key grid.
  void intKeyPos(int nType, const char* keyChar, size_t length);

  // MemSetZero wipes the grids of the last layout built and of every
  // recorded keyboard; the keyboard ids stay known but give no key.
  void MemSetZero();

  // shuffleResources shuffles one case's key table in place, row group by
  // row group (digits 0-9, 10-19, 20-28, 30-36): every entry but the last two
  // of each group trades places with a later entry of its group, so it never
  // keeps its key; entries 29, 37, 38 and 39 never move. All the choices
  // come from one random draw, wiped after use. Returns true when it
  // shuffled; false, with the table untouched, when resources is null,
  // count is not 40 or no random bytes can be read.
  [[nodiscard]] static bool shuffleResources(_ImageResource* resources, size_t count);

 private:
  std::string createPng(int nType);
  // record keeps layout (kKeyCount characters) as the layout of case nType
  // when picture was made, and forgets that case's layout when it is empty.
  void record(int nType, const std::string& picture, const char* layout);
  void forgetLayout(int nType);

  // The picture buffers and the PNG writer, kept from one picture to the
  // next.
  struct Painter;
  std::unique_ptr<Painter> painter_;

  _ImageResource capitalResources[kKeyCount];
  _ImageResource lowerResources[kKeyCount];
  int32_t _nKbdId = 0;
  char _capitalkeys[5][15];
  char _lowerkeys[5][15];
  std::map<int32_t, _ImagePos> SoftKeyboardMap;
  // The ids of SoftKeyboardMap, oldest first.
  std::deque<int32_t> layoutOrder_;
  KeyboardIdPool ids_;
};

#endif  // RENDER_HOST_CPNGSOFTKEYBOARD_H
