// Passwords.h: password hashes, Argon2id through libsodium.
//
// A stored hash is libsodium's string form ("$argon2id$v=19$m=...,t=...,p=1$
// salt$hash"), which carries its own parameters, so a change of the
// parameters applies to new and changed passwords while old hashes keep
// verifying.
#ifndef LOGIN_SERVER_PASSWORDS_H
#define LOGIN_SERVER_PASSWORDS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace login {

// The cost of a new hash: opslimit passes over memlimit bytes.
struct Argon2Cost {
  uint64_t opslimit;
  size_t memlimit;
};

// libsodium's "interactive" cost (2 passes, 64 MiB): the default.
[[nodiscard]] Argon2Cost defaultArgon2Cost();
// The cheapest cost libsodium accepts (1 pass, 8 KiB), for measuring the
// rest of the login path; never for real accounts.
[[nodiscard]] Argon2Cost cheapestArgon2Cost();
// argon2CostValid is true when libsodium accepts cost; *why says otherwise.
[[nodiscard]] bool argon2CostValid(const Argon2Cost& cost, std::string* why);

class PasswordHasher {
 public:
  // Also makes the stand-in hash that unknown accounts are checked against,
  // so that they cost what a known account costs. Throws std::runtime_error
  // when libsodium cannot start or refuses cost.
  explicit PasswordHasher(const Argon2Cost& cost);

  // hash makes the string form of password (len bytes); throws
  // std::runtime_error when memory for the cost cannot be had.
  [[nodiscard]] std::string hash(const char* password, size_t len) const;

  // verify is true when password matches stored. A null stored (unknown
  // account) checks the stand-in hash and is false, in the same time.
  [[nodiscard]] bool verify(const std::string* stored, const char* password, size_t len) const;

  // needsRehash is true when stored was made with another cost than the
  // current one.
  [[nodiscard]] bool needsRehash(const std::string& stored) const;

 private:
  Argon2Cost cost_;
  std::string stand_in_;
};

}  // namespace login

#endif  // LOGIN_SERVER_PASSWORDS_H
