// UserSimulation.cpp: finds the keys on the soft keyboard pictures by
// comparing picture regions with the embedded key artwork.
#include "tools/browser-shell/UserSimulation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <openssl/evp.h>
#include <wand/MagickWand.h>

#include "render-host/assets/KeyArtwork.h"
#include "render-host/assets/KeyboardGrid.h"

namespace {

// Grid geometry of the pictures.
using keyboard_grid::Box;
using keyboard_grid::kCaseSwitchKey;
using keyboard_grid::kCellHeight;
using keyboard_grid::kCellWidth;
using keyboard_grid::kCloseKey;
using keyboard_grid::kConfirmKey;
using keyboard_grid::kDeleteKey;
using keyboard_grid::kKeyHeight;
using keyboard_grid::kKeyInset;
using keyboard_grid::kKeyWidth;
constexpr int kSlotCount = static_cast<int>(keyboard_grid::kSlotCount);

// The fixed keys drawn in the background, one text per row for columns 0 to
// 13; a blank is a cell without a key. Columns 1 to 10 of rows 1 to 4 are the
// shuffled slots.
constexpr const char* kFixedKeys[5] = {
    "!@#$%^&*()-+_=",
    "~          {}|",
    "`          []\\",
    "           ;\"'",
    "           .?/",
};

// Every character that has a key image of its own.
constexpr char kVariableKeys[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz:<,>";

// A region shows an image when every 8-bit sample of its pixels lies within
// this much of the image's. The artwork is composed unchanged into 8-bit
// palette pictures, so a true match differs by 0; the margin only absorbs a
// re-encoding that rounds colours. Any two different key images differ by
// far more somewhere in their labels (the closest pair, "l" and "I", by 62
// in some sample), so no key passes for another.
constexpr int kMaxSampleDifference = 2;

const char* const kPictureName[2] = {"lower-case picture", "upper-case picture"};

// Decoded pixels, 4 bytes (RGBA) per pixel, row by row.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

struct WandDeleter {
  void operator()(MagickWand* wand) const { DestroyMagickWand(wand); }
};
using WandPtr = std::unique_ptr<MagickWand, WandDeleter>;

// MagickWand is set up once per process and never torn down: tearing it
// down while the process goes on is not safe.
void EnsureMagickWand() {
  static const bool ready = [] {
    MagickWandGenesis();
    return true;
  }();
  (void)ready;
}

// DecodePng decodes the PNG bytes (data, size) into *image. Returns false
// when they do not decode.
bool DecodePng(const unsigned char* data, size_t size, Pixels* image) {
  EnsureMagickWand();
  if (data == nullptr || size == 0) return false;
  WandPtr wand(NewMagickWand());
  if (!wand || MagickReadImageBlob(wand.get(), data, size) == MagickFalse) return false;
  const size_t width = MagickGetImageWidth(wand.get());
  const size_t height = MagickGetImageHeight(wand.get());
  if (width == 0 || height == 0 || width > 10000 || height > 10000) return false;
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->rgba.assign(width * height * 4, 0);
  return MagickExportImagePixels(wand.get(), 0, 0, width, height, "RGBA", CharPixel,
                                 image->rgba.data()) == MagickTrue;
}

// Shows tells whether the box of picture shows the region of image whose
// top-left corner is (ix, iy) and whose size is the box's. Both regions must
// lie inside their images.
bool Shows(const Pixels& picture, const Box& box, const Pixels& image, int ix, int iy) {
  const size_t row_bytes = static_cast<size_t>(box.w) * 4;
  for (int r = 0; r < box.h; ++r) {
    const unsigned char* a = &picture.rgba[(static_cast<size_t>(box.y + r) * picture.width + box.x) * 4];
    const unsigned char* b = &image.rgba[(static_cast<size_t>(iy + r) * image.width + ix) * 4];
    for (size_t k = 0; k < row_bytes; ++k) {
      const int d = static_cast<int>(a[k]) - static_cast<int>(b[k]);
      if (d > kMaxSampleDifference || d < -kMaxSampleDifference) return false;
    }
  }
  return true;
}

// ShowsBackground tells whether the box of picture shows the background
// there.
bool ShowsBackground(const Pixels& picture, const Box& box, const Pixels& background) {
  return Shows(picture, box, background, box.x, box.y);
}

// The artwork, decoded once per process.
struct Artwork {
  bool ok = false;
  Pixels background;
  Pixels overlay;
  std::vector<std::pair<char, Pixels>> keys;
};

bool DecodeFile(const KeyArtworkFile* file, int width, int height, Pixels* image) {
  return file != nullptr && DecodePng(file->data, file->size, image) && image->width == width &&
         image->height == height;
}

const Artwork& GetArtwork() {
  static const Artwork* artwork = [] {
    auto* a = new Artwork;  // lives as long as the process
    a->ok = DecodeFile(KeyArtworkFind(kKeyArtworkBackground), UserSimulation::kPictureWidth,
                       UserSimulation::kPictureHeight, &a->background) &&
            DecodeFile(KeyArtworkFind(kKeyArtworkCaseOverlay), kCaseSwitchKey.w, kCaseSwitchKey.h,
                       &a->overlay);
    for (const char* c = kVariableKeys; a->ok && *c != '\0'; ++c) {
      Pixels key;
      a->ok = DecodeFile(KeyArtworkForKey(*c), kKeyWidth, kKeyHeight, &key);
      a->keys.emplace_back(*c, std::move(key));
    }
    return a;
  }();
  return *artwork;
}

// DecodeBase64 decodes standard base64 with "=" padding (no line breaks)
// into *out. Returns false on any other text.
bool DecodeBase64(const std::string& text, std::vector<unsigned char>* out) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 30)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!(alnum || c == '+' || c == '/' || pad)) return false;
  }
  out->assign(text.size() / 4 * 3, 0);
  const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t padding = 0;
  if (text[text.size() - 1] == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  out->resize(static_cast<size_t>(n) - padding);
  return true;
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string Quoted(char c) {
  return std::string("'") + c + "'";
}

std::string Cell(int row, int column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    SetError(error, "cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    SetError(error, "cannot write " + path);
    return false;
  }
  return true;
}

}  // namespace

