// base64.cpp: base64 encoding and decoding.
#include "security/src/base64.h"

#include <cstring>

#include "security/base/base64_codec.h"
#include "security/base/qn_memory.h"

namespace {

constexpr size_t kGroupsPerLine = 18;

}  // namespace

char* b64encode(const unsigned char* data, size_t len) {
  if (data == nullptr && len > 0) return nullptr;
  const size_t textLen = Base64EncodedLength(len, kGroupsPerLine);
  char* out = static_cast<char*>(QnMalloc(textLen + 1));
  if (out == nullptr) return nullptr;
  Base64EncodeTo(data, len, out, kGroupsPerLine);
  out[textLen] = '\0';
  return out;
}

int b64decode_n(const char* text, size_t textLen, unsigned char** out, size_t* len) {
  if (out != nullptr) *out = nullptr;
  if (len != nullptr) *len = 0;
  if (text == nullptr || out == nullptr || len == nullptr) return 1;
  qn::QnPtr<unsigned char> buf(
      static_cast<unsigned char*>(QnMalloc(Base64DecodedCapacity(textLen))));
  if (!buf) return 4;
  size_t produced = 0;
  const int status = Base64Decode(text, textLen, buf.get(), &produced, kBase64SkipSpace);
  if (status != kBase64Ok) return status;
  *out = buf.release();
  *len = produced;
  return 0;
}

int b64decode(const char* text, unsigned char** out, size_t* len) {
  return b64decode_n(text, text == nullptr ? 0 : std::strlen(text), out, len);
}
