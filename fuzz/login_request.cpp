// login_request: the login service's request parsing and handlers.
//
// Input: one byte choosing the request (method and path), one byte of flags,
// then the body. With flag 1 every "$F" in the body becomes a factor the
// service just issued; with flag 2 every "$C" becomes the engine's cipher
// text of the account's password under that factor, so the handlers past
// the parsing are reached too.
//
// Properties: every answer is JSON (but the page) with "ok", an "error" of
// one line when not ok, a status the API names; no answer repeats the
// password, the factor or the cipher text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "login-server/LoginService.h"
#include "login-server/client/PageClient.h"
#include "login-server/testing/TestKeys.h"

namespace {

const char kPassword[] = "Kite7:Harbor<42";

struct World {
  std::string path;
  std::unique_ptr<login::ServiceKeys> keys;
  std::unique_ptr<login::Store> store;
  std::unique_ptr<login::LoginService> service;

  World() {
    login::Settings s;
    s.argon2 = login::cheapestArgon2Cost();
    s.account_failures = 1 << 30;
    s.address_failures = 1 << 30;
    keys = login::ServiceKeys::fromPem(s.algorithm, logintest::makeKeyPem(true), SecureString(),
                                       nullptr);
    path = "/tmp/fuzz-login-" + std::to_string(getpid()) + ".sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    store = login::openStore(path, 1);
    service = std::make_unique<login::LoginService>(s, keys.get(), store.get(), "<p>page</p>");
    (void)store->addAccount("alice", service->hasher().hash(kPassword, sizeof kPassword - 1), 0);
  }
  ~World() {
    service.reset();
    store.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  }
};

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 2) return 0;
  static const char* const kRequests[][2] = {
      {"POST", "/api/login"}, {"POST", "/api/password"}, {"GET", "/api/login-params"}, {"GET", "/"},
      {"GET", "/api/login"},  {"PUT", "/api/login"},     {"POST", "/nowhere"},         {"POST", ""},
  };
  const auto& which = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
  const uint8_t flags = data[1];
  login::Request request;
  request.method = which[0];
  request.path = which[1];
  request.client = "192.0.2.1";
  request.content_type = (flags & 4) != 0 ? "text/plain" : "application/json";
  request.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string factor, cipher;
  if ((flags & 3) != 0) {
    login::Request params;
    params.method = "GET";
    params.path = "/api/login-params";
    const nlohmann::json p = nlohmann::json::parse(world.service->handle(params).body);
    factor = p["factor"].get<std::string>();
    replaceAll(&request.body, "$F", factor);
    if ((flags & 2) != 0) {
      cipher = loginclient::encryptLikePage(p, kPassword);
      replaceAll(&request.body, "$C", cipher);
    }
  }

  const login::Response r = world.service->handle(request);
  FUZZ_CHECK(r.status == 200 || r.status == 400 || r.status == 401 || r.status == 404 ||
             r.status == 405 || r.status == 429);
  if (request.path == "/" && r.status == 200) return 0;
  FUZZ_CHECK(r.content_type == "application/json");
  const nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
  if (request.path == "/api/login-params" && r.status == 200) {
    FUZZ_CHECK(j.is_object() && j["factor"].is_string() && j["keys"].is_array());
    return 0;
  }
  FUZZ_CHECK(j.is_object() && j.contains("ok") && j["ok"].is_boolean());
  if (!j["ok"].get<bool>()) {
    FUZZ_CHECK(j["error"].is_string());
    FUZZ_CHECK(j["error"].get<std::string>().find('\n') == std::string::npos);
  }
  FUZZ_CHECK(r.body.find(kPassword) == std::string::npos);
  FUZZ_CHECK(factor.empty() || r.body.find(factor) == std::string::npos);
  FUZZ_CHECK(cipher.empty() || r.body.find(cipher) == std::string::npos);
  return 0;
}
