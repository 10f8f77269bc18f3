// sec_utils.cpp: the engine's primitive helpers.
#include "security/src/sec_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "security/base/secure_buffer.h"
#include "security/src/BigInt.h"
#include "security/src/base64.h"

namespace {

int nibbleValue(char c) { return HexDigitValue(c); }

// Decodes the |textLen| characters at |text| into (textLen + 1) / 2 bytes at
// |dst|; an odd count reads as if a "0" led the text, a non-digit as 0.
void decodeHex(const char* text, size_t textLen, unsigned char* dst) {
  size_t out = 0;
  size_t i = 0;
  if (textLen % 2 != 0) {
    const int lo = nibbleValue(text[0]);
    dst[out++] = static_cast<unsigned char>(lo < 0 ? 0 : lo);
    i = 1;
  }
  for (; i < textLen; i += 2) {
    const int hi = nibbleValue(text[i]);
    const int lo = nibbleValue(text[i + 1]);
    dst[out++] = static_cast<unsigned char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
  }
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The descriptor of "/dev/urandom", opened read-only and close-on-exec on
// the first call that finds it closed and then kept open for the life of the
// process (reads of the device share no state, so every thread may read it
// at once); -1 when it cannot be opened, in which case a later call tries
// again.
int randomDevice() {
  static std::atomic<int> device{-1};
  static std::mutex opening;
  int fd = device.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  std::lock_guard<std::mutex> hold(opening);
  fd = device.load(std::memory_order_relaxed);
  if (fd >= 0) return fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  device.store(fd, std::memory_order_release);
  return fd;
}

// Fills |len| bytes with random bytes, none of them 0x00: a 0x00 drawn is
// drawn again, so every non-zero value is equally likely. The bytes drawn
// again come from a spare block read once when the first 0x00 turns up (a
// block of 220 bytes holds one more often than not), not from one read per
// byte. Returns false when no random bytes could be read.
bool fillNonZeroRandom(unsigned char* p, size_t len) {
  if (len == 0) return true;
  if (generateRandom(p, len) != 1) return false;
  unsigned char spare[64];
  size_t next = sizeof spare;  // nothing drawn yet
  ScopeWipe wipeSpare(spare, sizeof spare);
  for (size_t i = 0; i < len; ++i) {
    while (p[i] == 0) {
      if (next == sizeof spare) {
        if (generateRandom(spare, sizeof spare) != 1) return false;
        next = 0;
      }
      p[i] = spare[next++];
    }
  }
  return true;
}

// ---- DER reading ----

struct DerElement {
  size_t contentStart;
  size_t contentLen;
};

// Reads one element of tag |tag| at *pos: its length in short or long form,
// its content within the |total| bytes. Advances *pos past the element.
bool readDerElement(const unsigned char* b, size_t total, size_t* pos, unsigned char tag,
                    DerElement* out) {
  size_t p = *pos;
  if (p >= total || b[p] != tag) return false;
  ++p;
  if (p >= total) return false;
  const unsigned char first = b[p++];
  size_t len = first;
  if (first >= 0x80) {
    const size_t count = first & 0x7Fu;
    if (count == 0 || count > sizeof(size_t) || total - p < count) return false;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | b[p++];
  }
  if (len > total - p) return false;
  out->contentStart = p;
  out->contentLen = len;
  *pos = p + len;
  return true;
}

}  // namespace

// ---- Memory ----

void* qn_memcpy(void* dst, const void* src, size_t len) {
  if (dst == nullptr || src == nullptr || len == 0) return nullptr;
  if (dst == src) return dst;
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  for (size_t i = 0; i < len; ++i) d[i] = s[i];
  return dst;
}

char* qn_strcpy(char* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return nullptr;
  size_t i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++] != '\0');
  return dst;
}

// ---- Random bytes ----

