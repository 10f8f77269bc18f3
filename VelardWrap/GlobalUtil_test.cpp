/*
 * Checks the text helpers on tables of rows, one table per test. Each test walks its own array,
 * names the current row with SCOPED_TRACE and compares with EXPECT_EQ, so a failing row is
 * identified and the rows after it still run. The tests share no state and can run in any order.
 */
#include "VelardWrap/GlobalUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both comparisons fold ASCII letters only; stringCompareIgnoreCase reads each
// text up to its first NUL, EqualsIgnoreCase reads every byte of its views.
TEST(CGlobalUtilTest, StringCompareIgnoreCase) {
  // The texts are std::string rather than char pointers so that a row can hold bytes after a zero
  // byte. Such a row must give its length, as in std::string("ab\0cd", 5); a plain literal would
  // end at the zero.
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;       // stringCompareIgnoreCase
    bool viewsEqual;  // EqualsIgnoreCase
  };
  const Case cases[] = {
      {"same text", "random", "random", true, true},
      {"ascii letters fold", "RANDOM", "random", true, true},
      {"mixed case algorithm", "SM2_With_SM2", "sm2_with_sm2", true, true},
      {"digits and punctuation unchanged", "rsa-PKCS1", "RSA-pkcs1", true, true},
      {"different letter", "rsa", "rsb", false, false},
      {"prefix is not equal", "rsa", "rsa-pkcs1", false, false},
      {"both empty", "", "", true, true},
      {"latin-1 capital never folds", "\xC9", "\xE9", false, false},
      {"byte above 0x7f compares exactly", "caf\xE9", "CAF\xE9", true, true},
      {"neighbours of the alphabet stay", "[", "{", false, false},
      {"only bytes before a NUL count", std::string("ab\0cd", 5), "AB", true, false},
      {"NUL on both sides", std::string("x\0y", 3), std::string("X\0z", 3), true, false},
      {"same bytes after a NUL", std::string("ab\0cd", 5), std::string("AB\0CD", 5), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CGlobalUtil::stringCompareIgnoreCase(c.a, c.b), c.equal);
    // Equality must not depend on argument order, which matters most for rows whose texts differ
    // in length.
    EXPECT_EQ(CGlobalUtil::stringCompareIgnoreCase(c.b, c.a), c.equal) << "swapped";
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.viewsEqual);
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.viewsEqual) << "swapped";
  }
}

TEST(CGlobalUtilTest, StringSplit) {
  struct Case {
    std::string text;
    char separator;
    std::vector<std::string> pieces;
  };
  // The row ":" expects one empty piece, not two: after the separator the start index is 1, equal
  // to the size, so the loop ends.
  const Case cases[] = {
      {"", ':', {}},
      {"abc", ':', {"abc"}},
      {"abc:123", ':', {"abc", "123"}},
      {"a::b", ':', {"a", "", "b"}},
      {"a:", ':', {"a"}},
      {":a", ':', {"", "a"}},
      {":", ':', {""}},
      {"a:b:", ':', {"a", "b"}},
      {"x,y,,z", ',', {"x", "y", "", "z"}},
      {"a:b", ',', {"a:b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE('"' + c.text + '"');
    EXPECT_EQ(CGlobalUtil::stringSplit(c.text, c.separator), c.pieces);
  }
}

TEST(CGlobalUtilTest, ParseNumber) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // The limits are tested on both sides. "-2147483648" fits, and "-2147483649" is clamped to the
  // same value, whose unsigned pattern is 2147483648. "- 1" gives 0 because a blank after the sign
  // ends the number before any digit.
  const Case cases[] = {
      {"15", 15},
      {"", 0},
      {"abc", 0},
      {" 20a", 20},
      {" 16abc", 16},
      {"\t\n\v\f\r 7", 7},
      {"+8", 8},
      {"-1", 4294967295u},
      {"- 1", 0},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", 2147483647u},
      {"2147483648", 2147483647u},
      {"99999999999999999999999999", 2147483647u},
      {"-2147483648", 2147483648u},
      {"-2147483649", 2147483648u},
      {"-99999999999999999999999999", 2147483648u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CGlobalUtil::parseNumber(c.text), c.value);
  }
}

}  // namespace
