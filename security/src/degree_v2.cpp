// degree_v2.cpp: the seven strength rules.
#include "security/src/degree_v2.h"

#include <cmath>
#include <cstring>

#include "platform/deelx/deelx.h"
#include "security/src/REHelp.h"
#include "security/src/security_types.h"

namespace {

// Grades a password by one of seven rules and returns the grade as a letter code. getDegreeV2
// turns null into empty text, measures it and picks the rule by number, with weak for an unknown
// one. The rules are chains of early returns, so the order of the tests decides the grade. They
// judge character kinds and runs through the REHelp helpers, except Rule0, which matches its own
// patterns.
constexpr int kEmpty = 'E';
constexpr int kWeak = 'W';
constexpr int kMedium = 'M';
constexpr int kHigh = 'H';
constexpr int kStrong = 'S';
constexpr int kForbid = 'F';

// Empty text is passed to the engine here, and Rule0 relies on that: "" matches [0-9]{0,} and is
// graded weak.
bool Matches(const CRegexpT<char>& re, const char* p) { return re.MatchExact(p).IsMatched(); }

bool IsSeries(const char* p) {
  return test_all_same(p) || test_all_number_up_serial(p) || test_all_number_down_serial(p) ||
         test_all_letter_up_serial(p) || test_all_letter_down_serial(p);
}

// Text of a single kind passes as well, so callers rule that out first.
bool IsTwoKinds(const char* p) {
  return test_all_alnum(p) || test_all_punctnum(p) || test_all_alphapunct(p);
}

// Rule 0: by two patterns only; the empty password is weak.
int Rule0(const char* p) {
  static const CRegexpT<char> weak("([0-9]{0,})|(.{0,5})");
  // Each alternative needs one case throughout; "abcDEF" matches neither and is graded strong.
  static const CRegexpT<char> medium("([a-z]{6,})|([A-Z]{6,})");
  if (Matches(weak, p)) return kWeak;
  if (Matches(medium, p)) return kMedium;
  return kStrong;
}

int Rule1(const char* p, size_t n) {
  if (n == 0) return kEmpty;
  if (n < 6) return kWeak;
  if (test_all_number(p) || test_all_letter(p) || test_all_punct(p)) return kWeak;
  // With n = 8 the limit is 16 / 3 = 5: a byte occurring four times still gives medium, five times
  // gives weak.
  if (IsTwoKinds(p)) return calc_max_same(p) < (2 * n) / 3 ? kMedium : kWeak;
  return kStrong;
}

int Rule2(const char* p, size_t n) {
  if (n < 8) return kWeak;
  if (test_all_number(p)) return kWeak;
  if (!test_all_letter(p)) return kStrong;
  if (test_all_same(p) || test_all_letter_up_serial(p) || test_all_letter_down_serial(p)) {
    return kWeak;
  }
  // Letters in mixed case, or with a Latin-1 letter among them, fall through to strong.
  if (test_all_lower_letter(p) || test_all_upper_letter(p)) return kMedium;
  return kStrong;
}

int Rule3(const char* p, size_t n) {
  if (n == 0) return kEmpty;
  if (n <= 5) return kWeak;
  const bool single = test_all_number(p) || test_all_lower_letter(p) || test_all_upper_letter(p) ||
                      test_all_punct(p);
  // Half the length rounded up: for n = 7 it is 4, so a run of 3 is still plain and a run of 4 is
  // not.
  const size_t half = n / 2 + n % 2;
  const bool plain = calc_max_number_up_serial(p) < half && calc_max_number_down_serial(p) < half &&
                     calc_max_same_serial(p) < half;
  if (single) return plain ? kMedium : kWeak;
  return plain ? kStrong : kMedium;
}

int Rule4(const char* p, size_t n) {
  if (n == 0) return kEmpty;
  if (IsSeries(p)) return kWeak;
  double base = 73;
  // Narrow kinds come first, because test_all_alnum also accepts pure digits and would give them
  // base 36. Text that fits no branch keeps 73.
  if (test_all_number(p)) {
    base = 10;
  } else if (test_all_letter(p)) {
    base = 26;
  } else if (test_all_punct(p)) {
    base = 37;
  } else if (test_all_alnum(p)) {
    base = 36;
  } else if (test_all_punctnum(p)) {
    base = 47;
  } else if (test_all_alphapunct(p)) {
    base = 63;
  }
  // Decimal digits of base^n, less one, without forming base^n.
  const double digits = std::floor(static_cast<double>(n) * std::log10(base));
  // Eight digits give 8, which is high. Eight letters give floor(11.3) = 11, also high, and nine
  // give 12, which is strong.
  if (digits < 6) return kWeak;
  if (digits < 8) return kMedium;
  if (digits < 12) return kHigh;
  return kStrong;
}

int Rule5(const char* p, size_t n) {
  if (n == 0) return kEmpty;
  if (n < 8 || n > 30) return kForbid;
  if (IsSeries(p)) return kForbid;
  if (!test_all_alnum(p)) return kForbid;
  // Letters alone stay weak even in mixed case; only mixing in digits raises the grade.
  if (test_all_number(p) || test_all_letter(p)) return kWeak;
  if (test_all_number_lower_letter(p) || test_all_number_upper_letter(p)) return kMedium;
  return kStrong;
}

int Rule6(const char* p, size_t n) {
  if (n == 0) return kEmpty;
  if (n < 6 || test_all_number(p) || test_all_letter(p) || test_all_punct(p)) return kWeak;
  // Repeats do not count here: "aaaaa1" is medium, while Rule1 grades it weak.
  if (IsTwoKinds(p)) return kMedium;
  return kStrong;
}

}  // namespace

int getDegreeV2(unsigned rule, const char* password) {
  const char* p = password == nullptr ? "" : password;
  const size_t n = std::strlen(p);
  switch (rule) {
    case DEGREE_RULE_TYPE_0: return Rule0(p);
    case DEGREE_RULE_TYPE_1: return Rule1(p, n);
    case DEGREE_RULE_TYPE_2: return Rule2(p, n);
    case DEGREE_RULE_TYPE_3: return Rule3(p, n);
    case DEGREE_RULE_TYPE_4: return Rule4(p, n);
    case DEGREE_RULE_TYPE_5: return Rule5(p, n);
    case DEGREE_RULE_TYPE_6: return Rule6(p, n);
    default: return kWeak;
  }
}
