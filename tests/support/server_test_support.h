// server_test_support.h: for the tests of velard-decrypt only (header-only).
// Builds the engine's cipher-text forms independently of the engine, with
// OpenSSL's public-key operations, so that the tool's parser is checked
// against the layouts themselves and not only against the engine's code.
#ifndef TESTS_SUPPORT_SERVER_TEST_SUPPORT_H
#define TESTS_SUPPORT_SERVER_TEST_SUPPORT_H

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/src/ServerDecrypt.h"
#include "tests/support/test_support.h"

namespace servertest {

using qntest::Bytes;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline std::string textOf(const SecureBytes& b) { return std::string(b.begin(), b.end()); }

// The private key in PKCS#8 PEM.
inline std::string privatePem(EVP_PKEY* key) {
  qn::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return "";
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

// The public half of key in PEM (SubjectPublicKeyInfo).
inline std::string publicPem(EVP_PKEY* key) {
  qn::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return "";
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

// Public-key RSA with the given OpenSSL padding; empty on failure.
inline Bytes rsaPublicEncrypt(EVP_PKEY* key, const Bytes& in, int padding) {
  qn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t outLen = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, in.data(), in.size()) != 1)
    return {};
  Bytes out(outLen);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, in.data(), in.size()) != 1) return {};
  out.resize(outLen);
  return out;
}

inline Bytes pkcs1Encrypt(EVP_PKEY* key, const Bytes& m) {
  return rsaPublicEncrypt(key, m, RSA_PKCS1_PADDING);
}

// The Keyou block (length as two ASCII digits, message, non-zero filler)
// encrypted with raw RSA.
inline Bytes keyouEncrypt(EVP_PKEY* key, const Bytes& m) {
  const size_t s = qntest::rsaSize(key);
  Bytes block(s);
  block[0] = static_cast<unsigned char>('0' + m.size() / 10);
  block[1] = static_cast<unsigned char>('0' + m.size() % 10);
  std::copy(m.begin(), m.end(), block.begin() + 2);
  for (size_t i = m.size() + 2; i < s; ++i) {
    do {
      RAND_bytes(&block[i], 1);
    } while (block[i] == 0);
  }
  return rsaPublicEncrypt(key, block, RSA_NO_PADDING);
}

// The RC4 envelope of text under the RSA key, in base64.
inline std::string rc4Envelope(EVP_PKEY* key, const Bytes& text) {
  unsigned char rc4Key[16];
  RAND_bytes(rc4Key, sizeof rc4Key);
  Bytes block = pkcs1Encrypt(key, Bytes(rc4Key, rc4Key + 16));
  std::reverse(block.begin(), block.end());
  SecureBytes encrypted;
  if (!qntest::rc4Decrypt(rc4Key, 16, 512, text, &encrypted)) return "";
  char digits[16];
  Bytes e;
  std::snprintf(digits, sizeof digits, "%08zu", block.size() + 12);
  e.insert(e.end(), digits, digits + 8);
  const unsigned char header[12] = {1, 2, 0, 0, 0x01, 0x68, 0, 0, 0, 0xA4, 0, 0};
  e.insert(e.end(), header, header + 12);
  e.insert(e.end(), block.begin(), block.end());
  std::snprintf(digits, sizeof digits, "%08zu", text.size());
  e.insert(e.end(), digits, digits + 8);
  e.insert(e.end(), encrypted.begin(), encrypted.end());
  return qntest::base64Encode(e.data(), e.size());
}

// SM2 encryption by OpenSSL: the DER cipher text.
inline Bytes sm2EncryptDer(EVP_PKEY* key, const Bytes& m) {
  qn::UniquePtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t outLen = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, m.data(), m.size()) != 1)
    return {};
  Bytes out(outLen);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, m.data(), m.size()) != 1) return {};
  out.resize(outLen);
  return out;
}

// The DER cipher text re-written raw: x1 || y1 || C3 || C2, each coordinate
// right-aligned in 32 bytes.
inline Bytes sm2DerToRaw(const Bytes& der) {
  unsigned char tag;
  size_t h, len;
  if (!qntest::derRead(der.data(), der.size(), &tag, &h, &len) || tag != 0x30) return {};
  size_t pos = h;
  Bytes raw;
  for (int element = 0; element < 4; ++element) {
    size_t eh, elen;
    if (!qntest::derRead(der.data() + pos, der.size() - pos, &tag, &eh, &elen)) return {};
    const unsigned char* c = der.data() + pos + eh;
    size_t contentLen = elen;
    if (element < 2) {
      while (contentLen > 32 && *c == 0) ++c, --contentLen;
      raw.insert(raw.end(), 32 - contentLen, 0);
    }
    raw.insert(raw.end(), c, c + contentLen);
    pos += eh + elen;
  }
  return raw;
}

inline Bytes sm2EncryptRaw(EVP_PKEY* key, const Bytes& m) {
  return sm2DerToRaw(sm2EncryptDer(key, m));
}

// The first layer's output text, as the engine writes it, for layer and
// format; built with OpenSSL only.
inline std::string layer1Output(serverdecrypt::Layer layer, serverdecrypt::CipherFormat format,
                                EVP_PKEY* key, const Bytes& plaintext) {
  using serverdecrypt::CipherFormat;
  using serverdecrypt::Layer;
  const bool hex = format == CipherFormat::kRawHex || format == CipherFormat::kDerHex;
  const bool der = format == CipherFormat::kDerHex || format == CipherFormat::kDerBase64;
  Bytes bytes;
  switch (layer) {
    case Layer::kRsaRc4: return rc4Envelope(key, plaintext);
    case Layer::kRsaPkcs1: bytes = pkcs1Encrypt(key, plaintext); break;
    case Layer::kRsaKeyou: bytes = keyouEncrypt(key, plaintext); break;
    case Layer::kSm2:
      bytes = der ? sm2EncryptDer(key, plaintext) : sm2EncryptRaw(key, plaintext);
      break;
    default: return "";
  }
  return hex ? qntest::hexEncode(bytes) : qntest::base64Encode(bytes.data(), bytes.size());
}

// The whole cipher text of an algorithm: the first layer, then for two
// layers the text degree, factor, ":", first layer's output under the second
// layer (RC4 envelope, or base64 of the raw SM2 cipher text).
inline std::string encryptIndependently(const serverdecrypt::AlgorithmInfo& a,
                                        serverdecrypt::CipherFormat format, EVP_PKEY* key1,
                                        EVP_PKEY* key2, const Bytes& plaintext, char degree,
                                        const std::string& factor) {
  using serverdecrypt::Layer;
  std::string first = layer1Output(a.layer1, format, key1, plaintext);
  if (a.layer2 == Layer::kNone) return first;
  const Bytes text = bytesOf(std::string(1, degree) + factor + ":" + first);
  if (a.layer2 == Layer::kRsaRc4) return rc4Envelope(key2, text);
  const Bytes raw = sm2EncryptRaw(key2, text);
  return qntest::base64Encode(raw.data(), raw.size());
}

}  // namespace servertest

#endif  // TESTS_SUPPORT_SERVER_TEST_SUPPORT_H
