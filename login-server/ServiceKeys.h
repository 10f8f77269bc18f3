// ServiceKeys.h: the login service's private keys, in a keyring of the
// server library, and their public halves in the forms the page hands to
// setPublicKey ("rsa-modulus-hex" for RSA, "sm2-hex" X,Y for SM2).
#ifndef LOGIN_SERVER_SERVICEKEYS_H
#define LOGIN_SERVER_SERVICEKEYS_H

#include <velard/server.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "security/base/secure_buffer.h"

namespace login {

// The keyring ids of the two layers' keys.
constexpr const char* kLayer1KeyId = "key1";
constexpr const char* kLayer2KeyId = "key2";

class ServiceKeys {
 public:
  // fromPem takes the layer keys of algorithm (pem2 empty for the one-layer
  // algorithms) with their passphrase (null for plain PEM). Throws
  // std::runtime_error with one line when a key cannot be read, does not
  // fit the algorithm, or a key is missing or one too many.
  static std::unique_ptr<ServiceKeys> fromPem(const std::string& algorithm,
                                              const SecureString& pem1, const SecureString& pem2,
                                              const char* passphrase);
  ~ServiceKeys();
  ServiceKeys(const ServiceKeys&) = delete;
  ServiceKeys& operator=(const ServiceKeys&) = delete;

  // The keyring, shared by every worker thread.
  [[nodiscard]] const velard_keyring* keyring() const { return ring_; }
  // [layer 1 key, layer 2 key or null], each {"type": ..., "value": ...}.
  [[nodiscard]] const nlohmann::json& publicKeys() const { return public_keys_; }

 private:
  ServiceKeys() = default;
  velard_keyring* ring_ = nullptr;
  nlohmann::json public_keys_ = nlohmann::json::array();
};

// algorithmKnown is true for the eight algorithm names of the page.
[[nodiscard]] bool algorithmKnown(const std::string& algorithm);
// algorithmHasTwoLayers is true for the "..._with_..." algorithms.
[[nodiscard]] bool algorithmHasTwoLayers(const std::string& algorithm);

}  // namespace login

#endif  // LOGIN_SERVER_SERVICEKEYS_H
