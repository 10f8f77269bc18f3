// StandInServerLibrary.cpp: the velard/server.h interface over velard-decrypt's
// internal library, linked only while the tree has no velard-server library
// of its own (see login-server/CMakeLists.txt). Plain PEM keys only.
#include <velard/server.h>

#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include <openssl/pem.h>

#include "tools/velard-decrypt/ServerDecrypt.h"

// Owns every added key under its id. velard_open_verbose borrows raw EVP_PKEY pointers out of this
// map for the length of a call, so the ring must neither be freed nor changed while an open runs
// on it.
struct velard_keyring {
  std::map<std::string, qn::UniquePtr<EVP_PKEY>> keys;
};

// Holds copies of the opened fields, independent of the keyring. Pointers handed out by
// velard_result_get, velard_result_name and velard_result_layout point into this object and end
// with velard_result_free.
struct velard_result {
  std::map<std::string, SecureString> fields;
  std::string layout;
};

extern "C" {

velard_keyring* velard_keyring_new(void) { return new (std::nothrow) velard_keyring(); }
void velard_keyring_free(velard_keyring* ring) { delete ring; }

int velard_keyring_add_pem(velard_keyring* ring, const char* key_id, const char* pem,
                           size_t pem_len, const char* passphrase) {
  if (ring == nullptr || key_id == nullptr || pem == nullptr) return VELARD_ERR_INVALID_ARGUMENT;
  // A taken id is refused before the PEM is read, so the first key under that id stays in place.
  if (ring->keys.count(key_id) != 0) return VELARD_ERR_DUPLICATE_KEY_ID;
  std::string error;
  qn::UniquePtr<EVP_PKEY> key;
  if (passphrase != nullptr) {
    qn::UniquePtr<BIO> bio(BIO_new_mem_buf(pem, static_cast<int>(pem_len)));
    // With no callback given, OpenSSL takes the last argument as the NUL-terminated passphrase
    // itself.
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr,
                                      const_cast<char*>(passphrase)));  // NOLINT: OpenSSL's void*
  } else {
    key = serverdecrypt::loadPrivateKeyPem(pem, pem_len, &error);
  }
  // Both ways of loading meet here: a wrong passphrase and malformed PEM give the same code, and
  // the ring is unchanged.
  if (!key) return VELARD_ERR_BAD_PEM;
  ring->keys[key_id] = std::move(key);
  return VELARD_OK;
}

int velard_open(const velard_keyring* ring, const char* options_json, const char* cipher_text,
                size_t cipher_len, velard_result** out) {
  return velard_open_verbose(ring, options_json, cipher_text, cipher_len, out, nullptr, 0);
}

int velard_open_verbose(const velard_keyring* ring, const char* options_json,
                        const char* cipher_text, size_t cipher_len, velard_result** out, char*,
                        size_t) {
  // Cleared before the other checks, so each failure below leaves the caller a null result.
  if (out != nullptr) *out = nullptr;
  if (ring == nullptr || options_json == nullptr || cipher_text == nullptr || out == nullptr) {
    return VELARD_ERR_INVALID_ARGUMENT;
  }
  // The false turns off exceptions: bad JSON yields a discarded value, which fails is_object()
  // just as an array does.
  const nlohmann::json o = nlohmann::json::parse(options_json, nullptr, false);
  if (!o.is_object()) return VELARD_ERR_BAD_OPTIONS;
  // A value that is present but not a string counts as absent: {"plaintext-convert-type": 5} reads
  // as "none".
  const auto text = [&](const char* name, const char* fallback) {
    const auto it = o.find(name);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  serverdecrypt::DecryptRequest request;
  request.algorithm = serverdecrypt::findAlgorithm(text("algorithm", ""));
  request.cipherFormat =
      serverdecrypt::findCipherFormat(text("cipher-format-type", "layer1_raw_hex"));
  request.convertType = serverdecrypt::findConvertType(text("plaintext-convert-type", "none"));
  if (request.algorithm == nullptr || request.cipherFormat == nullptr ||
      request.convertType == nullptr ||
      !serverdecrypt::findFactorShape(text("anti-replay-type", "timestamp"),
                                      &request.factorShape)) {
    return VELARD_ERR_UNKNOWN_OPTION;
  }
  const auto key = [&](const char* name) -> EVP_PKEY* {
    const auto it = ring->keys.find(text(name, ""));
    return it == ring->keys.end() ? nullptr : it->second.get();
  };
  request.layer1Key = key("key");
  // An unknown "key2" leaves this null and does not give VELARD_ERR_UNKNOWN_KEY_ID, which is kept
  // for "key". The algorithm pointer was checked above, so it can be followed here.
  request.layer2Key =
      request.algorithm->layer2 != serverdecrypt::Layer::kNone ? key("key2") : nullptr;
  if (request.layer1Key == nullptr) return VELARD_ERR_UNKNOWN_KEY_ID;
  if (!serverdecrypt::checkRequest(request).empty()) return VELARD_ERR_OPTIONS_MISMATCH;
  serverdecrypt::DecryptResult result;
  std::string error;
  if (!serverdecrypt::decryptCipherText(request, cipher_text, cipher_len, &result, &error)) {
    return VELARD_ERR_CANNOT_OPEN;
  }
  auto* r = new (std::nothrow) velard_result();
  if (r == nullptr) return VELARD_ERR_NO_MEMORY;
  r->layout = result.layout;
  for (const serverdecrypt::Field& f : result.fields) r->fields[f.name] = f.value;
  // Set after the loop, so the layer 2 factor replaces a field of the same name.
  if (result.twoLayer) r->fields["factor"] = result.layer2.factor;
  *out = r;
  return VELARD_OK;
}

const char* velard_result_get(const velard_result* result, const char* field, size_t* len) {
  // Zeroed first, so a missing field gives null and length 0, while an empty field gives a
  // non-null pointer and length 0.
  if (len != nullptr) *len = 0;
  if (result == nullptr || field == nullptr) return nullptr;
  const auto it = result->fields.find(field);
  if (it == result->fields.end()) return nullptr;
  if (len != nullptr) *len = it->second.size();
  return it->second.c_str();
}

size_t velard_result_count(const velard_result* result) {
  return result == nullptr ? 0 : result->fields.size();
}

// The index follows the map's sorted order, not the order of decryption: with just "factor" and
// "password", 0 is "factor".
const char* velard_result_name(const velard_result* result, size_t i) {
  if (result == nullptr || i >= result->fields.size()) return nullptr;
  auto it = result->fields.begin();
  std::advance(it, static_cast<long>(i));
  return it->first.c_str();
}

const char* velard_result_layout(const velard_result* result) {
  return result == nullptr ? nullptr : result->layout.c_str();
}

void velard_result_free(velard_result* result) { delete result; }

const char* velard_strerror(int code) {
  return code == VELARD_OK ? "success" : "the cipher text cannot be opened";
}

const char* velard_server_version(void) { return "0.0.0"; }

}  // extern "C"
