// qntype.cpp: the Latin-1 class table and the qn_ class functions.
#include "platform/deelx/qntype.h"

#include <array>
#include <cstdint>

namespace {

// One bit per class, so a byte can belong to several classes and all eight fit the table's
// uint8_t. kHardSpace exists for qn_isprint: 0x20 and 0xA0 are printable, while tab and the other
// 09-0D bytes are space but not printable.
enum : uint8_t {
  kCntrl = 0x01,
  kSpace = 0x02,
  kHardSpace = 0x04,
  kPunct = 0x08,
  kDigit = 0x10,
  kUpper = 0x20,
  kLower = 0x40,
  kHexLetter = 0x80,
};

// Sets bits on lo to hi, both ends included. It ors instead of assigning, so ranges may overlap:
// 0x09 gets kCntrl, then kSpace, and ends as 0x03.
constexpr void Mark(std::array<uint8_t, 256>& t, int lo, int hi, uint8_t bits) {
  for (int c = lo; c <= hi; ++c) t[c] = static_cast<uint8_t>(t[c] | bits);
}

constexpr std::array<uint8_t, 256> BuildTable() {
  std::array<uint8_t, 256> t{};
  Mark(t, 0x00, 0x1F, kCntrl);
  Mark(t, 0x7F, 0x7F, kCntrl);
  Mark(t, 0x09, 0x0D, kSpace);
  Mark(t, 0x20, 0x20, kSpace | kHardSpace);
  Mark(t, 0xA0, 0xA0, kSpace | kHardSpace);
  Mark(t, 0x21, 0x2F, kPunct);
  Mark(t, 0x3A, 0x40, kPunct);
  Mark(t, 0x5B, 0x60, kPunct);
  Mark(t, 0x7B, 0x7E, kPunct);
  Mark(t, 0xA1, 0xBF, kPunct);
  Mark(t, 0xD7, 0xD7, kPunct);
  Mark(t, 0xF7, 0xF7, kPunct);
  Mark(t, 0x30, 0x39, kDigit);
  Mark(t, 0x41, 0x5A, kUpper);
  Mark(t, 0x41, 0x46, kHexLetter);
  Mark(t, 0x61, 0x7A, kLower);
  Mark(t, 0x61, 0x66, kHexLetter);
  Mark(t, 0xC0, 0xD6, kUpper);
  Mark(t, 0xD8, 0xDE, kUpper);
  Mark(t, 0xDF, 0xF6, kLower);
  Mark(t, 0xF8, 0xFF, kLower);
  return t;
}

constexpr std::array<uint8_t, 256> kTable = BuildTable();

// Masking after the cast keeps the index in 0..255 for every int: -1 becomes 0xFF.
inline int Has(int c, uint8_t bits) {
  return (kTable[static_cast<unsigned>(c) & 0xFFu] & bits) != 0 ? 1 : 0;
}

}  // namespace

int qn_isalnum(int c) { return Has(c, kUpper | kLower | kDigit); }
int qn_isalpha(int c) { return Has(c, kUpper | kLower); }
int qn_isascii(int c) { return (c & 0x80) == 0 ? 1 : 0; }
int qn_iscntrl(int c) { return Has(c, kCntrl); }
int qn_isdigit(int c) { return Has(c, kDigit); }
int qn_isgraph(int c) { return Has(c, kUpper | kLower | kDigit | kPunct); }
int qn_islower(int c) { return Has(c, kLower); }
int qn_isprint(int c) { return Has(c, kUpper | kLower | kDigit | kPunct | kHardSpace); }
int qn_ispunct(int c) { return Has(c, kPunct); }
int qn_isspace(int c) { return Has(c, kSpace); }
int qn_isupper(int c) { return Has(c, kUpper); }
int qn_isxdigit(int c) { return Has(c, kDigit | kHexLetter); }

// Adding 32 is enough because each upper-case range has its partner 0x20 higher: 0xDE gives 0xFE.
int qn_tolower(int c) {
  const int b = static_cast<int>(static_cast<unsigned>(c) & 0xFFu);
  return qn_isupper(b) ? b + 32 : b;
}

// 0xFF does not survive a round trip: it gives 0xDF, itself lower-case, which qn_tolower leaves
// alone.
int qn_toupper(int c) {
  const int b = static_cast<int>(static_cast<unsigned>(c) & 0xFFu);
  return qn_islower(b) ? b - 32 : b;
}
