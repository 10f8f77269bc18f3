// validate.h: the content check a password must pass before it is encrypted.
//
// A check runs on a Validator prepared from the input's settings:
//
//   Validator v;
//   if (!initializeValidator(&v, minLength, acceptRegexp, requiredType, dict))
//     ... fail ...
//   int result = contentVerifyV2(password, &v);
//   uninitializeValidator(&v);
//
// The dictionary filter is a list of forbidden passwords separated by commas,
// with no escaping and no trimming (spaces belong to the words). A word of
// fewer than two bytes that is followed by a comma is dropped; the word after
// the last comma is kept whatever its length unless it is empty. A text
// without commas is one word.
#ifndef SECURITY_VALIDATE_H
#define SECURITY_VALIDATE_H

#include <cstdint>

// Results of contentVerifyV2.
enum : int {
  CONTENT_VERIFY_OK = 0,
  CONTENT_VERIFY_EMPTY = -1,          // the password is empty
  CONTENT_VERIFY_TOO_SHORT = -2,      // fewer bytes than minLength
  CONTENT_VERIFY_NOT_ACCEPTED = -3,   // the accept pattern does not match
  CONTENT_VERIFY_DICTIONARY = -5,     // equals a forbidden word (ASCII case ignored)
  CONTENT_VERIFY_TYPE_MISMATCH = -6,  // a required kind of character is missing
};

// The settings of one check. Build it with initializeValidator and release it
// with uninitializeValidator; it belongs to one check and one thread.
struct Validator {
  // Fewest bytes the password must have.
  uint64_t minLength;
  // Pattern (deelx.h dialect) the whole password must match; borrowed, it
  // must outlive the check.
  const char* acceptRegexp;
  // Bits of the required kinds: 1 a digit, 2 a letter, 4 punctuation; other
  // bits are ignored.
  int requiredContentType;
  // The forbidden passwords: a null-terminated array of NUL-terminated words,
  // owned by the Validator (malloc'd, freed by uninitializeValidator), or
  // null when no filter is set.
  char** dictionaryWords;
};

// acceptPassword returns 1 when the whole of password matches pattern, else
// 0. It returns 0 when either is null; a pattern outside the dialect matches
// nothing. The last few patterns used are kept compiled (keyed by their
// text), so checking against the same pattern again does not compile it
// again; it may be called from several threads at once.
[[nodiscard]] int acceptPassword(const char* pattern, const char* password);

// initializeValidator stores minLength, acceptRegexp (borrowed) and
// requiredContentType in *v and, when dictionaryText is not null, splits it
// into v->dictionaryWords by the filter format above (an empty text gives an
// empty list); otherwise v->dictionaryWords is null. It returns 1 on success.
// It returns 0 when v is null, or when the list cannot be allocated, in which
// case nothing is left allocated and v->dictionaryWords is null.
[[nodiscard]] int initializeValidator(Validator* v, uint64_t minLength, const char* acceptRegexp,
                                      int requiredContentType, const char* dictionaryText);

// uninitializeValidator frees every word and the list of *v and zeroes all
// fields. It returns 1 when a list was freed, 0 when v is null or has no
// list (the fields are still zeroed when v is not null).
int uninitializeValidator(Validator* v);

// contentVerifyV2 checks password (NUL-terminated; null counts as empty)
// against *v. The first failing step decides: empty (-1), shorter than
// minLength (-2), not matched by acceptRegexp (-3), equal to a dictionary word
// ignoring the case of ASCII letters (-5), missing a required kind (-6: bit 1
// needs test_include_number, bit 2 test_include_letter, bit 4
// test_include_punct, all of which also demand an all-printable password).
// Returns 0 when every step passes. A null v gives -3 for a non-empty
// password. Nothing of the password is copied.
[[nodiscard]] int contentVerifyV2(const char* password, const Validator* v);

#endif  // SECURITY_VALIDATE_H
