// keyboard_bench.cpp: the soft keyboard as the QnVelard handler drives it,
// through the VelardWrap facade.
//   GetSoftKeyboard   one keyboard request: a new keyboard id and both
//                     pictures as base64 PNG texts
//   KeyPress/15       one click on a character key that brings the password
//                     to 15 characters, then GetLength and GetDegree (default
//                     rule), as setInputPosition does; timed per press, the
//                     character is taken off again outside the timed part
// The plain-way reference of the keyboard request is keyboard_plain_bench.cpp,
// a separate program: it tears MagickWand down after every picture, which
// must not happen under the keyboard's decoded artwork.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "VelardWrap/VelardWrap.h"  // the engine registry: VelardWrapInitialize
#include "bench/bench_png.h"
#include "render-host/VelardWrapFacade.h"

namespace {

constexpr char kInputId[] = "bench-password";

void BM_GetSoftKeyboard(benchmark::State& state) {
  VelardWrap facade;
  int32_t kbdid = -1;
  std::string upper, lower;
  facade.GetSoftKeyboard(&kbdid, &upper, &lower);
  if (kbdid < 0 || kbdid > 99 || !qnbench::IsKeyboardPng(upper) || !qnbench::IsKeyboardPng(lower)) {
    state.SkipWithError("GetSoftKeyboard gave no keyboard");
    return;
  }
  for (auto _ : state) {
    facade.GetSoftKeyboard(&kbdid, &upper, &lower);
    benchmark::DoNotOptimize(upper.data());
    benchmark::DoNotOptimize(lower.data());
  }
}
BENCHMARK(BM_GetSoftKeyboard)->Name("GetSoftKeyboard")->UseRealTime()->Unit(benchmark::kMillisecond);

// A click in the middle of a key: the slot cell at (row, column) of the key
// grid, 10 pixels in from its corner plus half a key.
struct Click {
  int upper;
  float x;
  float y;
};
constexpr Click At(int upper, int row, int column) {
  return Click{upper, 70.0f * column + 40.0f, 60.0f * row + 35.0f};
}
constexpr Click kBackspace{0, 1000.0f, 95.0f};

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
  const Click typed[] = {At(1, 1, 3), At(0, 2, 5), At(1, 0, 2), At(0, 3, 4), At(1, 2, 7),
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
    const bool pressed = facade.SetPngSoftKeybordPosition(kInputId, kbdid, press.upper, press.x, press.y);
    const int32_t now = facade.GetLength(kInputId);
    char* degree = facade.GetDegree(kInputId);
    benchmark::DoNotOptimize(degree);
    VelardWrap::FreeMemory(degree);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());

    if (!pressed || now != length ||
        !facade.SetPngSoftKeybordPosition(kInputId, kbdid, kBackspace.upper, kBackspace.x, kBackspace.y)) {
      state.SkipWithError("the key press did not add one character");
      break;
    }
  }
  (void)facade.UnInstance(kInputId);
}
// Manual time: only the press and the two reads are timed.
BENCHMARK(BM_KeyPress)->Name("KeyPress")->Arg(15)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
