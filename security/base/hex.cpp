// hex.cpp: the one hexadecimal codec.
#include "security/base/hex.h"

#include <cstdint>

#include "security/base/bit_length.h"

// Converts between bytes and hexadecimal text in buffers the caller owns, allocating nothing;
// decoding and bit counting both read digits through HexDigitValue.
void HexEncode(const unsigned char* data, size_t len, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
}

size_t HexBitLength(const char* text) {
  size_t len = 0;
  while (text[len] != '\0') ++len;
  size_t first = 0;
  while (first < len && HexDigitValue(text[first]) <= 0) ++first;
  if (first == len) return 0;
  const auto top = static_cast<uint32_t>(HexDigitValue(text[first]));
  // Each digit after the first non-zero one adds four bits: "1FFFF" gives 4 * 4 + 1 = 17.
  return 4 * (len - first - 1) + WordBitLength(top);
}

bool HexDecode(const char* text, size_t len, unsigned char* out, size_t* badAt) {
  // Checking every digit before writing leaves |out| untouched on failure, and reports a bad digit
  // ahead of an odd length.
  for (size_t i = 0; i < len; ++i) {
    if (HexDigitValue(text[i]) < 0) {
      if (badAt != nullptr) *badAt = i;
      return false;
    }
  }
  if (len % 2 != 0) {
    if (badAt != nullptr) *badAt = len;
    return false;
  }
  for (size_t i = 0; i < len; i += 2)
    out[i / 2] =
        static_cast<unsigned char>(HexDigitValue(text[i]) << 4 | HexDigitValue(text[i + 1]));
  return true;
}