int generateRandom(unsigned char* buf, size_t size) {
  if (size == 0) return 1;
  if (buf == nullptr) return 0;
  const int fd = randomDevice();
  if (fd < 0) return 0;
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == size ? 1 : 0;
}

// ---- Hexadecimal ----

char* Bin2Hex(const unsigned char* data, size_t len) {
  if (data == nullptr || len == 0) return nullptr;
  char* out = static_cast<char*>(QnMalloc(2 * len + 1));
  if (out == nullptr) return nullptr;
  HexEncode(data, len, out);
  out[2 * len] = '\0';
  return out;
}

int Hex2Bin(const char* text, unsigned char** bytes, size_t* len) {
  if (bytes != nullptr) *bytes = nullptr;
  if (len != nullptr) *len = 0;
  if (text == nullptr || bytes == nullptr || len == nullptr) return 0;
  const size_t textLen = std::strlen(text);
  const size_t n = (textLen + 1) / 2;
  unsigned char* out = static_cast<unsigned char*>(QnMalloc(n == 0 ? 1 : n));
  if (out == nullptr) return 0;
  decodeHex(text, textLen, out);
  *bytes = out;
  *len = n;
  return 1;
}

int hex2bin(const char* text, unsigned char* dst, size_t* capacity) {
  if (text == nullptr || dst == nullptr || capacity == nullptr) {
    if (capacity != nullptr) *capacity = 0;
    return 1;
  }
  const size_t textLen = std::strlen(text);
  const size_t n = (textLen + 1) / 2;
  if (n > *capacity) {
    *capacity = 0;
    return 16;
  }
  decodeHex(text, textLen, dst);
  *capacity = n;
  return 0;
}

bool isHexString(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (nibbleValue(*p) < 0) return false;
  return true;
}

// ---- Base64 ----

char* QnBase64Encode(const unsigned char* data, size_t len) {
  char* text = b64encode(data, len);
  if (text == nullptr) return nullptr;
  char* w = text;
  for (const char* r = text; *r != '\0'; ++r)
    if (*r != '\n') *w++ = *r;
  *w = '\0';
  return text;
}

unsigned char* QnBase64Decode(const char* text, size_t len, size_t* outLen) {
  unsigned char* out = nullptr;
  size_t n = 0;
  const int status = b64decode_n(text, len, &out, &n);  // on failure: null, 0
  if (outLen != nullptr) *outLen = n;
  return status == 0 ? out : nullptr;
}

// ---- RSA ----

size_t RSASize(const char* modulusHex) {
  if (modulusHex == nullptr) return 0;
  return (HexBitLength(modulusHex) + 7) / 8;
}

int RSAPublicOp(BigInt* c, const BigInt& m, const BigInt& n) {
  const size_t bits = BigIntBitLength(n);
  BigInt e;
  std::memset(&e, 0, sizeof(e));
  e.length = 1;
  e.words[0] = 65537;
  if (bits == 0 || bits > RSA_MAX_MODULUS_BITS || RsaTrans(c, m, e, n) != 1) {
    std::memset(c, 0, sizeof(*c));
    c->length = 1;
    return 0;
  }
  return 1;
}

namespace {

// The two upper-case hexadecimal digits of every byte.
struct HexPairs {
  char text[256][2];
};
constexpr HexPairs makeHexPairs() {
  HexPairs pairs{};
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    pairs.text[b][0] = kDigits[b >> 4];
    pairs.text[b][1] = kDigits[b & 0xF];
  }
  return pairs;
}
constexpr HexPairs kHexPairs = makeHexPairs();

// A modulus text as RSAEncrypt reads it: the number and its bit length.
struct ParsedModulus {
  std::string text;
  BigInt n;
  size_t bits;
};

// The moduli RSAEncrypt read last on this thread. A modulus is public, and
// a page encrypts under the same one or two keys again and again, so each
// text is read once rather than per call.
constexpr size_t kParsedModuli = 2;
thread_local ParsedModulus tlsParsedModuli[kParsedModuli];
thread_local size_t tlsNextParsedModulus = 0;

