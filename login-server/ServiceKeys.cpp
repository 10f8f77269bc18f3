// ServiceKeys.cpp: private keys into the keyring, public halves for the page.
#include "login-server/ServiceKeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "security/base/hex.h"
#include "security/base/openssl_ptr.h"

namespace login {

namespace {

enum class Kind { kRsa, kSm2 };

// One row of the algorithm table. layer2 means something only when two_layers is true; the
// one-layer rows fill it with kRsa, which fromPem then never reads.
struct Algorithm {
  const char* name;
  Kind layer1;
  bool two_layers;
  Kind layer2;
};

const Algorithm kAlgorithms[] = {
    {"rsa-pkcs1", Kind::kRsa, false, Kind::kRsa},
    {"rsa-keyou", Kind::kRsa, false, Kind::kRsa},
    {"sm2", Kind::kSm2, false, Kind::kRsa},
    {"rsa-rc4", Kind::kRsa, false, Kind::kRsa},
    {"rsa-pkcs1_with_rsa-rc4", Kind::kRsa, true, Kind::kRsa},
    {"rsa-keyou_with_rsa-rc4", Kind::kRsa, true, Kind::kRsa},
    {"sm2_with_rsa-rc4", Kind::kSm2, true, Kind::kRsa},
    {"sm2_with_sm2", Kind::kSm2, true, Kind::kSm2},
};

// Compares the whole name, case included. The pointer leads into the static table, so it stays
// valid for the life of the program; null means unknown.
const Algorithm* findAlgorithm(const std::string& name) {
  for (const Algorithm& a : kAlgorithms) {
    if (name == a.name) return &a;
  }
  return nullptr;
}

std::string upperHex(const unsigned char* p, size_t n) {
  // The string gets its full size before HexEncode writes into it, two characters per byte: 32
  // bytes make 64.
  std::string out(2 * n, '\0');
  HexEncode(p, n, &out[0]);
  return out;
}

// Hands OpenSSL the passphrase of an encrypted PEM; u is the pointer given to
// PEM_read_bio_PrivateKey. The result is the length, or -1 to make the read fail.
int passphraseCallback(char* buf, int size, int, void* u) {
  const char* pass = static_cast<const char*>(u);
  if (pass == nullptr) return -1;  // never prompt
  const size_t n = std::strlen(pass);
  // A passphrase longer than OpenSSL's buffer is refused, not cut, since a cut one would only look
  // like a wrong one.
  if (n > static_cast<size_t>(size)) return -1;
  std::copy(pass, pass + n, buf);  // OpenSSL takes the length, no terminator
  return static_cast<int>(n);
}

// The public half of pem in the page's form; checks the key's kind.
nlohmann::json publicForm(const SecureString& pem, const char* passphrase, Kind kind,
                          const char* layer) {
  // The BIO reads straight from pem's memory without copying it, so pem must outlive it.
  qn::UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  qn::UniquePtr<EVP_PKEY> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, passphraseCallback,
                                    const_cast<char*>(passphrase))  // NOLINT: OpenSSL's void*
          : nullptr);
  // A failed BIO, malformed PEM and a wrong or missing passphrase all end here with a null key.
  if (!key) {
    throw std::runtime_error(std::string("the ") + layer +
                             " key is no private key in PEM, or its passphrase is wrong or "
                             "missing");
  }
  if (kind == Kind::kRsa) {
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
      throw std::runtime_error(std::string("the ") + layer + " key must be an RSA key");
    }
    // Starting from null makes OpenSSL allocate the numbers. They stay null when the call fails,
    // which the check below relies on instead of the return values; the unique pointers then free
    // them.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
    qn::UniquePtr<BIGNUM> modulus(n), exponent(e);
    if (!modulus || !exponent) throw std::runtime_error("cannot read the RSA key's modulus");
    if (!BN_is_word(exponent.get(), 65537)) {
      throw std::runtime_error(std::string("the ") + layer +
                               " RSA key's exponent must be 65537 (the page implies it)");
    }
    const int bits = BN_num_bits(modulus.get());
    if (bits < 1024 || bits > 4096) {
      throw std::runtime_error(std::string("the ") + layer +
                               " RSA key must have 1024 to 4096 bits");
    }
    // The modulus is written without leading zero bytes: 2048 bits give 256 bytes and so 512 hex
    // digits.
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(modulus.get())));
    BN_bn2bin(modulus.get(), bytes.data());
    return {{"type", "rsa-modulus-hex"}, {"value", upperHex(bytes.data(), bytes.size())}};
  }
  char group[64] = "";
  size_t group_len = 0;
  // An SM2 key can show up as its own key type or as an EC key on the group named SM2, so both are
  // accepted.
  const bool sm2 = EVP_PKEY_is_a(key.get(), "SM2") ||
                   (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                                   sizeof group, &group_len) == 1 &&
                    std::strcmp(group, "SM2") == 0);
  if (!sm2) throw std::runtime_error(std::string("the ") + layer + " key must be an SM2 key");
  // Room for exactly one uncompressed point: the marker byte 4, then 32 bytes of X and 32 of Y. A
  // compressed point is shorter and fails the length check.
  unsigned char point[65];
  size_t point_len = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                      &point_len) != 1 ||
      point_len != 65 || point[0] != 4) {
    throw std::runtime_error(std::string("cannot read the ") + layer + " SM2 key's public point");
  }
  // Drops the marker byte: X starts at offset 1 and Y at 33, giving 64 digits, a comma and 64
  // digits.
  return {{"type", "sm2-hex"}, {"value", upperHex(point + 1, 32) + "," + upperHex(point + 33, 32)}};
}

}  // namespace

