// regexp.cpp: fuzzes the regular-expression facade, CRegexpT<char> over RE2,
// with arbitrary patterns and texts.
//
// Input: the pattern up to the first NUL byte, then the text (which may hold
// NUL bytes). Patterns are capped at 512 bytes and texts at 4096, the order
// of what pages configure and type; matching is linear, so run.sh's per-input
// time limit must hold for any pattern.
//   - A text without NUL matches the same whether its length is given or it
//     is read up to its terminator.
//   - The text, every byte written as \xHH, is a pattern that matches the
//     text and nothing longer; written with '\' before every byte that is not
//     an ASCII letter or digit, it matches the text as well.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/deelx/deelx.h"

namespace {

constexpr size_t kMaxPattern = 512;
constexpr size_t kMaxText = 4096;
constexpr size_t kMaxLiteral = 256;

std::string hexEscaped(const std::string& text) {
  std::string pattern;
  char escape[5];
  for (unsigned char c : text) {
    std::snprintf(escape, sizeof(escape), "\\x%02X", c);
    pattern += escape;
  }
  return pattern;
}

// backslashEscaped writes letters and digits as they are and every other
// byte but NUL behind a backslash; returns false when text holds a NUL.
bool backslashEscaped(const std::string& text, std::string* pattern) {
  for (unsigned char c : text) {
    if (c == 0) return false;
    if (!std::isalnum(c) || c >= 0x80) *pattern += '\\';
    *pattern += static_cast<char>(c);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(data, 0, size);
  const size_t patternLength = nul ? static_cast<const uint8_t*>(nul) - data : size;
  const std::string pattern(bytes, patternLength);
  const std::string text =
      nul ? std::string(bytes + patternLength + 1, size - patternLength - 1) : std::string();
  if (pattern.size() > kMaxPattern || text.size() > kMaxText) return 0;

  const CRegexpT<char> regexp(pattern.c_str());
  const bool matched = regexp.MatchExact(text.data(), static_cast<int>(text.size())).IsMatched();
  if (text.find('\0') == std::string::npos) {
    FUZZ_CHECK(regexp.MatchExact(text.c_str()).IsMatched() == matched);
  }
  FUZZ_CHECK(!regexp.MatchExact(nullptr).IsMatched());

  if (text.size() <= kMaxLiteral) {
    const CRegexpT<char> literal(hexEscaped(text).c_str());
    FUZZ_CHECK(literal.MatchExact(text.data(), static_cast<int>(text.size())).IsMatched());
    const std::string longer = text + 'x';
    FUZZ_CHECK(!literal.MatchExact(longer.data(), static_cast<int>(longer.size())).IsMatched());
    std::string escaped;
    if (backslashEscaped(text, &escaped)) {
      const CRegexpT<char> quoted(escaped.c_str());
      FUZZ_CHECK(quoted.MatchExact(text.data(), static_cast<int>(text.size())).IsMatched());
    }
  }
  return 0;
}