// Returns the modulus read from modulusHex, from the cache or read now;
// null when the text is no modulus RSAEncrypt takes (zero, or longer than
// RSA_MAX_MODULUS_BITS bits).
const ParsedModulus* parsedModulus(const char* modulusHex) {
  const size_t length = std::strlen(modulusHex);
  for (const ParsedModulus& entry : tlsParsedModuli) {
    if (entry.bits != 0 && entry.text.size() == length &&
        std::memcmp(entry.text.data(), modulusHex, length) == 0)
      return &entry;
  }
  const size_t bits = HexBitLength(modulusHex);
  if (bits == 0 || bits > RSA_MAX_MODULUS_BITS) return nullptr;
  ParsedModulus& entry = tlsParsedModuli[tlsNextParsedModulus];
  entry.bits = 0;
  try {
    entry.text.assign(modulusHex, length);
  } catch (...) {
    entry.text.clear();
    return nullptr;
  }
  if (StringToBigInt(&entry.n, modulusHex, 16) != 1) return nullptr;
  entry.bits = bits;
  tlsNextParsedModulus = (tlsNextParsedModulus + 1) % kParsedModuli;
  return &entry;
}

}  // namespace

char* RSAEncrypt(const char* modulusHex, const char* messageHex) {
  if (modulusHex == nullptr || messageHex == nullptr) return nullptr;
  const ParsedModulus* modulus = parsedModulus(modulusHex);
  if (modulus == nullptr) return nullptr;
  const size_t digits = 2 * ((modulus->bits + 7) / 8);

  BigInt m;
  BigInt c;  // public, as is the modulus
  ScopeWipe wipeM(&m, sizeof(m));
  if (StringToBigInt(&m, messageHex, 16) != 1 || RSAPublicOp(&c, m, modulus->n) != 1)
    return nullptr;

  // c < n: its digits, upper case, left-padded with zeros to the modulus's
  // byte length; two digits a byte, from the least significant end.
  char* out = static_cast<char*>(QnMalloc(digits + 1));
  if (out == nullptr) return nullptr;
  for (size_t byte = 0; 2 * byte < digits; ++byte) {
    const size_t word = byte / 4;
    const uint32_t value = word < c.length && word < BIGINT_WORDS ? c.words[word] : 0;
    std::memcpy(out + digits - 2 * byte - 2, kHexPairs.text[(value >> (8 * (byte % 4))) & 0xFFu],
                2);
  }
  out[digits] = '\0';
  return out;
}

unsigned char* addPKCS1Padding(size_t size, const unsigned char* data, size_t len) {
  if (data == nullptr || len == 0 || len > size || size - len < 11) return nullptr;
  qn::QnPtr<unsigned char> held(static_cast<unsigned char*>(QnMalloc(size)));
  unsigned char* block = held.get();
  if (block == nullptr) return nullptr;
  const size_t fill = size - len - 3;
  block[0] = 0x00;
  block[1] = 0x02;
  if (!fillNonZeroRandom(block + 2, fill)) return nullptr;
  block[size - len - 1] = 0x00;
  std::memcpy(block + size - len, data, len);
  return held.release();
}

unsigned char* addKeyouPadding(size_t size, const unsigned char* data, size_t len,
                               int asciiLength) {
  if (data == nullptr || len == 0 || len > size || size - len < 2) return nullptr;
  // A length its two header bytes cannot carry would be read back wrongly.
  if (asciiLength ? len / 10 > 0xFF - 0x30 : len > 0xFF) return nullptr;
  qn::QnPtr<unsigned char> held(static_cast<unsigned char*>(QnMalloc(size)));
  unsigned char* block = held.get();
  if (block == nullptr) return nullptr;
  block[0] = static_cast<unsigned char>(asciiLength ? 0x30 + len / 10 : 0x00);
  block[1] = static_cast<unsigned char>(asciiLength ? 0x30 + len % 10 : len);
  std::memcpy(block + 2, data, len);
  if (!fillNonZeroRandom(block + 2 + len, size - len - 2)) return nullptr;
  return held.release();
}

