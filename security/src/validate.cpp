// validate.cpp: the content check and the dictionary-filter list.
#include "security/src/validate.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/deelx/deelx.h"
#include "security/src/REHelp.h"
#include "security/src/security_types.h"

namespace {

void FreeWords(char** words) {
  if (words == nullptr) return;
  for (char** w = words; *w != nullptr; ++w) std::free(*w);
  std::free(words);
}

// WordList grows a malloc'd, null-terminated array of malloc'd words.
class WordList {
 public:
  WordList() = default;
  ~WordList() { FreeWords(words_); }
  WordList(const WordList&) = delete;
  WordList& operator=(const WordList&) = delete;

  // Init makes the empty list; false when out of memory.
  bool Init() {
    words_ = static_cast<char**>(std::calloc(1, sizeof(char*)));
    capacity_ = 1;
    return words_ != nullptr;
  }

  // Add appends a copy of len bytes at word; false when out of memory.
  bool Add(const char* word, size_t len) {
    if (count_ + 1 == capacity_) {
      const size_t grown = capacity_ * 2;
      auto* bigger = static_cast<char**>(std::realloc(words_, grown * sizeof(char*)));
      if (bigger == nullptr) return false;
      words_ = bigger;
      capacity_ = grown;
    }
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, word, len);
    copy[len] = '\0';
    words_[count_++] = copy;
    words_[count_] = nullptr;
    return true;
  }

  // Release hands the array to the caller.
  char** Release() {
    char** words = words_;
    words_ = nullptr;
    return words;
  }

 private:
  char** words_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// SplitDictionary applies the filter format to text; null when out of memory.
char** SplitDictionary(const char* text) {
  WordList list;
  if (!list.Init()) return nullptr;
  const char* start = text;
  for (;;) {
    const char* comma = std::strchr(start, ',');
    if (comma == nullptr) {
      const size_t len = std::strlen(start);
      if (len > 0 && !list.Add(start, len)) return nullptr;
      break;
    }
    const size_t len = static_cast<size_t>(comma - start);
    if (len >= 2 && !list.Add(start, len)) return nullptr;
    start = comma + 1;
  }
  return list.Release();
}

int AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    if (AsciiLower(*x) != AsciiLower(*y)) return false;
    if (*x == '\0') return true;
  }
}

// The accept patterns compiled last, most recent first. A page sets its
// pattern once and every check of that input uses it again, so a pattern is
// compiled once rather than per check. Patterns are not secret; a compiled
// pattern is read-only and shared by every thread that matches with it.
class PatternCache {
 public:
  // Get returns the compiled form of pattern, compiling it when it is not
  // among the last kEntries patterns (a pattern outside the dialect compiles
  // to an object that matches nothing).
  std::shared_ptr<const CRegexpT<char>> Get(const char* pattern) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == pattern) {
          std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                      entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return entries_.front().second;
        }
      }
    }
    // Compiled outside the lock: other threads keep matching meanwhile.
    auto compiled = std::make_shared<const CRegexpT<char>>(pattern, NO_FLAG);
    std::lock_guard<std::mutex> hold(lock_);
    if (entries_.size() == kEntries) entries_.pop_back();
    entries_.emplace(entries_.begin(), pattern, compiled);
    return compiled;
  }

 private:
  static constexpr size_t kEntries = 8;
  std::mutex lock_;
  std::vector<std::pair<std::string, std::shared_ptr<const CRegexpT<char>>>> entries_;
};

std::shared_ptr<const CRegexpT<char>> CompiledPattern(const char* pattern) {
  // Never destroyed: checks may still run while the process exits.
  static PatternCache* cache = new PatternCache();
  return cache->Get(pattern);
}

}  // namespace

int acceptPassword(const char* pattern, const char* password) {
  if (pattern == nullptr || password == nullptr) return 0;
  const std::shared_ptr<const CRegexpT<char>> re = CompiledPattern(pattern);
  return re->MatchExact(password).IsMatched() ? 1 : 0;
}

int initializeValidator(Validator* v, uint64_t minLength, const char* acceptRegexp,
                        int requiredContentType, const char* dictionaryText) {
  if (v == nullptr) return 0;
  v->minLength = minLength;
  v->acceptRegexp = acceptRegexp;
  v->requiredContentType = requiredContentType;
  v->dictionaryWords = nullptr;
  if (dictionaryText == nullptr) return 1;
  v->dictionaryWords = SplitDictionary(dictionaryText);
  return v->dictionaryWords != nullptr ? 1 : 0;
}

int uninitializeValidator(Validator* v) {
  if (v == nullptr) return 0;
  char** words = v->dictionaryWords;
  FreeWords(words);
  v->minLength = 0;
  v->acceptRegexp = nullptr;
  v->requiredContentType = 0;
  v->dictionaryWords = nullptr;
  return words != nullptr ? 1 : 0;
}

int contentVerifyV2(const char* password, const Validator* v) {
  const size_t n = password == nullptr ? 0 : std::strlen(password);
  if (n == 0) return CONTENT_VERIFY_EMPTY;
  if (v == nullptr) return CONTENT_VERIFY_NOT_ACCEPTED;
  if (n < v->minLength) return CONTENT_VERIFY_TOO_SHORT;
  if (acceptPassword(v->acceptRegexp, password) == 0) return CONTENT_VERIFY_NOT_ACCEPTED;
  if (v->dictionaryWords != nullptr) {
    for (char** w = v->dictionaryWords; *w != nullptr; ++w) {
      if (EqualsIgnoringAsciiCase(*w, password)) return CONTENT_VERIFY_DICTIONARY;
    }
  }
  const auto required = static_cast<uint32_t>(v->requiredContentType);
  if ((required & VELARD_REQUIRED_CONTENT_TYPE_NUM) != 0 && test_include_number(password) == 0) {
    return CONTENT_VERIFY_TYPE_MISMATCH;
  }
  if ((required & VELARD_REQUIRED_CONTENT_TYPE_LETTER) != 0 && test_include_letter(password) == 0) {
    return CONTENT_VERIFY_TYPE_MISMATCH;
  }
  if ((required & VELARD_REQUIRED_CONTENT_TYPE_PUNCT) != 0 && test_include_punct(password) == 0) {
    return CONTENT_VERIFY_TYPE_MISMATCH;
  }
  return CONTENT_VERIFY_OK;
}
