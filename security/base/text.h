// text.h: comparing the names of options and values.
#ifndef SECURITY_BASE_TEXT_H
#define SECURITY_BASE_TEXT_H

#include <string_view>

// EqualsIgnoreCase returns true when a and b have the same length and are
// equal after every ASCII letter A to Z of each is folded to lower case (the
// "C" locale's mapping, whatever locale the process has set; bytes above 0x7F
// never fold). Every byte of both views counts, zero bytes included.
[[nodiscard]] bool EqualsIgnoreCase(std::string_view a, std::string_view b);

#endif  // SECURITY_BASE_TEXT_H
