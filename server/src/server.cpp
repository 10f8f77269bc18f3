// server.cpp: the C interface of libvelard-server over the cipher formats
// and layouts of ServerDecrypt.
//
// Nothing crosses the interface but codes and pointers: every entry point
// catches whatever the C++ below it throws (memory exhaustion, mostly) and
// answers with a code. A keyring holds parsed keys with what each open would
// otherwise make again (the PKCS#1 rejection secret, a decryption context it
// copies, the digest; an RSA key in one copy per core) and is only read by
// velard_open, so any number of threads open on one keyring with no lock of
// its own.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <velard/server.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "security/base/secure_buffer.h"
#include "server/src/ServerDecrypt.h"

namespace sd = serverdecrypt;

namespace {

// One copy of a key with what every open of it would otherwise make again.
struct Replica {
  qn::UniquePtr<EVP_PKEY> pkey;
  sd::KeyCache cache;
};

// A key of the keyring. OpenSSL's RSA keeps one blinding value per key for
// the thread that first used it, and every other thread takes a shared one
// under the key's lock; so an RSA key is held in one copy per core, and a
// thread opens with the copy its id picks (threads that pick the same copy
// only share that lock).
struct Key {
  bool rsa = false;
  std::vector<std::unique_ptr<Replica>> replicas;

  const Replica& forThisThread() const {
    if (replicas.size() == 1) return *replicas[0];
    const size_t i = std::hash<std::thread::id>()(std::this_thread::get_id()) % replicas.size();
    return *replicas[i];
  }
};

// How many copies an RSA key is held in.
size_t replicaCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores > 64 ? 64 : cores;
}

// The page's option names this library reads; any other option of the page
// is of no concern to opening and is left alone.
constexpr const char* kAlgorithm = "algorithm";
constexpr const char* kCipherFormat = "cipher-format-type";
constexpr const char* kConvertType = "plaintext-convert-type";
constexpr const char* kAntiReplayType = "anti-replay-type";
constexpr const char* kAccount = "account";
constexpr const char* kKey = "key";
constexpr const char* kKey2 = "key2";

// Fields an opened two-layer text carries besides its layout's.
constexpr const char* kDegreeField = "degree";
constexpr const char* kFactorField = "factor";
constexpr const char* kLayer1TextField = "layer1_text";
constexpr const char* kPlaintextField = "plaintext";

void writeDetail(char* detail, size_t size, const std::string& text) {
  if (detail == nullptr || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  // A line: stop at a line break.
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      n = i;
      break;
    }
  }
  std::memcpy(detail, text.data(), n);
  detail[n] = '\0';
}

// A failure: its code and, for the operator, its description.
struct Outcome {
  int code;
  std::string detail;
};

// Reads option name of options into *value when it is there; false (with
// *outcome set) when it is there but not a text.
bool readText(const nlohmann::json& options, const char* name, std::string* value, bool* present,
              Outcome* outcome) {
  *present = false;
  const auto it = options.find(name);
  if (it == options.end()) return true;
  if (!it->is_string()) {
    *outcome = {VELARD_ERR_BAD_OPTIONS, std::string("option \"") + name + "\" is not a text"};
    return false;
  }
  *value = it->get_ref<const std::string&>();
  *present = true;
  return true;
}

}  // namespace

struct velard_keyring {
  std::map<std::string, std::unique_ptr<Key>, std::less<>> keys;

  const Key* find(const std::string& id) const {
    const auto it = keys.find(id);
    return it == keys.end() ? nullptr : it->second.get();
  }
};

struct velard_result {
  std::string layout;
  std::vector<std::pair<std::string, SecureString>> fields;

  void add(const char* name, const char* value, size_t len) {
    fields.emplace_back(name, SecureString(value, len));
  }
};

