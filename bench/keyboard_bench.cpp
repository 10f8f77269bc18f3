// keyboard_bench.cpp: the soft keyboard as the QnVelard handler drives it,
// through the VelardWrap facade.
//   GetSoftKeyboard   one keyboard request: a new keyboard id and both
//                     pictures as base64 PNG texts
//   KeyPress/15       one click on a character key that brings the password
//                     to 15 characters, then GetLength and GetDegree (default
//                     rule), as setInputPosition does; timed per press, the
//                     character is taken off again outside the timed part
//   KeyboardFloor     the straightforward floor of a keyboard request, in the
//                     same run: both pictures composed from tiles decoded
//                     once (palette indices, libspng), each written as an
//                     8-bit palette PNG with zlib's compress2 at level 1 (no
//                     row filter), base64 of each, the shuffle drawn from
//                     the engine's random source (generateRandom) in one read
//                     per picture, one 64-bit word per step reduced modulo
//                     its choices
//   FirstKeyboardExtra  how much longer the first keyboard request of a
//                     fresh process takes than the second: this program
//                     starts itself with --first-keyboard, which makes two
//                     requests and prints both times
// GetSoftKeyboard and KeyboardFloor count bytes_per_picture (the PNG files'
// mean size). bench_keyboard --save-pictures DIR writes one keyboard's two
// pictures and one floor keyboard's into DIR (bench/picture_figures.py).
// The plain-way reference of the keyboard request is keyboard_plain_bench.cpp,
// a separate program: it tears MagickWand down after every picture.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "VelardWrap/VelardWrap.h"  // the engine registry: VelardWrapInitialize
#include "bench/bench_png.h"
#include "render-host/PalettePng.h"
#include "render-host/VelardWrapFacade.h"
#include "render-host/assets/KeyArtwork.h"
#include "render-host/assets/KeyboardGrid.h"
#include "security/src/sec_utils.h"  // generateRandom

extern char** environ;

namespace {

constexpr char kInputId[] = "bench-password";

// The bytes of a base64 text (standard alphabet, padded).
std::string FromBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::string();
  size_t len = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;  // padding
  out.resize(len);
  return out;
}

void BM_GetSoftKeyboard(benchmark::State& state) {
  VelardWrap facade;
  int32_t kbdid = -1;
  std::string upper, lower;
  facade.GetSoftKeyboard(&kbdid, &upper, &lower);
  if (kbdid < 0 || !qnbench::IsKeyboardPng(upper) || !qnbench::IsKeyboardPng(lower)) {
    state.SkipWithError("GetSoftKeyboard gave no keyboard");
    return;
  }
  for (auto _ : state) {
    facade.GetSoftKeyboard(&kbdid, &upper, &lower);
    benchmark::DoNotOptimize(upper.data());
    benchmark::DoNotOptimize(lower.data());
  }
  state.counters["bytes_per_picture"] =
      static_cast<double>(FromBase64(upper).size() + FromBase64(lower).size()) / 2;
}
BENCHMARK(BM_GetSoftKeyboard)
    ->Name("GetSoftKeyboard")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- the floor: tiles and zlib level 1 -------------------------------------------

namespace grid = keyboard_grid;

// The artwork decoded once into palette indices on one palette.
struct FloorArtwork {
  bool ok = false;
  std::vector<uint32_t> palette;
  std::vector<unsigned char> background;
  std::vector<unsigned char> overlay;
  std::vector<std::vector<unsigned char>> keys[2];  // per case, per character index

  bool Indexed(const KeyArtworkFile* file, std::vector<unsigned char>* out) {
    RgbaPicture p;
    if (file == nullptr || !DecodePng(file->data, file->size, &p)) return false;
    out->resize(size_t{p.width} * p.height);
    for (size_t i = 0; i < out->size(); ++i) {
      const uint32_t rgb =
          uint32_t{p.rgba[4 * i]} << 16 | uint32_t{p.rgba[4 * i + 1]} << 8 | p.rgba[4 * i + 2];
      auto it = index.emplace(rgb, palette.size());
      if (it.second) palette.push_back(rgb);
      if (palette.size() > 256) return false;
      (*out)[i] = static_cast<unsigned char>(it.first->second);
    }
    return true;
  }
  std::unordered_map<uint32_t, size_t> index;

