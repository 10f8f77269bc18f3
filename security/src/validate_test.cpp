// Tests of the content check and the dictionary-filter list.
#include "security/src/validate.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the password check from four sides: how a filter text is split into words, how a
// Validator is set up and released, which result code a password gets, and what a single pattern
// accepts. The tables kSplits, kVerify and kPatterns hold inputs with their expected answers, and
// the tests loop over them, building a fresh Validator per row where one is needed. Words copies
// the null-terminated list into strings, so it must run before uninitializeValidator frees the
// words; a null list and an empty list both come out as an empty vector.
std::vector<std::string> Words(const Validator& v) {
  std::vector<std::string> out;
  for (char** w = v.dictionaryWords; w != nullptr && *w != nullptr; ++w) out.emplace_back(*w);
  return out;
}

struct SplitCase {
  const char* text;
  std::vector<std::string> words;
};

const SplitCase kSplits[] = {
    {"", {}},
    {"a", {"a"}},  // a text without commas is one word
    {"secret", {"secret"}},
    {"ab,cd,ef", {"ab", "cd", "ef"}},
    {"ab,x,cd", {"ab", "cd"}},  // one-byte word before a comma dropped
    {"ab,,cd", {"ab", "cd"}},   // empty word dropped
    {"ab,x", {"ab", "x"}},      // one-byte last word kept
    {",ab", {"ab"}},
    {"ab,", {"ab"}},  // nothing after the final comma
    {"x,y,z", {"z"}},
    {" ab, cd ,ef ", {" ab", " cd ", "ef "}},  // spaces belong to the words
};

TEST(ValidatorDictionary, Splitting) {
  for (const SplitCase& c : kSplits) {
    SCOPED_TRACE(std::string("filter '") + c.text + "'");
    Validator v;
    // An ASSERT, because the lines below read v, whose fields are indeterminate until
    // initializeValidator has succeeded.
    ASSERT_EQ(initializeValidator(&v, 0, "[:print:]+", 0, c.text), 1);
    // Words cannot tell a null list from an empty one, so this line is what proves that the empty
    // filter text still yields a list.
    ASSERT_NE(v.dictionaryWords, nullptr);
    EXPECT_EQ(Words(v), c.words);
    EXPECT_EQ(uninitializeValidator(&v), 1);
  }
}

// With 500 words the list is long enough to show a word lost, repeated or moved while it is built.
TEST(ValidatorDictionary, ManyWordsKeepTheirOrder) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    expected.push_back("word" + std::to_string(i));
    // The comma goes in front of each word but the first, so the text neither starts nor ends with
    // one: word0,word1,word2.
    text += (i == 0 ? "" : ",") + expected.back();
  }
  Validator v;
  ASSERT_EQ(initializeValidator(&v, 0, "[:print:]+", 0, text.c_str()), 1);
  EXPECT_EQ(Words(v), expected);
  EXPECT_EQ(uninitializeValidator(&v), 1);
}

TEST(ValidatorLifecycle, InitializeAndUninitialize) {
  EXPECT_EQ(initializeValidator(nullptr, 0, "[:print:]+", 0, "ab"), 0);
  EXPECT_EQ(uninitializeValidator(nullptr), 0);

  Validator v;
  ASSERT_EQ(initializeValidator(&v, 8, "[:print:]+", 3, nullptr), 1);
  EXPECT_EQ(v.minLength, 8u);
  EXPECT_STREQ(v.acceptRegexp, "[:print:]+");
  EXPECT_EQ(v.requiredContentType, 3);
  EXPECT_EQ(v.dictionaryWords, nullptr);
  EXPECT_EQ(uninitializeValidator(&v), 0);  // no list to free
  EXPECT_EQ(v.minLength, 0u);
  EXPECT_EQ(v.acceptRegexp, nullptr);
}

// One call of contentVerifyV2 and its result. Several rows break more than one rule, so expected
// also pins down the order of the steps: the row "empty" is too short for 8 bytes and lacks all
// three kinds, yet must give -1.
struct VerifyCase {
  const char* name;
  const char* password;
  uint64_t minLength;
  const char* accept;
  // A sum of kind bits: 3 asks for a digit (1) and a letter (2), 7 for punctuation (4) as well.
  int required;
  const char* dictionary;
  int expected;
};

constexpr const char* kPrint = "[:print:]+";

