// CPngSoftKeyboard.cpp: shuffled keyboard pictures composed from the decoded
// artwork, and the recorded layouts that turn click positions back into keys.
#include "render-host/CPngSoftKeyboard.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render-host/PalettePng.h"
#include "render-host/assets/KeyArtwork.h"
#include "security/base/base64_codec.h"
#include "security/base/secure_buffer.h"
#include "security/src/sec_utils.h"  // generateRandom

namespace {

using u128 = unsigned __int128;
namespace grid = keyboard_grid;

// The character of resource index k, per case.
constexpr char kCapital[] = "0123456789QWERTYUIOPASDFGHJKL:ZXCVBNM<,>";
constexpr char kLower[] = "0123456789qwertyuiopasdfghjkl:zxcvbnm<,>";
static_assert(sizeof(kCapital) == CPngSoftKeyboard::kKeyCount + 1, "40 upper-case keys");
static_assert(sizeof(kLower) == CPngSoftKeyboard::kKeyCount + 1, "40 lower-case keys");

constexpr int kRowChars = 14;  // columns 0 to 13; column 14 holds no key
constexpr grid::Box kOverlay = grid::kCaseSwitchKey;

// The fixed keys of each row: column 0, then columns 11 to 13 (row 0 has
// fixed keys in columns 1 to 10 too). A blank is no key.
constexpr char kRow0[] = "!@#$%^&*()-+_=";
constexpr char kRowStart[grid::kRows] = {0, '~', '`', ' ', ' '};
constexpr const char* kRowEnd[grid::kRows] = {nullptr, "{}|", "[]\\", ";\"'", ".?/"};

// The row groups of the shuffle, as first and last resource entry.
constexpr std::pair<size_t, size_t> kShuffleGroups[] = {{0, 9}, {10, 19}, {20, 28}, {30, 36}};

// The decoded artwork as palette indices on one palette of the artwork's
// colours, made once per process on first use and kept for its life. Every
// artwork pixel is opaque (a file with a translucent pixel makes the
// artwork unusable), so drawing a key over the background is a copy.
class Artwork {
 public:
  static const Artwork& Get() {
    static const Artwork* artwork = new Artwork;  // lives as long as the process
    return *artwork;
  }

  bool ok() const { return ok_; }
  const uint32_t* palette() const { return palette_; }
  size_t colours() const { return colours_; }
  const unsigned char* background() const { return background_.data(); }
  const unsigned char* overlay() const { return overlay_.data(); }

  // Key returns the 60 x 50 indices of the key image whose PNG bytes start
  // at data, or null when no embedded key image does.
  const unsigned char* Key(const unsigned char* data) const {
    const auto it =
        std::lower_bound(keys_.begin(), keys_.end(), data,
                         [](const KeyEntry& e, const unsigned char* d) { return e.data < d; });
    return it != keys_.end() && it->data == data ? it->pixels.data() : nullptr;
  }

 private:
  struct KeyEntry {
    const unsigned char* data;
    std::vector<unsigned char> pixels;
  };

  Artwork() { ok_ = Load(); }

  // Decodes the embedded file into indices, adding its colours to the
  // palette; false when it does not decode, is not width x height pixels,
  // has a translucent pixel or brings the colours above 256.
  bool Indexed(const KeyArtworkFile& file, uint32_t width, uint32_t height,
               std::vector<unsigned char>* out) {
    // The artwork is drawn as palette pictures: their indices are mapped to
    // the shared palette entry by entry. Any other file is read as RGBA.
    // The files are built into the program: their checksums are not read.
    IndexedPicture indexed;
    if (DecodePalettePng(file.data, file.size, &indexed, false)) {
      if (indexed.width != width || indexed.height != height) return false;
      unsigned char map[256];
      for (size_t i = 0; i < indexed.palette.size(); ++i) {
        if (!Colour(indexed.palette[i], &map[i])) return false;
      }
      *out = std::move(indexed.indices);
      for (unsigned char& v : *out) v = map[v];
      return true;
    }
    RgbaPicture picture;
    if (!DecodePng(file.data, file.size, &picture) || picture.width != width ||
        picture.height != height) {
      return false;
    }
    out->resize(size_t{width} * height);
    // Most pixels repeat the one before: only a new colour is looked up.
    uint32_t last = 0xFFFFFFFF;
    unsigned char lastIndex = 0;
    for (size_t i = 0; i < out->size(); ++i) {
      const unsigned char* p = &picture.rgba[4 * i];
      if (p[3] != 0xFF) return false;
      const uint32_t rgb = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      if (rgb != last) {
        if (!Colour(rgb, &lastIndex)) return false;
        last = rgb;
      }
      (*out)[i] = lastIndex;
    }
    return true;
  }

