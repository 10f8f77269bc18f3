// base64.cpp: fuzzes the base64 decoders QnBase64Decode, b64decode and
// b64decode_n, and the encoders through round trips.
//
// The input is read twice: as a text to decode, and as bytes to encode.
//   - The three decoders agree on every text (b64decode only on texts
//     without NUL, which it cannot see past).
//   - Whatever decodes re-encodes to a text (one line, and with line breaks)
//     that decodes back to the same bytes.
//   - Any bytes encode to a text that decodes back to them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "security/src/base64.h"
#include "security/src/sec_utils.h"

namespace {

using Block = qn::QnPtr<unsigned char>;
using Text = qn::QnPtr<char>;

struct Decoded {
  int status = -1;
  Block bytes;
  size_t length = 0;
};

bool sameBytes(const unsigned char* a, size_t aLength, const unsigned char* b, size_t bLength) {
  return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

// checkDecodesTo decodes text with all three decoders and requires the bytes.
void checkDecodesTo(const char* text, const unsigned char* bytes, size_t length) {
  size_t outLength = 1;
  const Block out(QnBase64Decode(text, std::strlen(text), &outLength));
  FUZZ_CHECK(out != nullptr);
  FUZZ_CHECK(sameBytes(out.get(), outLength, bytes, length));
  Decoded viaB64;
  viaB64.status = b64decode(text, qn::QnOut(&viaB64.bytes), &viaB64.length);
  FUZZ_CHECK(viaB64.status == 0 && viaB64.bytes != nullptr);
  FUZZ_CHECK(sameBytes(viaB64.bytes.get(), viaB64.length, bytes, length));
}

// checkEncodings encodes the bytes both ways and decodes the texts back.
void checkEncodings(const unsigned char* bytes, size_t length) {
  const Text line(QnBase64Encode(bytes, length));
  FUZZ_CHECK(line != nullptr);
  const size_t lineLength = std::strlen(line.get());
  FUZZ_CHECK(lineLength == (length + 2) / 3 * 4);
  FUZZ_CHECK(std::strchr(line.get(), '\n') == nullptr);
  const Text wrapped(b64encode(bytes, length));
  FUZZ_CHECK(wrapped != nullptr);
  // The one-line text is the wrapped text without its line breaks, and the
  // wrapped text breaks after every 72 characters.
  std::string unwrapped;
  size_t column = 0;
  for (const char* p = wrapped.get(); *p != '\0'; ++p) {
    if (*p == '\n') {
      FUZZ_CHECK(column == 72);
      column = 0;
    } else {
      unwrapped += *p;
      ++column;
    }
  }
  FUZZ_CHECK(unwrapped == line.get());
  checkDecodesTo(line.get(), bytes, length);
  checkDecodesTo(wrapped.get(), bytes, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const char* text = reinterpret_cast<const char*>(data);

  // Decoding the input as text.
  size_t length = 1;
  const Block decoded(QnBase64Decode(text, size, &length));
  Decoded counted;
  counted.status = b64decode_n(text, size, qn::QnOut(&counted.bytes), &counted.length);
  FUZZ_CHECK(counted.status >= 0 && counted.status <= 4);
  if (decoded == nullptr) {
    FUZZ_CHECK(length == 0);
    FUZZ_CHECK(counted.status != 0 && counted.bytes == nullptr && counted.length == 0);
  } else {
    FUZZ_CHECK(counted.status == 0 && counted.bytes != nullptr);
    FUZZ_CHECK(sameBytes(decoded.get(), length, counted.bytes.get(), counted.length));
    FUZZ_CHECK(length <= size / 4 * 3);
  }
  if (std::memchr(data, 0, size) == nullptr) {
    const std::string terminated(text, size);
    Decoded whole;
    whole.status = b64decode(terminated.c_str(), qn::QnOut(&whole.bytes), &whole.length);
    FUZZ_CHECK(whole.status == counted.status);
    FUZZ_CHECK(sameBytes(whole.bytes.get(), whole.length, counted.bytes.get(), counted.length));
  }
  if (decoded != nullptr) checkEncodings(decoded.get(), length);

  // Encoding the input as bytes.
  checkEncodings(data, size);
  return 0;
}