// A hex escape takes in every hex digit that follows it, so text added after one must not begin
// with 0-9 or a-f unless the literal is split. In the row with the pattern ".+", the password has
// its digit and passes the pattern, but the control byte makes the digit test fail, hence -6; with
// kPrint the same password stops earlier, at -3.
const VerifyCase kVerify[] = {
    {"plain password", "secret1", 0, kPrint, 0, nullptr, 0},
    {"empty", "", 8, "", 7, "a,b", -1},
    {"null", nullptr, 0, kPrint, 0, nullptr, -1},
    // Length first, before the pattern.
    {"too short", "abc\tdef", 8, kPrint, 0, nullptr, -2},
    {"exactly long enough", "abcdefgh", 8, kPrint, 0, nullptr, 0},
    // The default accept pattern.
    {"tab refused", "ab\tcd", 0, kPrint, 0, nullptr, -3},
    {"C1 byte refused", "ab\x85", 0, kPrint, 0, nullptr, -3},
    {"control byte refused", "ab\x01", 0, kPrint, 0, nullptr, -3},
    {"delete refused", "ab\x7f", 0, kPrint, 0, nullptr, -3},
    {"space and Latin-1 letters pass", "caf\xe9 na\xefve", 0, kPrint, 0, nullptr, 0},
    {"empty accept pattern", "abc", 0, "", 0, nullptr, -3},
    {"null accept pattern", "abc", 0, nullptr, 0, nullptr, -3},
    {"malformed accept pattern", "abc", 0, "[abc", 0, nullptr, -3},
    {"custom pattern matches", "123456", 0, "[0-9]{6}", 0, nullptr, 0},
    {"custom pattern is whole text", "1234567", 0, "[0-9]{6}", 0, nullptr, -3},
    // Dictionary words, ASCII case ignored, whole texts only.
    {"dictionary word other case", "sEcReT", 0, kPrint, 0, "alpha,Secret,gamma", -5},
    {"containing a word passes", "mysecret", 0, kPrint, 0, "alpha,Secret,gamma", 0},
    {"one-byte word between commas ignored", "x", 0, kPrint, 0, "ab,x,cd", 0},
    {"one-byte last word forbids", "X", 0, kPrint, 0, "ab,x", -5},
    {"leading space needed", "lead", 0, kPrint, 0, "ab, lead", 0},
    {"leading space matches", " LEAD", 0, kPrint, 0, "ab, lead", -5},
    {"Latin-1 letters not folded", "\xc9t\xc9", 0, kPrint, 0, "\xe9t\xe9", 0},
    {"Latin-1 letters compared as bytes", "\xe9T\xe9", 0, kPrint, 0, "\xe9t\xe9", -5},
    {"dictionary before content type", "secret", 0, kPrint, 1, "secret", -5},
    {"empty dictionary", "ab", 0, kPrint, 0, "", 0},
    // Required kinds.
    {"letters only, digit and letter required", "abcdef", 0, kPrint, 3, nullptr, -6},
    {"letters and digit", "abc1ef", 0, kPrint, 3, nullptr, 0},
    {"digits only, letter required", "123", 0, kPrint, 2, nullptr, -6},
    {"Latin-1 letter counts as letter", "12\xe9", 0, kPrint, 2, nullptr, 0},
    {"space is not punctuation", "ab1 ", 0, kPrint, 4, nullptr, -6},
    {"punctuation present", "ab1!", 0, kPrint, 4, nullptr, 0},
    {"Latin-1 punctuation", "ab\xd7", 0, kPrint, 4, nullptr, 0},
    {"all three required", "a1!", 0, kPrint, 7, nullptr, 0},
    {"all three, punctuation missing", "a1", 0, kPrint, 7, nullptr, -6},
    {"bit 8 ignored", "abc", 0, kPrint, 8, nullptr, 0},
    {"control byte fails include test", "1\x01", 0, ".+", 1, nullptr, -6},
    {"control byte refused by pattern first", "1\x01", 0, kPrint, 1, nullptr, -3},
};

TEST(ContentVerify, Results) {
  for (const VerifyCase& c : kVerify) {
    SCOPED_TRACE(c.name);
    Validator v;
    ASSERT_EQ(initializeValidator(&v, c.minLength, c.accept, c.required, c.dictionary), 1);
    EXPECT_EQ(contentVerifyV2(c.password, &v), c.expected);
    // The result is not compared, since it differs by row: 0 where dictionary is null, 1 where a
    // list was built.
    uninitializeValidator(&v);
  }
}

TEST(ContentVerify, MissingValidatorRefuses) {
  EXPECT_EQ(contentVerifyV2("abc", nullptr), -3);
  // Emptiness is decided before v is looked at, so the answer is -1 and not -3.
  EXPECT_EQ(contentVerifyV2("", nullptr), -1);
}