  // Colour sets *index to the shared palette entry of rgb, adding it when it
  // is new; false when the palette is full.
  bool Colour(uint32_t rgb, unsigned char* index) {
    auto it = index_.find(rgb);
    if (it == index_.end()) {
      if (colours_ == 256) return false;
      palette_[colours_] = rgb;
      it = index_.emplace(rgb, static_cast<unsigned char>(colours_++)).first;
    }
    *index = it->second;
    return true;
  }

  bool Load() {
    const KeyArtworkFile* background = KeyArtworkFind(kKeyArtworkBackground);
    const KeyArtworkFile* overlay = KeyArtworkFind(kKeyArtworkCaseOverlay);
    if (background == nullptr || overlay == nullptr ||
        !Indexed(*background, grid::kPictureWidth, grid::kPictureHeight, &background_) ||
        !Indexed(*overlay, kOverlay.w, kOverlay.h, &overlay_)) {
      return false;
    }
    size_t count = 0;
    const KeyArtworkFile* files = KeyArtworkFiles(&count);
    for (size_t i = 0; i < count; ++i) {
      if (&files[i] == background || &files[i] == overlay) continue;
      KeyEntry entry{files[i].data, {}};
      // Files of another size are no key images.
      if (Indexed(files[i], grid::kKeyWidth, grid::kKeyHeight, &entry.pixels))
        keys_.push_back(std::move(entry));
    }
    std::sort(keys_.begin(), keys_.end(),
              [](const KeyEntry& a, const KeyEntry& b) { return a.data < b.data; });
    index_.clear();
    return true;
  }

  bool ok_ = false;
  uint32_t palette_[256] = {};
  size_t colours_ = 0;
  std::unordered_map<uint32_t, unsigned char> index_;  // only while loading
  std::vector<unsigned char> background_;
  std::vector<unsigned char> overlay_;
  std::vector<KeyEntry> keys_;  // ordered by data
};

// capitalLetter and lowerLetter: the unshuffled key tables, entry k holding
// the image of character k of its case and index k.
struct LetterTables {
  _ImageResource capitalLetter[CPngSoftKeyboard::kKeyCount];
  _ImageResource lowerLetter[CPngSoftKeyboard::kKeyCount];
};

_ImageResource ResourceFor(char c, uint32_t index) {
  const KeyArtworkFile* file = KeyArtworkForKey(c);
  if (file == nullptr || file->size > INT32_MAX) return _ImageResource{nullptr, 0, index};
  return _ImageResource{file->data, static_cast<int32_t>(file->size), index};
}

const LetterTables& Letters() {
  static const LetterTables tables = [] {
    LetterTables t;
    for (uint32_t k = 0; k < CPngSoftKeyboard::kKeyCount; ++k) {
      t.capitalLetter[k] = ResourceFor(kCapital[k], k);
      t.lowerLetter[k] = ResourceFor(kLower[k], k);
    }
    return t;
  }();
  return tables;
}

// The writer's canvas holds each picture row after one reserved byte.
constexpr size_t kCanvasLine = size_t{grid::kPictureWidth} + 1;

// Copies the w x h indices of image onto the canvas at (x, y).
void Draw(unsigned char* canvas, const unsigned char* image, int x, int y, int w, int h) {
  for (int row = 0; row < h; ++row) {
    std::memcpy(canvas + kCanvasLine * (y + row) + 1 + x, image + size_t(w) * row, size_t(w));
  }
}

// The number of choices of every shuffle step, in the order of the steps,
// and their product (below 2^62).
struct ShuffleSteps {
  uint32_t choices[CPngSoftKeyboard::kKeyCount];
  size_t count;
  u128 product;
};
constexpr ShuffleSteps makeShuffleSteps() {
  ShuffleSteps s{};
  s.product = 1;
  for (const auto& group : kShuffleGroups) {
    for (size_t i = group.first; i + 1 < group.second; ++i) {
      s.choices[s.count++] = static_cast<uint32_t>(group.second - i);
      s.product *= group.second - i;
    }
  }
  return s;
}
constexpr ShuffleSteps kShuffleSteps = makeShuffleSteps();
static_assert(kShuffleSteps.product < u128{1} << 62, "a 128-bit draw is rarely drawn again");

// The source of the keyboard's random bytes; null is generateRandom.
KeyboardRandomSource randomSource = nullptr;

// Fills the size bytes at buf with one call of the keyboard's random source;
// false when it cannot.
bool DrawRandom(void* buf, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buf);
  const int ok = randomSource != nullptr ? randomSource(bytes, size) : generateRandom(bytes, size);
  return ok == 1;
}

