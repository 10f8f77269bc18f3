// The login service's handlers, called directly with a clock the test moves,
// on an SQLite store, with cipher texts the engine makes from the service's
// own login parameters (as the page does).
#include "login-server/LoginService.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "login-server/client/PageClient.h"
#include "login-server/testing/TestKeys.h"

namespace {

using login::Request;
using login::Response;
using nlohmann::json;

// These tests drive the service from end to end: they fetch login parameters, encrypt a password
// as the page would, post it and check the status and the error text. Service bundles what that
// takes: fresh keys, a store of its own in a temporary file, an account "alice" and a clock that
// moves only when a test changes now_. A Service keeps its issued factors and failure counts from
// call to call, so the order of calls inside a test matters, while separate Service objects share
// nothing.
const char kPassword[] = "Kite7:Harbor<42";

// LoginService keeps plain pointers to the keys and the store and a clock that captures this.
// Those members must therefore outlive service_, and a Service must stay where it was built; its
// destructor and unique_ptr members already rule out copying and moving.
class Service {
 public:
  explicit Service(const login::Settings& settings, bool second_key = false) : settings_(settings) {
    // The lowest hashing cost keeps the tests quick, as almost every sign-in here runs Argon2.
    settings_.argon2 = login::cheapestArgon2Cost();
    // A prefix test, so it is true for both "sm2" and "sm2_with_sm2"; the second key is SM2 only
    // for the latter. makeKeyPem() gets true for a layer that is not SM2.
    const bool sm2_first = settings_.algorithm.rfind("sm2", 0) == 0;
    const bool sm2_second = settings_.algorithm == "sm2_with_sm2";
    keys_ = login::ServiceKeys::fromPem(
        settings_.algorithm, logintest::makeKeyPem(!sm2_first),
        second_key ? logintest::makeKeyPem(!sm2_second) : SecureString(), nullptr);
    // The process id keeps test processes that run side by side apart, and the counter does the
    // same for several Service objects in one process.
    static int n = 0;
    path_ = ::testing::TempDir() + "service" + std::to_string(getpid()) + "x" +
            std::to_string(++n) + ".sqlite";
    // A file left by an earlier run with the same process id would already hold "alice", and
    // adding her again could fail.
    std::remove(path_.c_str());
    store_ = login::openStore(path_, 2);
    // The lambda reads now_ at each call, so a test that moves now_ changes the service's time at
    // once.
    service_ = std::make_unique<login::LoginService>(settings_, keys_.get(), store_.get(),
                                                     "<p>page</p>", [this] { return now_; });
    // This must come last: addAccount() needs the store and also the service, whose hasher makes
    // the stored hash.
    addAccount("alice", kPassword);
  }
  ~Service() {
    // The service goes before the store it points to, and the store is closed before its files are
    // removed.
    service_.reset();
    store_.reset();
    // SQLite may keep a write-ahead log and a shared-memory file beside the database under these
    // suffixes.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
  }

  void addAccount(const std::string& name, const std::string& password) {
    // ASSERT_TRUE returns from the function it stands in, which must return void for that. A
    // failure ends addAccount() but not the test that called it.
    ASSERT_TRUE(
        store_->addAccount(name, service_->hasher().hash(password.data(), password.size()), now_));
  }

  // call answers a request; its content type is JSON when it has a body,
  // unless content_type says another.
  Response call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& client = "192.0.2.1",
                const std::string& content_type = "") const {
    Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    r.client = client;
    // An explicit content type wins. Otherwise a request with a body is marked as JSON and one
    // without a body carries no type at all.
    r.content_type = !content_type.empty() ? content_type : body.empty() ? "" : "application/json";
    return service_->handle(r);
  }

  json params() const {
    const Response r = call("GET", "/api/login-params");
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }

  // A login as the page posts it: fresh parameters, the engine's cipher text.
  std::string loginBody(const std::string& account, const std::string& password) const {
    // Each call fetches its own factor, so two bodies made by this helper never compete for the
    // same one.
    const json p = params();
    return loginclient::loginBody(account, loginclient::encryptLikePage(p, password),
                                  p["factor"].get<std::string>());
  }

  Response login(const std::string& body, const std::string& client = "192.0.2.1") const {
    return call("POST", "/api/login", body, client);
  }

  login::Store* store() { return store_.get(); }
  // A fixed start makes expected timestamps and waits exact. No factor or throttle window runs out
  // unless a test adds to this value.
  int64_t now_ = 1767000000000;

