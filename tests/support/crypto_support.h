// crypto_support.h: the private-key side of the engine's cipher forms with
// OpenSSL, knowing none of the engine's names, for tests only (header-only):
// key pairs made when a test runs and their public halves in every form the
// engine accepts, hexadecimal and base64 as the outputs write them, RSA with
// either padding removed, the RC4 envelope taken apart and opened, SM2 raw
// and DER cipher texts decrypted, and OpenSSL's digests. Everything here is
// computed independently of the engine's own routines, so a test that
// compares the two checks the engine and not a copy of it.
#ifndef TESTS_SUPPORT_CRYPTO_SUPPORT_H_
#define TESTS_SUPPORT_CRYPTO_SUPPORT_H_

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "security/base/openssl_ptr.h"
#include "security/base/secure_buffer.h"

namespace qntest {

using Bytes = std::vector<unsigned char>;

// NamedFreeDeleter<T> is qn::Deleter<T> for owners that are also handed T's
// free routine as a second constructor argument: the routine is ignored, the
// handle goes to qn::Deleter<T> (the same routine, or its clearing form). An
// owner made by qn::UniquePtr<T> converts to it.
template <class T>
struct NamedFreeDeleter : qn::Deleter<T> {
  NamedFreeDeleter() = default;
  NamedFreeDeleter(void (*)(T*)) {}    // NOLINT: implicit, as the routine was passed
  NamedFreeDeleter(qn::Deleter<T>) {}  // NOLINT: implicit, from qn::UniquePtr<T>
};

// Owners that accept (handle, free routine) as well as a bare handle. The
// helpers below return qn::UniquePtr, which converts to these.
using PkeyPtr = std::unique_ptr<EVP_PKEY, NamedFreeDeleter<EVP_PKEY>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, NamedFreeDeleter<EVP_PKEY_CTX>>;
using BnPtr = std::unique_ptr<BIGNUM, NamedFreeDeleter<BIGNUM>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, NamedFreeDeleter<EVP_CIPHER_CTX>>;

// ---- codings --------------------------------------------------------------

// Upper-case hexadecimal of len bytes.
inline std::string hexEncode(const unsigned char* data, size_t len) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * len);
  for (size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}
inline std::string hexEncode(const Bytes& b) { return hexEncode(b.data(), b.size()); }
inline std::string hexEncode(const std::string& b) {
  return hexEncode(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

// Lower-case hexadecimal of len bytes (the form of the vector fixtures).
inline std::string hexEncodeLower(const unsigned char* data, size_t len) {
  std::string out = hexEncode(data, len);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strict hexadecimal decoding: an even number of digits of either case.
inline bool hexDecode(const std::string& hex, Bytes* out) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return true;
}

// fromHex decodes hexadecimal a test wrote itself (or took from a fixture),
// strictly as hexDecode; it throws std::invalid_argument for a text that is
// not such hexadecimal, which fails the test that asked.
inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  if (!hexDecode(hex, &out)) throw std::invalid_argument("not hexadecimal: " + hex);
  return out;
}

// Standard base64 of len bytes in one line, by OpenSSL.
inline std::string base64Encode(const unsigned char* data, size_t len) {
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(len));
  out.resize(n);
  return out;
}

