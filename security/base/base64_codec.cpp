// base64_codec.cpp: the one base64 codec.
#include "security/base/base64_codec.h"

#include "security/base/secure_buffer.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isSkippedSpace(char c) {
  return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}

// Value of an alphabet character, -1 for "=", -2 for anything else.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -1;
  return -2;
}

}  // namespace

size_t Base64EncodedLength(size_t len, size_t groupsPerLine) {
  const size_t groups = (len + 2) / 3;
  return 4 * groups + (groupsPerLine == 0 ? 0 : groups / groupsPerLine);
}

void Base64EncodeTo(const unsigned char* data, size_t len, char* out, size_t groupsPerLine) {
  const size_t groups = (len + 2) / 3;
  char* p = out;
  for (size_t g = 0; g < groups; ++g) {
    const size_t i = 3 * g;
    const size_t left = len - i;
    const unsigned b0 = data[i];
    const unsigned b1 = left > 1 ? data[i + 1] : 0;
    const unsigned b2 = left > 2 ? data[i + 2] : 0;
    const unsigned v = (b0 << 16) | (b1 << 8) | b2;
    *p++ = kAlphabet[(v >> 18) & 0x3F];
    *p++ = kAlphabet[(v >> 12) & 0x3F];
    *p++ = left > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    *p++ = left > 2 ? kAlphabet[v & 0x3F] : '=';
    if (groupsPerLine != 0 && (g + 1) % groupsPerLine == 0) *p++ = '\n';
  }
}

int Base64Decode(const char* text, size_t len, unsigned char* out, size_t* outLen, unsigned flags) {
  *outLen = 0;
  const bool skipSpace = (flags & kBase64SkipSpace) != 0;
  size_t count = 0;
  for (size_t i = 0; i < len; ++i) {
    if (skipSpace && isSkippedSpace(text[i])) continue;
    if (sextet(text[i]) == -2) return kBase64Alphabet;
    ++count;
  }
  if (count % 4 != 0) return kBase64Length;

  size_t produced = 0;
  size_t seen = 0;  // significant characters consumed
  int group[4];
  ScopeWipe wipeGroup(group, sizeof group);
  int inGroup = 0;
  for (size_t i = 0; i < len; ++i) {
    if (skipSpace && isSkippedSpace(text[i])) continue;
    group[inGroup++] = sextet(text[i]);
    ++seen;
    if (inGroup < 4) continue;
    inGroup = 0;
    const bool last = seen == count;
    const bool pad2 = group[2] == -1;
    const bool pad3 = group[3] == -1;
    const bool misplaced =
        group[0] == -1 || group[1] == -1 || (pad2 && !pad3) || ((pad2 || pad3) && !last);
    int status = misplaced ? kBase64Misplaced : kBase64Ok;
    if (status == kBase64Ok && (flags & kBase64StrictBits) != 0 &&
        ((pad2 && (group[1] & 0x0F) != 0) || (!pad2 && pad3 && (group[2] & 0x03) != 0)))
      status = kBase64StrayBits;
    if (status != kBase64Ok) {
      qn_cleanse(out, produced);
      return status;
    }
    const unsigned v = (static_cast<unsigned>(group[0]) << 18) |
                       (static_cast<unsigned>(group[1]) << 12) |
                       (pad2 ? 0u : static_cast<unsigned>(group[2]) << 6) |
                       (pad3 ? 0u : static_cast<unsigned>(group[3]));
    out[produced++] = static_cast<unsigned char>(v >> 16);
    if (!pad2) out[produced++] = static_cast<unsigned char>(v >> 8);
    if (!pad3) out[produced++] = static_cast<unsigned char>(v);
  }
  *outLen = produced;
  return kBase64Ok;
}