namespace {

// The key ids an open names.
struct KeyIds {
  std::string key;
  std::string key2;
  bool haveKey = false;
  bool haveKey2 = false;
};

// readRequest reads the page's options (with the page's defaults where an
// option is not given) into *request, the PAN text into *account and the
// key ids into *ids.
Outcome readRequest(const char* optionsJson, bool verbose, sd::DecryptRequest* request,
                    std::string* account, KeyIds* ids) {
  const nlohmann::json options = nlohmann::json::parse(optionsJson, nullptr, false);
  if (options.is_discarded() || !options.is_object())
    return {VELARD_ERR_BAD_OPTIONS, "the options are not a JSON object"};

  std::string algorithm = "rsa-rc4", format = "layer1_raw_hex", convert = "none",
              antiReplay = "timestamp";
  bool present = false, haveAccount = false;
  Outcome bad{VELARD_OK, ""};
  if (!readText(options, kAlgorithm, &algorithm, &present, &bad) ||
      !readText(options, kCipherFormat, &format, &present, &bad) ||
      !readText(options, kConvertType, &convert, &present, &bad) ||
      !readText(options, kAntiReplayType, &antiReplay, &present, &bad) ||
      !readText(options, kAccount, account, &haveAccount, &bad) ||
      !readText(options, kKey, &ids->key, &ids->haveKey, &bad) ||
      !readText(options, kKey2, &ids->key2, &ids->haveKey2, &bad))
    return bad;

  request->verbose = verbose;
  request->algorithm = sd::findAlgorithm(algorithm);
  if (request->algorithm == nullptr)
    return {VELARD_ERR_UNKNOWN_OPTION, "unknown algorithm \"" + algorithm + "\""};
  request->cipherFormat = sd::findCipherFormat(format);
  if (request->cipherFormat == nullptr)
    return {VELARD_ERR_UNKNOWN_OPTION, "unknown cipher-format-type \"" + format + "\""};
  request->convertType = sd::findConvertType(convert);
  if (request->convertType == nullptr)
    return {VELARD_ERR_UNKNOWN_OPTION, "unknown plaintext-convert-type \"" + convert + "\""};
  if (!sd::findFactorShape(antiReplay, &request->factorShape))
    return {VELARD_ERR_UNKNOWN_OPTION, "unknown anti-replay-type \"" + antiReplay + "\""};
  const sd::AlgorithmInfo& a = *request->algorithm;
  // "account" is the page's PAN, used by "x9.8-pan" alone (the page ignores
  // it otherwise, and so does the server).
  const bool panLayout = a.layer1 != sd::Layer::kRsaRc4 && a.layer2 != sd::Layer::kNone &&
                         std::strcmp(request->convertType, "x9.8-pan") == 0;
  if (panLayout && haveAccount) request->pan = account;
  return {VELARD_OK, ""};
}

// selectKeys finds the keys the ids name for the request's algorithm and
// puts them into *request.
Outcome selectKeys(const velard_keyring& ring, const KeyIds& ids, sd::DecryptRequest* request) {
  const sd::AlgorithmInfo& a = *request->algorithm;
  if (!ids.haveKey) return {VELARD_ERR_BAD_OPTIONS, "no \"key\" option names the layer-1 key"};
  const Key* key1 = ring.find(ids.key);
  if (key1 == nullptr) return {VELARD_ERR_UNKNOWN_KEY_ID, "no key \"" + ids.key + "\""};
  const Key* key2 = nullptr;
  if (a.layer2 == sd::Layer::kNone) {
    if (ids.haveKey2)
      return {VELARD_ERR_OPTIONS_MISMATCH,
              std::string("algorithm ") + a.name + " has one layer: no \"key2\" is used"};
  } else {
    if (!ids.haveKey2)
      return {VELARD_ERR_BAD_OPTIONS, std::string("algorithm ") + a.name +
                                          " has two layers: \"key2\" names the layer-2 key"};
    key2 = ring.find(ids.key2);
    if (key2 == nullptr) return {VELARD_ERR_UNKNOWN_KEY_ID, "no key \"" + ids.key2 + "\""};
  }
  const bool key1Sm2 = a.layer1 == sd::Layer::kSm2;
  if (key1->rsa == key1Sm2)
    return {VELARD_ERR_KEY_KIND, std::string("algorithm ") + a.name + " needs an " +
                                     (key1Sm2 ? "SM2" : "RSA") + " key for layer 1"};
  if (key2 != nullptr && key2->rsa == (a.layer2 == sd::Layer::kSm2))
    return {VELARD_ERR_KEY_KIND, std::string("algorithm ") + a.name + " needs an " +
                                     (a.layer2 == sd::Layer::kSm2 ? "SM2" : "RSA") +
                                     " key for layer 2"};
  const Replica& r1 = key1->forThisThread();
  request->layer1Key = r1.pkey.get();
  request->layer1Cache = &r1.cache;
  if (key2 != nullptr) {
    const Replica& r2 = key2->forThisThread();
    request->layer2Key = r2.pkey.get();
    request->layer2Cache = &r2.cache;
  }
  return {VELARD_OK, ""};
}

// The whole open, in C++: fills *result or returns the failure.
Outcome openCipherText(const velard_keyring& ring, const char* optionsJson, const char* cipherText,
                       size_t cipherLen, bool verbose, velard_result* result) {
  sd::DecryptRequest request;
  std::string account;  // request.pan points at it
  KeyIds ids;
  Outcome step = readRequest(optionsJson, verbose, &request, &account, &ids);
  if (step.code == VELARD_OK) step = selectKeys(ring, ids, &request);
  if (step.code != VELARD_OK) return step;

  sd::DecryptResult opened;
  std::string error;
  sd::Failure failure = sd::Failure::kNone;
  if (!sd::decryptCipherText(request, cipherText, cipherLen, &opened, &error, &failure)) {
    switch (failure) {
      case sd::Failure::kRequest: return {VELARD_ERR_OPTIONS_MISMATCH, error};
      case sd::Failure::kMalformed: return {VELARD_ERR_MALFORMED, error};
      default: return {VELARD_ERR_CANNOT_OPEN, error};
    }
  }
  result->layout = opened.layout;
  if (opened.twoLayer) {
    result->add(kDegreeField, &opened.layer2.degree, 1);
    result->add(kFactorField, opened.layer2.factor.data(), opened.layer2.factor.size());
    result->add(kLayer1TextField, opened.layer2.layer1Text.data(), opened.layer2.layer1Text.size());
  }
  for (sd::Field& f : opened.fields) result->fields.emplace_back(f.name, std::move(f.value));
  if (verbose) {
    result->add(kPlaintextField, reinterpret_cast<const char*>(opened.plaintext.data()),
                opened.plaintext.size());
  }
  return {VELARD_OK, ""};
}

int openEntry(const velard_keyring* ring, const char* optionsJson, const char* cipherText,
              size_t cipherLen, velard_result** out, char* detail, size_t detailSize,
              bool verbose) noexcept {
  if (out != nullptr) *out = nullptr;
  writeDetail(detail, detailSize, "");
  if (ring == nullptr || optionsJson == nullptr || out == nullptr ||
      (cipherText == nullptr && cipherLen != 0)) {
    writeDetail(detail, detailSize, "a null pointer");
    return VELARD_ERR_INVALID_ARGUMENT;
  }
  try {
    std::unique_ptr<velard_result> result(new velard_result());
    const Outcome o = openCipherText(*ring, optionsJson, cipherText == nullptr ? "" : cipherText,
                                     cipherLen, verbose, result.get());
    ERR_clear_error();
    if (o.code != VELARD_OK) {
      // Without verbose, decryptCipherText already gives a cannot-open
      // failure its one text alone.
      writeDetail(detail, detailSize, o.detail);
      return o.code;
    }
    *out = result.release();
    return VELARD_OK;
  } catch (const std::bad_alloc&) {
    ERR_clear_error();
    return VELARD_ERR_NO_MEMORY;
  } catch (...) {
    ERR_clear_error();
    writeDetail(detail, detailSize, "an unexpected failure while opening");
    return VELARD_ERR_CANNOT_OPEN;
  }
}

// The passphrase callback: the given passphrase, or no answer (never a
// prompt) when there is none.
int passphraseCallback(char* buf, int size, int /*rwflag*/, void* user) {
  const char* passphrase = static_cast<const char*>(user);
  if (passphrase == nullptr || size <= 0) return -1;
  const size_t len = std::strlen(passphrase);
  if (len > static_cast<size_t>(size)) return -1;
  // OpenSSL takes the length returned, no terminator.
  std::memcpy(buf, passphrase, len);  // NOLINT(bugprone-not-null-terminated-result)
  return static_cast<int>(len);
}

}  // namespace