// Strict one-line base64 decoding by OpenSSL: standard alphabet, "=" padding,
// no white space.
inline bool base64Decode(const std::string& text, Bytes* out) {
  if (text.size() % 4 != 0) return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
      return false;
  out->assign(text.size() / 4 * 3 + 1, 0);
  const int n = EVP_DecodeBlock(out->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  if (!text.empty() && text.back() == '=') --len;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  out->resize(len);
  return true;
}

// ---- keys ----------------------------------------------------------------

// A new RSA key pair of the given size with exponent 65537.
inline qn::UniquePtr<EVP_PKEY> makeRsaKey(unsigned bits) {
  return qn::UniquePtr<EVP_PKEY>(EVP_RSA_gen(bits));
}

// A new SM2 key pair on the SM2 recommended curve.
inline qn::UniquePtr<EVP_PKEY> makeSm2Key() {
  return qn::UniquePtr<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

inline qn::UniquePtr<BIGNUM> bnParam(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) bn = nullptr;
  return qn::UniquePtr<BIGNUM>(bn);
}

// The RSA modulus as upper-case hexadecimal, most significant first, without
// leading zero bytes.
inline std::string rsaModulusHex(const EVP_PKEY* key) {
  qn::UniquePtr<BIGNUM> n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
  if (!n) return "";
  Bytes b(BN_num_bytes(n.get()));
  BN_bn2bin(n.get(), b.data());
  return hexEncode(b);
}

// The RSA modulus size in bytes.
inline size_t rsaSize(const EVP_PKEY* key) { return static_cast<size_t>(EVP_PKEY_get_size(key)); }

// The public key as a CryptoAPI PUBLICKEYBLOB in base64: 06 02 00 00,
// aiKeyAlg (little-endian), "RSA1", bitlen, pubexp 65537, modulus
// least significant byte first.
inline std::string rsaBlobBase64(const EVP_PKEY* key, uint32_t aiKeyAlg = 0xA400) {
  qn::UniquePtr<BIGNUM> n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
  if (!n) return "";
  const uint32_t bits = static_cast<uint32_t>(EVP_PKEY_get_bits(key));
  Bytes blob = {0x06, 0x02, 0x00, 0x00};
  auto le32 = [&blob](uint32_t v) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  le32(aiKeyAlg);
  blob.insert(blob.end(), {'R', 'S', 'A', '1'});
  le32(bits);
  le32(65537);
  Bytes modulus(bits / 8);
  BN_bn2lebinpad(n.get(), modulus.data(), static_cast<int>(modulus.size()));
  blob.insert(blob.end(), modulus.begin(), modulus.end());
  return base64Encode(blob.data(), blob.size());
}

// The public key as a PKCS#1 RSAPublicKey DER in upper-case hexadecimal.
inline std::string rsaDerHex(const EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = i2d_PublicKey(key, &der);
  if (len <= 0) return "";
  std::string hex = hexEncode(der, static_cast<size_t>(len));
  OPENSSL_free(der);
  return hex;
}

// The SM2 public point as two texts of 64 upper-case hexadecimal digits.
inline std::pair<std::string, std::string> sm2PointHex(const EVP_PKEY* key) {
  qn::UniquePtr<BIGNUM> x = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_X);
  qn::UniquePtr<BIGNUM> y = bnParam(key, OSSL_PKEY_PARAM_EC_PUB_Y);
  if (!x || !y) return {"", ""};
  unsigned char bx[32], by[32];
  BN_bn2binpad(x.get(), bx, 32);
  BN_bn2binpad(y.get(), by, 32);
  return {hexEncode(bx, 32), hexEncode(by, 32)};
}

// The "sm2-hex" key text: X, a comma, Y.
inline std::string sm2KeyText(const EVP_PKEY* key) {
  auto xy = sm2PointHex(key);
  return xy.first + "," + xy.second;
}

// ---- RSA -----------------------------------------------------------------

// rsaRawDecrypt applies the private key to an s-byte cipher text with no
// padding removed; the block comes back as s bytes, most significant first.
inline bool rsaRawDecrypt(EVP_PKEY* key, const unsigned char* cipher, size_t len,
                          SecureBytes* block) {
  qn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1)
    return false;
  size_t outLen = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, cipher, len) != 1) return false;
  block->assign(outLen, 0);
  if (EVP_PKEY_decrypt(ctx.get(), block->data(), &outLen, cipher, len) != 1) return false;
  block->resize(outLen);
  return true;
}

