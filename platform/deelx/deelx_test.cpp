// Tests of the regular-expression facade: the dialect's translation, its
// whole-text semantics over Latin-1 bytes, and unusable patterns.
#include "platform/deelx/deelx.h"

#include <cctype>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/deelx/qntype.h"

namespace {

bool Match(const char* pattern, const std::string& text) {
  const CRegexpT<char> re(pattern);
  return re.MatchExact(text.data(), static_cast<int>(text.size())).IsMatched();
}

struct MatchCase {
  const char* name;
  const char* pattern;
  std::string text;
  bool matched;
};

// Names a case in GoogleTest's output; without it the case would be shown as
// its raw object bytes, padding included.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

const MatchCase kMatchCases[] = {
    // Whole-text match, with backtracking into alternatives and repetitions.
    {"literal", "abc", "abc", true},
    {"literal prefix only", "abc", "abcd", false},
    {"literal inside text", "b", "abc", false},
    {"case sensitive", "abc", "ABC", false},
    {"empty pattern, empty text", "", "", true},
    {"empty pattern, text", "", "a", false},
    {"alternation needs the longer branch", "a|ab", "ab", true},
    {"alternation backtracks across groups", "(a|ab)(c|bcd)", "abcd", true},
    {"alternation of the whole pattern", "x|abc", "abc", true},
    {"repetition gives back", "[:alpha:]*b", "aaab", true},
    // '.' is any byte but the line feed.
    {"dot", "a.c", "abc", true},
    {"dot high byte", ".", "\xff", true},
    {"dot not line feed", "a.c", "a\nc", false},
    {"dot carriage return", ".", "\r", true},
    {"dot count not line feed", ".{0,5}", "ab\ncd", false},
    // White space and '#' are literal.
    {"space and hash literal", "a b#c", "a b#c", true},
    {"space not skipped", "a b", "ab", false},
    // Standalone classes, negated ones, classes inside brackets.
    {"standalone class", "[:digit:]+", "0123456789", true},
    {"standalone class refuses", "[:digit:]+", "12a", false},
    {"standalone class is one char", "[:digit:]", "12", false},
    {"negated standalone class", "[:^digit:]+", "ab \xe9", true},
    {"negated standalone refuses", "[:^digit:]+", "a1", false},
    {"negated standalone takes line feed", "[:^digit:]", "\n", true},
    {"classes combined", "[[:digit:][:punct:]]+", "1!2?", true},
    {"classes combined refuse", "[[:digit:][:punct:]]+", "1a", false},
    {"class with literal in brackets", "[[:digit:]x]+", "1x2", true},
    {"negated bracket of classes", "[^[:alpha:]]+", "1 !", true},
    {"negated bracket refuses Latin-1 letter", "[^[:alpha:]]", "\xe9", false},
    {"negated class inside brackets", "[[:^alpha:]]", "1", true},
    {"class sequence", "[:upper:][:lower:][:digit:]", "Ab1", true},
    {"Latin-1 letter is alpha", "[:alpha:]+", "caf\xe9\xc0\xff", true},
    {"multiplication sign is not alpha", "[:alpha:]", "\xd7", false},
    {"C1 control is not print", "[:print:]", "\x85", false},
    {"hard space is print", "[:print:]", "\xa0", true},
    {"blank", "[:blank:]+", " \t", true},
    {"hard space is not blank", "[:blank:]", "\xa0", false},
    // Bracket expressions and ranges compare bytes.
    {"range", "[a-z]+", "hello", true},
    {"range is ASCII only", "[a-z]", "\xe9", false},
    {"range of high bytes", "[\xc0-\xff]+", "\xc0\xe9\xff", true},
    {"range of high bytes refuses", "[\xc0-\xff]", "\xbf", false},
    {"negated bracket takes line feed", "[^a-z]", "\n", true},
    {"negated bracket refuses member", "[^a-z]", "q", false},
    {"bracket close first is literal", "[]a]+", "]a]", true},
    {"bracket dash last is literal", "[a-]+", "a-", true},
    {"bracket dash first is literal", "[-a]+", "-a", true},
    {"bracket escape", "[\\]\\\\]+", "]\\", true},
    {"bracket with lone open literal", "[[a]+", "[a", true},
    {"bracket with class-like text", "[:a]+", ":a", true},
    {"bracket hex range over all bytes", "[\\x00-\\xff]+", "\n\x01\xff", true},
    {"empty set matches no byte", "[^\\x00-\\xff]", "a", false},
    {"empty set leaves the pattern usable", "a|[^\\x00-\\xff]", "a", true},
    // Repetition.
    {"plus needs one", "a+", "", false},
    {"star takes none", "a*", "", true},
    {"question mark", "ab?c", "ac", true},
    {"exact count", "a{3}", "aaa", true},
    {"exact count refuses more", "a{3}", "aaaa", false},
    {"lower bound", "[:digit:]{6,}", "123456", true},
    {"lower bound refuses fewer", "[:digit:]{6,}", "12345", false},
    {"both bounds", "a{0,5}", "aaaaa", true},
    {"both bounds refuse more", "a{0,5}", "aaaaaa", false},
    {"lazy repetition still whole text", "a+?", "aaa", true},
    {"brace without count is literal", "a{x}", "a{x}", true},
    {"brace after count is literal", "a{,5}", "a{,5}", true},
    {"closing brace literal", "a}", "a}", true},
    // Groups.
    {"group repeated", "(ab)+", "abab", true},
    {"group repeated refuses", "(ab)+", "aba", false},
    {"non-capturing group", "(?:ab){2}", "abab", true},
    {"nested groups", "((a|b)c)+", "acbc", true},
    // Escapes.
    {"escaped dot", "\\.", ".", true},
    {"escaped dot is not any", "\\.", "a", false},
    {"escaped plus", "a\\+", "a+", true},
    {"hex escape", "\\x41\\xe9", "A\xe9", true},
    {"tab escape", "\\t", "\t", true},
    {"digit escape", "\\d+", "42", true},
    {"non-digit escape", "\\D", "4", false},
    {"space escape has hard space", "\\s", "\xa0", true},
    {"word escape", "\\w+", "a_Z9", true},
    {"word escape is ASCII", "\\w", "\xe9", false},
    // Anchors.
    {"anchors at the ends", "^abc$", "abc", true},
    {"caret inside never matches", "a^b", "ab", false},
};

class MatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, MatchesWholeText) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(Match(c.pattern, c.text), c.matched) << c.name << ": " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Dialect, MatchTest, testing::ValuesIn(kMatchCases),
                         [](const testing::TestParamInfo<MatchCase>& row) {
                           std::string name;
                           for (const char* p = row.param.name; *p != '\0'; ++p) {
                             name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
                           }
                           return name;
                         });

