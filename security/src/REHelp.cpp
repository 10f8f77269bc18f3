// REHelp.cpp: pattern predicates and counting helpers.
#include "security/src/REHelp.h"

#include <cstring>

#include "platform/deelx/deelx.h"

namespace {

// Classifies NUL-terminated strings by pattern and measures repeats and ordered runs in them. Each
// pattern predicate keeps one compiled pattern in a function-local static and hands it to Matches,
// which gives 0 for null, empty or partly matching text. The counting helpers walk the bytes
// directly instead. The ascending and descending variants share LongestRun or IsSeries and differ
// only in the step function they pass in.
int Matches(const CRegexpT<char>& re, const char* s) {
  return (s != nullptr && *s != '\0' && re.MatchExact(s).IsMatched()) ? 1 : 0;
}

// Null has length 0, so the loops below never touch a null pointer.
size_t Length(const char* s) { return s == nullptr ? 0 : std::strlen(s); }

// Where char is signed, a byte such as 0xE9 would be negative; the cast keeps it in 0..255, as the
// counts index and the step comparisons need.
unsigned Byte(const char* s, size_t i) { return static_cast<unsigned char>(s[i]); }

bool IsAsciiAlnum(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The successor and predecessor used by the run lengths. The result may lie
// outside 0..255, where no byte can equal it.
unsigned RunUp(unsigned c) {
  if (c == '9') return '0';
  if (c == 'z') return 'a';
  if (c == 'Z') return 'A';
  return c + 1;
}

unsigned RunDown(unsigned c) {
  if (c == '0') return '9';
  if (c == 'a') return 'z';
  if (c == 'A') return 'Z';
  return c - 1;  // 0 - 1 wraps to a value no byte has
}

// Only digits wrap here: "890" is a series, but 'z' steps to '{', so "yza" is not.
unsigned NumberUp(unsigned c) { return c == '9' ? '0' : c + 1; }
unsigned NumberDown(unsigned c) { return c == '0' ? '9' : c - 1; }

// Only letters wrap here: "yza" is a series, but '9' steps to ':', so "890" is not.
unsigned LetterUp(unsigned c) {
  if (c == 'Z') return 'A';
  if (c == 'z') return 'a';
  return c + 1;
}

unsigned LetterDown(unsigned c) {
  if (c == 'A') return 'Z';
  if (c == 'a') return 'z';
  return c - 1;
}

// Longest run in which each byte is next(previous) and the first byte is an
// ASCII digit or letter. Every byte a run can reach from such a start is
// again one, so one pass over adjacent pairs finds it.
size_t LongestRun(const char* s, unsigned (*next)(unsigned)) {
  const size_t n = Length(s);
  if (n == 0) return 0;
  size_t best = 1;
  size_t run = 1;
  for (size_t i = 1; i < n && best < n; ++i) {
    const unsigned prev = Byte(s, i - 1);
    // The test is on the earlier byte of the pair. In "/01" the step from '/' to '0' is refused,
    // so run stays 1 and then grows to 2 at '1'.
    run = (IsAsciiAlnum(prev) && Byte(s, i) == next(prev)) ? run + 1 : 1;
    if (run > best) best = run;
  }
  return best;
}

// Unlike LongestRun, this sets no condition on the first byte, so ":;<" is a series. Below two
// bytes there is no pair to fail, and the result is 1.
int IsSeries(const char* s, unsigned (*next)(unsigned)) {
  const size_t n = Length(s);
  for (size_t i = 1; i < n; ++i) {
    if (Byte(s, i) != next(Byte(s, i - 1))) return 0;
  }
  return 1;
}

}  // namespace

int test_all_number(const char* s) {
  // The language lets one thread initialise a local static while others wait, so concurrent first
  // calls share one compiled pattern.
  static const CRegexpT<char> re("[:digit:]+");
  return Matches(re, s);
}

int test_include_number(const char* s) {
  static const CRegexpT<char> re("[:print:]*[:digit:]+[:print:]*");
  return Matches(re, s);
}

int test_all_letter(const char* s) {
  static const CRegexpT<char> re("[:alpha:]+");
  return Matches(re, s);
}

int test_include_letter(const char* s) {
  static const CRegexpT<char> re("[:print:]*[:alpha:]+[:print:]*");
  return Matches(re, s);
}

int test_all_lower_letter(const char* s) {
  // The range leaves out Latin-1 letters: "\xe9" fails here yet passes test_all_letter.
  static const CRegexpT<char> re("[a-z]{1,}");
  return Matches(re, s);
}

int test_all_upper_letter(const char* s) {
  static const CRegexpT<char> re("[A-Z]{1,}");
  return Matches(re, s);
}

int test_all_number_lower_letter(const char* s) {
  static const CRegexpT<char> re("[0-9a-z]{1,}");
  return Matches(re, s);
}

int test_all_number_upper_letter(const char* s) {
  static const CRegexpT<char> re("[0-9A-Z]{1,}");
  return Matches(re, s);
}

int test_all_punct(const char* s) {
  static const CRegexpT<char> re("[:punct:]+");
  return Matches(re, s);
}

int test_include_punct(const char* s) {
  static const CRegexpT<char> re("[:print:]*[:punct:]+[:print:]*");
  return Matches(re, s);
}

int test_all_alnum(const char* s) {
  static const CRegexpT<char> re("[:alnum:]+");
  return Matches(re, s);
}

int test_all_punctnum(const char* s) {
  // The outer brackets join both classes into one set, so digits and punctuation may mix in any
  // order.
  static const CRegexpT<char> re("[[:digit:][:punct:]]+");
  return Matches(re, s);
}

int test_all_alphapunct(const char* s) {
  static const CRegexpT<char> re("[[:alpha:][:punct:]]+");
  return Matches(re, s);
}

size_t calc_max_same(const char* s) {
  const size_t n = Length(s);
  size_t counts[256] = {};
  size_t best = 0;
  for (size_t i = 0; i < n && best < n; ++i) {
    const size_t c = ++counts[Byte(s, i)];
    if (c > best) best = c;
  }
  return best;
}

// "aab" gives 2 against a length of 3, hence 0; empty text compares 0 with 0, hence 1.
int test_all_same(const char* s) { return calc_max_same(s) == Length(s) ? 1 : 0; }

size_t calc_max_same_serial(const char* s) {
  const size_t n = Length(s);
  if (n == 0) return 0;
  size_t best = 1;
  size_t run = 1;
  for (size_t i = 1; i < n && best < n; ++i) {
    // For "aabbba" run goes 1, 2, 1, 2, 3, 1, so best ends at 3.
    run = Byte(s, i) == Byte(s, i - 1) ? run + 1 : 1;
    if (run > best) best = run;
  }
  return best;
}

size_t calc_max_number_up_serial(const char* s) { return LongestRun(s, RunUp); }
size_t calc_max_number_down_serial(const char* s) { return LongestRun(s, RunDown); }
int test_all_number_up_serial(const char* s) { return IsSeries(s, NumberUp); }
int test_all_number_down_serial(const char* s) { return IsSeries(s, NumberDown); }
int test_all_letter_up_serial(const char* s) { return IsSeries(s, LetterUp); }
int test_all_letter_down_serial(const char* s) { return IsSeries(s, LetterDown); }
