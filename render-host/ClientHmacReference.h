// ClientHmacReference.h: the client HMAC recomputed the way a server holding
// the key would, with OpenSSL's HMAC-SHA1 under the configured key. For tests
// only (header-only; the program does not include it). The including test
// needs VELARD_CLIENT_HMAC_KEY from the build.
#ifndef RENDER_HOST_CLIENT_HMAC_REFERENCE_H
#define RENDER_HOST_CLIENT_HMAC_REFERENCE_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "security/base/openssl_ptr.h"

#ifndef VELARD_CLIENT_HMAC_KEY
#error "the reference HMAC needs VELARD_CLIENT_HMAC_KEY from the build"
#endif

namespace clienttest {

// ReferenceHmac returns the 40 upper-case hexadecimal digits of HMAC-SHA1 of
// bytes under the client key, or a short failure text that no comparison
// with a MAC can pass.
inline std::string ReferenceHmac(const std::string& bytes) {
  using MacPtr = qn::UniquePtr<EVP_MAC>;
  using MacCtxPtr = qn::UniquePtr<EVP_MAC_CTX>;
  const std::string keyHex = VELARD_CLIENT_HMAC_KEY;
  std::vector<unsigned char> key;
  for (size_t i = 0; i + 1 < keyHex.size(); i += 2) {
    key.push_back(static_cast<unsigned char>(std::stoul(keyHex.substr(i, 2), nullptr, 16)));
  }
  MacPtr mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return "fetch failed";
  MacCtxPtr ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return "context failed";
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t outLen = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out, &outLen, sizeof(out)) != 1) {
    return "mac failed";
  }
  std::string hex;
  char two[3];
  for (size_t i = 0; i < outLen; ++i) {
    std::snprintf(two, sizeof(two), "%02X", out[i]);
    hex += two;
  }
  return hex;
}

}  // namespace clienttest

#endif  // RENDER_HOST_CLIENT_HMAC_REFERENCE_H
