// keyboard_plain_bench.cpp: the reference for one keyboard request, the two
// pictures made the plain way from the same artwork (KeyArtwork.h): for each
// picture MagickWand is set up, the background and every key image are
// decoded from their PNG bytes, the keys are composed at their slots, the
// picture is written as a default PNG and its base64 taken, and MagickWand is
// torn down again.
//
// This is its own program because MagickWandTerminus tears down all of
// ImageMagick, including any decoded images another part of the process
// keeps (as the keyboard does).
#include <benchmark/benchmark.h>

#include <stdlib.h>  // arc4random_uniform

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <openssl/evp.h>
#include <wand/MagickWand.h>

#include "bench/bench_png.h"
#include "render-host/assets/KeyArtwork.h"
#include "render-host/assets/KeyboardGrid.h"

namespace {

constexpr char kCapital[] = "0123456789QWERTYUIOPASDFGHJKL:ZXCVBNM<,>";
constexpr char kLower[] = "0123456789qwertyuiopasdfghjkl:zxcvbnm<,>";
constexpr size_t kKeys = keyboard_grid::kSlotCount;

// The key images of one case in slot order, shuffled group by group: digits
// 0-9, the three letter rows 10-19, 20-28, 30-36; each visited entry trades
// places with a later one of its group.
void Shuffle(const KeyArtworkFile* keys[kKeys]) {
  constexpr std::pair<size_t, size_t> kGroups[] = {{0, 9}, {10, 19}, {20, 28}, {30, 36}};
  for (const auto& g : kGroups) {
    for (size_t i = g.first; i + 1 < g.second; ++i) {
      std::swap(keys[i], keys[i + 1 + arc4random_uniform(static_cast<uint32_t>(g.second - i))]);
    }
  }
}

// One picture, or the empty text when an image is missing or a step fails.
std::string PlainPicture(bool upper) {
  const char* chars = upper ? kCapital : kLower;
  const KeyArtworkFile* keys[kKeys];
  for (size_t i = 0; i < kKeys; ++i) {
    keys[i] = KeyArtworkForKey(chars[i]);
    if (keys[i] == nullptr) return std::string();
  }
  const KeyArtworkFile* background = KeyArtworkFind(kKeyArtworkBackground);
  const KeyArtworkFile* overlay = KeyArtworkFind(kKeyArtworkCaseOverlay);
  if (background == nullptr || overlay == nullptr) return std::string();

  MagickWandGenesis();
  MagickWand* picture = NewMagickWand();
  PixelWand* colour = NewPixelWand();
  bool ok = MagickReadImageBlob(picture, background->data, background->size) == MagickTrue &&
            MagickSetImageBackgroundColor(picture, colour) == MagickTrue;
  Shuffle(keys);
  for (size_t i = 0; ok && i < kKeys; ++i) {
    MagickWand* key = NewMagickWand();
    ok = MagickReadImageBlob(key, keys[i]->data, keys[i]->size) == MagickTrue &&
         MagickCompositeImage(picture, key, OverCompositeOp, keyboard_grid::SlotX(i),
                              keyboard_grid::SlotY(i)) == MagickTrue;
    DestroyMagickWand(key);
  }
  if (ok && upper) {
    MagickWand* image = NewMagickWand();
    ok = MagickReadImageBlob(image, overlay->data, overlay->size) == MagickTrue &&
         MagickCompositeImage(picture, image, OverCompositeOp, keyboard_grid::kCaseSwitchKey.x,
                              keyboard_grid::kCaseSwitchKey.y) == MagickTrue;
    DestroyMagickWand(image);
  }
  std::string text;
  if (ok && MagickSetImageFormat(picture, "PNG") == MagickTrue) {
    size_t size = 0;
    unsigned char* blob = MagickGetImageBlob(picture, &size);
    if (blob != nullptr && size > 0) {
      std::string copy(reinterpret_cast<const char*>(blob), size);
      text.assign(4 * ((size + 2) / 3) + 1, '\0');
      const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                    reinterpret_cast<const unsigned char*>(copy.data()),
                                    static_cast<int>(copy.size()));
      text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (blob != nullptr) MagickRelinquishMemory(blob);
  }
  DestroyMagickWand(picture);
  DestroyPixelWand(colour);
  MagickWandTerminus();
  return text;
}

void BM_PlainKeyboard(benchmark::State& state) {
  std::string upper = PlainPicture(true);
  std::string lower = PlainPicture(false);
  if (!qnbench::IsKeyboardPng(upper) || !qnbench::IsKeyboardPng(lower)) {
    state.SkipWithError("the plain pictures could not be made");
    return;
  }
  for (auto _ : state) {
    int32_t kbdid = static_cast<int32_t>(arc4random_uniform(100));
    benchmark::DoNotOptimize(kbdid);
    upper = PlainPicture(true);
    lower = PlainPicture(false);
    benchmark::DoNotOptimize(upper.data());
    benchmark::DoNotOptimize(lower.data());
  }
}
BENCHMARK(BM_PlainKeyboard)->Name("PlainKeyboard")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
