// base64.h: base64 coding with the standard alphabet
// "A-Z a-z 0-9 + /" and "=" padding.
#ifndef SECURITY_BASE64_H
#define SECURITY_BASE64_H

#include <cstddef>

// b64encode returns the base64 text of the |len| bytes at |data| with a line
// break "\n" after every 72 characters (18 groups), including after the last
// line when it is exactly full; the caller frees it with QnFree. Zero bytes
// give "". Returns null when |data| is null with |len| > 0, or allocation
// fails.
[[nodiscard]] char* b64encode(const unsigned char* data, size_t len);

// b64decode decodes the NUL-terminated |text|. The white-space characters
// space, "\f", "\n", "\r", "\t" and "\v" are skipped anywhere. Returns 0 and
// stores an owned buffer (free with QnFree; never null, even for an empty
// result) and its length. On failure stores null and 0 and returns:
//   1  |text| (or an out-pointer) is null, or a "=" is misplaced: "=" only
//      stands in the third and fourth place of the last group, and a "=" in
//      the third place needs one in the fourth;
//   2  the number of significant characters is not a multiple of 4;
//   3  a character is neither white space, "=" nor in the alphabet;
//   4  memory is not available.
[[nodiscard]] int b64decode(const char* text, unsigned char** out, size_t* len);

// b64decode_n is b64decode over the |textLen| characters at |text|, which
// need not be NUL-terminated; a NUL among them is a character outside the
// alphabet (3).
[[nodiscard]] int b64decode_n(const char* text, size_t textLen, unsigned char** out, size_t* len);

#endif  // SECURITY_BASE64_H