 private:
  login::Settings settings_;
  std::string path_;
  std::unique_ptr<login::ServiceKeys> keys_;
  std::unique_ptr<login::Store> store_;
  std::unique_ptr<login::LoginService> service_;
};

std::string errorOf(const Response& r) {
  // Parsing without exceptions lets a body that is not JSON come back behind "(no error)", so a
  // failed comparison prints what the service really sent.
  const json j = json::parse(r.body, nullptr, false);
  return j.is_object() && j.contains("error") ? j["error"].get<std::string>()
                                              : "(no error) " + r.body;
}

// Fields not named here keep their defaults, among them the limits for failures, sizes and times.
login::Settings settingsFor(const char* algorithm, const char* convert, const char* format,
                            const char* anti_replay = "random") {
  login::Settings s;
  s.algorithm = algorithm;
  s.convert = convert;
  s.cipher_format = format;
  s.anti_replay = anti_replay;
  return s;
}

// Each configuration the page offers with a layout that carries the
// password: the engine's cipher text signs in once, and only once.
TEST(LoginService, SignsInOnceInEveryConfiguration) {
  struct Row {
    const char* algorithm;
    const char* convert;
    const char* format;
    bool two_keys;
  };
  // The rows mix RSA and SM2, hex and base64, raw and DER forms, and one and two layers. two_keys
  // must be true exactly where the algorithm has a second layer.
  const Row rows[] = {
      {"rsa-pkcs1", "anti-replay-colon", "layer1_raw_hex", false},
      {"rsa-pkcs1", "anti-replay", "layer1_raw_base64", false},
      {"rsa-keyou", "anti-replay-degree-colon", "layer1_raw_hex", false},
      {"sm2", "anti-replay-colon", "layer1_der_hex", false},
      {"rsa-rc4", "none", "layer1_raw_hex", false},
      {"rsa-pkcs1_with_rsa-rc4", "length-header-2", "layer1_raw_hex", true},
      {"sm2_with_sm2", "none", "layer1_raw_hex", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.algorithm) + " " + row.convert + " " + row.format);
    Service s(settingsFor(row.algorithm, row.convert, row.format), row.two_keys);
    const json p = s.params();
    EXPECT_EQ(p["input"]["algorithm"], row.algorithm);
    EXPECT_EQ(p["keys"].size(), 2U);
    // The keys array has two places in any case; without a second layer the second place is null
    // rather than absent.
    EXPECT_EQ(p["keys"][1].is_null(), !row.two_keys);
    EXPECT_EQ(p["factor"].get<std::string>().size(), 32U) << "128 random bits in hexadecimal";
    const std::string body = s.loginBody("alice", kPassword);
    const Response first = s.login(body);
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json::parse(first.body), json({{"ok", true}, {"account", "alice"}}));
    // The same bytes are posted again with the right password, so only the spent factor can cause
    // this refusal.
    const Response again = s.login(body);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(errorOf(again), login::kRefusedReplay);
  }
}

TEST(LoginService, WrongPasswordAndUnknownAccountGetTheSameAnswer) {
  Service s(login::Settings{});
  const Response wrong = s.login(s.loginBody("alice", "not-the-password"));
  // There is no account "mallory". The password is alice's correct one, so the refusal comes from
  // the missing account alone.
  const Response unknown = s.login(s.loginBody("mallory", kPassword));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(errorOf(wrong), login::kRefusedCredentials);
  EXPECT_EQ(unknown.status, wrong.status);
  // The whole bodies are compared, because any difference would tell a client which account names
  // exist.
  EXPECT_EQ(unknown.body, wrong.body);
  EXPECT_EQ(s.login(s.loginBody("alice", kPassword)).status, 200);
}

