#include "GlobalUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CGlobalUtilTest, StringCompareIgnoreCase) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"same text", "random", "random", true},
      {"ascii letters fold", "RANDOM", "random", true},
      {"mixed case algorithm", "SM2_With_SM2", "sm2_with_sm2", true},
      {"digits and punctuation unchanged", "rsa-PKCS1", "RSA-pkcs1", true},
      {"different letter", "rsa", "rsb", false},
      {"prefix is not equal", "rsa", "rsa-pkcs1", false},
      {"both empty", "", "", true},
      {"latin-1 capital never folds", "\xC9", "\xE9", false},
      {"byte above 0x7f compares exactly", "caf\xE9", "CAF\xE9", true},
      {"only bytes before a NUL count", std::string("ab\0cd", 5), "AB", true},
      {"NUL on both sides", std::string("x\0y", 3), std::string("X\0z", 3), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CGlobalUtil::stringCompareIgnoreCase(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(CGlobalUtil::stringCompareIgnoreCase(c.b, c.a), c.equal) << c.name << " (swapped)";
  }
}

TEST(CGlobalUtilTest, StringSplit) {
  struct Case {
    std::string text;
    char separator;
    std::vector<std::string> pieces;
  };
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
    EXPECT_EQ(CGlobalUtil::stringSplit(c.text, c.separator), c.pieces) << '"' << c.text << '"';
  }
}

TEST(CGlobalUtilTest, ParseNumber) {
  struct Case {
    const char* text;
    uint32_t value;
  };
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
    EXPECT_EQ(CGlobalUtil::parseNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
