// cef_string.cpp: UTF-8 <-> UTF-16 conversion of CefString.
#include "platform/cef/include/cef_string.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Chooses one to four bytes by the size of cp; U+20AC becomes E2 82 AC. Surrogates aren't checked
// here, so callers must replace them first.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::string CefString::ToString() const {
  std::string out;
  out.reserve(str_.size());
  for (size_t i = 0; i < str_.size(); ++i) {
    char16_t c = str_[i];
    if (IsHighSurrogate(c) && i + 1 < str_.size() && IsLowSurrogate(str_[i + 1])) {
      // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                    (static_cast<char32_t>(str_[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      // An unpaired half has no UTF-8 form, so such a string doesn't survive a round trip.
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

void CefString::FromString(const std::string& utf8) { FromString(utf8.data(), utf8.size()); }

void CefString::FromString(const char* utf8, size_t len) {
  std::u16string out;
  // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
  out.reserve(len);
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  size_t i = 0;
  while (i < len) {
    unsigned char b = p[i];
    size_t need;
    char32_t cp;
    char32_t min;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07, min = 0x10000;
    } else {
      // Stray continuation bytes land here, as do C0, C1 and F5 to FF, which can't start a valid
      // sequence.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= need && i + j < len && (p[i + j] & 0xC0) == 0x80; ++j) {
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    // j <= need means the sequence was cut short. min refuses overlong forms: E0 80 80 decodes to
    // 0, below 0x800. F4 90 80 80 gives 0x110000, past the last code point.
    if (j <= need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Malformed: one replacement for the lead byte, resume after it.
      out.push_back(kReplacement);
      // Only the lead byte is consumed, so E2 82 41 yields two replacements and then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += need + 1;
  }
  str_.swap(out);
}

void CefString::FromASCII(const char* ascii) {
  str_.clear();
  if (!ascii) return;
  // The unsigned cast keeps bytes from 0x80 up at 0x80 to 0xFF instead of sign-extending them.
  for (const char* p = ascii; *p; ++p) str_.push_back(static_cast<unsigned char>(*p));
}

bool CefString::EqualsUtf8(const char* utf8) const {
  if (utf8 == nullptr) return str_.empty();
  size_t i = 0;
  for (; utf8[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // From here one byte no longer matches one UTF-16 unit, so the whole text is converted and
    // compared.
    if (c >= 0x80) return *this == CefString(utf8);  // not ASCII: by conversion
    if (i >= str_.size() || str_[i] != c) return false;
  }
  // Refuses a utf8 that is only a prefix of str_, such as "ab" against "abc".
  return i == str_.size();
}
