// deelx.h: the regular-expression kit the engine matches with.
//
// CRegexpT<char> compiles a pattern of the engine's dialect and tells whether
// a whole text matches it. The dialect:
//
//   - Whole-text match: the pattern must cover the text from its first byte
//     to its last, as if anchored at both ends; alternatives and repetitions
//     are tried until such a match is found.
//   - Case-sensitive. '.' is any byte except the line feed (0x0A). White
//     space and '#' are literal.
//   - POSIX classes [:name:] and [:^name:] (the complement) stand for one
//     character, on their own or inside a bracket expression together with
//     other items: "[:digit:]+", "[[:digit:][:punct:]]". Names: alnum, alpha,
//     ascii, blank (space and tab), cntrl, digit, graph, lower, print, punct,
//     space, upper, xdigit. Every class is the Latin-1 set of the engine's
//     character table (qntype.h), so letters include C0-FF but D7 and F7.
//   - Bracket expressions "[...]", "[^...]" with byte ranges ("[a-z]" is ASCII
//     only); ']' right after "[" or "[^" and '-' first or last are literal. A
//     negated set contains every byte not listed, the line feed included.
//   - Repetition '*', '+', '?', "{m}", "{m,}", "{m,n}" (greedy; a trailing '?'
//     makes one lazy); a '{' that does not open a valid count is literal.
//     Counts above 1000 are not supported.
//   - Groups "(...)" and "(?:...)", alternation '|', anchors '^' and '$'.
//   - Escapes: "\d" "\D" (ASCII digits), "\s" "\S" (the space class), "\w" "\W"
//     (ASCII letters, digits and '_'), "\t" "\n" "\r" "\f" "\v" "\e" "\a",
//     "\xHH" (exactly two hexadecimal digits), and a backslash before any
//     byte that is not an ASCII letter or digit, which makes that byte literal.
//
// Anything else (a stray ']' or ')', an unclosed '[' or '(', an unknown class
// name, a reversed range, back references, look-around, atomic or possessive
// forms, inline flags, other letter escapes) makes the pattern unusable: it
// then matches no text at all, not even the empty one. Matching runs in time
// linear in the text, so no pattern can stall its caller.
#ifndef PLATFORM_DEELX_H
#define PLATFORM_DEELX_H

#include <memory>

namespace re2 {
class RE2;
}

// Flag word of CRegexpT. Only NO_FLAG is implemented; a pattern compiled with
// any other flag value matches nothing.
enum REGEX_FLAGS { NO_FLAG = 0 };

// MatchResultT is the answer of a match: whether the whole text matched.
class MatchResultT {
 public:
  explicit MatchResultT(bool matched = false) : matched_(matched) {}
  // IsMatched returns true when the whole text matched the pattern.
  [[nodiscard]] bool IsMatched() const { return matched_; }

 private:
  bool matched_;
};

template <class CHART>
class CRegexpT;

// CRegexpT<char> is one compiled pattern over byte texts. A compiled object
// is read-only: MatchExact may be called from several threads at once.
template <>
class CRegexpT<char> {
 public:
  // Compiles pattern (NUL-terminated; null counts as unusable) with the flag
  // word flags. A pattern that cannot be translated or compiled, or a flag
  // other than NO_FLAG, leaves an object whose matches all fail.
  explicit CRegexpT(const char* pattern, int flags = NO_FLAG);
  ~CRegexpT();
  CRegexpT(CRegexpT&&) noexcept;
  CRegexpT& operator=(CRegexpT&&) noexcept;
  CRegexpT(const CRegexpT&) = delete;
  CRegexpT& operator=(const CRegexpT&) = delete;

  // MatchExact tells whether the whole of text matches the pattern. length is
  // the number of bytes of text; a negative length means text is
  // NUL-terminated. A null text or an unusable pattern never matches.
  [[nodiscard]] MatchResultT MatchExact(const char* text, int length = -1) const;

 private:
  std::unique_ptr<re2::RE2> re_;
};

#endif  // PLATFORM_DEELX_H