const char* KeyClickType(const KeyClick& click) { return click.upper ? "upper" : "lower"; }

void UserSimulation::Forget() {
  loaded_ = false;
  kbdid_ = 0;
  keys_[0].clear();
  keys_[1].clear();
  png_[0].clear();
  png_[1].clear();
  case_switch_ = Point{0, 0};
}

bool UserSimulation::ReadKeyboard(int32_t kbdid, const std::string& upper_base64,
                                  const std::string& lower_base64, std::string* error) {
  Forget();
  const Artwork& artwork = GetArtwork();
  if (!artwork.ok) {
    SetError(error, "the built-in key artwork does not decode");
    return false;
  }
  const std::string* texts[2] = {&lower_base64, &upper_base64};
  KeyMap keys[2];
  std::vector<unsigned char> png[2];
  for (int p = 0; p < 2; ++p) {
    const std::string name = kPictureName[p];
    if (!DecodeBase64(*texts[p], &png[p])) {
      SetError(error, "the " + name + " is not base64 text");
      return false;
    }
    Pixels picture;
    if (!DecodePng(png[p].data(), png[p].size(), &picture)) {
      SetError(error, "the " + name + " does not decode as a picture");
      return false;
    }
    if (picture.width != kPictureWidth || picture.height != kPictureHeight) {
      SetError(error, "the " + name + " is " + std::to_string(picture.width) + " x " +
                          std::to_string(picture.height) + " pixels, not 1130 x 310");
      return false;
    }

    // The shuffled keys: each slot shows one of the key images.
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const int row = slot / 10 + 1;
      const int column = slot % 10 + 1;
      const Box box{column * kCellWidth + kKeyInset, row * kCellHeight + kKeyInset, kKeyWidth, kKeyHeight};
      char found = '\0';
      for (const auto& key : artwork.keys) {
        if (Shows(picture, box, key.second, 0, 0)) {
          found = key.first;
          break;
        }
      }
      if (found == '\0') {
        SetError(error, "the " + name + " shows no known key at " + Cell(row, column));
        return false;
      }
      if (!keys[p].emplace(found, Point{box.x + box.w / 2, box.y + box.h / 2}).second) {
        SetError(error, "the " + name + " shows the key " + Quoted(found) + " twice");
        return false;
      }
    }

    // The fixed keys stand where the background has them.
    for (int row = 0; row < 5; ++row) {
      for (int column = 0; column < 14; ++column) {
        const char c = kFixedKeys[row][column];
        if (c == ' ') continue;
        const Box box{column * kCellWidth + kKeyInset, row * kCellHeight + kKeyInset, kKeyWidth, kKeyHeight};
        if (!ShowsBackground(picture, box, artwork.background)) {
          SetError(error, "the " + name + " does not show the key " + Quoted(c) + " of the background at " +
                              Cell(row, column));
          return false;
        }
        if (!keys[p].emplace(c, Point{box.x + box.w / 2, box.y + box.h / 2}).second) {
          SetError(error, "the " + name + " shows the key " + Quoted(c) + " twice");
          return false;
        }
      }
    }

    // The function keys; the case-switch key carries the overlay on the
    // upper-case picture only.
    for (const Box& box : {kCloseKey, kDeleteKey, kConfirmKey}) {
      if (!ShowsBackground(picture, box, artwork.background)) {
        SetError(error, "the " + name + " does not show the function keys of the background");
        return false;
      }
    }
    const bool upper = p == 1;
    const bool overlay = Shows(picture, kCaseSwitchKey, artwork.overlay, 0, 0);
    if (overlay != upper || (!upper && !ShowsBackground(picture, kCaseSwitchKey, artwork.background))) {
      SetError(error, "the " + name + (upper ? " lacks" : " shows") +
                          " the upper-case label of the case-switch key");
      return false;
    }
  }

  loaded_ = true;
  kbdid_ = kbdid;
  keys_[0] = std::move(keys[0]);
  keys_[1] = std::move(keys[1]);
  png_[0] = std::move(png[0]);
  png_[1] = std::move(png[1]);
  case_switch_ = Point{kCaseSwitchKey.x + kCaseSwitchKey.w / 2, kCaseSwitchKey.y + kCaseSwitchKey.h / 2};
  return true;
}

