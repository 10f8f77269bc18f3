// deelx.cpp: the dialect of deelx.h translated into RE2 syntax and matched by
// RE2 in Latin-1 mode. The translation writes every byte of the pattern as an
// explicit "\x{HH}" and every class or bracket expression as an explicit set
// of byte ranges, so RE2's own (ASCII) classes and metacharacter rules never
// come into play.
#include "platform/deelx/deelx.h"

#include <bitset>
#include <cstring>
#include <string>

#include <re2/re2.h>

#include "platform/deelx/qntype.h"

namespace {

using ByteSet = std::bitset<256>;

int IsBlank(int c) {
  const unsigned b = static_cast<unsigned>(c) & 0xFFu;
  return (b == ' ' || b == '\t') ? 1 : 0;
}

struct PosixClass {
  const char* name;
  int (*test)(int);
};

constexpr PosixClass kPosixClasses[] = {
    {"alnum", qn_isalnum},   {"alpha", qn_isalpha}, {"ascii", qn_isascii}, {"blank", IsBlank},
    {"cntrl", qn_iscntrl},   {"digit", qn_isdigit}, {"graph", qn_isgraph}, {"lower", qn_islower},
    {"print", qn_isprint},   {"punct", qn_ispunct}, {"space", qn_isspace}, {"upper", qn_isupper},
    {"xdigit", qn_isxdigit},
};

ByteSet SetOf(int (*test)(int)) {
  ByteSet s;
  for (int c = 0; c < 256; ++c) s[c] = test(c) != 0;
  return s;
}

ByteSet RangeSet(int lo, int hi) {
  ByteSet s;
  for (int c = lo; c <= hi; ++c) s[c] = true;
  return s;
}

int IsAsciiWord(int c) {
  const unsigned b = static_cast<unsigned>(c) & 0xFFu;
  return ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_')
             ? 1
             : 0;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void AppendByte(std::string* out, int b) {
  static const char kHex[] = "0123456789abcdef";
  out->append("\\x{");
  out->push_back(kHex[(b >> 4) & 0xF]);
  out->push_back(kHex[b & 0xF]);
  out->push_back('}');
}

// The RE2 form of a byte set: a class of explicit ranges. An empty set
// becomes the complement of all bytes, which RE2 keeps as a class that
// nothing matches.
std::string EmitSet(const ByteSet& s) {
  if (s.none()) return "[^\\x{00}-\\x{ff}]";
  std::string out = "[";
  int c = 0;
  while (c < 256) {
    if (!s[c]) {
      ++c;
      continue;
    }
    int end = c;
    while (end + 1 < 256 && s[end + 1]) ++end;
    AppendByte(&out, c);
    if (end > c) {
      out.push_back('-');
      AppendByte(&out, end);
    }
    c = end + 1;
  }
  out.push_back(']');
  return out;
}

// One item of a pattern: a single byte, or a set of bytes.
struct Atom {
  bool is_set = false;
  int byte = 0;
  ByteSet set;
};

class Translator {
 public:
  explicit Translator(const char* pattern)
      : p_(reinterpret_cast<const unsigned char*>(pattern)), end_(p_ + std::strlen(pattern)) {}

  // Translate writes the RE2 form to *out; false when the pattern is not
  // of the dialect.
  bool Translate(std::string* out) {
    int depth = 0;
    while (p_ < end_) {
      const unsigned char c = *p_;
      switch (c) {
        case '\\': {
          Atom a;
          if (!ReadEscape(&a)) return false;
          Emit(a, out);
          break;
        }
        case '[': {
          Atom a;
          if (!ReadBracket(&a)) return false;
          Emit(a, out);
          break;
        }
        case ']': return false;
        case ')':
          if (depth == 0) return false;
          --depth;
          out->push_back(')');
          ++p_;
          break;
        case '(':
          ++p_;
          if (p_ < end_ && *p_ == '?') {
            if (p_ + 1 >= end_ || p_[1] != ':') return false;
            p_ += 2;
          }
          out->append("(?:");
          ++depth;
          break;
        case '.':
          out->append(EmitSet(~RangeSet('\n', '\n')));
          ++p_;
          break;
        case '|':
        case '*':
        case '+':
        case '?':
        case '^':
        case '$':
          out->push_back(static_cast<char>(c));
          ++p_;
          break;
        case '{':
          if (!ReadCount(out)) {
            AppendByte(out, c);
            ++p_;
          }
          break;
        default:
          AppendByte(out, c);
          ++p_;
          break;
      }
    }
    return depth == 0;
  }

 private:
  static void Emit(const Atom& a, std::string* out) {
    if (a.is_set) {
      out->append(EmitSet(a.set));
    } else {
      AppendByte(out, a.byte);
    }
  }

  // ReadCount reads "{m}", "{m,}" or "{m,n}" at p_ and writes it out. It
  // returns false, consuming nothing, when p_ does not open a valid count.
  bool ReadCount(std::string* out) {
    const unsigned char* q = p_ + 1;
    long lo = -1;
    long hi = -1;
    bool comma = false;
    if (!ReadNumber(&q, &lo)) return false;
    if (q < end_ && *q == ',') {
      comma = true;
      ++q;
      if (q < end_ && *q != '}' && !ReadNumber(&q, &hi)) return false;
    }
    if (q >= end_ || *q != '}') return false;
    p_ = q + 1;
    out->push_back('{');
    out->append(std::to_string(lo));
    if (comma) out->push_back(',');
    if (hi >= 0) out->append(std::to_string(hi));
    out->push_back('}');
    return true;
  }

  // ReadNumber reads decimal digits at *q; a number too large for any count
  // is kept at a value RE2 refuses, so the pattern becomes unusable.
  bool ReadNumber(const unsigned char** q, long* value) const {
    const unsigned char* s = *q;
    long v = 0;
    while (s < end_ && *s >= '0' && *s <= '9') {
      if (v < 100000) v = v * 10 + (*s - '0');
      ++s;
    }
    if (s == *q) return false;
    *q = s;
    *value = v;
    return true;
  }

  // ReadEscape reads a backslash sequence at p_.
  bool ReadEscape(Atom* a) {
    ++p_;
    if (p_ >= end_) return false;
    const unsigned char c = *p_++;
    a->is_set = false;
    switch (c) {
      case 'd':
      case 'D':
        a->is_set = true;
        a->set = SetOf(qn_isdigit);
        break;
      case 's':
      case 'S':
        a->is_set = true;
        a->set = SetOf(qn_isspace);
        break;
      case 'w':
      case 'W':
        a->is_set = true;
        a->set = SetOf(IsAsciiWord);
        break;
      case 't': a->byte = 0x09; return true;
      case 'n': a->byte = 0x0A; return true;
      case 'r': a->byte = 0x0D; return true;
      case 'f': a->byte = 0x0C; return true;
      case 'v': a->byte = 0x0B; return true;
      case 'e': a->byte = 0x1B; return true;
      case 'a': a->byte = 0x07; return true;
      case 'x': {
        if (end_ - p_ < 2) return false;
        const int h = HexValue(p_[0]);
        const int l = HexValue(p_[1]);
        if (h < 0 || l < 0) return false;
        a->byte = h * 16 + l;
        p_ += 2;
        return true;
      }
      default:
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
          return false;
        }
        a->byte = c;
        return true;
    }
    if (c == 'D' || c == 'S' || c == 'W') a->set.flip();
    return true;
  }

  enum class ClassForm { kNone, kClass, kBad };

  // ReadPosixClass looks for "[:name:]" or "[:^name:]" at p_. kNone leaves p_
  // alone; kBad is the class syntax with an unknown name.
  ClassForm ReadPosixClass(ByteSet* set) {
    const unsigned char* q = p_;
    if (end_ - q < 2 || q[0] != '[' || q[1] != ':') return ClassForm::kNone;
    q += 2;
    bool negate = false;
    if (q < end_ && *q == '^') {
      negate = true;
      ++q;
    }
    const unsigned char* name = q;
    while (q < end_ && *q >= 'a' && *q <= 'z') ++q;
    const size_t len = static_cast<size_t>(q - name);
    if (len == 0 || end_ - q < 2 || q[0] != ':' || q[1] != ']') return ClassForm::kNone;
    for (const PosixClass& pc : kPosixClasses) {
      if (std::strlen(pc.name) == len && std::memcmp(pc.name, name, len) == 0) {
        *set = SetOf(pc.test);
        if (negate) set->flip();
        p_ = q + 2;
        return ClassForm::kClass;
      }
    }
    return ClassForm::kBad;
  }

  // ReadBracket reads a standalone class or a bracket expression at p_.
  bool ReadBracket(Atom* a) {
    a->is_set = true;
    switch (ReadPosixClass(&a->set)) {
      case ClassForm::kClass: return true;
      case ClassForm::kBad: return false;
      case ClassForm::kNone: break;
    }
    ++p_;
    bool negate = false;
    if (p_ < end_ && *p_ == '^') {
      negate = true;
      ++p_;
    }
    ByteSet set;
    bool first = true;
    for (;;) {
      if (p_ >= end_) return false;
      if (*p_ == ']' && !first) {
        ++p_;
        break;
      }
      first = false;
      Atom lo;
      if (!ReadBracketItem(&lo)) return false;
      if (lo.is_set) {
        set |= lo.set;
        continue;
      }
      if (end_ - p_ >= 2 && p_[0] == '-' && p_[1] != ']') {
        ++p_;
        Atom hi;
        if (!ReadBracketItem(&hi) || hi.is_set || hi.byte < lo.byte) return false;
        set |= RangeSet(lo.byte, hi.byte);
      } else {
        set[lo.byte] = true;
      }
    }
    if (negate) set.flip();
    a->set = set;
    return true;
  }

  // ReadBracketItem reads one item inside a bracket expression.
  bool ReadBracketItem(Atom* a) {
    if (*p_ == '\\') return ReadEscape(a);
    if (*p_ == '[') {
      switch (ReadPosixClass(&a->set)) {
        case ClassForm::kClass: a->is_set = true; return true;
        case ClassForm::kBad: return false;
        case ClassForm::kNone: break;
      }
    }
    a->is_set = false;
    a->byte = *p_++;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

CRegexpT<char>::CRegexpT(const char* pattern, int flags) {
  if (pattern == nullptr || flags != NO_FLAG) return;
  std::string translated;
  if (!Translator(pattern).Translate(&translated)) return;
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_never_capture(true);
  options.set_case_sensitive(true);
  auto re = std::make_unique<re2::RE2>(translated, options);
  if (re->ok()) re_ = std::move(re);
}

CRegexpT<char>::~CRegexpT() = default;
CRegexpT<char>::CRegexpT(CRegexpT&&) noexcept = default;
CRegexpT<char>& CRegexpT<char>::operator=(CRegexpT&&) noexcept = default;

MatchResultT CRegexpT<char>::MatchExact(const char* text, int length) const {
  if (re_ == nullptr || text == nullptr) return MatchResultT(false);
  const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  return MatchResultT(re2::RE2::FullMatch(re2::StringPiece(text, n), *re_));
}
