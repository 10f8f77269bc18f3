// CPngSoftKeyboard.cpp: shuffled keyboard pictures composed with MagickWand,
// and the recorded layouts that turn click positions back into keys.
#include "render-host/CPngSoftKeyboard.h"

#include <stdlib.h>  // arc4random_uniform

#include <climits>
#include <exception>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <openssl/evp.h>
#include <wand/MagickWand.h>

#include "render-host/assets/KeyArtwork.h"
#include "security/base/secure_buffer.h"

namespace {

// The character of resource index k, per case.
constexpr char kCapital[] = "0123456789QWERTYUIOPASDFGHJKL:ZXCVBNM<,>";
constexpr char kLower[] = "0123456789qwertyuiopasdfghjkl:zxcvbnm<,>";
static_assert(sizeof(kCapital) == CPngSoftKeyboard::kKeyCount + 1, "40 upper-case keys");
static_assert(sizeof(kLower) == CPngSoftKeyboard::kKeyCount + 1, "40 lower-case keys");

// Grid geometry.
constexpr int kCellWidth = 70;
constexpr int kCellHeight = 60;
constexpr int kGridRows = 5;
constexpr int kRowChars = 14;  // columns 0 to 13; column 14 holds no key
constexpr int kKeyWidth = 60;
constexpr int kKeyHeight = 50;
constexpr int kOverlayWidth = 130;
constexpr int kOverlayHeight = 50;
constexpr int kOverlayX = 990;
constexpr int kOverlayY = 130;
constexpr double kFunctionColumnX = 980;
constexpr double kDeleteLeft = 990, kDeleteRight = 1120, kDeleteTop = 70, kDeleteBottom = 120;

// The fixed keys of each row: column 0, then columns 11 to 13 (row 0 has
// fixed keys in columns 1 to 10 too). A blank is no key.
constexpr char kRow0[] = "!@#$%^&*()-+_=";
constexpr char kRowStart[kGridRows] = {0, '~', '`', ' ', ' '};
constexpr const char* kRowEnd[kGridRows] = {nullptr, "{}|", "[]\\", ";\"'", ".?/"};

// Top-left corner of the key image of slot i: 10 pixels into the cell at
// row i / 10 + 1, column i % 10 + 1.
struct Slot {
  int x;
  int y;
};
constexpr Slot position(size_t i) {
  return Slot{80 + 70 * static_cast<int>(i % 10), 70 + 60 * static_cast<int>(i / 10)};
}

// The row groups of the shuffle, as first and last resource entry.
constexpr std::pair<size_t, size_t> kShuffleGroups[] = {{0, 9}, {10, 19}, {20, 28}, {30, 36}};

struct WandDeleter {
  void operator()(MagickWand* wand) const { DestroyMagickWand(wand); }
};
using WandPtr = std::unique_ptr<MagickWand, WandDeleter>;

struct MagickMemoryDeleter {
  void operator()(unsigned char* p) const { MagickRelinquishMemory(p); }
};

// The decoded artwork, kept for the life of the process. MagickWand is set
// up once, on first use, and never torn down: setting it up per picture is
// slow, and tearing it down while a process keeps running is not safe.
// ImageMagick is held to one thread per operation: for pictures of this
// size its own threads cost more than they save, and the two pictures of a
// keyboard are made on two threads of ours instead.
//
// The two picture threads share the cache: lookups take a lock, and a
// decoded image is only ever read (composed onto a picture) once it is in
// the cache.
class ArtworkCache {
 public:
  static ArtworkCache& Get() {
    static ArtworkCache* cache = [] {
      MagickWandGenesis();
      MagickSetResourceLimit(ThreadResource, 1);
      return new ArtworkCache;  // lives as long as the process
    }();
    return *cache;
  }

  // Decoded returns the image of the PNG bytes (data, length), decoding them
  // on first use, or null when they are missing, do not decode, or are not
  // width x height pixels. The wand stays owned by the cache.
  const MagickWand* Decoded(const unsigned char* data, int32_t length, size_t width, size_t height) {
    if (data == nullptr || length <= 0) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    const auto key = std::make_pair(data, length);
    auto it = decoded_.find(key);
    if (it == decoded_.end()) {
      WandPtr wand(NewMagickWand());
      if (!wand || MagickReadImageBlob(wand.get(), data, static_cast<size_t>(length)) == MagickFalse) {
        return nullptr;
      }
      it = decoded_.emplace(key, std::move(wand)).first;
    }
    MagickWand* wand = it->second.get();
    if (MagickGetImageWidth(wand) != width || MagickGetImageHeight(wand) != height) return nullptr;
    return wand;
  }

