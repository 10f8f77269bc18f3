// TestKeys.h: private keys made when a test runs, as PEM (header-only, tests
// only).
#ifndef LOGIN_SERVER_TESTING_TESTKEYS_H
#define LOGIN_SERVER_TESTING_TESTKEYS_H

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <string>

#include "security/base/openssl_ptr.h"
#include "security/base/secure_buffer.h"

namespace logintest {

// A new RSA 2048 (rsa true) or SM2 private key in PKCS#8 PEM; with
// passphrase, encrypted under it (AES-256-CBC).
inline SecureString makeKeyPem(bool rsa, const char* passphrase = nullptr) {
  qn::UniquePtr<EVP_PKEY> key(rsa ? EVP_RSA_gen(2048) : EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  qn::UniquePtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!key || !bio) return SecureString();
  const EVP_CIPHER* cipher = passphrase != nullptr ? EVP_aes_256_cbc() : nullptr;
  if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), cipher, nullptr, 0, nullptr,
                                    const_cast<char*>(passphrase)) !=
      1) {  // NOLINT: OpenSSL's void*
    return SecureString();
  }
  char* p = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &p);
  return SecureString(p, static_cast<size_t>(n));
}

template <class Text>
bool writeFile(const std::string& path, const Text& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

}  // namespace logintest

#endif  // LOGIN_SERVER_TESTING_TESTKEYS_H
