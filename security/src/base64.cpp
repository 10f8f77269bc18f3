// base64.cpp: base64 encoding and decoding.
#include "security/src/base64.h"

#include <cstring>

#include "security/base/secure_buffer.h"
#include "security/src/sec_utils.h"

namespace {

// Turns bytes into base64 text with regular line breaks, and such text back into bytes. The
// encoder computes the exact text size first and then writes group by group. The decoder makes two
// passes: the first rejects bad characters and counts the significant ones, the second fills a
// buffer sized from that count and checks the padding. Result buffers come from QnMalloc and pass
// to the caller on success.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr size_t kGroupsPerLine = 18;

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

char* b64encode(const unsigned char* data, size_t len) {
  if (data == nullptr && len > 0) return nullptr;
  // Rounds up to whole groups: 100 bytes give 34 groups, so textLen is 136 + 34 / 18 = 137, with
  // one more byte allocated for the NUL.
  const size_t groups = (len + 2) / 3;
  const size_t textLen = 4 * groups + groups / kGroupsPerLine;
  char* out = static_cast<char*>(QnMalloc(textLen + 1));
  if (out == nullptr) return nullptr;
  char* p = out;
  for (size_t g = 0; g < groups; ++g) {
    const size_t i = 3 * g;
    // At least 1 inside the loop, so data[i] is readable; the next two bytes are read only when
    // left covers them.
    const size_t left = len - i;
    const unsigned b0 = data[i];
    const unsigned b1 = left > 1 ? data[i + 1] : 0;
    const unsigned b2 = left > 2 ? data[i + 2] : 0;
    const unsigned v = (b0 << 16) | (b1 << 8) | b2;
    *p++ = kAlphabet[(v >> 18) & 0x3F];
    *p++ = kAlphabet[(v >> 12) & 0x3F];
    *p++ = left > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    *p++ = left > 2 ? kAlphabet[v & 0x3F] : '=';
    if ((g + 1) % kGroupsPerLine == 0) *p++ = '\n';
  }
  *p = '\0';
  return out;
}

int b64decode_n(const char* text, size_t textLen, unsigned char** out, size_t* len) {
  // Cleared before any check, so every failure return leaves null and 0 behind.
  if (out != nullptr) *out = nullptr;
  if (len != nullptr) *len = 0;
  if (text == nullptr || out == nullptr || len == nullptr) return 1;

  size_t count = 0;
  for (size_t i = 0; i < textLen; ++i) {
    if (isSkippedSpace(text[i])) continue;
    // Returning here puts a bad character ahead of a bad count: "QU*" gives 3, not 2.
    if (sextet(text[i]) == -2) return 3;
    ++count;
  }
  if (count % 4 != 0) return 2;

  // An upper bound, since padding produces fewer bytes. The extra byte keeps the request above
  // zero for empty text, so null can only mean failure.
  unsigned char* buf = static_cast<unsigned char*>(QnMalloc(count / 4 * 3 + 1));
  if (buf == nullptr) return 4;
  size_t produced = 0;
  size_t seen = 0;  // significant characters consumed
  int group[4];
  int inGroup = 0;
  for (size_t i = 0; i < textLen; ++i) {
    if (isSkippedSpace(text[i])) continue;
    group[inGroup++] = sextet(text[i]);
    ++seen;
    if (inGroup < 4) continue;
    inGroup = 0;
    const bool last = seen == count;
    const bool pad2 = group[2] == -1;
    const bool pad3 = group[3] == -1;
    // Must precede the shifts below, where a -1 cast to unsigned would set every bit.
    const bool misplaced =
        group[0] == -1 || group[1] == -1 || (pad2 && !pad3) || ((pad2 || pad3) && !last);
    if (misplaced) {
      QnFree(buf);
      return 1;
    }
    // "QUI=" has the values 16, 20 and 8, so v is 0x414200 and the bytes written are 0x41 and
    // 0x42.
    const unsigned v = (static_cast<unsigned>(group[0]) << 18) |
                       (static_cast<unsigned>(group[1]) << 12) |
                       (pad2 ? 0u : static_cast<unsigned>(group[2]) << 6) |
                       (pad3 ? 0u : static_cast<unsigned>(group[3]));
    buf[produced++] = static_cast<unsigned char>(v >> 16);
    if (!pad2) buf[produced++] = static_cast<unsigned char>(v >> 8);
    if (!pad3) buf[produced++] = static_cast<unsigned char>(v);
  }
  qn_cleanse(group, sizeof(group));
  *out = buf;
  *len = produced;
  return 0;
}

int b64decode(const char* text, unsigned char** out, size_t* len) {
  return b64decode_n(text, text == nullptr ? 0 : std::strlen(text), out, len);
}
