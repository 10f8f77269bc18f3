// REHelp.h: the pattern predicates and counting helpers shared by the content
// check (validate.h) and the strength rules (degree_v2.h).
//
// Every function takes a NUL-terminated byte string and reads it up to its
// first NUL; none keeps a copy. The patterns of the predicates are compiled
// once per process, on first use, and are then only read, so all functions
// are safe to call from several threads at once.
#ifndef SECURITY_REHELP_H
#define SECURITY_REHELP_H

#include <cstddef>

// Pattern predicates. Each returns 1 when the whole of s matches its pattern
// (written beside it in the engine's dialect, see deelx.h), else 0; a null or
// empty s gives 0. Letters are Latin-1 letters (qntype.h) unless the pattern
// names an ASCII range.

// test_all_number: "[:digit:]+", all digits.
[[nodiscard]] int test_all_number(const char* s);
// test_include_number: "[:print:]*[:digit:]+[:print:]*", all printable with at
// least one digit.
[[nodiscard]] int test_include_number(const char* s);
// test_all_letter: "[:alpha:]+", all letters.
[[nodiscard]] int test_all_letter(const char* s);
// test_include_letter: "[:print:]*[:alpha:]+[:print:]*", all printable with at
// least one letter.
[[nodiscard]] int test_include_letter(const char* s);
// test_all_lower_letter: "[a-z]{1,}", all ASCII lower-case letters.
[[nodiscard]] int test_all_lower_letter(const char* s);
// test_all_upper_letter: "[A-Z]{1,}", all ASCII upper-case letters.
[[nodiscard]] int test_all_upper_letter(const char* s);
// test_all_number_lower_letter: "[0-9a-z]{1,}", only digits and ASCII
// lower-case letters.
[[nodiscard]] int test_all_number_lower_letter(const char* s);
// test_all_number_upper_letter: "[0-9A-Z]{1,}", only digits and ASCII
// upper-case letters.
[[nodiscard]] int test_all_number_upper_letter(const char* s);
// test_all_punct: "[:punct:]+", all punctuation.
[[nodiscard]] int test_all_punct(const char* s);
// test_include_punct: "[:print:]*[:punct:]+[:print:]*", all printable with at
// least one punctuation byte.
[[nodiscard]] int test_include_punct(const char* s);
// test_all_alnum: "[:alnum:]+", only digits and letters.
[[nodiscard]] int test_all_alnum(const char* s);
// test_all_punctnum: "[[:digit:][:punct:]]+", only digits and punctuation.
[[nodiscard]] int test_all_punctnum(const char* s);
// test_all_alphapunct: "[[:alpha:][:punct:]]+", only letters and punctuation.
[[nodiscard]] int test_all_alphapunct(const char* s);

// Counting helpers. n is strlen(s); a null s counts as the empty string.

// calc_max_same returns the largest number of times any one byte value occurs
// in s, adjacent or not; 0 for an empty s.
[[nodiscard]] size_t calc_max_same(const char* s);
// test_all_same returns 1 when every byte of s is the same (an empty s
// included), else 0.
[[nodiscard]] int test_all_same(const char* s);
// calc_max_same_serial returns the length of the longest run of adjacent equal
// bytes; 0 for an empty s.
[[nodiscard]] size_t calc_max_same_serial(const char* s);
// calc_max_number_up_serial returns the length of the longest ascending run.
// A run starts only at an ASCII digit or letter (any other byte is a run of
// 1); each next byte is the successor of the one before, where '9' is
// followed by '0', 'z' by 'a', 'Z' by 'A' and any other byte by itself plus
// one. 0 for an empty s.
[[nodiscard]] size_t calc_max_number_up_serial(const char* s);
// calc_max_number_down_serial: the same for descending runs, where '0' is
// followed by '9', 'a' by 'z', 'A' by 'Z' and any other byte by itself minus
// one.
[[nodiscard]] size_t calc_max_number_down_serial(const char* s);
// test_all_number_up_serial returns 1 when n < 2 or every byte is the
// successor of the one before, '9' being followed by '0' and any other byte
// by itself plus one (so "abc" passes too); else 0.
[[nodiscard]] int test_all_number_up_serial(const char* s);
// test_all_number_down_serial: the same descending, '0' followed by '9' and
// any other byte by itself minus one.
[[nodiscard]] int test_all_number_down_serial(const char* s);
// test_all_letter_up_serial returns 1 when n < 2 or every byte is the
// successor of the one before, 'Z' being followed by 'A', 'z' by 'a' and any
// other byte by itself plus one (so "123" passes too); else 0.
[[nodiscard]] int test_all_letter_up_serial(const char* s);
// test_all_letter_down_serial: the same descending, 'A' followed by 'Z', 'a'
// by 'z' and any other byte by itself minus one.
[[nodiscard]] int test_all_letter_down_serial(const char* s);

#endif  // SECURITY_REHELP_H