extern "C" {

velard_keyring* velard_keyring_new(void) { return new (std::nothrow) velard_keyring(); }

void velard_keyring_free(velard_keyring* ring) { delete ring; }

int velard_keyring_add_pem(velard_keyring* ring, const char* key_id, const char* pem,
                           size_t pem_len, const char* passphrase) {
  if (ring == nullptr || key_id == nullptr || pem == nullptr) return VELARD_ERR_INVALID_ARGUMENT;
  try {
    const std::string id = key_id;
    if (ring->keys.count(id) != 0) return VELARD_ERR_DUPLICATE_KEY_ID;
    if (pem_len == 0 || pem_len > static_cast<size_t>(INT_MAX)) return VELARD_ERR_BAD_PEM;
    qn::UniquePtr<BIO> bio(BIO_new_mem_buf(pem, static_cast<int>(pem_len)));
    if (!bio) return VELARD_ERR_NO_MEMORY;
    auto key = std::make_unique<Key>();
    qn::UniquePtr<EVP_PKEY> pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, passphraseCallback,
                                                         const_cast<char*>(passphrase)));
    ERR_clear_error();
    if (!pkey) return VELARD_ERR_BAD_PEM;
    key->rsa = EVP_PKEY_is_a(pkey.get(), "RSA") == 1;
    if (!key->rsa && EVP_PKEY_is_a(pkey.get(), "SM2") != 1) return VELARD_ERR_BAD_PEM;
    const size_t copies = key->rsa ? replicaCount() : 1;
    for (size_t i = 0; i < copies; ++i) {
      auto replica = std::make_unique<Replica>();
      replica->pkey.reset(i + 1 == copies ? pkey.release() : EVP_PKEY_dup(pkey.get()));
      if (!replica->pkey || !sd::makeKeyCache(replica->pkey.get(), &replica->cache)) {
        ERR_clear_error();
        return i == 0 ? VELARD_ERR_BAD_PEM : VELARD_ERR_NO_MEMORY;
      }
      key->replicas.push_back(std::move(replica));
    }
    ring->keys.emplace(id, std::move(key));
    return VELARD_OK;
  } catch (const std::bad_alloc&) {
    ERR_clear_error();
    return VELARD_ERR_NO_MEMORY;
  } catch (...) {
    ERR_clear_error();
    return VELARD_ERR_BAD_PEM;
  }
}

