// extension_source.cpp: the native declarations taken out of an extension's
// source.
#include "platform/cef/src/extension_source.h"

#include <algorithm>

namespace cef_internal {

namespace {

// Bytes from 0x80 up count as part of a name, so a UTF-8 identifier is taken whole without being
// decoded. The cast is needed because plain char may be signed, which would make those bytes
// negative.
bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::string RewriteNatives(const std::string& src, std::vector<std::string>* names) {
  std::string out;
  out.reserve(src.size());
  size_t i = 0;
  const size_t n = src.size();
  auto skip_space = [&](size_t j) {
    while (j < n && (src[j] == ' ' || src[j] == '\t' || src[j] == '\n' || src[j] == '\r')) ++j;
    return j;
  };
  while (i < n) {
    char c = src[i];
    if (c == '"' || c == '\'' || c == '`') {  // string or template literal
      // A backslash steps over two bytes, so an escaped quote does not end the literal. That step
      // can pass the end of src, hence the clamp below.
      size_t j = i + 1;
      while (j < n && src[j] != c && (c == '`' || src[j] != '\n')) j += src[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, n);
      out.append(src, i, j - i);
      i = j;
      continue;
    }
    if (c == '/' && i + 1 < n && (src[i + 1] == '/' || src[i + 1] == '*')) {  // comment
      size_t j = src[i + 1] == '/' ? src.find('\n', i) : src.find("*/", i + 2);
      // An unterminated comment runs to the end of src. A line comment stops before its line
      // break, which the main loop then copies.
      j = j == std::string::npos ? n : (src[i + 1] == '/' ? j : j + 2);
      out.append(src, i, j - i);
      i = j;
      continue;
    }
    // The byte before must not belong to a name, so "xnative" is left alone.
    if (src.compare(i, 6, "native") == 0 && (i == 0 || !IsIdentChar(src[i - 1]))) {
      size_t j = i + 6;
      size_t k = skip_space(j);
      if (k > j && src.compare(k, 8, "function") == 0) {
        size_t name_start = skip_space(k + 8);
        size_t name_end = name_start;
        while (name_end < n && IsIdentChar(src[name_end])) ++name_end;
        if (name_start > k + 8 && name_end > name_start) {
          size_t p = skip_space(name_end);
          if (p < n && src[p] == '(') {
            p = skip_space(p + 1);
            if (p < n && src[p] == ')') {
              p = skip_space(p + 1);
              // The semicolon is optional. For "native function Add();" at 0, the name spans 16 to
              // 19 and p ends at 22. A declaration with parameters fails the ')' test and is
              // copied unchanged.
              if (p < n && src[p] == ';') ++p;
              names->push_back(src.substr(name_start, name_end - name_start));
              for (size_t q = i; q < p; ++q) {
                if (src[q] == '\n') out.push_back('\n');
              }
              i = p;
              continue;
            }
          }
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace cef_internal