// UniformBelow sets *out to a number uniform in [0, n), n > 0, from one
// random Word: a word in the incomplete last span of n is drawn again (odds
// below n / 2^bits of Word), so every value is equally likely. The word drawn
// is wiped before the return. Returns false, leaving *out alone, when no
// random bytes can be read.
template <class Word>
bool UniformBelow(Word n, Word* out) {
  const Word span = ~Word{0} / n * n;
  Word draw;
  ScopeWipe wipeDraw(&draw, sizeof(draw));
  do {
    if (!DrawRandom(&draw, sizeof(draw))) return false;
  } while (draw >= span);
  *out = draw % n;
  return true;
}

}  // namespace

// The writer (whose canvas holds the composed picture of the last case) and
// its PNG bytes.
struct CPngSoftKeyboard::Painter {
  PalettePngWriter writer;
  std::string png;

  // Paint composes the picture of one case from its (shuffled) key table:
  // the background, the key of resources[i] at slot i, and for the upper
  // case the overlay on the case-switch key. It writes the character of each
  // slot to layout (kKeyCount bytes) and returns the picture as base64 PNG,
  // or the empty text when it cannot be made.
  std::string Paint(bool upper, const _ImageResource* resources, char* layout) {
    const Artwork& artwork = Artwork::Get();
    if (!artwork.ok()) return std::string();
    const char* chars = upper ? kCapital : kLower;
    unsigned char* picture = writer.Canvas(grid::kPictureWidth, grid::kPictureHeight);
    if (picture == nullptr) return std::string();
    Draw(picture, artwork.background(), 0, 0, grid::kPictureWidth, grid::kPictureHeight);
    for (size_t i = 0; i < kKeyCount; ++i) {
      const _ImageResource& res = resources[i];
      const unsigned char* key = artwork.Key(res.image);
      if (key == nullptr || res.index >= kKeyCount) return std::string();
      Draw(picture, key, grid::SlotX(i), grid::SlotY(i), grid::kKeyWidth, grid::kKeyHeight);
      layout[i] = chars[res.index];
    }
    if (upper) Draw(picture, artwork.overlay(), kOverlay.x, kOverlay.y, kOverlay.w, kOverlay.h);
    // The keys stand in a grid one cell apart: the compressor looks there too.
    if (!writer.WriteCanvas(grid::kPictureWidth, grid::kPictureHeight, artwork.palette(),
                            artwork.colours(), &png, grid::kCellWidth) ||
        png.empty()) {
      return std::string();
    }
    // One line of standard base64, by the one codec.
    std::string text(Base64EncodedLength(png.size(), 0), '\0');
    Base64EncodeTo(reinterpret_cast<const unsigned char*>(png.data()), png.size(), &text[0], 0);
    return text;
  }
};

void SetKeyboardRandomSourceForTesting(KeyboardRandomSource source) { randomSource = source; }

