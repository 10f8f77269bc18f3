// degree_v2.h: the password strength rules.
//
// A rating is one degree letter:
//   'E' empty, 'W' weak, 'M' medium, 'H' high (rule 4 only, between 'M' and
//   'S'), 'S' strong, 'F' forbid (rule 5 only).
// The letters travel inside encrypted plaintexts, so they are part of the
// server's format.
#ifndef SECURITY_DEGREE_V2_H
#define SECURITY_DEGREE_V2_H

// getDegreeV2 rates password (NUL-terminated, its length is its strlen; a
// null password is rated as the empty one) by rule, a DEGREE_RULE_TYPE
// (security_types.h, 0 to 6), and returns the degree letter. A rule above 6
// gives 'W'. Rules 0 and 2 rate the empty password 'W'; the others 'E'.
// The password is only read. Safe to call from several threads at once.
[[nodiscard]] int getDegreeV2(unsigned rule, const char* password);

#endif  // SECURITY_DEGREE_V2_H
