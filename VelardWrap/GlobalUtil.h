// GlobalUtil.h: text helpers shared by the whole engine.
#ifndef VELARDWRAP_GLOBALUTIL_H
#define VELARDWRAP_GLOBALUTIL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "security/base/text.h"  // EqualsIgnoreCase

class CGlobalUtil {
 public:
  CGlobalUtil() = delete;

  // stringCompareIgnoreCase returns true when a and b are equal after every
  // ASCII letter A to Z of each is folded to lower case (the "C" locale's
  // mapping; bytes above 0x7F never fold). Both are compared as NUL-terminated
  // texts, so only the bytes before a first NUL count.
  [[nodiscard]] static bool stringCompareIgnoreCase(const std::string& a, const std::string& b);

  // stringSplit returns the pieces of text between the separators, in order.
  // Empty pieces between adjacent separators or before a leading separator
  // are kept; nothing is produced after a final separator; an empty text
  // gives no pieces. "a::b" gives {"a", "", "b"}, "a:" gives {"a"}, ":a"
  // gives {"", "a"}.
  [[nodiscard]] static std::vector<std::string> stringSplit(const std::string& text,
                                                            char separator);

  // parseNumber returns the number at the start of a property value: leading
  // white space is skipped, an optional sign is taken, decimal digits are read
  // up to the first other byte. No digits give 0; a value outside the 32-bit
  // signed range is clamped to its nearer end. The signed result is returned
  // as its 32-bit two's-complement pattern, so "-1" gives 4294967295.
  [[nodiscard]] static uint32_t parseNumber(const std::string& text);
};

#endif  // VELARDWRAP_GLOBALUTIL_H