  // Named returns the decoded embedded file called name, as Decoded does.
  const MagickWand* Named(const char* name, size_t width, size_t height) {
    const KeyArtworkFile* file = KeyArtworkFind(name);
    if (file == nullptr || file->size > INT32_MAX) return nullptr;
    return Decoded(file->data, static_cast<int32_t>(file->size), width, height);
  }

 private:
  ArtworkCache() = default;
  std::mutex lock_;
  std::map<std::pair<const unsigned char*, int32_t>, WandPtr> decoded_;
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

// EncodePng writes the picture as an 8-bit palette PNG and returns its
// base64 text, or the empty text on failure. The artwork shares one palette
// of at most 256 colours, so the palette is exact. The fastest zlib level
// with no row filter: the pictures are mostly flat colour and stay small.
// No ancillary chunk is written: the pixels are all a reader needs.
std::string EncodePng(MagickWand* picture) {
  if (MagickSetImageFormat(picture, "PNG8") == MagickFalse ||
      MagickSetOption(picture, "png:compression-level", "1") == MagickFalse ||
      MagickSetOption(picture, "png:compression-filter", "0") == MagickFalse ||
      MagickSetOption(picture, "png:exclude-chunks", "all") == MagickFalse) {
    return std::string();
  }
  size_t size = 0;
  std::unique_ptr<unsigned char, MagickMemoryDeleter> blob(MagickGetImageBlob(picture, &size));
  if (!blob || size == 0 || size > INT_MAX / 4 * 3 - 3) return std::string();
  std::string text(4 * ((size + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a zero byte
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), blob.get(), static_cast<int>(size));
  if (written <= 0) return std::string();
  text.resize(static_cast<size_t>(written));
  return text;
}

// ComposePicture composes the picture of one case from its (shuffled) key
// table: the background, the key of resources[i] at slot i, and for the
// upper case the overlay on the case-switch key. It writes the character of
// each slot to layout (kKeyCount bytes) and returns the picture as base64
// PNG, or the empty text when it cannot be made. It touches no keyboard
// state, so the pictures of both cases may be composed at once.
std::string ComposePicture(bool upper, const _ImageResource* resources, char* layout) {
  const char* chars = upper ? kCapital : kLower;
  ArtworkCache& artwork = ArtworkCache::Get();
  const MagickWand* background =
      artwork.Named(kKeyArtworkBackground, CPngSoftKeyboard::kPictureWidth, CPngSoftKeyboard::kPictureHeight);
  WandPtr canvas(background != nullptr ? CloneMagickWand(background) : nullptr);
  bool ok = canvas != nullptr;
  for (size_t i = 0; ok && i < CPngSoftKeyboard::kKeyCount; ++i) {
    const _ImageResource& res = resources[i];
    const MagickWand* key = artwork.Decoded(res.image, res.length, kKeyWidth, kKeyHeight);
    const Slot slot = position(i);
    ok = key != nullptr && res.index < CPngSoftKeyboard::kKeyCount &&
         MagickCompositeImage(canvas.get(), key, OverCompositeOp, slot.x, slot.y) == MagickTrue;
    if (ok) layout[i] = chars[res.index];
  }
  if (ok && upper) {
    const MagickWand* overlay = artwork.Named(kKeyArtworkCaseOverlay, kOverlayWidth, kOverlayHeight);
    ok = overlay != nullptr &&
         MagickCompositeImage(canvas.get(), overlay, OverCompositeOp, kOverlayX, kOverlayY) == MagickTrue;
  }
  return ok ? EncodePng(canvas.get()) : std::string();
}

}  // namespace

CPngSoftKeyboard::CPngSoftKeyboard() { init(); }

CPngSoftKeyboard::~CPngSoftKeyboard() {
  MemSetZero();
  qn_cleanse(capitalResources, sizeof(capitalResources));
  qn_cleanse(lowerResources, sizeof(lowerResources));
}

CPngSoftKeyboard* CPngSoftKeyboard::init() {
  MemSetZero();
  SoftKeyboardMap.clear();
  const LetterTables& letters = Letters();
  std::memcpy(capitalResources, letters.capitalLetter, sizeof(capitalResources));
  std::memcpy(lowerResources, letters.lowerLetter, sizeof(lowerResources));
  _nKbdId = 0;
  return this;
}

int32_t CPngSoftKeyboard::BuildKeyboard() {
  const LetterTables& letters = Letters();
  std::memcpy(capitalResources, letters.capitalLetter, sizeof(capitalResources));
  std::memcpy(lowerResources, letters.lowerLetter, sizeof(lowerResources));
  _nKbdId = static_cast<int32_t>(arc4random_uniform(100));
  return _nKbdId;
}

void CPngSoftKeyboard::shuffleResources(_ImageResource* resources, size_t count) {
  if (resources == nullptr || count != kKeyCount) return;
  for (const auto& group : kShuffleGroups) {
    const size_t first = group.first;
    const size_t last = group.second;
    for (size_t i = first; i + 1 < last; ++i) {
      // A later entry of the group, i + 1 to last, uniformly.
      const size_t target = i + 1 + arc4random_uniform(static_cast<uint32_t>(last - i));
      std::swap(resources[i], resources[target]);
    }
  }
}

std::string CPngSoftKeyboard::CreateUpperPng() { return createPng(kUpperCase); }

std::string CPngSoftKeyboard::CreateLowerPng() { return createPng(kLowerCase); }

std::string CPngSoftKeyboard::createPng(int nType) {
  const bool upper = nType == kUpperCase;
  _ImageResource* resources = upper ? capitalResources : lowerResources;
  shuffleResources(resources, kKeyCount);
  char layout[kKeyCount];
  ScopeWipe wipeLayout(layout, sizeof(layout));
  std::string picture = ComposePicture(upper, resources, layout);
  record(nType, picture, layout);
  return picture;
}

void CPngSoftKeyboard::CreatePngs(std::string* upper, std::string* lower) {
  // The random draws come in the order of CreateUpperPng, CreateLowerPng.
  shuffleResources(capitalResources, kKeyCount);
  shuffleResources(lowerResources, kKeyCount);
  char upperLayout[kKeyCount];
  char lowerLayout[kKeyCount];
  ScopeWipe wipeUpper(upperLayout, sizeof(upperLayout));
  ScopeWipe wipeLower(lowerLayout, sizeof(lowerLayout));
  std::string upperPicture;
  std::string lowerPicture;
  const _ImageResource* capital = capitalResources;
  bool threaded = false;
  {
    std::thread upperThread;
    try {
      upperThread = std::thread([&upperPicture, &upperLayout, capital] {
        try {
          upperPicture = ComposePicture(true, capital, upperLayout);
        } catch (const std::exception&) {
          upperPicture.clear();  // out of memory: no picture
        }
      });
      threaded = true;
    } catch (const std::system_error&) {
      // No thread to be had: the upper-case picture is made below.
    }
    // Joined on every way out of this block, exceptions included.
    struct Joiner {
      std::thread& thread;
      ~Joiner() {
        if (thread.joinable()) thread.join();
      }
    } joiner{upperThread};
    lowerPicture = ComposePicture(false, lowerResources, lowerLayout);
  }
  if (!threaded) upperPicture = ComposePicture(true, capitalResources, upperLayout);
  record(kUpperCase, upperPicture, upperLayout);
  record(kLowerCase, lowerPicture, lowerLayout);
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
  if (keyChar == nullptr || length != kKeyCount) return;
  _ImagePos& entry = SoftKeyboardMap.emplace(_nKbdId, _ImagePos{}).first->second;
  char(*grid)[15] = nType == kUpperCase ? entry.capitalkeys : entry.lowerkeys;
  char(*last)[15] = nType == kUpperCase ? _capitalkeys : _lowerkeys;
  qn_cleanse(grid, sizeof(entry.capitalkeys));

  char rows[kGridRows][15] = {};
  ScopeWipe wipeRows(rows, sizeof(rows));
  std::memcpy(rows[0], kRow0, kRowChars);
  for (int r = 1; r < kGridRows; ++r) {
    rows[r][0] = kRowStart[r];
    std::memcpy(&rows[r][1], keyChar + 10 * (r - 1), 10);
    std::memcpy(&rows[r][11], kRowEnd[r], 3);
  }
  for (int r = 0; r < kGridRows; ++r) {
    std::memcpy(grid[r], rows[r], sizeof(rows[r]));
    std::memcpy(last[r], rows[r], sizeof(rows[r]));
  }
}

std::string CPngSoftKeyboard::GetKeyWithId(int32_t kbd, int nType, double x, double y) const {
  // Negative positions (and NaN) are no key.
  if (!(x >= 0) || !(y >= 0)) return std::string();
  if (x > kFunctionColumnX) {
    if (x > kDeleteLeft && x < kDeleteRight && y > kDeleteTop && y < kDeleteBottom) return "Backspace";
    return std::string();
  }
  if (y >= kCellHeight * kGridRows) return std::string();
  const int row = static_cast<int>(y / kCellHeight);
  const int column = static_cast<int>(x / kCellWidth);
  if (!(x > kCellWidth * column + 10) || !(y > kCellHeight * row + 10)) return std::string();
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