bool algorithmKnown(const std::string& algorithm) { return findAlgorithm(algorithm) != nullptr; }

bool algorithmHasTwoLayers(const std::string& algorithm) {
  const Algorithm* a = findAlgorithm(algorithm);
  // An unknown name gives false, the same as a one-layer algorithm; algorithmKnown tells them
  // apart.
  return a != nullptr && a->two_layers;
}

std::unique_ptr<ServiceKeys> ServiceKeys::fromPem(const std::string& algorithm,
                                                  const SecureString& pem1,
                                                  const SecureString& pem2,
                                                  const char* passphrase) {
  // The name and the number of keys are checked before anything is allocated or parsed, so a wrong
  // command line gets a message about its options and not about a key.
  const Algorithm* a = findAlgorithm(algorithm);
  if (a == nullptr) throw std::runtime_error("unknown algorithm " + algorithm);
  if (pem1.empty()) throw std::runtime_error("no private key given (--key FILE)");
  if (a->two_layers && pem2.empty()) {
    throw std::runtime_error(algorithm + " has two layers: give the second key (--key2 FILE)");
  }
  if (!a->two_layers && !pem2.empty()) {
    throw std::runtime_error(algorithm + " has one layer: --key2 does not belong to it");
  }
  // From here keys owns the keyring, so each throw below frees it through the destructor. The
  // constructor is private, which rules out make_unique.
  std::unique_ptr<ServiceKeys> keys(new ServiceKeys());
  keys->ring_ = velard_keyring_new();
  if (keys->ring_ == nullptr) throw std::runtime_error("out of memory");
  // publicForm goes first because it checks the key against the kind the algorithm needs; a key of
  // the wrong kind is refused before it enters the keyring.
  keys->public_keys_.push_back(publicForm(pem1, passphrase, a->layer1, "first layer's"));
  int rc = velard_keyring_add_pem(keys->ring_, kLayer1KeyId, pem1.data(), pem1.size(), passphrase);
  if (rc != VELARD_OK) {
    throw std::runtime_error(std::string("the first layer's key: ") + velard_strerror(rc));
  }
  if (a->two_layers) {
    keys->public_keys_.push_back(publicForm(pem2, passphrase, a->layer2, "second layer's"));
    rc = velard_keyring_add_pem(keys->ring_, kLayer2KeyId, pem2.data(), pem2.size(), passphrase);
    if (rc != VELARD_OK) {
      throw std::runtime_error(std::string("the second layer's key: ") + velard_strerror(rc));
    }
  } else {
    // Keeps the array at two elements, so index 1 exists for one-layer algorithms as well.
    keys->public_keys_.push_back(nullptr);
  }
  return keys;
}

ServiceKeys::~ServiceKeys() { velard_keyring_free(ring_); }

}  // namespace login
