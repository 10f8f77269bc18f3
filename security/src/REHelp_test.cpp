// Tests of the pattern predicates (on ASCII and Latin-1 bytes) and the
// counting helpers.
#include "security/src/REHelp.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Defined first so that the threads race to build the compiled patterns.
TEST(REHelpPredicates, ConcurrentFirstUseAgrees) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 50; ++i) {
        if (test_all_alnum("a1\xe9") != 1 || test_include_punct("ab!") != 1 ||
            test_all_number("12a") != 0 || test_all_punctnum("1!") != 1) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

struct PredicateCase {
  const char* name;
  int (*test)(const char*);
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
};

// Every predicate refuses the empty text; the rows add what each one must
// take and refuse. Bytes: E9 and C0 are Latin-1 letters, D7 F7 A1 BF B2 are
// punctuation, A0 is a hard space, 85 and 7F are not printable.
const PredicateCase kPredicates[] = {
    {"test_all_number", test_all_number, {"0", "0123456789"}, {"12a", "1 2", "\xb2"}},
    {"test_include_number",
     test_include_number,
     {"ab1", "\xe9 1\xa0", "1"},
     {"abc", "1\t", "1\x85", "1\x7f"}},
    {"test_all_letter",
     test_all_letter,
     {"abcXYZ", "caf\xe9\xc0\xff"},
     {"ab1", "a b", "\xd7", "\xf7"}},
    {"test_include_letter", test_include_letter, {"1!\xe9", "a", " a "}, {"123", "a\n", "\x80"}},
    {"test_all_lower_letter", test_all_lower_letter, {"abcxyz"}, {"ab\xe9", "aB", "a1"}},
    {"test_all_upper_letter", test_all_upper_letter, {"ABCXYZ"}, {"AB\xc9", "Ab", "A1"}},
    {"test_all_number_lower_letter",
     test_all_number_lower_letter,
     {"a1b2", "123", "abc"},
     {"a1B",
      "\xe9"
      "1",
      "a-1"}},
    {"test_all_number_upper_letter",
     test_all_number_upper_letter,
     {"A1B2", "123", "ABC"},
     {"A1b",
      "\xc9"
      "1"}},
    {"test_all_punct",
     test_all_punct,
     {"!@#", "\xa1\xbf\xd7\xf7", "~`[]{}"},
     {"! ", "!a", "!\xa0", "!1"}},
    {"test_include_punct",
     test_include_punct,
     {"ab!", "\xd7", "a !"},
     {"ab \xa0", "ab!\x7f", "ab1"}},
    {"test_all_alnum",
     test_all_alnum,
     {"a1Z9",
      "\xe9\xc0"
      "1"},
     {"a1!", "a 1", "a\xd7"}},
    {"test_all_punctnum",
     test_all_punctnum,
     {"1!2",
      "\xbf"
      "9",
      "!!"},
     {"1a", "1 !"}},
    {"test_all_alphapunct", test_all_alphapunct, {"a!", "\xe9\xd7", "ab"}, {"a1", "a !"}},
};

TEST(REHelpPredicates, AcceptAndRefuse) {
  for (const PredicateCase& p : kPredicates) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.test(""), 0) << "on the empty text";
    EXPECT_EQ(p.test(nullptr), 0) << "on null";
    for (const std::string& s : p.accepted) EXPECT_EQ(p.test(s.c_str()), 1) << s;
    for (const std::string& s : p.refused) EXPECT_EQ(p.test(s.c_str()), 0) << s;
  }
}

struct CountCase {
  const char* text;
  size_t maxSame;
  size_t sameSerial;
  size_t upSerial;
  size_t downSerial;
  int allSame;
  int numberUp;
  int numberDown;
  int letterUp;
  int letterDown;
};

const CountCase kCounts[] = {
    // text           same run  up down  same nUp nDn lUp lDn
    {"", 0, 0, 0, 0, 1, 1, 1, 1, 1},
    {"a", 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {"aaaa", 4, 4, 1, 1, 1, 0, 0, 0, 0},
    {"abab", 2, 1, 2, 2, 0, 0, 0, 0, 0},  // non-adjacent repeats count
    {"aabbba", 3, 3, 2, 2, 0, 0, 0, 0, 0},
    {"7890", 1, 1, 4, 1, 0, 1, 0, 0, 0},     // '9' wraps to '0'
    {"3210987", 1, 1, 1, 7, 0, 0, 1, 0, 0},  // '0' wraps to '9'
    {"xyzab", 1, 1, 5, 1, 0, 0, 0, 1, 0},    // 'z' wraps to 'a'
    {"YZAB", 1, 1, 4, 1, 0, 0, 0, 1, 0},     // 'Z' wraps to 'A'
    {"cbazy", 1, 1, 1, 5, 0, 0, 0, 0, 1},    // 'a' wraps to 'z'
    {"CBAZ", 1, 1, 1, 4, 0, 0, 0, 0, 1},
    {"Za", 1, 1, 1, 1, 0, 0, 0, 0, 0},            // no wrap across cases
    {"abcd", 1, 1, 4, 1, 0, 1, 0, 1, 0},          // plain +1 passes both series
    {"89:;", 1, 1, 2, 1, 0, 0, 0, 1, 0},          // '9'+1 is ':' for letter series
    {"xyz{", 1, 1, 3, 1, 0, 1, 0, 0, 0},          // 'z'+1 is '{' for number series
    {"/01", 1, 1, 2, 1, 0, 1, 0, 1, 0},           // a run cannot start at '/'
    {":;<=", 1, 1, 1, 1, 0, 1, 0, 1, 0},          // punctuation: runs of 1
    {"\xe9\xea\xeb", 1, 1, 1, 1, 0, 1, 0, 1, 0},  // Latin-1 letters start no run
    {"\xfe\xff", 1, 1, 1, 1, 0, 1, 0, 1, 0},
};

TEST(REHelpCounting, Table) {
  for (const CountCase& c : kCounts) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(calc_max_same(c.text), c.maxSame);
    EXPECT_EQ(calc_max_same_serial(c.text), c.sameSerial);
    EXPECT_EQ(calc_max_number_up_serial(c.text), c.upSerial);
    EXPECT_EQ(calc_max_number_down_serial(c.text), c.downSerial);
    EXPECT_EQ(test_all_same(c.text), c.allSame);
    EXPECT_EQ(test_all_number_up_serial(c.text), c.numberUp);
    EXPECT_EQ(test_all_number_down_serial(c.text), c.numberDown);
    EXPECT_EQ(test_all_letter_up_serial(c.text), c.letterUp);
    EXPECT_EQ(test_all_letter_down_serial(c.text), c.letterDown);
  }
}

TEST(REHelpCounting, NullCountsAsEmpty) {
  EXPECT_EQ(calc_max_same(nullptr), 0u);
  EXPECT_EQ(calc_max_same_serial(nullptr), 0u);
  EXPECT_EQ(calc_max_number_up_serial(nullptr), 0u);
  EXPECT_EQ(test_all_same(nullptr), 1);
  EXPECT_EQ(test_all_letter_down_serial(nullptr), 1);
}

}  // namespace
