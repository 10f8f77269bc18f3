// KeyboardGrid.h: the geometry of the soft keyboard pictures, shared by the
// keyboard that draws them and reads clicks on them and by the tools that
// find keys in them.
//
// A picture is 1130 x 310 pixels: a grid of cells 70 pixels wide and 60
// high, 5 rows of 15 columns. Columns 1 to 10 of rows 1 to 4 hold the 40
// variable keys (slot i at column i % 10 + 1, row i / 10 + 1); a key fills
// its cell but for a 10-pixel gap at the cell's left and top. The function
// keys, 130 pixels wide, lie right of x 980.
#ifndef RENDER_HOST_ASSETS_KEYBOARDGRID_H
#define RENDER_HOST_ASSETS_KEYBOARDGRID_H

#include <cstddef>

namespace keyboard_grid {

constexpr int kPictureWidth = 1130;
constexpr int kPictureHeight = 310;
constexpr int kCellWidth = 70;
constexpr int kCellHeight = 60;
constexpr int kRows = 5;
constexpr int kKeyInset = 10;  // a key starts this far into its cell
constexpr int kKeyWidth = 60;
constexpr int kKeyHeight = 50;
constexpr size_t kSlotCount = 40;
constexpr size_t kSlotsPerRow = 10;

// Top-left corner of the key image of slot i.
constexpr int SlotX(size_t i) {
  return kCellWidth * static_cast<int>(i % kSlotsPerRow + 1) + kKeyInset;
}
constexpr int SlotY(size_t i) {
  return kCellHeight * static_cast<int>(i / kSlotsPerRow + 1) + kKeyInset;
}

// The function column: everything right of kFunctionColumnX; its keys are
// these boxes (left, top, width, height).
constexpr int kFunctionColumnX = 980;
struct Box {
  int x, y, w, h;
};
constexpr Box kCloseKey{990, 10, 130, 50};
constexpr Box kDeleteKey{990, 70, 130, 50};
constexpr Box kCaseSwitchKey{990, 130, 130, 50};
constexpr Box kConfirmKey{990, 190, 130, 110};

}  // namespace keyboard_grid

#endif  // RENDER_HOST_ASSETS_KEYBOARDGRID_H
