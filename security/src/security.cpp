// security.cpp: the encryption pipeline (see security.h).
#include "security/src/security.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "security/base/secure_buffer.h"
#include "security/src/BigInt.h"
#include "security/src/degree_v2.h"
#include "security/src/rc4.h"
#include "security/src/sec_utils.h"
#include "security/src/security_sm2.h"

namespace {

// A programming error of a caller (a null modulus, text or output pointer)
// stops the process with the condition's text, in every build type.
#define QN_REQUIRE(condition)                                               \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "security: assertion failed: %s\n", #condition); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

// OwnedBuffer is a QnMalloc'ed buffer of len bytes in a qn::QnPtr, which
// releases it (QnFree wipes it) on every path out of the function that holds
// it, together with its length. Texts are held in a qn::QnPtr<char> alone.
class OwnedBuffer {
 public:
  OwnedBuffer() = default;
  OwnedBuffer(void* p, size_t len) { reset(p, len); }

  // reset releases the held buffer and takes p (of len bytes).
  void reset(void* p = nullptr, size_t len = 0) {
    p_.reset(static_cast<unsigned char*>(p));
    len_ = p != nullptr ? len : 0;
  }
  // release hands the buffer over without wiping it.
  unsigned char* release() {
    len_ = 0;
    return p_.release();
  }
  unsigned char* bytes() const { return p_.get(); }
  size_t size() const { return len_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  qn::QnPtr<unsigned char> p_;
  size_t len_ = 0;
};

// Decodes a hexadecimal text into an owned buffer; false when the decoder
// fails.
bool decodeHex(const char* hex, OwnedBuffer* out) {
  qn::QnPtr<unsigned char> bytes;
  size_t length = 0;
  const int decoded = Hex2Bin(hex, qn::QnOut(&bytes), &length);
  if (decoded == 0 || (!bytes && length != 0)) return false;
  out->reset(bytes.release(), length);
  return true;
}

// blockBelowModulus tells whether the s-byte big-endian block is numerically
// smaller than the modulus, given as its decoded bytes. Textbook RSA of a
// block at or above the modulus reduces it, and the holder of the private
// key would recover a different block.
bool blockBelowModulus(const std::vector<unsigned char>& n, const unsigned char* block, size_t s) {
  size_t start = 0;
  while (start < n.size() && n[start] == 0) ++start;
  if (n.size() - start != s) return false;
  return std::memcmp(block, n.data() + start, s) < 0;
}

// A modulus text and its bytes as Hex2Bin decodes it.
struct DecodedModulus {
  std::string text;
  std::vector<unsigned char> bytes;
};

// The moduli decoded last on this thread. A modulus is public, and the
// engine encrypts under the same one or two keys again and again, so each is
// decoded once rather than per block.
constexpr size_t kDecodedModuli = 2;
thread_local DecodedModulus tlsDecodedModuli[kDecodedModuli];
thread_local size_t tlsNextDecodedModulus = 0;

// Returns the decoded bytes of the modulus text, from the cache or decoded
// now; null when it cannot be decoded.
const DecodedModulus* decodedModulus(const char* modulus) {
  if (modulus == nullptr) return nullptr;
  const size_t length = std::strlen(modulus);
  for (const DecodedModulus& entry : tlsDecodedModuli) {
    if (!entry.text.empty() && entry.text.size() == length &&
        std::memcmp(entry.text.data(), modulus, length) == 0)
      return &entry;
  }
  OwnedBuffer decoded;
  if (!decodeHex(modulus, &decoded)) return nullptr;
  DecodedModulus& entry = tlsDecodedModuli[tlsNextDecodedModulus];
  tlsNextDecodedModulus = (tlsNextDecodedModulus + 1) % kDecodedModuli;
  try {
    entry.text.assign(modulus, length);
    entry.bytes.assign(decoded.bytes(), decoded.bytes() + decoded.size());
  } catch (...) {
    entry.text.clear();
    entry.bytes.clear();
    return nullptr;
  }
  return &entry;
}

// Sets *out to the len-byte big-endian number at bytes, whose significant
// bytes (those after its leading zero bytes) fit in a BigInt.
void bigIntFromBytes(BigInt* out, const unsigned char* bytes, size_t len) {
  std::memset(out, 0, sizeof(*out));
  while (len > 0 && *bytes == 0) {
    ++bytes;
    --len;
  }
  // Whole words from the least significant end, then the leading bytes.
  size_t w = 0;
  for (; 4 * w + 4 <= len; ++w) {
    const unsigned char* p = bytes + len - 4 * w - 4;
    out->words[w] = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                    static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
  }
  if (4 * w < len) {
    uint32_t word = 0;
    for (size_t i = 0; i < len - 4 * w; ++i) word = word << 8 | bytes[i];
    out->words[w++] = word;
  }
  // No leading zero byte is left, so the top word is nonzero.
  out->length = w == 0 ? 1 : static_cast<uint32_t>(w);
}

// Writes the low s bytes of number, big-endian, to out.
void bigIntToBytes(const BigInt& number, unsigned char* out, size_t s) {
  for (size_t w = 0; 4 * w < s; ++w) {
    const uint32_t word = w < number.length ? number.words[w] : 0;
    for (size_t j = 0; j < 4 && 4 * w + j < s; ++j)
      out[s - 1 - 4 * w - j] = static_cast<unsigned char>(word >> (8 * j));
  }
}

// rsaPublicBlock hands out (in *out) the s-byte padded block raised to 65537
// modulo the modulus (hex text, s significant bytes), as s big-endian bytes:
// RSAPublicOp, as RSAEncrypt uses it, without hexadecimal texts in and out.
int rsaPublicBlock(const char* modulus, const unsigned char* block, size_t s, OwnedBuffer* out) {
  const DecodedModulus* decoded = decodedModulus(modulus);
  if (decoded == nullptr || !blockBelowModulus(decoded->bytes, block, s))
    return QN_ENC_ERR_PUBLIC_OP;
  const std::vector<unsigned char>& nBytes = decoded->bytes;
  if (s > RSA_MAX_MODULUS_BITS / 8) return QN_ENC_ERR_PUBLIC_OP;
  BigInt m;
  BigInt n;
  BigInt c;
  ScopeWipe wipeM(&m, sizeof(m));
  ScopeWipe wipeN(&n, sizeof(n));
  ScopeWipe wipeC(&c, sizeof(c));
  bigIntFromBytes(&m, block, s);
  bigIntFromBytes(&n, nBytes.data(), nBytes.size());
  if (RSAPublicOp(&c, m, n) != 1) return QN_ENC_ERR_PUBLIC_OP;
  out->reset(QnMalloc(s), s);
  if (!*out) return QN_ENC_ERR_PUBLIC_OP;
  bigIntToBytes(c, out->bytes(), s);
  return QN_ENC_OK;
}

// rsaEncryptBlock encrypts the s-byte padded block with the modulus and hands
// out the cipher text as 2s upper-case hexadecimal digits (QnFree).
int rsaEncryptBlock(const char* modulus, const unsigned char* block, size_t s, char** hexOut) {
  *hexOut = nullptr;
  OwnedBuffer cipher;
  const int status = rsaPublicBlock(modulus, block, s, &cipher);
  if (status != QN_ENC_OK) return status;
  char* hex = Bin2Hex(cipher.bytes(), s);
  if (hex == nullptr) return QN_ENC_ERR_PUBLIC_OP;
  *hexOut = hex;
  return QN_ENC_OK;
}

// Padding selects the block layout of an RSA layer.
enum class Padding { kPkcs1, kKeyou };

// rsaPadBlock pads the text into a new s-byte block for the modulus.
int rsaPadBlock(Padding padding, size_t s, const char* text, unsigned long length,
                OwnedBuffer* block) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  if (padding == Padding::kPkcs1) {
    block->reset(addPKCS1Padding(s, data, length), s);
    if (!*block) return QN_ENC_ERR_PKCS1_PADDING;
  } else {
    // The engine always writes the Keyou length as two ASCII digits.
    block->reset(addKeyouPadding(s, data, length, 1), s);
    if (!*block) return QN_ENC_ERR_KEYOU_PADDING;
  }
  return QN_ENC_OK;
}

// rsaEncryptHex pads and encrypts one RSA block and hands out its hex.
int rsaEncryptHex(Padding padding, const char* modulus, const char* text, unsigned long length,
                  char** hexOut) {
  *hexOut = nullptr;
  const size_t s = RSASize(modulus);
  OwnedBuffer block;
  const int status = rsaPadBlock(padding, s, text, length, &block);
  if (status != QN_ENC_OK) return status;
  return rsaEncryptBlock(modulus, block.bytes(), s, hexOut);
}

// rsaPadAndEncrypt pads and encrypts one RSA block and hands out its s bytes.
int rsaPadAndEncrypt(Padding padding, const char* modulus, const char* text, unsigned long length,
                     OwnedBuffer* out) {
  const size_t s = RSASize(modulus);
  OwnedBuffer block;
  const int status = rsaPadBlock(padding, s, text, length, &block);
  if (status != QN_ENC_OK) return status;
  return rsaPublicBlock(modulus, block.bytes(), s, out);
}

// rsaEncryptBytes is rsaPadAndEncrypt: the cipher text rsaEncryptHex writes in
// hexadecimal, as its s bytes.
int rsaEncryptBytes(Padding padding, const char* modulus, const char* text, unsigned long length,
                    OwnedBuffer* out) {
  return rsaPadAndEncrypt(padding, modulus, text, length, out);
}

// base64Out writes len bytes as one line of base64 into *out (QnFree).
int base64Out(const unsigned char* data, size_t len, char** out) {
  *out = QnBase64Encode(data, len);
  return *out != nullptr ? QN_ENC_OK : QN_ENC_ERR_BASE64;
}

// rsaEncryptBase64 is rsaEncryptBytes written as base64.
int rsaEncryptBase64(Padding padding, const char* modulus, const char* text, unsigned long length,
                     char** out) {
  *out = nullptr;
  OwnedBuffer bytes;
  const int status = rsaEncryptBytes(padding, modulus, text, length, &bytes);
  if (status != QN_ENC_OK) return status;
  return base64Out(bytes.bytes(), bytes.size(), out);
}

// Writes value as exactly eight ASCII decimal digits ("%08d") at dst; false
// when it does not fit.
bool putLength8(unsigned char* dst, size_t value) {
  if (value > 99999999u) return false;
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08d", static_cast<int>(value));
  std::memcpy(dst, digits, 8);
  return true;
}

// The SIMPLEBLOB header that precedes the RSA block in the envelope: bType
// SIMPLEBLOB, bVersion 2, reserved, aiKeyAlg CALG_RC4 (0x6801) and the
// algid of the encrypting key CALG_RSA_KEYX (0xA400), little-endian.
constexpr unsigned char kSimpleBlobHeader[12] = {0x01, 0x02, 0x00, 0x00, 0x01, 0x68,
                                                 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00};

// hexToBase64 re-writes hexadecimal text (the raw SM2 cipher text) as one
// line of base64 of its bytes.
int hexToBase64(const char* hex, char** out) {
  *out = nullptr;
  OwnedBuffer bytes;
  if (!decodeHex(hex, &bytes)) return QN_ENC_ERR_HEX_DECODE;
  return base64Out(bytes.bytes(), bytes.size(), out);
}

// firstLayer encrypts the plaintext by the context's first layer and hands
// out the layer's text output.
int firstLayer(const _ContextV2& context, const char* plaintext, unsigned long length, char** out) {
  *out = nullptr;
  switch (context.layer1Algorithm) {
    case ALGORITHM_TYPE_RSA_PKCS1:
    case ALGORITHM_TYPE_RSA_KEYOU: {
      if (context.layer1KeyA == nullptr) return QN_ENC_ERR_LAYER1_KEY;
      const Padding padding =
          context.layer1Algorithm == ALGORITHM_TYPE_RSA_PKCS1 ? Padding::kPkcs1 : Padding::kKeyou;
      if (context.cipherFormat == CIPHER_FORMAT_TYPE_RAW_HEX)
        return rsaEncryptHex(padding, context.layer1KeyA, plaintext, length, out);
      if (context.cipherFormat == CIPHER_FORMAT_TYPE_RAW_BASE64)
        return rsaEncryptBase64(padding, context.layer1KeyA, plaintext, length, out);
      return QN_ENC_ERR_FORMAT;
    }
    case ALGORITHM_TYPE_RSA_RC4:
      // The envelope is always base64; the format is not consulted. The
      // plaintext goes in with its full length (a PIN block or zero fill may
      // hold zero bytes).
      if (context.layer1KeyA == nullptr) return QN_ENC_ERR_LAYER1_KEY;
      return encryptStandardBytes(QN_RC4_SKIP, context.layer1KeyA, plaintext, length, out);
    case ALGORITHM_TYPE_SM2: {
      if (context.layer1KeyA == nullptr || context.layer1KeyB == nullptr)
        return QN_ENC_ERR_LAYER1_KEY;
      switch (context.cipherFormat) {
        case CIPHER_FORMAT_TYPE_RAW_HEX:
        case CIPHER_FORMAT_TYPE_RAW_BASE64: {
          qn::QnPtr<char> hex;
          size_t hexLength = 0;
          const int status = encryptSM2_C1C3C2(context.layer1KeyA, context.layer1KeyB, plaintext,
                                               length, qn::QnOut(&hex), &hexLength);
          if (status != QN_ENC_OK) return status;
          if (context.cipherFormat == CIPHER_FORMAT_TYPE_RAW_HEX) {
            *out = hex.release();
            return QN_ENC_OK;
          }
          return hexToBase64(hex.get(), out);
        }
        case CIPHER_FORMAT_TYPE_DER_BASE64:
        case CIPHER_FORMAT_TYPE_DER_HEX: {
          qn::QnPtr<unsigned char> der;
          size_t derLength = 0;
          const int status = encryptSM2DER(context.layer1KeyA, context.layer1KeyB, plaintext,
                                           length, qn::QnOut(&der), &derLength);
          if (status != QN_ENC_OK) return status;
          if (context.cipherFormat == CIPHER_FORMAT_TYPE_DER_BASE64)
            return base64Out(der.get(), derLength, out);
          *out = Bin2Hex(der.get(), derLength);
          return *out != nullptr ? QN_ENC_OK : QN_ENC_ERR_HEX_ENCODE;
        }
        default: return QN_ENC_ERR_FORMAT;
      }
    }
    default: return QN_ENC_ERR_FORMAT;
  }
}

// layer2Text builds the layer-2 text of the plaintext's degree letter, the
// factor and the first layer's output. The degree letter rates the
// plaintext as a text: up to its first zero byte or its end.
char* layer2Text(const _ContextV2& context, const char* plaintext, unsigned long length,
                 const char* factor, const char* layer1Output) {
  const void* zero = std::memchr(plaintext, 0, length);
  const size_t textLength =
      zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - plaintext) : length;
  SecureString asText(plaintext, textLength);
  const char letter =
      static_cast<char>(getDegreeV2(static_cast<unsigned>(context.degreeRuleType), asText.c_str()));
  return getPEStandardText(factor, letter, layer1Output);
}

}  // namespace