  FloorArtwork() {
    static const char* const kChars[2] = {"0123456789qwertyuiopasdfghjkl:zxcvbnm<,>",
                                          "0123456789QWERTYUIOPASDFGHJKL:ZXCVBNM<,>"};
    ok = Indexed(KeyArtworkFind(kKeyArtworkBackground), &background) &&
         Indexed(KeyArtworkFind(kKeyArtworkCaseOverlay), &overlay);
    for (int upper = 0; ok && upper < 2; ++upper) {
      keys[upper].resize(grid::kSlotCount);
      for (size_t k = 0; ok && k < grid::kSlotCount; ++k)
        ok = Indexed(KeyArtworkForKey(kChars[upper][k]), &keys[upper][k]);
    }
  }
};

void PutBe32(std::string* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>(v >> s));
}
void Chunk(std::string* out, const char* type, const unsigned char* data, size_t len) {
  PutBe32(out, static_cast<uint32_t>(len));
  const size_t start = out->size();
  out->append(type, 4);
  out->append(reinterpret_cast<const char*>(data), len);
  PutBe32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out->data() + start),
                                           static_cast<uInt>(len + 4))));
}

// One floor picture as base64 PNG, or the empty text.
std::string FloorPicture(const FloorArtwork& art, bool upper, std::vector<unsigned char>* rows,
                         std::vector<unsigned char>* z) {
  unsigned order[grid::kSlotCount];
  for (unsigned k = 0; k < grid::kSlotCount; ++k) order[k] = k;
  constexpr std::pair<unsigned, unsigned> kGroups[] = {{0, 9}, {10, 19}, {20, 28}, {30, 36}};
  uint64_t words[grid::kSlotCount];  // more than the 28 steps need
  if (generateRandom(reinterpret_cast<unsigned char*>(words), sizeof(words)) != 1)
    return std::string();
  size_t step = 0;
  for (const auto& g : kGroups) {
    for (unsigned i = g.first; i + 1 < g.second; ++i)
      std::swap(order[i], order[i + 1 + words[step++] % (g.second - i)]);
  }
  OPENSSL_cleanse(words, sizeof(words));
  const size_t line = grid::kPictureWidth + 1;
  rows->resize(line * grid::kPictureHeight);
  for (int y = 0; y < grid::kPictureHeight; ++y) {
    (*rows)[line * y] = 0;
    std::memcpy(rows->data() + line * y + 1,
                art.background.data() + size_t{grid::kPictureWidth} * y, grid::kPictureWidth);
  }
  auto draw = [&](const std::vector<unsigned char>& img, int x0, int y0, int w, int h) {
    for (int r = 0; r < h; ++r)
      std::memcpy(rows->data() + line * (y0 + r) + 1 + x0, img.data() + size_t(w) * r, size_t(w));
  };
  for (size_t i = 0; i < grid::kSlotCount; ++i) {
    draw(art.keys[upper][order[i]], grid::SlotX(i), grid::SlotY(i), grid::kKeyWidth,
         grid::kKeyHeight);
  }
  if (upper)
    draw(art.overlay, grid::kCaseSwitchKey.x, grid::kCaseSwitchKey.y, grid::kCaseSwitchKey.w,
         grid::kCaseSwitchKey.h);
  uLongf zlen = compressBound(static_cast<uLong>(rows->size()));
  z->resize(zlen);
  if (compress2(z->data(), &zlen, rows->data(), static_cast<uLong>(rows->size()), 1) != Z_OK)
    return std::string();
  std::string png("\x89PNG\r\n\x1a\n", 8);
  unsigned char ihdr[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 3, 0, 0, 0};
  for (int b = 0; b < 4; ++b) {
    ihdr[b] = static_cast<unsigned char>(grid::kPictureWidth >> (24 - 8 * b));
    ihdr[4 + b] = static_cast<unsigned char>(grid::kPictureHeight >> (24 - 8 * b));
  }
  Chunk(&png, "IHDR", ihdr, sizeof ihdr);
  std::vector<unsigned char> plte;
  for (uint32_t c : art.palette) {
    plte.push_back(static_cast<unsigned char>(c >> 16));
    plte.push_back(static_cast<unsigned char>(c >> 8));
    plte.push_back(static_cast<unsigned char>(c));
  }
  Chunk(&png, "PLTE", plte.data(), plte.size());
  Chunk(&png, "IDAT", z->data(), zlen);
  Chunk(&png, "IEND", nullptr, 0);
  std::string text(4 * ((png.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                reinterpret_cast<const unsigned char*>(png.data()),
                                static_cast<int>(png.size()));
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

void BM_KeyboardFloor(benchmark::State& state) {
  static const FloorArtwork* art = new FloorArtwork;
  std::vector<unsigned char> rows, z;
  std::string upper = art->ok ? FloorPicture(*art, true, &rows, &z) : std::string();
  std::string lower = art->ok ? FloorPicture(*art, false, &rows, &z) : std::string();
  if (!qnbench::IsKeyboardPng(upper) || !qnbench::IsKeyboardPng(lower)) {
    state.SkipWithError("the floor pictures could not be made");
    return;
  }
  for (auto _ : state) {
    uint64_t word = 0;
    if (generateRandom(reinterpret_cast<unsigned char*>(&word), sizeof(word)) != 1) {
      state.SkipWithError("no random bytes for the keyboard id");
      break;
    }
    int32_t kbdid = static_cast<int32_t>(word % 100);
    benchmark::DoNotOptimize(kbdid);
    upper = FloorPicture(*art, true, &rows, &z);
    lower = FloorPicture(*art, false, &rows, &z);
    benchmark::DoNotOptimize(upper.data());
    benchmark::DoNotOptimize(lower.data());
  }
  const size_t upperBytes = upper.size() / 4 * 3;  // whole base64 groups
  state.counters["upper_bytes"] = static_cast<double>(upperBytes);
  state.counters["bytes_per_picture"] =
      static_cast<double>(FromBase64(upper).size() + FromBase64(lower).size()) / 2;
}
BENCHMARK(BM_KeyboardFloor)->Name("KeyboardFloor")->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the pictures themselves -----------------------------------------------------

// Writes one keyboard's pictures and one floor keyboard's into dir (upper.png,
// lower.png, floor_upper.png, floor_lower.png). Returns the exit status.
int SavePictures(const std::string& dir) {
  VelardWrap facade;
  int32_t kbdid = -1;
  std::string upper, lower;
  facade.GetSoftKeyboard(&kbdid, &upper, &lower);
  const FloorArtwork art;
  std::vector<unsigned char> rows, z;
  const std::string floorUpper = art.ok ? FloorPicture(art, true, &rows, &z) : std::string();
  const std::string floorLower = art.ok ? FloorPicture(art, false, &rows, &z) : std::string();
  const std::pair<const char*, const std::string*> files[] = {{"upper.png", &upper},
                                                              {"lower.png", &lower},
                                                              {"floor_upper.png", &floorUpper},
                                                              {"floor_lower.png", &floorLower}};
  for (const auto& f : files) {
    if (!qnbench::IsKeyboardPng(*f.second)) return 1;
    const std::string png = FromBase64(*f.second);
    FILE* out = std::fopen((dir + "/" + f.first).c_str(), "wb");
    if (out == nullptr) return 1;
    const bool ok = std::fwrite(png.data(), 1, png.size(), out) == png.size();
    if (std::fclose(out) != 0 || !ok) return 1;
  }
  return 0;
}

// ---- the first keyboard of a process ---------------------------------------------

// Two keyboard requests in this fresh process; prints both times in
// microseconds. Returns the exit status.
int FirstKeyboard() {
  VelardWrap facade;
  int32_t kbdid = -1;
  std::string upper, lower;
  double us[2];
  for (double& t : us) {
    const auto start = std::chrono::steady_clock::now();
    facade.GetSoftKeyboard(&kbdid, &upper, &lower);
    t = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (!qnbench::IsKeyboardPng(upper) || !qnbench::IsKeyboardPng(lower)) return 1;
  }
  std::printf("%.3f %.3f\n", us[0], us[1]);
  return 0;
}

void BM_FirstKeyboardExtra(benchmark::State& state) {
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char self[] = "/proc/self/exe";
    char flag[] = "--first-keyboard";
    char* argv[] = {self, flag, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[128];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 1;
    if (rc == 0) waitpid(pid, &status, 0);
    double first = 0, second = 0;
    if (rc != 0 || status != 0 || std::sscanf(text.c_str(), "%lf %lf", &first, &second) != 2) {
      state.SkipWithError("the first-keyboard run failed");
      return;
    }
    state.SetIterationTime((first > second ? first - second : 0) / 1e6);
  }
}
// One fresh process per repetition: the table's median is then the median
// of single runs, which one slow process start cannot move.
BENCHMARK(BM_FirstKeyboardExtra)
    ->Name("FirstKeyboardExtra")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A click in the middle of a key: the slot cell at (row, column) of the key
// grid, 10 pixels in from its corner plus half a key.
struct Click {
  int upper;
  float x;
  float y;
};
constexpr Click At(int upper, int row, int column) {
  const int x =
      keyboard_grid::kCellWidth * column + keyboard_grid::kKeyInset + keyboard_grid::kKeyWidth / 2;
  const int y =
      keyboard_grid::kCellHeight * row + keyboard_grid::kKeyInset + keyboard_grid::kKeyHeight / 2;
  return Click{upper, static_cast<float>(x), static_cast<float>(y)};
}
constexpr Click kBackspace{0, keyboard_grid::kDeleteKey.x + 10.0f,
                           keyboard_grid::kDeleteKey.y + keyboard_grid::kDeleteKey.h / 2.0f};

void BM_KeyPress(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  VelardWrapInitialize();
  VelardWrap facade;
  facade.InitInstance(kInputId);
  int32_t kbdid = 0;
  std::string upper, lower;
  facade.GetSoftKeyboard(&kbdid, &upper, &lower);

  // length - 1 characters of every kind: row-0 symbols, digits, letters of
  // both cases, fixed punctuation.
  const Click typed[] = {At(1, 1, 3), At(0, 2, 5), At(1, 0, 2), At(0, 3, 4),  At(1, 2, 7),
                         At(0, 1, 9), At(1, 4, 2), At(0, 0, 6), At(0, 4, 12), At(1, 3, 1),
                         At(0, 2, 2), At(1, 1, 6), At(0, 3, 7), At(1, 0, 11), At(0, 1, 1)};
  static_assert(sizeof(typed) / sizeof(typed[0]) >= 15, "enough clicks for 15 characters");
  for (int32_t i = 0; i + 1 < length && i < 15; ++i) {
    const Click& c = typed[i];
    if (!facade.SetPngSoftKeybordPosition(kInputId, kbdid, c.upper, c.x, c.y)) {
      state.SkipWithError("a click found no key");
      return;
    }
  }
  if (facade.GetLength(kInputId) != length - 1) {
    state.SkipWithError("the password does not have the expected length");
    return;
  }

  const Click press = At(0, 3, 3);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool pressed =
        facade.SetPngSoftKeybordPosition(kInputId, kbdid, press.upper, press.x, press.y);
    const int32_t now = facade.GetLength(kInputId);
    char* degree = facade.GetDegree(kInputId);
    benchmark::DoNotOptimize(degree);
    VelardWrap::FreeMemory(degree);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());

    if (!pressed || now != length ||
        !facade.SetPngSoftKeybordPosition(kInputId, kbdid, kBackspace.upper, kBackspace.x,
                                          kBackspace.y)) {
      state.SkipWithError("the key press did not add one character");
      break;
    }
  }
  (void)facade.UnInstance(kInputId);
}
// Manual time: only the press and the two reads are timed.
BENCHMARK(BM_KeyPress)->Name("KeyPress")->Arg(15)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--first-keyboard") == 0) return FirstKeyboard();
  if (argc == 3 && std::strcmp(argv[1], "--save-pictures") == 0) return SavePictures(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