// parsePkcs1Type2 removes EME-PKCS1-v1_5 padding: 00 02, at least eight
// non-zero bytes, 00, message.
inline bool parsePkcs1Type2(const SecureBytes& block, SecureBytes* message) {
  if (block.size() < 11 || block[0] != 0x00 || block[1] != 0x02) return false;
  size_t i = 2;
  while (i < block.size() && block[i] != 0x00) ++i;
  if (i == block.size() || i - 2 < 8) return false;
  message->assign(block.begin() + static_cast<std::ptrdiff_t>(i + 1), block.end());
  return true;
}

// parseKeyou removes the Keyou layout written with an ASCII length: the
// message length as two ASCII digits ('0' + len / 10, '0' + len % 10), the
// message, then non-zero filler up to the block's end.
inline bool parseKeyou(const SecureBytes& block, SecureBytes* message) {
  if (block.size() < 3 || block[0] < '0' || block[1] < '0' || block[1] > '9') return false;
  const size_t len = static_cast<size_t>(block[0] - '0') * 10 + (block[1] - '0');
  if (len == 0 || len + 2 > block.size()) return false;
  for (size_t i = len + 2; i < block.size(); ++i)
    if (block[i] == 0x00) return false;
  message->assign(block.begin() + 2, block.begin() + 2 + static_cast<std::ptrdiff_t>(len));
  return true;
}

// rsaDecrypt decrypts an engine RSA cipher text (big-endian) and removes the
// named padding.
enum class RsaPadding { kPkcs1, kKeyou };
inline bool rsaDecrypt(EVP_PKEY* key, RsaPadding padding, const Bytes& cipher,
                       SecureBytes* message) {
  SecureBytes block;
  if (!rsaRawDecrypt(key, cipher.data(), cipher.size(), &block)) return false;
  return padding == RsaPadding::kPkcs1 ? parsePkcs1Type2(block, message)
                                       : parseKeyou(block, message);
}

// ---- RC4 -----------------------------------------------------------------

// rc4Decrypt runs OpenSSL's RC4 (legacy provider, in a library context of
// its own) under key, discards skip key-stream bytes and XORs the stream
// into data.
inline bool rc4Decrypt(const unsigned char* key, size_t keyLen, size_t skip, const Bytes& data,
                       SecureBytes* out) {
  struct LibCtx {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = ctx ? OSSL_PROVIDER_load(ctx, "legacy") : nullptr;
    ~LibCtx() {
      if (legacy) OSSL_PROVIDER_unload(legacy);
      OSSL_LIB_CTX_free(ctx);
    }
  } lib;
  if (lib.legacy == nullptr) return false;
  qn::UniquePtr<EVP_CIPHER> rc4(EVP_CIPHER_fetch(lib.ctx, "RC4", nullptr));
  qn::UniquePtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!rc4 || !ctx || EVP_DecryptInit_ex2(ctx.get(), rc4.get(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(keyLen)) != 1 ||
      EVP_DecryptInit_ex2(ctx.get(), nullptr, key, nullptr, nullptr) != 1)
    return false;
  int n = 0;
  Bytes discard(skip + 1);
  if (skip > 0 &&
      EVP_DecryptUpdate(ctx.get(), discard.data(), &n, discard.data(), static_cast<int>(skip)) != 1)
    return false;
  out->assign(data.size() + 1, 0);
  if (EVP_DecryptUpdate(ctx.get(), out->data(), &n, data.data(), static_cast<int>(data.size())) !=
      1)
    return false;
  out->resize(data.size());
  return true;
}

// Rc4Envelope is the RC4 envelope taken apart field by field.
struct Rc4Envelope {
  std::string blobLength;  // bytes 0-7, ASCII digits
  Bytes simpleBlobHeader;  // bytes 8-19
  Bytes rsaBlockLsbFirst;  // n bytes, as stored
  std::string textLength;  // 8 ASCII digits after the RSA block
  Bytes encryptedText;     // the rest
};