int encryptStandardBytes(int skip, const char* modulus, const char* text, unsigned long length,
                         char** cipheredText) {
  QN_REQUIRE(NULL != modulus);
  QN_REQUIRE(NULL != text);
  QN_REQUIRE(NULL != cipheredText);
  *cipheredText = nullptr;
  if (skip < 0) return QN_ENC_ERR_ARGUMENT;

  const size_t s = RSASize(modulus);
  const size_t t = length;
  OwnedBuffer copy(QnMalloc(t + 1), t + 1);
  if (!copy) return QN_ENC_ERR_ALLOC;
  std::memcpy(copy.bytes(), text, t);
  copy.bytes()[t] = 0;

  unsigned char key[QN_RC4_KEY_BYTES];
  ScopeWipe keyWipe(key, sizeof key);
  if (generateRandom(key, sizeof key) != 1) return QN_ENC_ERR_RANDOM;

  {
    rc4_state state;
    ScopeWipe stateWipe(&state, sizeof state);
    prepare_key(key, sizeof key, &state);
    OwnedBuffer scratch(QnMalloc(skip > 0 ? skip : 1), skip > 0 ? skip : 1);
    if (!scratch) return QN_ENC_ERR_ALLOC;
    std::memset(scratch.bytes(), 0, scratch.size());
    if (skip > 0) rc4(scratch.bytes(), skip, &state);
    if (t > 0) rc4(copy.bytes(), t, &state);
  }

  OwnedBuffer block(addPKCS1Padding(s, key, sizeof key), s);
  if (!block) return QN_ENC_ERR_PKCS1_PADDING;
  OwnedBuffer cipher;
  const int status = rsaPublicBlock(modulus, block.bytes(), s, &cipher);
  if (status != QN_ENC_OK) return status;
  const size_t n = s;

  const size_t total = n + t + 28;
  OwnedBuffer envelope(QnMalloc(total), total);
  if (!envelope) return QN_ENC_ERR_ALLOC;
  unsigned char* e = envelope.bytes();
  if (!putLength8(e, n + 12) || !putLength8(e + 20 + n, t)) return QN_ENC_ERR_ALLOC;
  std::memcpy(e + 8, kSimpleBlobHeader, sizeof kSimpleBlobHeader);
  // CryptoAPI keeps the encrypted key least significant byte first.
  for (size_t i = 0; i < n; ++i) e[20 + i] = cipher.bytes()[n - 1 - i];
  if (t > 0) std::memcpy(e + 28 + n, copy.bytes(), t);
  return base64Out(e, total, cipheredText);
}

