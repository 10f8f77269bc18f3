// Tests of the strength rules: the worked values of each rule and the edges
// where a rule changes its answer.
#include "security/src/degree_v2.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Checks getDegreeV2 against fixed answers: one loop runs a table of passwords with their expected
// letters, and two separate tests cover what the table does not hold, a 200-byte password built at
// run time and a null pointer. The rows are grouped by rule, and neighbouring rows often fall on
// either side of a limit, so a shifted limit shows up as one failing row. The tests share nothing
// but the constant table.
struct DegreeCase {
  const char* name;
  // Not limited to the known rules, so that rows can also pass 7 and 0xFFFFFFFF.
  unsigned rule;
  // Built from a literal, so it ends at the first NUL; bytes such as 0xE9 or a line feed are kept
  // as they are.
  std::string password;
  char expected;
};

// Rule 4 rows carry d in their names: five lower-case letters make 5 * log10(26) = 7.07, so d is 7
// and the answer 'M', while eight make 11.3, so 11 and 'H'. Together they pin the steps from 5 to
// 6, 7 to 8 and 11 to 12. Literals are split after some hex escapes because an escape takes in all
// hex digits that follow, and b, d and f are hex digits.
const DegreeCase kCases[] = {
    // Rule 0: two patterns, nothing else.
    {"r0 empty", 0, "", 'W'},
    {"r0 any three letters", 0, "abc", 'W'},
    {"r0 five of anything", 0, "a!b2c", 'W'},
    {"r0 all digits, long", 0, "12345678901", 'W'},
    {"r0 six lower", 0, "qwerty", 'M'},
    {"r0 six upper", 0, "QWERTY", 'M'},
    {"r0 lower then upper", 0, "abcDEF", 'S'},
    {"r0 letters and digit", 0, "abcdefg1", 'S'},
    {"r0 Latin-1 letters are not a-z", 0, "\xe9\xe9\xe9\xe9\xe9\xe9", 'S'},
    {"r0 line feed escapes the short pattern", 0, "ab\ncd", 'S'},
    // Rule 1.
    {"r1 empty", 1, "", 'E'},
    {"r1 five", 1, "ab12!", 'W'},
    {"r1 all letters", 1, "abcdef", 'W'},
    {"r1 all digits", 1, "123456", 'W'},
    {"r1 all punctuation", 1, "!@#$%^", 'W'},
    {"r1 four equal of six", 1, "aaaab1", 'W'},  // 4 reaches 2*6/3 = 4
    {"r1 three equal of six", 1, "aaab12", 'M'},
    {"r1 four equal of seven", 1, "aaaab12", 'W'},  // 2*7/3 truncates to 4
    {"r1 three equal of seven", 1, "aaab123", 'M'},
    {"r1 digits and punctuation", 1, "1!2@3#", 'M'},
    {"r1 letters and punctuation", 1, "a!b@c#", 'M'},
    {"r1 three kinds", 1, "ab12!@", 'S'},
    {"r1 letters digits and space", 1, "ab1 cd", 'S'},
    // Rule 2.
    {"r2 empty", 2, "", 'W'},
    {"r2 seven", 2, "Qwertyu", 'W'},
    {"r2 all digits", 2, "58392017", 'W'},
    {"r2 one capital", 2, "qwertyuI", 'S'},
    {"r2 all lower", 2, "qwertyui", 'M'},
    {"r2 all upper", 2, "QWERTYUI", 'M'},
    {"r2 letters then digit", 2, "qwertyui1", 'S'},
    {"r2 letters and punctuation", 2, "qwerty!!", 'S'},
    {"r2 ascending series", 2, "abcdefgh", 'W'},
    {"r2 series wraps at z", 2, "xyzabcde", 'W'},
    {"r2 descending series", 2, "HGFEDCBA", 'W'},
    {"r2 all same", 2, "aaaaaaaa", 'W'},
    {"r2 Latin-1 letter", 2, "qwerty\xe9i", 'S'},
    // Rule 3 (half = n/2 rounded up).
    {"r3 empty", 3, "", 'E'},
    {"r3 five", 3, "a1b2c", 'W'},
    {"r3 six ascending lower", 3, "abcdef", 'W'},
    {"r3 six lower, no run", 3, "qwerty", 'M'},
    {"r3 runs of three in six", 3, "abc123", 'M'},
    {"r3 alternating, no series", 3, "a1b2c3", 'S'},
    {"r3 descending digits", 3, "987654", 'W'},
    {"r3 run wraps at z", 3, "yzabcq", 'W'},  // y z a b c: 5 of 6
    {"r3 equal bytes reach half", 3, "aaaBcD", 'M'},
    {"r3 run of four in seven", 3, "abcdxzq", 'W'},
    {"r3 runs of three in seven", 3, "abcxyzq", 'M'},
    {"r3 Latin-1 letters are not single", 3,
     "\xe9"
     "b\xe8"
     "d\xe7"
     "f",
     'S'},
    // Rule 4 (d = floor(n * log10(alphabet))).
    {"r4 empty", 4, "", 'E'},
    {"r4 one byte", 4, "x", 'W'},
    {"r4 ascending digits", 4, "123456", 'W'},
    {"r4 digits wrap at 9", 4, "7890123", 'W'},
    {"r4 descending letters", 4, "zyxwvu", 'W'},
    {"r4 all same", 4, "aaaaaaaaaa", 'W'},
    {"r4 five digits d5", 4, "58392", 'W'},
    {"r4 six digits d6", 4, "583920", 'M'},
    {"r4 ten digits d10", 4, "5839201746", 'H'},
    {"r4 five letters d7", 4, "qwert", 'M'},
    {"r4 eight letters d11", 4, "qwertyui", 'H'},
    {"r4 five punctuation d7", 4, "!@#$%", 'M'},
    {"r4 seven alnum d10", 4, "a1b2c3d", 'H'},
    {"r4 eight alnum d12", 4, "a1b2c3d4", 'S'},
    {"r4 seven digits and punctuation d11", 4, "1!2@3#4", 'H'},
    {"r4 five letters and punctuation d8", 4, "a!b@c", 'H'},
    {"r4 seven with space d13", 4, "a1b2 c3", 'S'},
    // Rule 5.
    {"r5 empty", 5, "", 'E'},
    {"r5 seven", 5, "a1B2c3D", 'F'},
    {"r5 thirty", 5, "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5", 'S'},
    {"r5 thirty-one", 5, "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P", 'F'},
    {"r5 ascending letters", 5, "abcdefgh", 'F'},
    {"r5 all same", 5, "77777777", 'F'},
    {"r5 both cases and digits", 5, "a1B2c3D4", 'S'},
    {"r5 lower and digits", 5, "a1b2c3d4", 'M'},
    {"r5 upper and digits", 5, "A1B2C3D4", 'M'},
    {"r5 all digits", 5, "58392017", 'W'},
    {"r5 all letters", 5, "qwertyui", 'W'},
    {"r5 space", 5, "a1B2 c3D4", 'F'},
    {"r5 punctuation", 5, "a1B2!c3D4", 'F'},
    {"r5 Latin-1 letter with lower", 5,
     "a1\xe9"
     "b2c3d",
     'S'},
    // Rule 6.
    {"r6 empty", 6, "", 'E'},
    {"r6 five", 6, "a1!b2", 'W'},
    {"r6 all digits", 6, "12345678", 'W'},
    {"r6 all letters", 6, "abcdefgh", 'W'},
    {"r6 Latin-1 letters are letters", 6,
     "abcd\xe9"
     "f",
     'W'},
    {"r6 all punctuation", 6, "!@#$%^", 'W'},
    {"r6 letters and digits", 6, "abc123", 'M'},
    {"r6 digits and punctuation", 6, "123!@#", 'M'},
    {"r6 letters and punctuation", 6, "abc!@#", 'M'},
    {"r6 three kinds", 6, "ab1!cd", 'S'},
    {"r6 space", 6, "ab cd1", 'S'},
    // Unknown rules.
    {"rule 7", 7, "a1B2c3D4", 'W'},
    {"rule 7 empty", 7, "", 'W'},
    {"huge rule", 0xFFFFFFFFu, "a1B2c3D4", 'W'},
};

TEST(GetDegreeV2, Rules) {
  for (const DegreeCase& c : kCases) {
    // EXPECT_EQ does not stop the loop, so the row name is what tells several failures apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getDegreeV2(c.rule, c.password.c_str()), c.expected);
  }
}

// The table's rule 4 rows stop at ten bytes; this length puts d far past the step to 'S' at 12, as
// an alphabet of ten alone would give 200.
TEST(GetDegreeV2, LongMixedPasswordIsStrongUnderRule4) {
  std::string p;
  // Five characters and a NUL; the modulus 5 keeps the NUL out, and the loop repeats the mix 40
  // times.
  const char kMix[] = "a1!Z ";
  while (p.size() < 200) p += kMix[p.size() % 5];
  EXPECT_EQ(getDegreeV2(4, p.c_str()), 'S');
}

// Two rules are tried because the empty password has two answers, so one fixed letter for null
// would fail here.
TEST(GetDegreeV2, NullPasswordIsEmpty) {
  EXPECT_EQ(getDegreeV2(3, nullptr), 'E');
  EXPECT_EQ(getDegreeV2(0, nullptr), 'W');
}

}  // namespace