int IsBlank(int c) { return c == ' ' || c == '\t'; }

struct ClassCase {
  const char* name;
  int (*test)(int);
};

const ClassCase kClasses[] = {
    {"alnum", qn_isalnum},   {"alpha", qn_isalpha}, {"ascii", qn_isascii}, {"blank", IsBlank},
    {"cntrl", qn_iscntrl},   {"digit", qn_isdigit}, {"graph", qn_isgraph}, {"lower", qn_islower},
    {"print", qn_isprint},   {"punct", qn_ispunct}, {"space", qn_isspace}, {"upper", qn_isupper},
    {"xdigit", qn_isxdigit},
};

// Every class, in every written form, is exactly the byte set of the
// engine's table, for all 256 byte values (the NUL byte included).
TEST(DeelxClasses, EveryClassIsTheTableSetForEveryByte) {
  for (const ClassCase& k : kClasses) {
    const std::string name = k.name;
    const CRegexpT<char> alone(("[:" + name + ":]").c_str());
    const CRegexpT<char> inside(("[[:" + name + ":]]").c_str());
    const CRegexpT<char> negated(("[:^" + name + ":]").c_str());
    const CRegexpT<char> negatedBracket(("[^[:" + name + ":]]").c_str());
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const bool in = k.test(b) != 0;
      EXPECT_EQ(alone.MatchExact(&byte, 1).IsMatched(), in) << name << " byte " << b;
      EXPECT_EQ(inside.MatchExact(&byte, 1).IsMatched(), in) << name << " byte " << b;
      EXPECT_EQ(negated.MatchExact(&byte, 1).IsMatched(), !in) << name << " byte " << b;
      EXPECT_EQ(negatedBracket.MatchExact(&byte, 1).IsMatched(), !in) << name << " byte " << b;
    }
  }
}

// An unusable pattern matches nothing, not even the empty text or the
// text that the pattern spells out.
TEST(DeelxMalformed, UnusablePatternsMatchNothing) {
  const char* const kPatterns[] = {
      "[abc",           // unclosed bracket
      "[:digit:",       // unclosed class, read as a bracket
      "abc]",           // stray closing bracket
      "[]",             // ']' first is literal, so unclosed
      "(ab",            // unclosed group
      "ab)",            // stray closing parenthesis
      "(a)\\1",         // back reference
      "(?=a)a",         // look-ahead
      "(?!b)a",         // negative look-ahead
      "(?<=a)b",        // look-behind
      "(?>a)",          // atomic group
      "(?i)a",          // inline flag
      "[:foo:]",        // unknown class
      "[[:foo:]]",      // unknown class inside brackets
      "[z-a]",          // reversed range
      "[a-[:digit:]]",  // range ending in a class
      "a{3,2}",         // reversed count
      "a{1001}",        // count beyond the supported range
      "*a",             // nothing to repeat
      "a**",            // repeated repetition
      "a*+",            // possessive
      "\\",             // trailing backslash
      "\\x4",           // short hex escape
      "\\bword",        // unsupported letter escape
  };
  const std::string kTexts[] = {"", "a", "ab", "abc", "aaa", "b", "word"};
  for (const char* pattern : kPatterns) {
    const CRegexpT<char> re(pattern);
    for (const std::string& text : kTexts) {
      EXPECT_FALSE(re.MatchExact(text.c_str()).IsMatched()) << pattern << " on '" << text << "'";
    }
  }
}

TEST(DeelxCall, NullInputsAndLengths) {
  const CRegexpT<char> none(nullptr);
  EXPECT_FALSE(none.MatchExact("").IsMatched());
  const CRegexpT<char> flagged("a", 1);  // only NO_FLAG is implemented
  EXPECT_FALSE(flagged.MatchExact("a").IsMatched());

  CRegexpT<char> re("a+");
  EXPECT_FALSE(re.MatchExact(nullptr).IsMatched());
  EXPECT_TRUE(re.MatchExact("aab", 2).IsMatched());    // length bounds the text
  EXPECT_FALSE(re.MatchExact("aab", -1).IsMatched());  // negative: up to the NUL

  CRegexpT<char> moved(std::move(re));
  EXPECT_TRUE(moved.MatchExact("aaa").IsMatched());
}

}  // namespace