int encryptStandard(int skip, const char* modulus, const char* text, char** cipheredText) {
  QN_REQUIRE(NULL != modulus);
  QN_REQUIRE(NULL != text);
  QN_REQUIRE(NULL != cipheredText);
  return encryptStandardBytes(skip, modulus, text, std::strlen(text), cipheredText);
}

int encryptRSAPkcs1WithHEX(const char* modulus, const char* text, unsigned long length,
                           char** cipheredText) {
  QN_REQUIRE(NULL != modulus);
  QN_REQUIRE(NULL != text);
  QN_REQUIRE(NULL != cipheredText);
  return rsaEncryptHex(Padding::kPkcs1, modulus, text, length, cipheredText);
}

int encryptRSAPkcs1(const char* modulus, const char* text, unsigned long length,
                    unsigned char** cipheredText, unsigned long* cipheredTextLength) {
  QN_REQUIRE(NULL != modulus);
  QN_REQUIRE(NULL != text);
  QN_REQUIRE(NULL != cipheredText);
  QN_REQUIRE(NULL != cipheredTextLength);
  *cipheredText = nullptr;
  *cipheredTextLength = 0;
  OwnedBuffer bytes;
  const int status = rsaEncryptBytes(Padding::kPkcs1, modulus, text, length, &bytes);
  if (status != QN_ENC_OK) return status;
  *cipheredTextLength = bytes.size();
  *cipheredText = bytes.release();
  return QN_ENC_OK;
}

