// cef_string.h: the embedding's text type.
//
// CefString holds UTF-16 code units. Conversions to and from UTF-8 use the
// standard encoding; a lone surrogate becomes U+FFFD on the way to UTF-8 and
// an invalid UTF-8 sequence becomes U+FFFD on the way in. An empty CefString
// equals "".
#ifndef CEF_INCLUDE_CEF_STRING_H_
#define CEF_INCLUDE_CEF_STRING_H_

#include <cstddef>
#include <ostream>
#include <string>

class CefString {
 public:
  using char_type = char16_t;

  CefString() = default;
  // From UTF-8 text.
  CefString(const std::string& utf8) { FromString(utf8); }
  CefString(const char* utf8) {
    if (utf8) FromString(std::string(utf8));
  }
  // From UTF-16 text.
  CefString(const std::u16string& utf16) : str_(utf16) {}
  CefString(const char16_t* utf16) {
    if (utf16) str_ = utf16;
  }

  // ToString returns the text as UTF-8.
  std::string ToString() const;
  // ToString16 returns the UTF-16 code units.
  const std::u16string& ToString16() const { return str_; }
  operator std::string() const { return ToString(); }

  // FromString replaces the text with the decoding of UTF-8 bytes.
  void FromString(const std::string& utf8);
  void FromString(const char* utf8, size_t len);
  // EqualsUtf8 tells whether the text is that of the UTF-8 text utf8 (null
  // reads as empty).
  bool EqualsUtf8(const char* utf8) const;
  // FromString16 replaces the text with UTF-16 code units.
  void FromString16(const std::u16string& utf16) { str_ = utf16; }
  // FromASCII replaces the text with ASCII bytes (each byte one code unit).
  void FromASCII(const char* ascii);

  const char16_t* c_str() const { return str_.c_str(); }
  size_t length() const { return str_.size(); }
  size_t size() const { return str_.size(); }
  bool empty() const { return str_.empty(); }
  void clear() { str_.clear(); }
  // ClearAndFree empties the text and gives its storage back.
  void ClearAndFree() { std::u16string().swap(str_); }

  // compare orders by UTF-16 code unit, like std::u16string::compare.
  int compare(const CefString& other) const { return str_.compare(other.str_); }

  friend bool operator==(const CefString& a, const CefString& b) { return a.str_ == b.str_; }
  friend bool operator!=(const CefString& a, const CefString& b) { return a.str_ != b.str_; }
  friend bool operator<(const CefString& a, const CefString& b) { return a.str_ < b.str_; }
  // Against UTF-8 text (null reads as empty); ASCII text is compared in place.
  friend bool operator==(const CefString& a, const char* b) { return a.EqualsUtf8(b); }
  friend bool operator!=(const CefString& a, const char* b) { return !a.EqualsUtf8(b); }

 private:
  std::u16string str_;
};

// Prints the UTF-8 form (used by test diagnostics).
inline std::ostream& operator<<(std::ostream& os, const CefString& s) { return os << s.ToString(); }

#endif  // CEF_INCLUDE_CEF_STRING_H_