// ---- X9.8 PIN block ----

unsigned char* ansi_x98_pin_converter(const char* pin, const char* pan) {
  if (pin == nullptr) return nullptr;
  size_t pinLen = 0;
  while (pinLen <= 12 && pin[pinLen] != '\0') {
    if (!isDecimalDigit(pin[pinLen])) return nullptr;
    ++pinLen;
  }
  if (pinLen < 4 || pinLen > 12) return nullptr;

  // Sixteen nibbles each: PIN field 0, length, digits, F fill; PAN field
  // four 0 nibbles, then the rightmost 12 digits before the check digit.
  unsigned char pinNibbles[16];
  unsigned char panNibbles[16] = {0};
  ScopeWipe wipePin(pinNibbles, sizeof(pinNibbles));
  ScopeWipe wipePan(panNibbles, sizeof(panNibbles));
  pinNibbles[0] = 0;
  pinNibbles[1] = static_cast<unsigned char>(pinLen);
  for (size_t i = 2; i < 16; ++i)
    pinNibbles[i] = i - 2 < pinLen ? static_cast<unsigned char>(pin[i - 2] - '0') : 0x0F;

  if (pan != nullptr) {
    const size_t panLen = std::strlen(pan);
    if (panLen == 0) return nullptr;
    for (size_t i = 0; i < panLen; ++i)
      if (!isDecimalDigit(pan[i])) return nullptr;
    const size_t body = panLen - 1;  // digits before the check digit
    const size_t take = body < 12 ? body : 12;
    for (size_t i = 0; i < take; ++i)
      panNibbles[15 - i] = static_cast<unsigned char>(pan[body - 1 - i] - '0');
  }

  unsigned char* block = static_cast<unsigned char*>(QnMalloc(ANSI_X98_PIN_BLOCK_SIZE));
  if (block == nullptr) return nullptr;
  for (size_t i = 0; i < ANSI_X98_PIN_BLOCK_SIZE; ++i)
    block[i] = static_cast<unsigned char>(((pinNibbles[2 * i] ^ panNibbles[2 * i]) << 4) |
                                          (pinNibbles[2 * i + 1] ^ panNibbles[2 * i + 1]));
  return block;
}

// ---- DER ----

char* getModulusFromPublicKey(const char* derHex) {
  qn::QnPtr<unsigned char> held;
  size_t total = 0;
  if (Hex2Bin(derHex, qn::QnOut(&held), &total) != 1) return nullptr;
  const unsigned char* der = held.get();

  char* result = nullptr;
  size_t pos = 0;
  DerElement seq;
  DerElement modulus;
  DerElement exponent;
  static const unsigned char kExponent[] = {0x01, 0x00, 0x01};
  // The SEQUENCE ends where the text ends, so its two INTEGERs must end
  // there too: nothing may follow the exponent. A modulus whose first
  // content byte has its top bit set is a negative INTEGER.
  if (readDerElement(der, total, &pos, 0x30, &seq) && pos == total) {
    pos = seq.contentStart;
    if (readDerElement(der, total, &pos, 0x02, &modulus) &&
        readDerElement(der, total, &pos, 0x02, &exponent) && pos == total &&
        exponent.contentLen == 3 && std::memcmp(der + exponent.contentStart, kExponent, 3) == 0 &&
        modulus.contentLen > 0 && (der[modulus.contentStart] & 0x80) == 0) {
      size_t start = modulus.contentStart;
      const size_t end = modulus.contentStart + modulus.contentLen;
      while (start < end && der[start] == 0) ++start;
      if (start < end) result = Bin2Hex(der + start, end - start);
    }
  }
  return result;
}
