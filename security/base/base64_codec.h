// base64_codec.h: the one base64 codec, standard alphabet
// "A-Z a-z 0-9 + /" with "=" padding.
#ifndef SECURITY_BASE_BASE64_CODEC_H
#define SECURITY_BASE_BASE64_CODEC_H

#include <cstddef>

// Base64EncodedLength is the number of characters Base64EncodeTo writes for
// |len| bytes: four per group of three, plus a "\n" after every
// |groupsPerLine| groups (0: no line breaks).
[[nodiscard]] size_t Base64EncodedLength(size_t len, size_t groupsPerLine);

// Base64EncodeTo writes the base64 text of the |len| bytes at |data| to |out|
// without a terminator, with a "\n" after every |groupsPerLine| groups
// (including after the last line when it is exactly full; 0: none).
// REQUIRES: |out| has room for Base64EncodedLength(len, groupsPerLine).
void Base64EncodeTo(const unsigned char* data, size_t len, char* out, size_t groupsPerLine);

// How Base64Decode reads its text.
enum Base64Flags : unsigned {
  kBase64Plain = 0,
  // The white-space characters space, "\f", "\n", "\r", "\t" and "\v" are
  // skipped anywhere.
  kBase64SkipSpace = 1,
  // The unused bits of a last group with "=" must be zero, as every encoder
  // writes them.
  kBase64StrictBits = 2,
};

// Base64Decode statuses (the numbers are those b64decode reports).
enum Base64Status : int {
  kBase64Ok = 0,
  kBase64Misplaced = 1,  // "=" only stands third or fourth in the last group,
                         // and a "=" third needs one fourth
  kBase64Length = 2,     // the number of significant characters is not a multiple of 4
  kBase64Alphabet = 3,   // a character is neither skipped white space, "=" nor in the alphabet
  kBase64StrayBits = 5,  // kBase64StrictBits: the last group has unused bits set
};

// Base64DecodedCapacity is the room Base64Decode needs for |len| characters.
[[nodiscard]] inline size_t Base64DecodedCapacity(size_t len) { return len / 4 * 3 + 3; }

// Base64Decode decodes the |len| characters at |text| (a NUL among them is a
// character outside the alphabet) into |out| and sets *outLen to the number
// of bytes. Returns kBase64Ok or the first problem found; on failure *outLen
// is 0 and |out| is wiped. REQUIRES: |out| has room for
// Base64DecodedCapacity(len) bytes.
[[nodiscard]] int Base64Decode(const char* text, size_t len, unsigned char* out, size_t* outLen,
                               unsigned flags);

#endif  // SECURITY_BASE_BASE64_CODEC_H
