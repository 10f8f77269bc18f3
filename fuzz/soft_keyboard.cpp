// soft_keyboard.cpp: fuzzes CPngSoftKeyboard::GetKeyWithId, the mapping of a
// click position reported by a page back to a key, with arbitrary keyboard
// ids, cases and coordinates (any double: negative, huge, infinite, NaN).
//
// One keyboard is built at start through the real picture path. Input:
//   byte 0       bit 0: query the built id (else the next 4 bytes are an id);
//                bit 1: first record a new layout of 40 fuzzed characters
//                for the case given next
//   then         the case (int), x and y (8 raw bytes each, as doubles)
// Checked: a key is one character, "Backspace" or nothing; "Backspace"
// exactly on the delete key; a character only inside a key cell of a known
// keyboard, and the same character all over that cell; a recorded layout
// comes back slot by slot.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "render-host/CPngSoftKeyboard.h"

namespace {

CPngSoftKeyboard* keyboard = nullptr;
int32_t keyboardId = 0;

constexpr double kCellWidth = 70;
constexpr double kCellHeight = 60;

double consumeDouble(FuzzedDataProvider* input) {
  uint64_t bits = input->ConsumeIntegral<uint64_t>();
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

std::string slotKey(int type, size_t slot) {
  const size_t column = slot % 10 + 1;
  const size_t row = slot / 10 + 1;
  const double x = kCellWidth * static_cast<double>(column) + 40;
  const double y = kCellHeight * static_cast<double>(row) + 35;
  return keyboard->GetKeyWithId(keyboardId, type, x, y);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keyboard = new CPngSoftKeyboard();
  keyboardId = keyboard->BuildKeyboard();
  FUZZ_CHECK(!keyboard->CreateUpperPng().empty());
  FUZZ_CHECK(!keyboard->CreateLowerPng().empty());
  // Every variable key of each case sits in one slot.
  const std::string keys[2] = {"0123456789qwertyuiopasdfghjkl:zxcvbnm<,>",
                               "0123456789QWERTYUIOPASDFGHJKL:ZXCVBNM<,>"};
  for (int type = 0; type < 2; ++type) {
    std::string seen;
    for (size_t slot = 0; slot < CPngSoftKeyboard::kKeyCount; ++slot) {
      const std::string key = slotKey(type, slot);
      FUZZ_CHECK(key.size() == 1 && keys[type].find(key) != std::string::npos);
      FUZZ_CHECK(seen.find(key) == std::string::npos);
      seen += key;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint8_t mode = input.ConsumeIntegral<uint8_t>();
  const int32_t kbd = (mode & 1) ? keyboardId : input.ConsumeIntegral<int32_t>();
  if (mode & 2) {
    const int type =
        input.ConsumeBool() ? CPngSoftKeyboard::kUpperCase : CPngSoftKeyboard::kLowerCase;
    const std::string chars = input.ConsumeBytesAsString(CPngSoftKeyboard::kKeyCount);
    keyboard->intKeyPos(type, chars.data(), chars.size());
    if (chars.size() == CPngSoftKeyboard::kKeyCount) {
      for (size_t slot = 0; slot < chars.size(); ++slot) {
        const char c = chars[slot];
        const std::string expected = c == ' ' || c == '\0' ? std::string() : std::string(1, c);
        FUZZ_CHECK(slotKey(type, slot) == expected);
      }
    }
  }
  const int type = input.ConsumeIntegral<int>();
  const double x = consumeDouble(&input);
  const double y = consumeDouble(&input);

  const std::string key = keyboard->GetKeyWithId(kbd, type, x, y);
  FUZZ_CHECK(key.empty() || key.size() == 1 || key == "Backspace");
  const bool onDelete = x > 990 && x < 1120 && y > 70 && y < 120;
  FUZZ_CHECK((key == "Backspace") == onDelete);
  if (key.size() != 1) return 0;

  FUZZ_CHECK(kbd == keyboardId);
  FUZZ_CHECK(std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0 && x <= 980);
  const double column = std::floor(x / kCellWidth);
  const double row = std::floor(y / kCellHeight);
  FUZZ_CHECK(row < 5 && column < 15);
  FUZZ_CHECK(x > kCellWidth * column + 10 && y > kCellHeight * row + 10);
  const std::string centre =
      keyboard->GetKeyWithId(kbd, type, kCellWidth * column + 40, kCellHeight * row + 35);
  FUZZ_CHECK(key == centre);
  return 0;
}
