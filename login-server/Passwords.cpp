// Passwords.cpp: Argon2id hashes through libsodium.
#include "login-server/Passwords.h"

#include <sodium.h>

#include <stdexcept>

namespace login {

Argon2Cost defaultArgon2Cost() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

Argon2Cost cheapestArgon2Cost() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

// Fills *why only on failure. Both bounds are checked here because hash later reports every
// libsodium failure as a lack of memory.
bool argon2CostValid(const Argon2Cost& cost, std::string* why) {
  if (cost.opslimit < crypto_pwhash_OPSLIMIT_MIN || cost.opslimit > crypto_pwhash_OPSLIMIT_MAX) {
    *why = "the Argon2 pass count must be at least " + std::to_string(crypto_pwhash_OPSLIMIT_MIN);
    return false;
  }
  if (cost.memlimit < crypto_pwhash_MEMLIMIT_MIN || cost.memlimit > crypto_pwhash_MEMLIMIT_MAX) {
    *why = "the Argon2 memory must be at least " + std::to_string(crypto_pwhash_MEMLIMIT_MIN) +
           " bytes";
    return false;
  }
  return true;
}

PasswordHasher::PasswordHasher(const Argon2Cost& cost) : cost_(cost) {
  // Has to come before any other libsodium call here. A repeated start returns 1, not a negative
  // value, so a second hasher passes.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::string why;
  if (!argon2CostValid(cost, &why)) throw std::runtime_error(why);
  // The stand-in is the hash of random bytes nobody knows.
  unsigned char secret[32];
  randombytes_buf(secret, sizeof secret);
  try {
    stand_in_ = hash(reinterpret_cast<const char*>(secret), sizeof secret);
  } catch (...) {
    // The rethrow leaves the constructor and skips the wipe below, so the secret is cleared here
    // too.
    sodium_memzero(secret, sizeof secret);
    throw;
  }
  sodium_memzero(secret, sizeof secret);
}

std::string PasswordHasher::hash(const char* password, size_t len) const {
  // STRBYTES counts the terminating zero, so the result can be read as a C string.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password, len, cost_.opslimit, cost_.memlimit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("not enough memory for the Argon2 cost");
  }
  return std::string(out);
}

bool PasswordHasher::verify(const std::string* stored, const char* password, size_t len) const {
  // Only Argon2id hashes count; anything else in the database (a hash of
  // another kind, a damaged field) fails as the stand-in does.
  const bool usable = stored != nullptr && stored->rfind("$argon2id$", 0) == 0 &&
                      stored->size() < crypto_pwhash_STRBYTES;
  // Either way one Argon2 verification runs; returning early for an unusable hash would show in
  // the response time.
  const std::string& checked = usable ? *stored : stand_in_;
  const bool match = crypto_pwhash_str_verify(checked.c_str(), password, len) == 0;
  return usable && match;
}

bool PasswordHasher::needsRehash(const std::string& stored) const {
  // libsodium returns 1 for other parameters and -1 for a string it cannot parse; both ask for a
  // new hash.
  return crypto_pwhash_str_needs_rehash(stored.c_str(), cost_.opslimit, cost_.memlimit) != 0;
}

}  // namespace login