TEST(LoginService, FactorMustBeIssuedUnexpiredAndThePostedOne) {
  Service s(login::Settings{});
  // A cipher text made with one factor, posted with another (issued) one:
  // refused, and the other factor stays good.
  const json a = s.params(), b = s.params();
  const std::string cipher_a = loginclient::encryptLikePage(a, kPassword);
  const std::string factor_b = b["factor"].get<std::string>();
  Response r = s.login(loginclient::loginBody("alice", cipher_a, factor_b));
  EXPECT_EQ(errorOf(r), login::kRefusedReplay);
  // This works only because the refused attempt did not consume factor b: the service compares the
  // factors before it touches the store.
  r = s.login(
      loginclient::loginBody("alice", loginclient::encryptLikePage(b, kPassword), factor_b));
  EXPECT_EQ(r.status, 200) << r.body;

  // A factor the service never issued.
  json forged = s.params();
  // The made-up factor has the right form and is the same inside and outside the cipher text, so
  // the store's lack of a record is the only reason to refuse it.
  forged["factor"] = "00112233445566778899aabbccddeeff";
  r = s.login(loginclient::loginBody("alice", loginclient::encryptLikePage(forged, kPassword),
                                     "00112233445566778899aabbccddeeff"));
  EXPECT_EQ(errorOf(r), login::kRefusedReplay);

  // An issued factor past its time (120 s by default).
  const std::string late = s.loginBody("alice", kPassword);
  // This lands exactly on the expiry: issued at T and good until T + 120000, the factor is already
  // refused at T + 120000.
  s.now_ += 120000;
  EXPECT_EQ(errorOf(s.login(late)), login::kRefusedReplay);

  // A cipher text that is not one; and random bytes of the right form,
  // which PKCS#1 v1.5's implicit rejection may open to a made-up plaintext
  // (whose factor is not the posted one) or refuse.
  const json p = s.params();
  r = s.login(loginclient::loginBody("alice", "not a cipher text", p["factor"]));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(errorOf(r), login::kRefusedUnreadable);
  r = s.login(loginclient::loginBody("alice", std::string(512, 'A'), p["factor"]));
  EXPECT_EQ(r.status, 401);
  EXPECT_TRUE(errorOf(r) == login::kRefusedReplay || errorOf(r) == login::kRefusedUnreadable)
      << errorOf(r);
  // Four attempts on alice have failed since her last success, which cleared her counter. A
  // default limit of four or fewer would turn this answer into 429.
  EXPECT_EQ(s.login(s.loginBody("alice", kPassword)).status, 200);
}

TEST(LoginService, TimestampFactorsHoldInsideTheirWindowAndEachCipherTextOnce) {
  login::Settings settings =
      settingsFor("rsa-pkcs1", "anti-replay-colon", "layer1_raw_hex", "timestamp");
  settings.timestamp_window_ms = 60000;
  Service s(settings);
  const json p = s.params();
  EXPECT_EQ(p["factor"], std::to_string(s.now_)) << "the server's clock in milliseconds";
  const std::string first = loginclient::loginBody(
      "alice", loginclient::encryptLikePage(p, kPassword), p["factor"].get<std::string>());
  // The same password and factor are encrypted a second time. PKCS#1 v1.5 padding is random, so
  // the cipher text differs from the first, and the service, which remembers digests of cipher
  // texts here, accepts it as new.
  const std::string second = loginclient::loginBody(
      "alice", loginclient::encryptLikePage(p, kPassword), p["factor"].get<std::string>());
  EXPECT_EQ(s.login(first).status, 200);
  EXPECT_EQ(errorOf(s.login(first)), login::kRefusedReplay) << "the same cipher text again";
  EXPECT_EQ(s.login(second).status, 200) << "another cipher text of the same factor";
  const std::string old = s.loginBody("alice", kPassword);
  // One millisecond beyond the window: the age is 60001 against a limit of 60000, and an age of
  // exactly 60000 would still pass.
  s.now_ += 60001;
  EXPECT_EQ(errorOf(s.login(old)), login::kRefusedReplay) << "outside the window";
}

TEST(LoginService, RandomColonTimestampFactorsAreIssuedAndUsedOnce) {
  Service s(settingsFor("sm2", "anti-replay-colon", "layer1_raw_hex", "random-colon-timestamp"));
  const json p = s.params();
  const std::string factor = p["factor"].get<std::string>();
  // The 32 hexadecimal digits and the colon take up positions 0 to 32, so the time starts at 33.
  EXPECT_EQ(factor.substr(33), std::to_string(s.now_));
  // loginBody() fetches a factor of its own; the one in p above serves only for the check of its
  // form.
  const std::string body = s.loginBody("alice", kPassword);
  EXPECT_EQ(s.login(body).status, 200);
  EXPECT_EQ(errorOf(s.login(body)), login::kRefusedReplay);
}