int32_t KeyboardIdPool::Next() {
  if (drawn_ < kRandomIds) {
    // The k-th of the ids not issued yet, k uniform.
    uint64_t k = 0;
    if (!UniformBelow<uint64_t>(static_cast<uint64_t>(kRandomIds - drawn_), &k)) return kNoId;
    for (int32_t id = 0; id < kRandomIds; ++id) {
      if (issued_[static_cast<size_t>(id)]) continue;
      if (k-- == 0) {
        issued_.set(static_cast<size_t>(id));
        ++drawn_;
        return id;
      }
    }
  }
  const int32_t id = next_;
  if (next_ < INT32_MAX) ++next_;
  return id;
}

CPngSoftKeyboard::CPngSoftKeyboard() : painter_(new Painter) { init(); }

CPngSoftKeyboard::~CPngSoftKeyboard() {
  MemSetZero();
  qn_cleanse(capitalResources, sizeof(capitalResources));
  qn_cleanse(lowerResources, sizeof(lowerResources));
}

CPngSoftKeyboard* CPngSoftKeyboard::init() {
  MemSetZero();
  SoftKeyboardMap.clear();
  layoutOrder_.clear();
  const LetterTables& letters = Letters();
  std::memcpy(capitalResources, letters.capitalLetter, sizeof(capitalResources));
  std::memcpy(lowerResources, letters.lowerLetter, sizeof(lowerResources));
  _nKbdId = 0;
  return this;
}

int32_t CPngSoftKeyboard::BuildKeyboard(KeyboardIdPool* ids) {
  const LetterTables& letters = Letters();
  std::memcpy(capitalResources, letters.capitalLetter, sizeof(capitalResources));
  std::memcpy(lowerResources, letters.lowerLetter, sizeof(lowerResources));
  _nKbdId = (ids != nullptr ? ids : &ids_)->Next();
  return _nKbdId;
}

bool CPngSoftKeyboard::shuffleResources(_ImageResource* resources, size_t count) {
  if (resources == nullptr || count != kKeyCount) return false;
  // One draw uniform over all the orders, read as mixed-radix digits, one per
  // step: each digit is uniform over its step's choices and independent of
  // the others.
  u128 draw = 0;
  if (!UniformBelow(kShuffleSteps.product, &draw)) return false;
  size_t step = 0;
  for (const auto& group : kShuffleGroups) {
    const size_t first = group.first;
    const size_t last = group.second;
    for (size_t i = first; i + 1 < last; ++i) {
      // A later entry of the group, i + 1 to last, uniformly.
      const uint32_t choices = kShuffleSteps.choices[step++];
      const size_t target = i + 1 + static_cast<size_t>(draw % choices);
      draw /= choices;
      std::swap(resources[i], resources[target]);
    }
  }
  qn_cleanse(&draw, sizeof(draw));
  return true;
}

std::string CPngSoftKeyboard::CreateUpperPng() { return createPng(kUpperCase); }

std::string CPngSoftKeyboard::CreateLowerPng() { return createPng(kLowerCase); }

std::string CPngSoftKeyboard::createPng(int nType) {
  const bool upper = nType == kUpperCase;
  _ImageResource* resources = upper ? capitalResources : lowerResources;
  // Without a keyboard id or a random order there is no picture: one in a
  // known order would show which key sits where.
  if (_nKbdId == KeyboardIdPool::kNoId || !shuffleResources(resources, kKeyCount)) {
    forgetLayout(nType);
    return std::string();
  }
  char layout[kKeyCount];
  ScopeWipe wipeLayout(layout, sizeof(layout));
  std::string picture = painter_->Paint(upper, resources, layout);
  record(nType, picture, layout);
  return picture;
}

void CPngSoftKeyboard::CreatePngs(std::string* upper, std::string* lower) {
  std::string upperPicture = CreateUpperPng();
  std::string lowerPicture = CreateLowerPng();
  if (upper != nullptr) *upper = std::move(upperPicture);
  if (lower != nullptr) *lower = std::move(lowerPicture);
}