int encryptRSAPkcs1WithBase64(const char* modulus, const char* text, unsigned long length,
                              char** cipheredText) {
  QN_REQUIRE(NULL != modulus);
  QN_REQUIRE(NULL != text);
  QN_REQUIRE(NULL != cipheredText);
  return rsaEncryptBase64(Padding::kPkcs1, modulus, text, length, cipheredText);
}

int keyouEncryptWithHEX(const char* modulus, const char* text, unsigned long length,
                        char** cipheredText) {
  QN_REQUIRE(NULL != modulus);
  QN_REQUIRE(NULL != text);
  QN_REQUIRE(NULL != cipheredText);
  return rsaEncryptHex(Padding::kKeyou, modulus, text, length, cipheredText);
}

int keyouEncryptWithBase64(const char* modulus, const char* text, unsigned long length,
                           char** cipheredText) {
  QN_REQUIRE(NULL != modulus);
  QN_REQUIRE(NULL != text);
  QN_REQUIRE(NULL != cipheredText);
  return rsaEncryptBase64(Padding::kKeyou, modulus, text, length, cipheredText);
}

char* getPEStandardText(const char* factor, char degreeLetter, const char* layer1Output) {
  if (factor == nullptr || layer1Output == nullptr) return nullptr;
  const size_t f = std::strlen(factor);
  const size_t o = std::strlen(layer1Output);
  const size_t size = f + o + 50;
  auto* text = static_cast<char*>(QnMalloc(size));
  if (text == nullptr) return nullptr;
  std::memset(text, 0, size);
  // The block is zeroed and 50 bytes longer than the pieces: the text ends
  // in a NUL.
  text[0] = degreeLetter;
  std::memcpy(text + 1, factor, f);  // NOLINT(bugprone-not-null-terminated-result)
  text[1 + f] = ':';
  std::memcpy(text + 2 + f, layer1Output, o);  // NOLINT(bugprone-not-null-terminated-result)
  return text;
}

