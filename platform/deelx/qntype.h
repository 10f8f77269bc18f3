// qntype.h: the engine's character classes over ISO 8859-1 (Latin-1).
//
// Every byte value has a fixed set of class bits, independent of any locale:
//
//   bytes (hex)                  classes
//   00-08, 0E-1F, 7F             control
//   09-0D                        control, space
//   20, A0                       space, hard space
//   21-2F, 3A-40, 5B-60, 7B-7E   punctuation
//   A1-BF, D7, F7                punctuation
//   30-39                        digit
//   41-46 / 47-5A                upper (41-46 also hex letter)
//   61-66 / 67-7A                lower (61-66 also hex letter)
//   C0-D6, D8-DE                 upper
//   DF-F6, F8-FF                 lower
//   80-9F                        none
//
// Each function takes an int and looks only at its low byte (so a signed
// char such as -23 is classified as 0xE9), except qn_isascii, which tests the
// value itself. The predicates return 1 or 0. None of them keeps state; all
// are safe to call from any thread.
#ifndef PLATFORM_DEELX_QNTYPE_H
#define PLATFORM_DEELX_QNTYPE_H

// qn_isalnum returns 1 for an upper-case letter, a lower-case letter or a digit.
int qn_isalnum(int c);
// qn_isalpha returns 1 for an upper-case or lower-case letter (Latin-1 letters
// C0-FF except D7 and F7 included).
int qn_isalpha(int c);
// qn_isascii returns 1 when bit 7 (0x80) of c is clear.
int qn_isascii(int c);
// qn_iscntrl returns 1 for a control byte (00-1F, 7F).
int qn_iscntrl(int c);
// qn_isdigit returns 1 for the ASCII digits 0 to 9.
int qn_isdigit(int c);
// qn_isgraph returns 1 for a letter, a digit or a punctuation byte.
int qn_isgraph(int c);
// qn_islower returns 1 for a lower-case letter (61-7A, DF-F6, F8-FF).
int qn_islower(int c);
// qn_isprint returns 1 for a letter, a digit, punctuation or a hard space
// (20-7E and A0-FF).
int qn_isprint(int c);
// qn_ispunct returns 1 for a punctuation byte.
int qn_ispunct(int c);
// qn_isspace returns 1 for 09-0D, 20 and A0.
int qn_isspace(int c);
// qn_isupper returns 1 for an upper-case letter (41-5A, C0-D6, D8-DE).
int qn_isupper(int c);
// qn_isxdigit returns 1 for 0-9, A-F and a-f.
int qn_isxdigit(int c);
// qn_tolower returns the low byte of c plus 32 when that byte is upper-case,
// else the low byte unchanged. The result is in 0..255.
int qn_tolower(int c);
// qn_toupper returns the low byte of c minus 32 when that byte is lower-case,
// else the low byte unchanged (so 0xDF gives 0xBF and 0xFF gives 0xDF). The
// result is in 0..255.
int qn_toupper(int c);

#endif  // PLATFORM_DEELX_QNTYPE_H