void CPngSoftKeyboard::record(int nType, const std::string& picture, const char* layout) {
  if (picture.empty()) {
    forgetLayout(nType);
  } else {
    intKeyPos(nType, layout, kKeyCount);
  }
}

void CPngSoftKeyboard::forgetLayout(int nType) {
  char(*last)[15] = nType == kUpperCase ? _capitalkeys : _lowerkeys;
  qn_cleanse(last, sizeof(_capitalkeys));
  auto it = SoftKeyboardMap.find(_nKbdId);
  if (it == SoftKeyboardMap.end()) return;
  char(*grid)[15] = nType == kUpperCase ? it->second.capitalkeys : it->second.lowerkeys;
  qn_cleanse(grid, sizeof(it->second.capitalkeys));
}

void CPngSoftKeyboard::intKeyPos(int nType, const char* keyChar, size_t length) {
  if (keyChar == nullptr || length != kKeyCount || _nKbdId == KeyboardIdPool::kNoId) return;
  const auto made = SoftKeyboardMap.emplace(_nKbdId, _ImagePos{});
  if (made.second) {
    layoutOrder_.push_back(_nKbdId);
    if (layoutOrder_.size() > kMaxLayouts) {
      // The oldest layout goes; its picture gives no key from now on.
      const auto oldest = SoftKeyboardMap.find(layoutOrder_.front());
      qn_cleanse(&oldest->second, sizeof(oldest->second));
      SoftKeyboardMap.erase(oldest);
      layoutOrder_.pop_front();
    }
  }
  _ImagePos& entry = made.first->second;
  char(*grid)[15] = nType == kUpperCase ? entry.capitalkeys : entry.lowerkeys;
  char(*last)[15] = nType == kUpperCase ? _capitalkeys : _lowerkeys;
  qn_cleanse(grid, sizeof(entry.capitalkeys));

  char rows[grid::kRows][15] = {};
  ScopeWipe wipeRows(rows, sizeof(rows));
  std::memcpy(rows[0], kRow0, kRowChars);
  for (int r = 1; r < grid::kRows; ++r) {
    rows[r][0] = kRowStart[r];
    std::memcpy(&rows[r][1], keyChar + 10 * (r - 1), 10);
    std::memcpy(&rows[r][11], kRowEnd[r], 3);
  }
  for (int r = 0; r < grid::kRows; ++r) {
    std::memcpy(grid[r], rows[r], sizeof(rows[r]));
    std::memcpy(last[r], rows[r], sizeof(rows[r]));
  }
}

std::string CPngSoftKeyboard::GetKeyWithId(int32_t kbd, int nType, double x, double y) const {
  // Negative positions (and NaN) are no key.
  if (!(x >= 0) || !(y >= 0)) return std::string();
  if (x > grid::kFunctionColumnX) {
    constexpr grid::Box kDelete = grid::kDeleteKey;
    if (x > kDelete.x && x < kDelete.x + kDelete.w && y > kDelete.y && y < kDelete.y + kDelete.h)
      return "Backspace";
    return std::string();
  }
  if (y >= grid::kCellHeight * grid::kRows) return std::string();
  const int row = static_cast<int>(y / grid::kCellHeight);
  const int column = static_cast<int>(x / grid::kCellWidth);
  if (!(x > grid::kCellWidth * column + grid::kKeyInset) ||
      !(y > grid::kCellHeight * row + grid::kKeyInset)) {
    return std::string();
  }
  const auto it = SoftKeyboardMap.find(kbd);
  if (it == SoftKeyboardMap.end()) return std::string();
  const char c = (nType == kUpperCase ? it->second.capitalkeys : it->second.lowerkeys)[row][column];
  if (c == ' ' || c == '\0') return std::string();
  return std::string(1, c);
}

void CPngSoftKeyboard::MemSetZero() {
  qn_cleanse(_capitalkeys, sizeof(_capitalkeys));
  qn_cleanse(_lowerkeys, sizeof(_lowerkeys));
  for (auto& entry : SoftKeyboardMap) qn_cleanse(&entry.second, sizeof(entry.second));
}
