// UserSimulation.h: the user in front of the screen. Given the two soft
// keyboard pictures a page received from getSoftKeyboard(), it finds every
// key by comparing the pictures with the key artwork built into the program,
// as a person reads the keys off the screen, and turns a text into the clicks
// that type it. It knows the picture geometry and the artwork, never a
// layout recorded by the engine.
//
// The pictures are 1130 x 310 pixels, a grid of cells 70 wide and 60 high. A
// key cap (60 x 50) sits 10 pixels right of and below its cell's top-left
// corner: the 40 shuffled keys in columns 1 to 10 of rows 1 to 4, the fixed
// keys of the background in row 0, column 0 and columns 11 to 13. The
// function keys lie in the right column; the case-switch key (x 990, y 130,
// 130 x 50) carries the overlay on the upper-case picture. Clicking it types
// nothing: a page switches case by showing the other picture, so typing
// simply clicks each character on the picture of the case that shows it.
#ifndef TOOLS_BROWSER_SHELL_USERSIMULATION_H
#define TOOLS_BROWSER_SHELL_USERSIMULATION_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "render-host/assets/KeyboardGrid.h"
#include "security/base/secure_buffer.h"

// One click on a keyboard picture: the keyboard id, the picture (upper or
// lower case) and the position in picture pixels, as a page passes them to
// setInputPosition(kbdid, type, x, y).
struct KeyClick {
  int32_t kbdid;
  bool upper;
  int x;
  int y;
};

// KeyClickType returns the case argument of setInputPosition for click:
// "upper" or "lower". The text is static.
const char* KeyClickType(const KeyClick& click);

// A sequence of clicks that types a password is as secret as the password:
// its storage is wiped whenever it is released.
using KeyClicks = std::vector<KeyClick, WipingAllocator<KeyClick>>;

// What the user sees of a keyboard picture on the screen: where the picture
// is shown, at what size, which case it shows and where its keys are. The
// page may show the picture scaled; points are in screen pixels.
struct ScreenKeyboard {
  double left = 0;  // screen position of the picture's top-left corner
  double top = 0;
  double scale = 1;                          // shown width / 1130
  bool upper = false;                        // the upper-case picture is shown
  std::map<char, std::pair<int, int>> keys;  // character to key centre (picture pixels)

  // ScreenPoint sets *x and *y to the screen pixel that shows picture pixel
  // (px, py).
  void ScreenPoint(int px, int py, int* x, int* y) const;
  // FindKey sets *x and *y to the screen centre of the key of c and returns
  // true; false when the shown picture has no such key.
  bool FindKey(char c, int* x, int* y) const;
  // CaseSwitchKey and ConfirmKey give the screen centres of those keys.
  void CaseSwitchKey(int* x, int* y) const;
  void ConfirmKey(int* x, int* y) const;
};

// ReadScreen looks for a keyboard picture in a screen image (rgba: width x
// height pixels, 4 bytes each, row by row) by comparing it with the
// background artwork at the size it is shown (50% to 200% of its own), and
// reads every key off it with the key artwork (the mean colours of cells
// about two screen pixels wide, which do not depend on how the picture was
// filtered to its size; two keys that come close are compared again where
// their artwork differs). Returns true with *keyboard
// set; false with *error set (error may be null) when no picture of the
// keyboard is shown or a key shown on it cannot be told.
[[nodiscard]] bool ReadScreen(const unsigned char* rgba, int width, int height,
                              ScreenKeyboard* keyboard, std::string* error);

class UserSimulation {
 public:
  // Picture size in pixels.
  static constexpr int kPictureWidth = keyboard_grid::kPictureWidth;
  static constexpr int kPictureHeight = keyboard_grid::kPictureHeight;

  UserSimulation() = default;
  UserSimulation(const UserSimulation&) = delete;
  UserSimulation& operator=(const UserSimulation&) = delete;

  // ReadKeyboard decodes the pictures of keyboard kbdid (standard base64 of
  // PNG files, upper case and lower case) and finds every key on both.
  // Returns true on success. Returns false with *error set (error may be
  // null) when a text is not base64, not a decodable picture of 1130 x 310
  // pixels, or does not show the keyboard artwork: a key slot that matches no
  // key image, a key shown twice, a fixed key or function key that differs
  // from the background, or a case-switch key without its overlay on the
  // upper-case picture (or with it on the lower-case one). On failure the
  // object holds no keyboard.
  [[nodiscard]] bool ReadKeyboard(int32_t kbdid, const std::string& upper_base64,
                                  const std::string& lower_base64, std::string* error);

  // FindKey sets *x and *y to the centre of the key that shows character c on
  // the picture of the given case and returns true; returns false when that
  // picture has no such key or no keyboard was read.
  bool FindKey(char c, bool upper, int* x, int* y) const;

  // CaseSwitchKey sets *x and *y to the centre of the case-switch key found
  // on the pictures and returns true; false when no keyboard was read.
  bool CaseSwitchKey(int* x, int* y) const;

  // PlanTyping replaces *clicks with the clicks that type text (length
  // bytes): starting on the lower-case picture, each character is clicked on
  // the current picture when it shows the character and on the other one
  // otherwise, which then becomes the current one. Returns true on success;
  // on failure (no keyboard read, or a character on neither picture) returns
  // false with *clicks empty and *error naming the character's position in
  // the text, never the character itself.
  [[nodiscard]] bool PlanTyping(const char* text, size_t length, KeyClicks* clicks,
                                std::string* error) const;

  // SavePictures writes the PNG files of the keyboard read last as
  // DIR/upper.png and DIR/lower.png (the decoded bytes, unchanged; DIR is
  // made when it is missing) and sets
  // *upper_path and *lower_path to their paths. Returns false with *error set
  // when no keyboard was read or a file cannot be written.
  [[nodiscard]] bool SavePictures(const std::string& dir, std::string* upper_path,
                                  std::string* lower_path, std::string* error) const;

  // A point of a picture, in its pixels.
  struct Point {
    int x;
    int y;
  };
  // Keys found on one picture: character to the centre of its key.
  using KeyMap = std::map<char, Point>;

 private:
  void Forget();

  bool loaded_ = false;
  int32_t kbdid_ = 0;
  KeyMap keys_[2];  // [0] lower-case picture, [1] upper-case picture
  Point case_switch_{0, 0};
  std::vector<unsigned char> png_[2];
};

#endif  // TOOLS_BROWSER_SHELL_USERSIMULATION_H