int qnEncryptV2(_ContextV2* context, char** cipherText, const char* plaintext,
                unsigned long plaintextLength, const char* factor) {
  if (cipherText != nullptr) *cipherText = nullptr;
  if (context == nullptr || cipherText == nullptr || plaintext == nullptr)
    return QN_ENC_ERR_ARGUMENT;
  if (context->reserved != 0) return QN_ENC_ERR_RESERVED;
  if (context->layer1Algorithm <= ALGORITHM_TYPE_NONE ||
      context->layer1Algorithm > ALGORITHM_TYPE_SM2)
    return QN_ENC_ERR_FORMAT;

  qn::QnPtr<char> layer1;
  int status = firstLayer(*context, plaintext, plaintextLength, qn::QnOut(&layer1));
  if (status != QN_ENC_OK) return status;

  switch (context->layer2Algorithm) {
    case ALGORITHM_TYPE_NONE: *cipherText = layer1.release(); return QN_ENC_OK;
    case ALGORITHM_TYPE_RSA_RC4: {
      if (context->layer1Algorithm == ALGORITHM_TYPE_RSA_RC4) return QN_ENC_ERR_RC4_OVER_RC4;
      if (context->layer2KeyA == nullptr) return QN_ENC_ERR_LAYER2_KEY;
      if (factor == nullptr) return QN_ENC_ERR_ARGUMENT;
      const qn::QnPtr<char> text(
          layer2Text(*context, plaintext, plaintextLength, factor, layer1.get()));
      if (!text) return QN_ENC_ERR_ALLOC;
      return encryptStandard(QN_RC4_SKIP, context->layer2KeyA, text.get(), cipherText);
    }
    case ALGORITHM_TYPE_SM2: {
      if (context->layer1Algorithm != ALGORITHM_TYPE_SM2) return QN_ENC_ERR_SM2_OVER_OTHER;
      if (context->layer2KeyA == nullptr || context->layer2KeyB == nullptr)
        return QN_ENC_ERR_LAYER2_KEY;
      if (factor == nullptr) return QN_ENC_ERR_ARGUMENT;
      const qn::QnPtr<char> text(
          layer2Text(*context, plaintext, plaintextLength, factor, layer1.get()));
      if (!text) return QN_ENC_ERR_ALLOC;
      qn::QnPtr<char> hex;
      size_t hexLength = 0;
      status = encryptSM2_C1C3C2(context->layer2KeyA, context->layer2KeyB, text.get(),
                                 std::strlen(text.get()), qn::QnOut(&hex), &hexLength);
      if (status != QN_ENC_OK) return status;
      return hexToBase64(hex.get(), cipherText);
    }
    default: return QN_ENC_ERR_FORMAT;
  }
}
