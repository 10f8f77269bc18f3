// Tests of the Latin-1 character table and the qn_ class functions.
#include "platform/deelx/qntype.h"

#include <gtest/gtest.h>

namespace {

// The test keeps its own bits, because those in qntype.cpp sit in an unnamed namespace there. The
// numbers only have to be distinct bits within this file.
enum Kind : unsigned {
  kCntrl = 1,
  kSpace = 2,
  kHard = 4,
  kPunct = 8,
  kDigit = 16,
  kUpper = 32,
  kLower = 64,
  kHex = 128,
};

// A run of bytes, lo and hi both included, that share the same kinds.
struct Row {
  int lo;
  int hi;
  unsigned kinds;
};

// The class table of ISO 8859-1 as the engine defines it, row by row.
const Row kTable[] = {
    {0x00, 0x08, kCntrl},         {0x09, 0x0D, kCntrl | kSpace}, {0x0E, 0x1F, kCntrl},
    {0x20, 0x20, kSpace | kHard}, {0x21, 0x2F, kPunct},          {0x30, 0x39, kDigit},
    {0x3A, 0x40, kPunct},         {0x41, 0x46, kUpper | kHex},   {0x47, 0x5A, kUpper},
    {0x5B, 0x60, kPunct},         {0x61, 0x66, kLower | kHex},   {0x67, 0x7A, kLower},
    {0x7B, 0x7E, kPunct},         {0x7F, 0x7F, kCntrl},          {0x80, 0x9F, 0},
    {0xA0, 0xA0, kSpace | kHard}, {0xA1, 0xBF, kPunct},          {0xC0, 0xD6, kUpper},
    {0xD7, 0xD7, kPunct},         {0xD8, 0xDE, kUpper},          {0xDF, 0xF6, kLower},
    {0xF7, 0xF7, kPunct},         {0xF8, 0xFF, kLower},
};

// Finds the row holding b by a linear scan. The 0x80-0x9F row must stay listed although its kinds
// are 0: a byte that no row covers is reported as a failure instead of passing as classless.
unsigned KindsOf(int b) {
  for (const Row& r : kTable) {
    if (b >= r.lo && b <= r.hi) return r.kinds;
  }
  ADD_FAILURE() << "byte " << b << " missing from the table";
  return 0;
}

TEST(QnType, EveryClassFunctionFollowsTheTable) {
  for (int b = 0; b < 256; ++b) {
    const unsigned k = KindsOf(b);
    // Yields exactly 1 or 0, so EXPECT_EQ checks the returned value itself and not just whether it
    // is nonzero.
    const auto any = [k](unsigned bits) { return (k & bits) != 0 ? 1 : 0; };
    SCOPED_TRACE(b);
    EXPECT_EQ(qn_isalnum(b), any(kUpper | kLower | kDigit));
    EXPECT_EQ(qn_isalpha(b), any(kUpper | kLower));
    // Kind has no bit for ASCII, so the expected value comes from b.
    EXPECT_EQ(qn_isascii(b), b < 0x80 ? 1 : 0);
    EXPECT_EQ(qn_iscntrl(b), any(kCntrl));
    EXPECT_EQ(qn_isdigit(b), any(kDigit));
    EXPECT_EQ(qn_isgraph(b), any(kUpper | kLower | kDigit | kPunct));
    EXPECT_EQ(qn_islower(b), any(kLower));
    EXPECT_EQ(qn_isprint(b), any(kUpper | kLower | kDigit | kPunct | kHard));
    EXPECT_EQ(qn_ispunct(b), any(kPunct));
    EXPECT_EQ(qn_isspace(b), any(kSpace));
    EXPECT_EQ(qn_isupper(b), any(kUpper));
    EXPECT_EQ(qn_isxdigit(b), any(kDigit | kHex));
    // Only the low byte counts, so a signed char classifies as its byte.
    EXPECT_EQ(qn_isalpha(static_cast<signed char>(b)), qn_isalpha(b));
    // For b = 0x41 this passes 0x141, whose bit 8 must be masked off.
    EXPECT_EQ(qn_isprint(b + 0x100), qn_isprint(b));
  }
}

// Many inputs sit at the edges of ranges: '@' is one below 'A', 0xDE is the last upper-case byte,
// and 0xD7 and 0xF7 are 32 apart yet map to themselves as punctuation.
TEST(QnType, CaseMapping) {
  struct {
    int in;
    int lower;
    int upper;
  } const kCases[] = {
      {'A', 'a', 'A'},    {'z', 'z', 'Z'},    {'5', '5', '5'},    {'@', '@', '@'},
      {0xC0, 0xE0, 0xC0}, {0xDE, 0xFE, 0xDE}, {0xD7, 0xD7, 0xD7}, {0xF7, 0xF7, 0xF7},
      {0xDF, 0xDF, 0xBF}, {0xFF, 0xFF, 0xDF}, {0xE9, 0xE9, 0xC9}, {0xA0, 0xA0, 0xA0},
      {-23, 0xE9, 0xC9},  // the signed char of 0xE9
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(qn_tolower(c.in), c.lower);
    EXPECT_EQ(qn_toupper(c.in), c.upper);
  }
}

}  // namespace
