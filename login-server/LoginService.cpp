// LoginService.cpp: the handlers of the login service.
#include "login-server/LoginService.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace login {

// The service signs users in and changes their passwords from encrypted forms. handle() routes a
// request by path: params() gives out the public keys, the encryption settings and a factor, and
// login() or changePassword() takes the factor back, both in the clear and inside a cipher text.
// The two POST handlers keep one order: field checks, throttle, opening, factor, password. A cheap
// refusal thus comes before costly work, and a factor is spent before the password is judged. The
// members are set in the constructor and only read afterwards, so what changes between requests
// lives in the store.
const char kRefusedCredentials[] = "wrong account or password";
const char kRefusedReplay[] =
    "this sign-in form was already used or has expired; fetch new login parameters";
const char kRefusedUnreadable[] = "the encrypted password cannot be read";
const char kRefusedThrottled[] = "too many failed sign-ins; try again later";

namespace {

// These limits count bytes, not characters: an account name written in three-byte UTF-8 characters
// holds at most 21 of them.
constexpr size_t kMaxAccount = 64;
constexpr size_t kMaxCipher = 8192;
constexpr size_t kMaxFactor = 256;
// How far a client's timestamp may run ahead of this server's clock.
constexpr int64_t kClockSkewMs = 5000;

// Rounds up, for a >= 0 and b > 0. A wait of 29001 ms gives (29001 + 999) / 1000 = 30 s; rounding
// down would send the client back before the window is over.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

Response answer(int status, const nlohmann::json& body) {
  Response r;
  r.status = status;
  // By default dump() throws on a string that is not valid UTF-8. With replace it writes a
  // substitute character instead, which matters for texts echoed from a request, such as the path
  // in the 404 answer.
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Response error(int status, const std::string& text) {
  return answer(status, {{"ok", false}, {"error", text}});
}

// The answer to a throttled request: 429, and when to try again.
Response throttledAnswer(int64_t retry_after_s) {
  Response r = error(429, kRefusedThrottled);
  r.headers.emplace_back("Retry-After", std::to_string(retry_after_s));
  return r;
}

// The hex SHA-256 of a text: what the store keeps of a factor or a cipher
// text.
std::string digest(const std::string& text) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Two digits for each of the 32 bytes and one place for the NUL that sodium_bin2hex writes; the
  // returned string ends at that NUL, so it has 64 characters.
  char hex[2 * sizeof d + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

// The lengths are compared first because sodium_memcmp takes a single length for both sides. Its
// running time does not depend on where the texts differ, so a refusal does not tell how much of a
// guess was right.
bool sameText(const char* a, size_t a_len, const char* b, size_t b_len) {
  return a_len == b_len && sodium_memcmp(a, b, a_len) == 0;
}

// A decimal number of 1 to 18 digits, nothing else.
bool readDecimal(const char* p, size_t n, int64_t* out) {
  // The largest 18-digit number is below 2^63 - 1, so the loop cannot overflow. As no sign is
  // accepted, the values are never negative and their differences fit in int64_t too.
  if (n == 0 || n > 18) return false;
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + (p[i] - '0');
  }
  *out = v;
  return true;
}

// A request body's fields: each named field must be a JSON text of 1 to
// limit bytes.
// NOLINTNEXTLINE(bugprone-exception-escape): the implicit moves of nlohmann::json are noexcept
struct Fields {
  // Filled by read(), which must succeed before text() looks for a field.
  nlohmann::json body;
  // Set whenever read() or text() returns false; the handlers send it as the text of the 400
  // answer.
  std::string error;

  bool read(const Request& request, size_t max_body) {
    // The size is checked before parsing, so an oversized body costs no parsing work.
    if (request.body.size() > max_body) {
      error = "the request body is larger than " + std::to_string(max_body) + " bytes";
      return false;
    }
    // rfind with position 0 is a prefix test: "application/json; charset=utf-8" passes. A request
    // without a content type is let through and judged by its body alone.
    if (!request.content_type.empty() && request.content_type.rfind("application/json", 0) != 0) {
      error = "the request body must be application/json";
      return false;
    }
    // The last argument turns exceptions off: bad input yields a discarded value and so a 400,
    // where a thrown parse error would end as a 500 in handle().
    body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
      error = "the request body is not JSON";
      return false;
    }
    if (!body.is_object()) {
      error = "the request body must be a JSON object";
      return false;
    }
    return true;
  }

  bool text(const char* name, size_t limit, std::string* out) {
    const auto it = body.find(name);
    if (it == body.end()) {
      error = std::string("missing \"") + name + "\"";
      return false;
    }
    if (!it->is_string()) {
      error = std::string("\"") + name + "\" must be a text";
      return false;
    }
    const std::string& v = it->get_ref<const std::string&>();
    if (v.empty() || v.size() > limit) {
      error = std::string("\"") + name + "\" must have 1 to " + std::to_string(limit) + " bytes";
      return false;
    }
    *out = v;
    return true;
  }
};

}  // namespace