// splitRc4Envelope takes the decoded envelope apart for an n-byte RSA block;
// false when the bytes cannot hold the fixed fields.
inline bool splitRc4Envelope(const Bytes& e, size_t n, Rc4Envelope* out) {
  if (e.size() < n + 28) return false;
  out->blobLength.assign(e.begin(), e.begin() + 8);
  out->simpleBlobHeader.assign(e.begin() + 8, e.begin() + 20);
  out->rsaBlockLsbFirst.assign(e.begin() + 20, e.begin() + 20 + static_cast<std::ptrdiff_t>(n));
  out->textLength.assign(e.begin() + 20 + static_cast<std::ptrdiff_t>(n),
                         e.begin() + 28 + static_cast<std::ptrdiff_t>(n));
  out->encryptedText.assign(e.begin() + 28 + static_cast<std::ptrdiff_t>(n), e.end());
  return true;
}

// openRc4Envelope checks every fixed field of an envelope written in base64
// for the key's modulus, recovers the 16-byte RC4 key and returns the text.
// On failure *why names the field that did not match.
inline bool openRc4Envelope(EVP_PKEY* key, const std::string& base64, SecureBytes* text,
                            std::string* why, SecureBytes* rc4Key = nullptr) {
  static const unsigned char kHeader[12] = {0x01, 0x02, 0x00, 0x00, 0x01, 0x68,
                                            0x00, 0x00, 0x00, 0xA4, 0x00, 0x00};
  auto fail = [why](const std::string& reason) {
    *why = reason;
    return false;
  };
  Bytes e;
  const size_t n = rsaSize(key);
  Rc4Envelope env;
  if (!base64Decode(base64, &e)) return fail("not one line of base64");
  if (!splitRc4Envelope(e, n, &env)) return fail("too short");
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08zu", n + 12);
  if (env.blobLength != expected) return fail("key blob length " + env.blobLength);
  if (std::memcmp(env.simpleBlobHeader.data(), kHeader, 12) != 0)
    return fail("SIMPLEBLOB header " + hexEncode(env.simpleBlobHeader));
  std::snprintf(expected, sizeof expected, "%08zu", env.encryptedText.size());
  if (env.textLength != expected) return fail("text length " + env.textLength);
  Bytes bigEndian(env.rsaBlockLsbFirst.rbegin(), env.rsaBlockLsbFirst.rend());
  SecureBytes sessionKey;
  if (!rsaDecrypt(key, RsaPadding::kPkcs1, bigEndian, &sessionKey))
    return fail("RSA block does not decrypt to a PKCS#1 type 2 block");
  if (sessionKey.size() != 16) return fail("RC4 key is not 16 bytes");
  if (rc4Key != nullptr) *rc4Key = sessionKey;
  if (!rc4Decrypt(sessionKey.data(), sessionKey.size(), 512, env.encryptedText, text))
    return fail("RC4 unavailable");
  return true;
}

// ---- SM2 -----------------------------------------------------------------

// A DER TLV with a definite length; false when it does not fit.
inline bool derRead(const unsigned char* p, size_t avail, unsigned char* tag, size_t* header,
                    size_t* length) {
  if (avail < 2) return false;
  *tag = p[0];
  size_t len = p[1];
  size_t h = 2;
  if (len & 0x80) {
    const size_t count = len & 0x7F;
    if (count == 0 || count > 4 || avail < 2 + count) return false;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = len << 8 | p[2 + i];
    h += count;
  }
  if (len > avail - h) return false;
  *header = h;
  *length = len;
  return true;
}

inline void derAppend(Bytes* out, unsigned char tag, const Bytes& content) {
  out->push_back(tag);
  const size_t len = content.size();
  if (len < 0x80) {
    out->push_back(static_cast<unsigned char>(len));
  } else if (len < 0x100) {
    out->push_back(0x81);
    out->push_back(static_cast<unsigned char>(len));
  } else {
    out->push_back(0x82);
    out->push_back(static_cast<unsigned char>(len >> 8));
    out->push_back(static_cast<unsigned char>(len));
  }
  out->insert(out->end(), content.begin(), content.end());
}

