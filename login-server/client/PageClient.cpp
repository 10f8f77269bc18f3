// PageClient.cpp: the page's side of a login, for tests, load and demo.
#include "login-server/client/PageClient.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "VelardWrap/PasswordProtecter.h"
#include "VelardWrap/PublicKey.h"

namespace loginclient {

nlohmann::json Answer::json() const { return nlohmann::json::parse(body, nullptr, false); }

struct Client::Impl {
  std::unique_ptr<httplib::Client> http;
};

Client::Client(const std::string& url, const std::string& ca_file)
    : impl_(std::make_unique<Impl>()) {
  impl_->http = std::make_unique<httplib::Client>(url);
  if (!impl_->http->is_valid()) throw ClientError("cannot use the address " + url);
  if (!ca_file.empty()) impl_->http->set_ca_cert_path(ca_file.c_str());
  impl_->http->set_keep_alive(true);
  impl_->http->set_tcp_nodelay(true);
  impl_->http->set_connection_timeout(10, 0);
  impl_->http->set_read_timeout(60, 0);
  impl_->http->set_write_timeout(60, 0);
}

Client::~Client() = default;

namespace {

Answer answerOf(const httplib::Result& r) {
  Answer a;
  if (!r) return a;
  a.status = r->status;
  a.body = r->body;
  a.retry_after = r->get_header_value("Retry-After");
  return a;
}

}  // namespace

Answer Client::get(const std::string& path) { return answerOf(impl_->http->Get(path)); }

Answer Client::post(const std::string& path, const std::string& body,
                    const std::string& content_type) {
  return answerOf(impl_->http->Post(path, body, content_type));
}

nlohmann::json Client::params() {
  const Answer a = get("/api/login-params");
  if (a.status != 200) {
    throw ClientError("GET /api/login-params answered " + std::to_string(a.status) + ": " + a.body);
  }
  nlohmann::json j = a.json();
  if (!j.is_object()) throw ClientError("GET /api/login-params gave no JSON object");
  return j;
}

std::string encryptLikePage(const nlohmann::json& params, const std::string& password) {
  try {
    const nlohmann::json& input = params.at("input");
    PasswordProtecter p(PASSWORD_PROTECTER_OBJECT_TYPE_STANDARD);
    p.setAlgorithm(input.at("algorithm").get<std::string>());
    p.setPlainTextConvertType(input.at("plaintext-convert-type").get<std::string>());
    p.setCipherFormatType(input.at("cipher-format-type").get<std::string>());
    p.setAntiReplayType(input.at("anti-replay-type").get<std::string>());
    p.setMaxLength(64);
    const nlohmann::json& keys = params.at("keys");
    for (size_t layer = 0; layer < 2 && layer < keys.size(); ++layer) {
      if (keys[layer].is_null()) continue;
      auto* key = new PublicKey(keys[layer].at("type").get<std::string>(),
                                keys[layer].at("value").get<std::string>());
      if (key->getError() != 0) {
        const int code = key->getError();
        delete key;
        throw ClientError("the engine refused the service's key: " + std::to_string(code));
      }
      if (layer == 0) {
        p.setLayer1Key(key);
      } else {
        p.setLayer2Key(key);
      }
    }
    for (char c : password) p.appendCharacter(c);
    p.setAntiReplayFactor(params.at("factor").get<std::string>());
    std::string value = p.getValue();
    if (value.empty()) {
      throw ClientError("the engine cannot encrypt: error " + std::to_string(p.getError()));
    }
    return value;
  } catch (const nlohmann::json::exception& e) {
    throw ClientError(std::string("the login parameters are not as the page expects: ") + e.what());
  }
}

std::string loginBody(const std::string& account, const std::string& cipher,
                      const std::string& factor) {
  return nlohmann::json{{"account", account}, {"cipher_text", cipher}, {"factor", factor}}.dump();
}

std::vector<PreparedLogin> prepareLogins(const std::string& url, const std::string& account,
                                         const std::string& password, size_t n, int threads) {
  std::vector<PreparedLogin> out(n);
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::string failure;
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(std::max(1, threads)));
  for (int t = 0; t < std::max(1, threads); ++t) {
    workers.emplace_back([&] {
      try {
        Client client(url);
        for (size_t i = next++; i < n; i = next++) {
          const nlohmann::json params = client.params();
          const std::string factor = params.at("factor").get<std::string>();
          out[i].cipher = encryptLikePage(params, password);
          out[i].body = loginBody(account, out[i].cipher, factor);
        }
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        failure = e.what();
        next = n;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  if (!failure.empty()) throw ClientError(failure);
  return out;
}

double percentile(std::vector<double>* values, double p) {
  if (values->empty()) return 0;
  std::sort(values->begin(), values->end());
  const double rank = p / 100.0 * static_cast<double>(values->size() - 1);
  return (*values)[static_cast<size_t>(std::lround(rank))];
}

LoadResult sendLogins(const std::string& url, const std::vector<PreparedLogin>& logins,
                      int connections) {
  connections = std::max(1, connections);
  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  std::atomic<size_t> ok{0}, refused{0}, unanswered{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(connections));
  for (int c = 0; c < connections; ++c) {
    workers.emplace_back([&, c] {
      Client client(url);
      std::vector<double>& mine = latencies[static_cast<size_t>(c)];
      for (size_t i = static_cast<size_t>(c); i < logins.size();
           i += static_cast<size_t>(connections)) {
        const auto t0 = std::chrono::steady_clock::now();
        const Answer a = client.post("/api/login", logins[i].body);
        const auto t1 = std::chrono::steady_clock::now();
        if (a.status == 200) {
          ++ok;
        } else if (a.status >= 400 && a.status < 500) {
          ++refused;
        } else {
          ++unanswered;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  for (std::thread& w : workers) w.join();
  LoadResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  r.sent = logins.size();
  r.ok = ok;
  r.refused = refused;
  r.unanswered = unanswered;
  r.per_second = r.seconds > 0 ? static_cast<double>(all.size()) / r.seconds : 0;
  r.p50_ms = percentile(&all, 50);
  r.p99_ms = percentile(&all, 99);
  return r;
}

}  // namespace loginclient