TEST(AcceptPassword, MissingArguments) {
  EXPECT_EQ(acceptPassword(nullptr, "a"), 0);
  EXPECT_EQ(acceptPassword("a", nullptr), 0);
  EXPECT_EQ(acceptPassword("a", "a"), 1);
  // The + needs at least one character, so the empty text is no match.
  EXPECT_EQ(acceptPassword("[:print:]+", ""), 0);
}

// Patterns with a password each matches and one each refuses; every pattern
// refuses the other patterns' accepted passwords. Two are outside the
// dialect and match nothing.
struct PatternCase {
  const char* pattern;
  const char* accepted;  // null: the pattern accepts nothing
  const char* refused;
};

const PatternCase kPatterns[] = {
    {"[:digit:]{6}", "123456", "12345a"},
    {"[:alpha:]+", "abcXYZ", "abc1"},
    {"a[0-9]+z", "a42z", "a42"},
    {"[[:upper:][:punct:]]{3,}", "A#B", "ab#"},
    {"(a1)+", "a1a1a1", "a1a"},
    {"x.y", "x-y", "xy"},
    {"[:^digit:]+q", "p#q", "p1q"},
    {"k{2}7", "kk7", "k7"},
    {"[a-c", nullptr, "a"},     // unclosed bracket
    {"(a)\\1", nullptr, "aa"},  // back reference
    {"[:xdigit:]{4}", "09aF", "09aG"},
    {"(?:ok|fine)!", "fine!", "ok"},
};

// Checks every pattern of kPatterns against every accepted password, in an
// order that starts at pattern first, so that the patterns outnumber any
// small set kept compiled and each comes back after others.
int MismatchesFrom(size_t first) {
  // One call makes 144 checks: 12 patterns, each against the 10 accepted passwords, its own
  // refused one and the empty text. It counts instead of asserting, so that threads can run it and
  // leave the reporting to the test.
  int mismatches = 0;
  const size_t n = sizeof kPatterns / sizeof kPatterns[0];
  for (size_t step = 0; step < n; ++step) {
    // The index wraps round, so any value of first is valid and each pattern still has its turn
    // once.
    const PatternCase& p = kPatterns[(first + step) % n];
    for (const PatternCase& q : kPatterns) {
      if (q.accepted == nullptr) continue;
      // Rows are compared by address: a pattern may match only the password of its own row. A row
      // that accepts nothing never meets itself here, so it must refuse all ten.
      const int expected = (&p == &q) ? 1 : 0;
      if (acceptPassword(p.pattern, q.accepted) != expected) ++mismatches;
    }
    if (acceptPassword(p.pattern, p.refused) != 0) ++mismatches;
    if (acceptPassword(p.pattern, "") != 0) ++mismatches;
  }
  return mismatches;
}

TEST(AcceptPassword, SameAnswersWhenPatternsComeBack) {
  for (const PatternCase& p : kPatterns) {
    SCOPED_TRACE(p.pattern);
    if (p.accepted != nullptr) {
      EXPECT_EQ(acceptPassword(p.pattern, p.accepted), 1);
    }
    EXPECT_EQ(acceptPassword(p.pattern, p.refused), 0);
  }
  for (int round = 0; round < 3; ++round) {
    for (size_t first = 0; first < sizeof kPatterns / sizeof kPatterns[0]; ++first) {
      EXPECT_EQ(MismatchesFrom(first), 0) << "round " << round << ", from pattern " << first;
    }
  }
  // A pattern is its text, wherever it lies: one buffer rewritten with
  // another pattern, and a text that differs in one byte.
  char buffer[] = "[:digit:]{6}";
  EXPECT_EQ(acceptPassword(buffer, "123456"), 1);
  // Index 10 is the digit between the braces, so the pattern becomes [:digit:]{7} at the same
  // address. An answer looked up by pointer would still accept six digits.
  buffer[10] = '7';
  EXPECT_EQ(acceptPassword(buffer, "123456"), 0);
  EXPECT_EQ(acceptPassword(buffer, "1234567"), 1);
  std::strcpy(buffer, "[a-c");
  EXPECT_EQ(acceptPassword(buffer, "a"), 0);
  // This overwrites the terminator of "[a-c", and the next byte still holds a letter of the first
  // pattern, so a new terminator must follow at index 5.
  buffer[4] = ']';
  buffer[5] = '\0';
  EXPECT_EQ(acceptPassword(buffer, "a"), 1);
}

TEST(AcceptPassword, SeveralThreadsAtOnce) {
  // Each thread writes only its own element and the vector is not resized, so the counts need no
  // lock; they are read after the joins.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([t, &mismatches] {
      // The start moves with both thread and round, so the threads ask for different patterns at
      // the same time.
      for (int round = 0; round < 20; ++round) mismatches[t] += MismatchesFrom(t + round);
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