int velard_open(const velard_keyring* ring, const char* options_json, const char* cipher_text,
                size_t cipher_len, velard_result** out) {
  return openEntry(ring, options_json, cipher_text, cipher_len, out, nullptr, 0, false);
}

int velard_open_verbose(const velard_keyring* ring, const char* options_json,
                        const char* cipher_text, size_t cipher_len, velard_result** out,
                        char* detail, size_t detail_size) {
  return openEntry(ring, options_json, cipher_text, cipher_len, out, detail, detail_size, true);
}

int velard_open_detail(const velard_keyring* ring, const char* options_json,
                       const char* cipher_text, size_t cipher_len, velard_result** out,
                       char* detail, size_t detail_size) {
  return openEntry(ring, options_json, cipher_text, cipher_len, out, detail, detail_size, false);
}

const char* velard_result_get(const velard_result* result, const char* field, size_t* len) {
  if (len != nullptr) *len = 0;
  if (result == nullptr || field == nullptr) return nullptr;
  for (const auto& f : result->fields) {
    if (f.first == field) {
      if (len != nullptr) *len = f.second.size();
      return f.second.c_str();
    }
  }
  return nullptr;
}

size_t velard_result_count(const velard_result* result) {
  return result == nullptr ? 0 : result->fields.size();
}

const char* velard_result_name(const velard_result* result, size_t i) {
  if (result == nullptr || i >= result->fields.size()) return nullptr;
  return result->fields[i].first.c_str();
}

const char* velard_result_layout(const velard_result* result) {
  return result == nullptr ? nullptr : result->layout.c_str();
}

void velard_result_free(velard_result* result) { delete result; }  // SecureString wipes

const char* velard_strerror(int code) {
  switch (code) {
    case VELARD_OK: return "ok";
    case VELARD_ERR_INVALID_ARGUMENT: return "invalid argument (a null pointer)";
    case VELARD_ERR_NO_MEMORY: return "out of memory";
    case VELARD_ERR_BAD_OPTIONS: return "the options are not a JSON object of texts, or lack one";
    case VELARD_ERR_UNKNOWN_OPTION: return "an option has a value the page does not know";
    case VELARD_ERR_OPTIONS_MISMATCH: return "the options do not fit together";
    case VELARD_ERR_UNKNOWN_KEY_ID: return "no key of the keyring has that id";
    case VELARD_ERR_KEY_KIND: return "the key is not of the kind the algorithm needs";
    case VELARD_ERR_BAD_PEM: return "not an RSA or SM2 private key in PEM, or a wrong passphrase";
    case VELARD_ERR_DUPLICATE_KEY_ID: return "the keyring already holds a key of that id";
    case VELARD_ERR_MALFORMED: return "the cipher text is not of the configured form";
    case VELARD_ERR_CANNOT_OPEN: return sd::kCannotOpenText;
    default: return "unknown error code";
  }
}

const char* velard_server_version(void) { return VELARD_SERVER_VERSION_TEXT; }

}  // extern "C"
