// hex.cpp: the one hexadecimal codec.
#include "security/base/hex.h"

void HexEncode(const unsigned char* data, size_t len, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool HexDecode(const char* text, size_t len, unsigned char* out, size_t* badAt) {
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
