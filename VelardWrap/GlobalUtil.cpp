// GlobalUtil.cpp: text helpers shared by the whole engine.
#include "VelardWrap/GlobalUtil.h"

#include <limits>

namespace {

// Spells the set out so that the locale has no say and a negative char needs no cast, as
// std::isspace would.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool CGlobalUtil::stringCompareIgnoreCase(const std::string& a, const std::string& b) {
  return EqualsIgnoreCase(a.c_str(), b.c_str());  // each up to its first NUL
}

std::vector<std::string> CGlobalUtil::stringSplit(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, end - start));
    // After a final separator start equals text.size() and the loop ends, so "a:" gives no empty
    // last piece.
    start = end + 1;
  }
  return pieces;
}

uint32_t CGlobalUtil::parseNumber(const std::string& text) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude, stopping growth once it is past either limit.
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // kMax + 1 is 2147483648, the magnitude of kMin, so the largest value reached is 21474836489,
    // far inside int64_t. Later digits are still stepped over but no longer counted.
    if (magnitude <= kMax + 1) magnitude = magnitude * 10 + (text[i] - '0');
  }
  int64_t value = negative ? -magnitude : magnitude;
  // Clamping comes before the narrowing cast, so "4294967296" gives 2147483647 and not the 0 that
  // its low 32 bits would give.
  if (value > kMax) value = kMax;
  if (value < kMin) value = kMin;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}