bool UserSimulation::FindKey(char c, bool upper, int* x, int* y) const {
  if (!loaded_) return false;
  const KeyMap& keys = keys_[upper ? 1 : 0];
  const auto it = keys.find(c);
  if (it == keys.end()) return false;
  *x = it->second.x;
  *y = it->second.y;
  return true;
}

bool UserSimulation::CaseSwitchKey(int* x, int* y) const {
  if (!loaded_) return false;
  *x = case_switch_.x;
  *y = case_switch_.y;
  return true;
}

bool UserSimulation::PlanTyping(const char* text, size_t length, KeyClicks* clicks,
                                std::string* error) const {
  clicks->clear();
  if (!loaded_) {
    SetError(error, "no keyboard has been read");
    return false;
  }
  if (text == nullptr && length != 0) {
    SetError(error, "no text to type");
    return false;
  }
  clicks->reserve(length);  // no reallocation leaves a copy behind
  bool upper = false;
  for (size_t i = 0; i < length; ++i) {
    KeyClick click{kbdid_, upper, 0, 0};
    if (!FindKey(text[i], upper, &click.x, &click.y)) {
      click.upper = upper = !upper;
      if (!FindKey(text[i], upper, &click.x, &click.y)) {
        clicks->clear();
        SetError(error, "character " + std::to_string(i + 1) + " of the text is on no key of the keyboard");
        return false;
      }
    }
    clicks->push_back(click);
  }
  return true;
}

bool UserSimulation::SavePictures(const std::string& dir, std::string* upper_path, std::string* lower_path,
                                  std::string* error) const {
  if (!loaded_) {
    SetError(error, "no keyboard has been read");
    return false;
  }
  const std::string base = dir.empty() ? std::string(".") : dir;
  const std::string upper = base + "/upper.png";
  const std::string lower = base + "/lower.png";
  if (!WriteFile(upper, png_[1], error) || !WriteFile(lower, png_[0], error)) return false;
  *upper_path = upper;
  *lower_path = lower;
  return true;
}