// Wall-clock time, not a steady counter: the values go to clients inside factors and into the
// store as expiry times, so they must keep their meaning across a restart.
int64_t systemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The two parts of one opened cipher text. open() fills both or neither, so a caller never sees a
// password without the factor that came with it.
struct LoginService::Opened {
  SecureString password;
  SecureString factor;
};

LoginService::LoginService(const Settings& settings, const ServiceKeys* keys, Store* store,
                           std::string page, Clock clock)
    : settings_(settings),
      keys_(keys),
      store_(store),
      page_(std::move(page)),
      clock_(std::move(clock)),
      hasher_(settings.argon2) {
  if (!algorithmKnown(settings.algorithm)) {
    throw std::runtime_error("unknown algorithm " + settings.algorithm);
  }
  if (settings.anti_replay == "random") {
    factor_kind_ = FactorKind::kRandom;
  } else if (settings.anti_replay == "timestamp") {
    factor_kind_ = FactorKind::kTimestamp;
  } else if (settings.anti_replay == "random-colon-timestamp") {
    factor_kind_ = FactorKind::kRandomColonTimestamp;
  } else {
    throw std::runtime_error("unknown anti-replay type " + settings.anti_replay +
                             " (random, timestamp or random-colon-timestamp)");
  }
  // The service checks the password against its hash, so the layout must
  // carry the password itself: not a digest of it, not a PIN block.
  static const char* const kNoPassword[] = {"anti-replay-colon-md5", "anti-replay-colon-sha1",
                                            "anti-replay-colon-sm3", "x9.8", "x9.8-pan"};
  // The list is skipped for plain rsa-rc4, whatever layout is set. The whole name is compared, so
  // rsa-pkcs1_with_rsa-rc4 is still checked.
  if (settings.algorithm != "rsa-rc4") {
    for (const char* c : kNoPassword) {
      if (settings.convert == c) {
        throw std::runtime_error("the layout " + settings.convert +
                                 " does not carry the password; the service needs one that does");
      }
    }
  }
  // The algorithm, layout, format and anti-replay type here must stay equal to those in input_
  // below: the page encrypts by one set and velard_open reads by the other, so a difference would
  // make the sign-ins fail.
  nlohmann::json open_options = {{"algorithm", settings.algorithm},
                                 {"plaintext-convert-type", settings.convert},
                                 {"cipher-format-type", settings.cipher_format},
                                 {"anti-replay-type", settings.anti_replay},
                                 {"key", kLayer1KeyId}};
  // A second key is named only for an algorithm that has a second layer to open with it.
  if (algorithmHasTwoLayers(settings.algorithm)) open_options["key2"] = kLayer2KeyId;
  open_options_ = open_options.dump();
  // Sent unchanged in each params() answer. The two lengths are passed as texts, and
  // changePassword() enforces the same limits again, since a client need not be the page.
  input_ = {{"algorithm", settings.algorithm},
            {"plaintext-convert-type", settings.convert},
            {"cipher-format-type", settings.cipher_format},
            {"anti-replay-type", settings.anti_replay},
            {"min-length", std::to_string(settings.min_length)},
            {"max-length", std::to_string(settings.max_length)},
            {"accept-regexp", "[:print:]+"},
            {"degree-rule", "rule_3"}};
}

bool LoginService::accountNameValid(const std::string& name, std::string* why) {
  if (name.empty() || name.size() > kMaxAccount) {
    *why = "an account name has 1 to " + std::to_string(kMaxAccount) + " bytes";
    return false;
  }
  // The bytes are read as unsigned: with a signed char, the bytes of a multi-byte UTF-8 character
  // would be negative and would count as control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      *why = "an account name holds no control character";
      return false;
    }
  }
  if (nlohmann::json::accept("\"" + name + "\"") == false) {
    *why = "an account name is UTF-8 text";
    return false;
  }
  return true;
}

