// server_support.h: for the tests of libvelard-server only (header-only).
// Keys in PEM, a keyring holding them, and cipher texts made by the engine
// itself: a protector configured as a page configures it, typed into, its
// getValue.
#ifndef VELARD_SERVER_TESTS_SERVER_SUPPORT_H
#define VELARD_SERVER_TESTS_SERVER_SUPPORT_H

#include <velard/server.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"
#include "tests/support/server_test_support.h"

namespace servertest {

struct KeyringFree {
  void operator()(velard_keyring* r) const noexcept { velard_keyring_free(r); }
};
using Keyring = std::unique_ptr<velard_keyring, KeyringFree>;
struct ResultFree {
  void operator()(velard_result* r) const noexcept { velard_result_free(r); }
};
using Result = std::unique_ptr<velard_result, ResultFree>;

// The test's keys, made once: two RSA keys of 1024 bits (layer 1, and the
// wrong one), one of 2048 bits (the RC4 layer), two SM2 keys.
struct TestKeys {
  qn::UniquePtr<EVP_PKEY> rsa = qntest::makeRsaKey(1024);
  qn::UniquePtr<EVP_PKEY> rsaOther = qntest::makeRsaKey(1024);
  qn::UniquePtr<EVP_PKEY> rsa2048 = qntest::makeRsaKey(2048);
  qn::UniquePtr<EVP_PKEY> sm2 = qntest::makeSm2Key();
  qn::UniquePtr<EVP_PKEY> sm2Other = qntest::makeSm2Key();
};

inline const TestKeys& testKeys() {
  static const TestKeys* k = new TestKeys();
  return *k;
}

// A keyring of every test key under its id: "rsa", "rsa-other",
// "rsa-2048", "sm2", "sm2-other".
inline Keyring testKeyring() {
  Keyring ring(velard_keyring_new());
  const TestKeys& k = testKeys();
  const std::pair<const char*, EVP_PKEY*> keys[] = {{"rsa", k.rsa.get()},
                                                    {"rsa-other", k.rsaOther.get()},
                                                    {"rsa-2048", k.rsa2048.get()},
                                                    {"sm2", k.sm2.get()},
                                                    {"sm2-other", k.sm2Other.get()}};
  for (const auto& [id, key] : keys) {
    const std::string pem = privatePem(key);
    if (velard_keyring_add_pem(ring.get(), id, pem.data(), pem.size(), nullptr) != VELARD_OK)
      return Keyring();
  }
  return ring;
}

// What a page configures.
struct PageConfig {
  std::string algorithm;
  std::string format;
  std::string convert;
  std::string account;  // x9.8-pan only
};

inline bool isSm2(const std::string& layer) { return layer.rfind("sm2", 0) == 0; }

// The engine's cipher text of password under config, factor "1712345"
// ("random" anti-replay type); the first layer under "rsa" or "sm2", the
// second under "rsa-2048" or "sm2-other". Empty when the engine refuses.
// The most characters the input of engineCipherText holds, as a page sets
// it: characters typed beyond it are not taken.
constexpr size_t kEngineMaxLength = 64;

inline std::string engineCipherText(const PageConfig& c, const std::string& password,
                                    const std::string& factor = "1712345") {
  const TestKeys& k = testKeys();
  const std::string algorithm = c.algorithm;
  const size_t with = algorithm.find("_with_");
  const std::string layer1 = algorithm.substr(0, with);
  const std::string layer2 = with == std::string::npos ? "" : algorithm.substr(with + 6);
  PasswordProtecter p(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
  p.setAlgorithm(c.algorithm);
  p.setCipherFormatType(c.format);
  p.setPlainTextConvertType(c.convert);
  p.setAntiReplayType("random");
  p.setAntiReplayFactor(factor);
  p.setAccount(c.account);
  p.setMaxLength(kEngineMaxLength);
  auto publicKey = [](const std::string& layer, EVP_PKEY* rsa, EVP_PKEY* sm2) {
    return isSm2(layer) ? new PublicKey("sm2-hex", qntest::sm2KeyText(sm2))
                        : new PublicKey("rsa-modulus-hex", qntest::rsaModulusHex(rsa));
  };
  p.setLayer1Key(publicKey(layer1, k.rsa.get(), k.sm2.get()));
  if (!layer2.empty()) p.setLayer2Key(publicKey(layer2, k.rsa2048.get(), k.sm2Other.get()));
  for (char ch : password) p.appendCharacter(ch);
  const std::string value = p.getValue();
  return p.getError() == 0 ? value : "";
}

// The options a server gives velard_open for config: the page's own, and the
// key ids.
inline std::string optionsFor(const PageConfig& c) {
  nlohmann::json o = {{"algorithm", c.algorithm},
                      {"cipher-format-type", c.format},
                      {"plaintext-convert-type", c.convert},
                      {"anti-replay-type", "random"},
                      {"account", c.account}};
  const size_t with = c.algorithm.find("_with_");
  o["key"] = isSm2(c.algorithm) ? "sm2" : "rsa";
  if (with != std::string::npos)
    o["key2"] = isSm2(c.algorithm.substr(with + 6)) ? "sm2-other" : "rsa-2048";
  return o.dump();
}

// Every field of a result.
inline std::map<std::string, std::string> fieldsOf(const velard_result* r) {
  std::map<std::string, std::string> m;
  for (size_t i = 0; i < velard_result_count(r); ++i) {
    const char* name = velard_result_name(r, i);
    size_t len = 0;
    const char* v = velard_result_get(r, name, &len);
    m[name] = std::string(v, len);
  }
  return m;
}

}  // namespace servertest

#endif  // VELARD_SERVER_TESTS_SERVER_SUPPORT_H