TEST(LoginService, FailuresAreThrottledPerAccountAndPerAddress) {
  login::Settings settings;
  // The account limit is the lower one, so the first part of the test reaches it while the
  // address, with three failures, is still below five.
  settings.account_failures = 3;
  settings.address_failures = 5;
  settings.throttle_window_ms = 60000;
  Service s(settings);
  // All three failures fall at the same moment T, so the account's window runs from T to T +
  // 60000.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.login(s.loginBody("alice", "wrong-one")).status, 401);
  Response r = s.login(s.loginBody("alice", kPassword));
  EXPECT_EQ(r.status, 429) << "even the right password while throttled";
  EXPECT_EQ(errorOf(r), login::kRefusedThrottled);
  ASSERT_EQ(r.headers.size(), 1U);
  EXPECT_EQ(r.headers[0].first, "Retry-After");
  // No time has passed since the window began, so the wait is 60000 ms, or 60 s.
  EXPECT_EQ(r.headers[0].second, "60");
  EXPECT_EQ(s.login(s.loginBody("alice", kPassword), "198.51.100.7").status, 429)
      << "the account's limit holds from every address";
  // Half of the window is over, so 30 s remain. The refused attempts in between have not moved its
  // end.
  s.now_ += 30000;
  EXPECT_EQ(s.login(s.loginBody("alice", kPassword)).headers[0].second, "30");
  // The clock now stands exactly at the end of the window, and a window that ends now no longer
  // throttles.
  s.now_ += 30000;
  EXPECT_EQ(s.login(s.loginBody("alice", kPassword)).status, 200) << "the window is over";

  // One address trying several accounts.
  s.addAccount("bob", "bobs-password");
  // Five accounts with one failure each bring the address to its limit of 5, while every account
  // stays below 3. Only bob exists; guesses at unknown names count as well.
  for (const char* account : {"bob", "carol", "dave", "erin", "frank"}) {
    EXPECT_EQ(s.login(s.loginBody(account, "guess-1"), "203.0.113.9").status, 401);
  }
  EXPECT_EQ(s.login(s.loginBody("bob", "bobs-password"), "203.0.113.9").status, 429);
  // The same account with the same password passes from another address, which shows that the
  // address's counter refused it before and not bob's own.
  EXPECT_EQ(s.login(s.loginBody("bob", "bobs-password"), "203.0.113.10").status, 200);
}

TEST(LoginService, ChangesThePasswordThroughTwoCipherTexts) {
  Service s(login::Settings{});
  const auto change = [&](const std::string& current, const std::string& replacement) {
    // One set of parameters serves both encryptions, because the service expects the same factor
    // in the two cipher texts.
    const json p = s.params();
    const json body = {{"account", "alice"},
                       {"cipher_text", loginclient::encryptLikePage(p, current)},
                       {"new_cipher_text", loginclient::encryptLikePage(p, replacement)},
                       {"factor", p["factor"]}};
    return s.call("POST", "/api/password", body.dump());
  };
  // The new password would be acceptable here, so the refusal is due to the wrong current one.
  Response r = change("not-it", "Brand-new-1");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(errorOf(r), login::kRefusedCredentials);
  // The current password is right this time, so the request gets as far as the length check. The
  // next change starts from kPassword again, which shows that nothing was stored.
  r = change(kPassword, "short");
  EXPECT_EQ(r.status, 400) << "below the page's minimum length";
  r = change(kPassword, "Brand-new-1");
  EXPECT_EQ(r.status, 200) << r.body;
  // The old password must stop working, not merely the new one start to.
  EXPECT_EQ(s.login(s.loginBody("alice", kPassword)).status, 401);
  EXPECT_EQ(s.login(s.loginBody("alice", "Brand-new-1")).status, 200);
}

TEST(LoginService, RehashesAPasswordOfAnOldCost) {
  Service s(login::Settings{});
  const login::PasswordHasher older({3, 16384});
  // sizeof counts the terminating NUL of the array, hence the - 1. A hash that included it would
  // not match the password the page sends.
  ASSERT_TRUE(s.store()->setPasswordHash("alice", older.hash(kPassword, sizeof kPassword - 1), 1));
  EXPECT_EQ(s.login(s.loginBody("alice", kPassword)).status, 200);
  const std::string now_stored = s.store()->passwordHash("alice").value_or("");
  // An encoded Argon2 hash names its cost: 8 KiB of memory and one pass, which is the cheapest
  // cost the fixture sets. Finding it shows that the sign-in replaced the costlier hash.
  EXPECT_NE(now_stored.find("m=8,t=1,"), std::string::npos) << now_stored;
  // A second sign-in proves that the new hash was made from the right password and not merely at
  // the right cost.
  EXPECT_EQ(s.login(s.loginBody("alice", kPassword)).status, 200);
}

