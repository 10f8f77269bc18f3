// bit_length_test.cpp: the significant bits of one word, beneath every
// modulus size.
#include "security/base/bit_length.h"

#include <gtest/gtest.h>

namespace {

TEST(WordBitLengthTest, CountsUpToTheTopSetBit) {
  const struct {
    uint32_t word;
    size_t bits;
  } kCases[] = {{0, 0},    {1, 1},           {2, 2},           {3, 2},          {0x0F, 4},
                {0x10, 5}, {0x7FFFFFFF, 31}, {0x80000000, 32}, {0xFFFFFFFF, 32}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(WordBitLength(c.word), c.bits);
  }
}

}  // namespace