Response LoginService::handle(const Request& request) const {
  try {
    if (request.path == "/") {
      // A known path with the wrong method gets 405, and only an unknown path falls through to the
      // 404 at the end.
      if (request.method != "GET") return error(405, "use GET for the page");
      Response r;
      r.content_type = "text/html; charset=utf-8";
      r.body = page_;
      return r;
    }
    if (request.path == "/api/login-params") {
      if (request.method != "GET") return error(405, "use GET for /api/login-params");
      return params();
    }
    if (request.path == "/api/login") {
      if (request.method != "POST") return error(405, "use POST for /api/login");
      return login(request);
    }
    if (request.path == "/api/password") {
      if (request.method != "POST") return error(405, "use POST for /api/password");
      return changePassword(request);
    }
    return error(404, "no such page: " + request.path.substr(0, 100));
  } catch (const StoreError& e) {
    // The detail goes to the log and the client gets a fixed text. If the store fails after
    // factorAccepted() has run, the factor may already be spent, so another try needs new login
    // parameters.
    std::fprintf(stderr, "velard-login-server: database: %s\n", e.what());
    return error(503, "the service is unavailable; try again later");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velard-login-server: %s\n", e.what());
    return error(500, "the service failed");
  }
}

Response LoginService::params() const {
  const int64_t now = clock_();
  std::string factor;
  // A timestamp factor is just the clock, so nothing is stored for it. The other kinds are
  // recorded in the store, because only a factor issued here may come back.
  if (factor_kind_ != FactorKind::kTimestamp) {
    // 128 bits from the system's random source (getrandom on Linux).
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    char hex[2 * sizeof random + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    factor = hex;
    // sodium_memzero is used because a compiler may drop a plain memset on an array that is about
    // to go out of scope.
    sodium_memzero(random, sizeof random);
    sodium_memzero(hex, sizeof hex);
    if (factor_kind_ == FactorKind::kRandomColonTimestamp) factor += ":" + std::to_string(now);
    // Recorded before the answer leaves, so the client cannot post a factor the store does not
    // know yet. The digest covers the whole text, including any ":" and time.
    store_->issueFactor(digest(factor), now + settings_.factor_ttl_ms);
  } else {
    factor = std::to_string(now);
  }
  Response r = answer(200, {{"input", input_}, {"keys", keys_->publicKeys()}, {"factor", factor}});
  // A cached answer would hand out the same factor again, and the second sign-in with it would be
  // refused.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

bool LoginService::open(const std::string& cipher, Opened* out) const {
  velard_result* result = nullptr;
  if (velard_open(keys_->keyring(), open_options_.c_str(), cipher.data(), cipher.size(), &result) !=
      VELARD_OK) {
    return false;
  }
  size_t password_len = 0, factor_len = 0;
  const char* password = velard_result_get(result, "password", &password_len);
  const char* factor = velard_result_get(result, "factor", &factor_len);
  // A plaintext that lacks either part is treated like one that does not open. Both texts are
  // taken over before the result is freed, as the pointers are not used after that.
  const bool complete = password != nullptr && factor != nullptr;
  if (complete) {
    out->password.assign(password, password_len);
    out->factor.assign(factor, factor_len);
  }
  velard_result_free(result);
  return complete;
}

bool LoginService::factorAccepted(const std::string& posted,
                                  const std::vector<const Opened*>& opened,
                                  const std::vector<const std::string*>& ciphers,
                                  int64_t now) const {
  // The time part of a factor: the posted one is the server's clock when it
  // was issued, the one inside has the client's whole seconds since then
  // added.
  const auto fresh = [&](const char* issued_p, size_t issued_n, const char* inside_p,
                         size_t inside_n) {
    int64_t issued = 0, inside = 0;
    if (!readDecimal(issued_p, issued_n, &issued) || !readDecimal(inside_p, inside_n, &inside)) {
      return false;
    }
    // With issued 1767000000000, an inside value of 1767000042000 passes (42 whole seconds), while
    // 1767000042500 fails on the remainder of 500. The issued time may be no older than the
    // window, and neither time may run more than 5 s ahead of this clock.
    return inside >= issued && (inside - issued) % 1000 == 0 && issued <= now + kClockSkewMs &&
           now - issued <= settings_.timestamp_window_ms && inside <= now + kClockSkewMs;
  };
  switch (factor_kind_) {
    case FactorKind::kRandom:
      // Each opened text is compared before anything is consumed, so a cipher text made for
      // another factor leaves the posted one usable.
      for (const Opened* o : opened) {
        if (!sameText(o->factor.data(), o->factor.size(), posted.data(), posted.size())) {
          return false;
        }
      }
      return store_->consumeFactor(digest(posted), now);
    case FactorKind::kTimestamp:
      for (const Opened* o : opened) {
        if (!fresh(posted.data(), posted.size(), o->factor.data(), o->factor.size())) return false;
      }
      // Anyone can make a timestamp: what makes it single-use is that each
      // cipher text is accepted once while its timestamp is fresh.
      for (const std::string* c : ciphers) {
        // The record must last as long as the timestamp can pass. With a window of 60000 ms, a
        // timestamp accepted at T was issued at T + 5000 at the latest and last passes at T +
        // 65000, which is the expiry given here.
        if (!store_->recordCipherOnce(digest(*c), now,
                                      now + settings_.timestamp_window_ms + kClockSkewMs)) {
          return false;
        }
      }
      return true;
    case FactorKind::kRandomColonTimestamp: {
      // Both texts are split at their first colon. The random parts must be equal, but the time
      // parts may differ by the client's elapsed seconds, so comparing the whole texts would
      // refuse honest clients.
      const size_t colon = posted.find(':');
      if (colon == std::string::npos) return false;
      for (const Opened* o : opened) {
        const size_t inside_colon = o->factor.find(':');
        if (inside_colon == SecureString::npos ||
            !sameText(o->factor.data(), inside_colon, posted.data(), colon) ||
            !fresh(posted.data() + colon + 1, posted.size() - colon - 1,
                   o->factor.data() + inside_colon + 1, o->factor.size() - inside_colon - 1)) {
          return false;
        }
      }
      return store_->consumeFactor(digest(posted), now);
    }
  }
  // Each case above returns, so this is reached only by a value outside the enum, which is
  // refused.
  return false;
}

bool LoginService::throttled(const Store::LoginState& state, int64_t now,
                             int64_t* retry_after_s) const {
  int64_t until = 0;
  // Reaching the limit is enough: with account_failures at 3, the fourth attempt is refused. When
  // both counters are at their limits, the later end of the two windows decides.
  if (state.account.count >= settings_.account_failures) {
    until = state.account.window_start + settings_.throttle_window_ms;
  }
  if (state.address.count >= settings_.address_failures) {
    until = std::max(until, state.address.window_start + settings_.throttle_window_ms);
  }
  if (until <= now) return false;
  *retry_after_s = std::max<int64_t>(1, ceilDiv(until - now, 1000));
  return true;
}

void LoginService::countFailure(const std::string& account, const std::string& client,
                                int64_t now) const {
  // A window that started at or before this time is over for throttled() as well, since its start
  // plus the window length is not after now.
  const int64_t floor = now - settings_.throttle_window_ms;
  // The keys must match those given to loginState(). The prefixes keep an account named like an
  // address from sharing that address's counter.
  store_->addFailure("account:" + account, now, floor);
  store_->addFailure("address:" + client, now, floor);
}

Response LoginService::login(const Request& request) const {
  Fields f;
  std::string account, cipher, factor;
  // The || chain stops at the first failure, so read() runs before the fields are looked up and
  // f.error describes the first problem.
  if (!f.read(request, settings_.max_body) || !f.text("account", kMaxAccount, &account) ||
      !f.text("cipher_text", kMaxCipher, &cipher) || !f.text("factor", kMaxFactor, &factor)) {
    return error(400, f.error);
  }
  std::string why;
  if (!accountNameValid(account, &why)) return error(400, why);
  // The clock is read once, so the throttle, the factor's age and the stored times all refer to
  // the same moment.
  const int64_t now = clock_();
  // The hash and the counters in one read; the hash of an account whose
  // password changes meanwhile is the one before the change.
  const Store::LoginState state =
      store_->loginState(account, "account:" + account, "address:" + request.client);
  int64_t retry = 0;
  // A throttled request stops before any decryption or hashing. It spends no factor and adds no
  // failure, so retrying does not prolong the wait.
  if (throttled(state, now, &retry)) return throttledAnswer(retry);
  Opened opened;
  if (!open(cipher, &opened)) {
    countFailure(account, request.client, now);
    return error(401, kRefusedUnreadable);
  }
  // The factor is used up here, before the password is looked at, so a
  // cipher text never gets a second answer.
  if (!factorAccepted(factor, {&opened}, {&cipher}, now)) {
    countFailure(account, request.client, now);
    return error(401, kRefusedReplay);
  }
  const std::optional<std::string>& stored = state.hash;
  // An unknown account is checked against the stand-in hash: the same
  // answer after the same work.
  if (!hasher_.verify(stored ? &*stored : nullptr, opened.password.data(),
                      opened.password.size())) {
    countFailure(account, request.client, now);
    return error(401, kRefusedCredentials);
  }
  // Only the account's counter is cleared. The address keeps its count, or a client could reset it
  // by signing in to an account of its own between guesses at others.
  if (state.account.count > 0) store_->clearFailures("account:" + account);
  // The plain password is at hand only during a sign-in, so this is where a hash of another cost
  // can be renewed. Reading *stored relies on verify() having refused a null hash.
  if (hasher_.needsRehash(*stored)) {
    (void)store_->setPasswordHash(
        account, hasher_.hash(opened.password.data(), opened.password.size()), now);
  }
  return answer(200, {{"ok", true}, {"account", account}});
}

Response LoginService::changePassword(const Request& request) const {
  Fields f;
  std::string account, cipher, new_cipher, factor;
  if (!f.read(request, settings_.max_body) || !f.text("account", kMaxAccount, &account) ||
      !f.text("cipher_text", kMaxCipher, &cipher) ||
      !f.text("new_cipher_text", kMaxCipher, &new_cipher) ||
      !f.text("factor", kMaxFactor, &factor)) {
    return error(400, f.error);
  }
  std::string why;
  if (!accountNameValid(account, &why)) return error(400, why);
  // The same cipher text twice holds the same password twice, and with timestamp factors the
  // second one would be refused as already used.
  if (cipher == new_cipher) return error(400, "the new password must be encrypted on its own");
  const int64_t now = clock_();
  const Store::LoginState state =
      store_->loginState(account, "account:" + account, "address:" + request.client);
  int64_t retry = 0;
  if (throttled(state, now, &retry)) return throttledAnswer(retry);
  Opened current, replacement;
  if (!open(cipher, &current) || !open(new_cipher, &replacement)) {
    countFailure(account, request.client, now);
    return error(401, kRefusedUnreadable);
  }
  // Both cipher texts must carry the one posted factor, so an old cipher text cannot be paired
  // with a new one.
  if (!factorAccepted(factor, {&current, &replacement}, {&cipher, &new_cipher}, now)) {
    countFailure(account, request.client, now);
    return error(401, kRefusedReplay);
  }
  const std::optional<std::string>& stored = state.hash;
  if (!hasher_.verify(stored ? &*stored : nullptr, current.password.data(),
                      current.password.size())) {
    countFailure(account, request.client, now);
    return error(401, kRefusedCredentials);
  }
  const size_t n = replacement.password.size();
  // Checked only after the current password has proved right, and not counted as a failure. The
  // factor is spent by now, so the client must fetch new parameters before it tries another
  // password.
  if (n < static_cast<size_t>(settings_.min_length) ||
      n > static_cast<size_t>(settings_.max_length)) {
    return error(400, "the new password must have " + std::to_string(settings_.min_length) +
                          " to " + std::to_string(settings_.max_length) + " characters");
  }
  store_->clearFailures("account:" + account);
  if (!store_->setPasswordHash(account, hasher_.hash(replacement.password.data(), n), now)) {
    return error(401, kRefusedCredentials);  // removed meanwhile
  }
  return answer(200, {{"ok", true}, {"account", account}});
}

void LoginService::purge() const {
  const int64_t now = clock_();
  // The second argument is the same limit countFailure() uses: failure windows that began by then
  // no longer throttle anyone.
  store_->purgeExpired(now, now - settings_.throttle_window_ms);
}

}  // namespace login
