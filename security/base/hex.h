// hex.h: the one hexadecimal codec. Text written here is upper case; text
// read here may be in either case.
#ifndef SECURITY_BASE_HEX_H
#define SECURITY_BASE_HEX_H

#include <cstddef>

// HexEncode writes the 2 * |len| upper-case hexadecimal digits of the |len|
// bytes at |data|, high nibble first, to |out|, without a terminator.
// REQUIRES: |out| has room for 2 * len chars.
void HexEncode(const unsigned char* data, size_t len, char* out);

// HexDigitValue is the value 0-15 of the digit c (0-9, a-f, A-F), or -1.
// (constexpr, so that build-time checks of hexadecimal settings use it too.)
[[nodiscard]] constexpr int HexDigitValue(char c) {
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                  : -1;
}

// HexDecode reads the |len| characters at |text|, two digits per byte, high
// nibble first, into len / 2 bytes at |out|. Returns false (with |out| in an
// unspecified state) when len is odd or a character is not a digit; then
// *badAt, when not null, is the index of the first offending character (len
// for an odd length). REQUIRES: |out| has room for len / 2 bytes.
[[nodiscard]] bool HexDecode(const char* text, size_t len, unsigned char* out,
                             size_t* badAt = nullptr);

// HexBitLength is the number of significant bits of the hexadecimal number
// in the NUL-terminated |text|, most significant digit first (leading zero
// digits not counted; a character that is not a digit reads as 0): 0 for the
// empty text or a zero number. It is the count BigIntBitLength gives for
// the same number read into a BigInt (WordBitLength, bit_length.h, beneath
// both).
[[nodiscard]] size_t HexBitLength(const char* text);

#endif  // SECURITY_BASE_HEX_H