// A DER INTEGER content for a non-negative big-endian number.
inline Bytes derUnsigned(const unsigned char* p, size_t len) {
  size_t i = 0;
  while (i + 1 < len && p[i] == 0) ++i;
  Bytes content;
  if (p[i] & 0x80) content.push_back(0x00);
  content.insert(content.end(), p + i, p + len);
  return content;
}

// sm2DecryptDer decrypts a GM/T 0009 SM2 cipher text in DER with OpenSSL.
inline bool sm2DecryptDer(EVP_PKEY* key, const Bytes& der, SecureBytes* message) {
  qn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1) return false;
  size_t outLen = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, der.data(), der.size()) != 1) return false;
  message->assign(outLen + 1, 0);
  if (EVP_PKEY_decrypt(ctx.get(), message->data(), &outLen, der.data(), der.size()) != 1)
    return false;
  message->resize(outLen);
  return true;
}

// sm2RawToDer re-writes a raw cipher text x1 || y1 || C3 || C2 (no 04 byte)
// as the DER SEQUENCE { INTEGER x1, INTEGER y1, OCTET STRING C3, OCTET
// STRING C2 }.
inline bool sm2RawToDer(const Bytes& raw, Bytes* der) {
  if (raw.size() <= 96) return false;
  Bytes body;
  derAppend(&body, 0x02, derUnsigned(raw.data(), 32));
  derAppend(&body, 0x02, derUnsigned(raw.data() + 32, 32));
  derAppend(&body, 0x04, Bytes(raw.begin() + 64, raw.begin() + 96));
  derAppend(&body, 0x04, Bytes(raw.begin() + 96, raw.end()));
  der->clear();
  derAppend(der, 0x30, body);
  return true;
}

// sm2DecryptRaw decrypts a raw cipher text x1 || y1 || C3 || C2.
inline bool sm2DecryptRaw(EVP_PKEY* key, const Bytes& raw, SecureBytes* message) {
  Bytes der;
  return sm2RawToDer(raw, &der) && sm2DecryptDer(key, der, message);
}

// Sm2DerFields is the DER cipher text taken apart: the four element tags in
// order and the contents of the two OCTET STRINGs.
struct Sm2DerFields {
  std::vector<unsigned char> tags;
  Bytes c3;
  Bytes c2;
};

// splitSm2Der reads a SEQUENCE that spans all of der and its elements.
inline bool splitSm2Der(const Bytes& der, Sm2DerFields* out) {
  unsigned char tag;
  size_t h, len;
  if (!derRead(der.data(), der.size(), &tag, &h, &len) || tag != 0x30 || h + len != der.size())
    return false;
  size_t pos = h;
  out->tags.clear();
  while (pos < der.size()) {
    size_t eh, elen;
    if (!derRead(der.data() + pos, der.size() - pos, &tag, &eh, &elen)) return false;
    out->tags.push_back(tag);
    Bytes content(der.begin() + static_cast<std::ptrdiff_t>(pos + eh),
                  der.begin() + static_cast<std::ptrdiff_t>(pos + eh + elen));
    if (out->tags.size() == 3) out->c3 = content;
    if (out->tags.size() == 4) out->c2 = content;
    pos += eh + elen;
  }
  return true;
}

// ---- texts ---------------------------------------------------------------

// isUpperHex: s is not empty and holds upper-case hexadecimal digits only.
inline bool isUpperHex(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// ---- digests -------------------------------------------------------------

// Upper-case hexadecimal digest of len bytes by the named OpenSSL digest.
inline std::string digestHex(const char* name, const void* data, size_t len) {
  qn::UniquePtr<EVP_MD> md(EVP_MD_fetch(nullptr, name, nullptr));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int outLen = 0;
  if (!md || EVP_Digest(data, len, out, &outLen, md.get(), nullptr) != 1) return "";
  return hexEncode(out, outLen);
}

}  // namespace qntest

#endif  // TESTS_SUPPORT_CRYPTO_SUPPORT_H_
