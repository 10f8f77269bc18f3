// UTF-8 <-> UTF-16 conversion of CefString.
#include "platform/cef/include/cef_string.h"

#include <gtest/gtest.h>

namespace {

// Checks CefString's conversion between UTF-8 and UTF-16: well-formed text must survive in both
// directions, broken input must turn into U+FFFD, and empty strings must compare equal. Table rows
// build a string from one encoding and read it in the other.
TEST(CefStringTest, Utf8RoundTrips) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"empty", "", u""},
      {"ascii", "GetVersion", u"GetVersion"},
      {"two-byte", "\xC3\xA9", u"\u00e9"},
      {"three-byte", "\xE4\xB8\xAD", u"\u4e2d"},
      {"four-byte is a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CefString(c.utf8).ToString16(), c.utf16) << c.name;
    EXPECT_EQ(CefString(c.utf16).ToString(), c.utf8) << c.name;
  }
}

// Each bad byte gets its own U+FFFD, even where several begin one character: "x\xE4\xB8" becomes x
// and two replacements. Valid neighbours stay.
TEST(CefStringTest, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"stray continuation", "a\x80z", u"a\ufffdz"},
      {"overlong slash", "\xC0\xAF", u"\ufffd\ufffd"},
      {"truncated", "x\xE4\xB8", u"x\ufffd\ufffd"},
      {"encoded surrogate", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
  };
  for (const Case& c : cases) EXPECT_EQ(CefString(c.utf8).ToString16(), c.utf16) << c.name;
  // Lone surrogates cannot be written as UTF-8.
  EXPECT_EQ(CefString(std::u16string(u"a\xD800")).ToString(), "a\xEF\xBF\xBD");
  EXPECT_EQ(CefString(std::u16string(u"\xDC00z")).ToString(), "\xEF\xBF\xBDz");
}

TEST(CefStringTest, EmptyComparesEqualToEmptyText) {
  CefString s;
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s == "");
  EXPECT_TRUE(CefString("E:10") == "E:10");
  EXPECT_FALSE(CefString("e:10") == "E:10");  // case-sensitive
  s = "x";
  s.clear();
  // A cleared string must equal one built from empty text, whatever it held before.
  EXPECT_EQ(s, CefString(""));
}

TEST(CefStringTest, ComparesWithUtf8Text) {
  struct Case {
    std::u16string text;
    const char* utf8;
    bool equal;
  };
  const Case cases[] = {
      {u"getLength", "getLength", true},
      {u"getLength", "getLengt", false},
      {u"getLengt", "getLength", false},
      {u"", "", true},
      {u"", nullptr, true},
      {u"x", nullptr, false},
      {u"caf\u00e9", "caf\xC3\xA9", true},  // not ASCII: decoded first
      {u"caf\u00e9", "cafe", false},
      {u"caf\uFFFD", "caf\xC3", true},  // a broken sequence reads as U+FFFD
      {u"\u00e9x", "\xC3\xA9y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8 ? c.utf8 : "(null)");
    EXPECT_EQ(CefString(c.text) == c.utf8, c.equal);
    EXPECT_EQ(CefString(c.text) != c.utf8, !c.equal);
  }
}

}  // namespace
