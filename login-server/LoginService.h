// LoginService.h: the login service's requests and answers, apart from any
// transport: the HTTP layer (HttpServer.h) hands each request here, and the
// tests and the fuzz target call handle() directly.
//
//   GET  /                  the login page (HTML)
//   GET  /api/login-params  {"input": {...}, "keys": [k1, k2|null], "factor": "..."}
//   POST /api/login         {"account", "cipher_text", "factor"}
//                           -> 200 {"ok": true, "account"} | 401 {"ok": false, "error"}
//   POST /api/password      {"account", "cipher_text", "new_cipher_text", "factor"}
//                           -> 200 {"ok": true, "account"} | 401 as above
//
// Every answer but the page is JSON; a bad request gets 4xx with a one-line
// "error"; a throttled one 429 with Retry-After. No answer and no log line
// holds a password, plaintext, cipher text or factor.
#ifndef LOGIN_SERVER_LOGINSERVICE_H
#define LOGIN_SERVER_LOGINSERVICE_H

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "login-server/Passwords.h"
#include "login-server/ServiceKeys.h"
#include "login-server/Settings.h"
#include "login-server/Store.h"
#include "security/base/secure_buffer.h"

namespace login {

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // without the query
  std::string content_type;
  std::string body;
  std::string client;  // the client's address, for the throttle
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answers' error texts a client may see.
extern const char kRefusedCredentials[];  // unknown account or wrong password
extern const char kRefusedReplay[];       // factor not issued, expired, used or not the posted one
extern const char kRefusedUnreadable[];   // the cipher text does not open
extern const char kRefusedThrottled[];

// Milliseconds since the Unix epoch.
using Clock = std::function<int64_t()>;
[[nodiscard]] int64_t systemClockMs();

class LoginService {
 public:
  // Checks the settings that concern the service (algorithm, layout,
  // anti-replay type); throws std::runtime_error with one line when one does
  // not fit. keys and store must outlive the service. page is what GET /
  // answers.
  LoginService(const Settings& settings, const ServiceKeys* keys, Store* store, std::string page,
               Clock clock = systemClockMs);

  // handle answers one request; it never throws. Safe from any number of
  // threads at once.
  [[nodiscard]] Response handle(const Request& request) const;

  // Removes what has expired from the store (run now and then).
  void purge() const;

  // The hasher of the settings' cost (for add-user and tests).
  [[nodiscard]] const PasswordHasher& hasher() const { return hasher_; }

  // accountNameValid: 1 to 64 bytes of UTF-8 without control characters.
  [[nodiscard]] static bool accountNameValid(const std::string& name, std::string* why);

 private:
  struct Opened;
  Response params() const;
  Response login(const Request& request) const;
  Response changePassword(const Request& request) const;
  bool open(const std::string& cipher, Opened* out) const;
  // The factor checks of the anti-replay type; consumes the factor.
  bool factorAccepted(const std::string& posted, const std::vector<const Opened*>& opened,
                      const std::vector<const std::string*>& ciphers, int64_t now) const;
  // throttled is true when the account's or the client's counter of state
  // is over its limit, with the seconds to wait.
  bool throttled(const Store::LoginState& state, int64_t now, int64_t* retry_after_s) const;
  void countFailure(const std::string& account, const std::string& client, int64_t now) const;

  enum class FactorKind { kRandom, kTimestamp, kRandomColonTimestamp };

  Settings settings_;
  const ServiceKeys* keys_;
  Store* store_;
  std::string page_;
  Clock clock_;
  PasswordHasher hasher_;
  FactorKind factor_kind_;
  std::string open_options_;  // the options velard_open reads
  nlohmann::json input_;      // the page's initinput options
};

}  // namespace login

#endif  // LOGIN_SERVER_LOGINSERVICE_H
