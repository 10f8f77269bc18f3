// hex_test.cpp: the significant bits of a hexadecimal number, which the key
// checks and the RSA routine read a modulus's size from.
#include "security/base/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(HexBitLengthTest, CountsFromTheFirstNonZeroDigit) {
  const struct {
    const char* text;
    size_t bits;
  } kCases[] = {
      {"", 0},       {"0", 0},    {"0000", 0},
      {"1", 1},      {"7", 3},    {"8", 4},
      {"F", 4},      {"f", 4},    {"10", 5},
      {"00FF", 8},   {"0100", 9}, {"C5", 8},
      {"1FFFF", 17}, {"zz1", 1},  {"8000000000000000000000000000000000000000", 160},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexBitLength(c.text), c.bits);
  }
}

}  // namespace