// Requests that are not what the API takes: each gets a 4xx and a one-line
// error in JSON, and the service goes on.
TEST(LoginService, BadRequestsGetAOneLineError) {
  Service s(login::Settings{});
  const json p = s.params();
  const std::string cipher = loginclient::encryptLikePage(p, kPassword);
  const std::string factor = p["factor"];
  // The bodies are strings because many are computed at run time. The error field is only a part
  // of the expected text, so the rest of the wording may change.
  struct Row {
    const char* name;
    std::string method, path, body, content_type;
    int status;
    const char* error;
  };
  const auto body = [&](const json& j) { return j.dump(); };
  // A complete and valid login; the helpers below change one field in a copy, so each such row has
  // a single fault.
  const json good = {{"account", "alice"}, {"cipher_text", cipher}, {"factor", factor}};
  const auto without = [&](const char* field) {
    json j = good;
    j.erase(field);
    return j.dump();
  };
  const auto with = [&](const char* field, json value) {
    json j = good;
    j[field] = std::move(value);
    return j.dump();
  };
  // Each row must fail before the factor is looked at, since the last check signs in with the same
  // one. An empty content type leaves the choice to call().
  const std::vector<Row> rows = {
      {"oversized", "POST", "/api/login", std::string(20000, ' '), "", 400, "larger than"},
      {"not JSON", "POST", "/api/login", "{\"account\": \"alice\",", "", 400, "not JSON"},
      {"invalid UTF-8", "POST", "/api/login", "{\"account\": \"\xff\"}", "", 400, "not JSON"},
      {"an array", "POST", "/api/login", "[1, 2]", "", 400, "JSON object"},
      {"a text", "POST", "/api/login", "\"alice\"", "", 400, "JSON object"},
      {"empty body", "POST", "/api/login", "", "", 400, "not JSON"},
      {"missing account", "POST", "/api/login", without("account"), "", 400, "missing \"account\""},
      {"missing cipher", "POST", "/api/login", without("cipher_text"), "", 400,
       "missing \"cipher_text\""},
      {"missing factor", "POST", "/api/login", without("factor"), "", 400, "missing \"factor\""},
      {"account a number", "POST", "/api/login", with("account", 42), "", 400,
       "\"account\" must be a text"},
      {"cipher null", "POST", "/api/login", with("cipher_text", nullptr), "", 400,
       "\"cipher_text\" must be a text"},
      {"factor an object", "POST", "/api/login", with("factor", json::object()), "", 400,
       "\"factor\" must be a text"},
      {"empty account", "POST", "/api/login", with("account", ""), "", 400, "1 to 64 bytes"},
      {"long account", "POST", "/api/login", with("account", std::string(65, 'a')), "", 400,
       "1 to 64 bytes"},
      {"control character", "POST", "/api/login", with("account", "al\nice"), "", 400,
       "control character"},
      {"long cipher", "POST", "/api/login", with("cipher_text", std::string(9000, 'A')), "", 400,
       "1 to 8192 bytes"},
      {"form body", "POST", "/api/login", "account=alice", "application/x-www-form-urlencoded", 400,
       "application/json"},
      {"change without new", "POST", "/api/password", body(good), "", 400,
       "missing \"new_cipher_text\""},
      {"GET the login", "GET", "/api/login", "", "", 405, "use POST"},
      {"POST the parameters", "POST", "/api/login-params", "{}", "", 405, "use GET"},
      {"DELETE the page", "DELETE", "/", "", "", 405, "use GET"},
      {"unknown path", "GET", "/api/accounts", "", "", 404, "no such page"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Response answer = s.call(row.method, row.path, row.body, "192.0.2.1", row.content_type);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.content_type, "application/json");
    const json j = json::parse(answer.body, nullptr, false);
    // ASSERT rather than EXPECT: indexing a value that is not an object by name would throw and
    // hide the body that caused it.
    ASSERT_TRUE(j.is_object()) << answer.body;
    EXPECT_EQ(j["ok"], false);
    ASSERT_TRUE(j["error"].is_string());
    const std::string error = j["error"];
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_NE(error.find(row.error), std::string::npos) << error;
  }
  // This is the factor and cipher text the rows were built from. Success shows that none of the
  // refusals spent the factor or throttled the account.
  EXPECT_EQ(s.login(body(good)).status, 200) << "the service goes on, the factor unspent";
}

TEST(LoginService, RefusesLayoutsWithoutThePassword) {
  for (const char* convert : {"anti-replay-colon-md5", "anti-replay-colon-sha1"}) {
    SCOPED_TRACE(convert);
    login::Settings s = settingsFor("rsa-pkcs1", convert, "layer1_raw_hex");
    // The exception comes from the LoginService constructor, which runs inside that of Service, so
    // a service with such a layout never exists to take a request.
    EXPECT_THROW(Service service(s), std::runtime_error);
  }
}

}  // namespace
