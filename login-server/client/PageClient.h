// PageClient.h: what the login page does, without a browser: fetch the
// login parameters, encrypt a password with the engine as the page's secure
// input does, and post the result. For the tests, the load generator and
// the demo; never part of a server.
#ifndef LOGIN_SERVER_CLIENT_PAGECLIENT_H
#define LOGIN_SERVER_CLIENT_PAGECLIENT_H

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace loginclient {

class ClientError : public std::runtime_error {
 public:
  explicit ClientError(const std::string& what) : std::runtime_error(what) {}
};

// One answer of the service.
struct Answer {
  int status = 0;  // 0: no answer (connection failed)
  std::string body;
  std::string retry_after;  // the Retry-After header, if any
  // The body as JSON; discarded when it is none.
  [[nodiscard]] nlohmann::json json() const;
};

// Client: one keep-alive connection to the service at url ("http://host:port"
// or "https://host:port"; ca_file, when given, is the certificate an HTTPS
// server must show). Not for use by several threads at once.
class Client {
 public:
  explicit Client(const std::string& url, const std::string& ca_file = "");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] Answer get(const std::string& path);
  [[nodiscard]] Answer post(const std::string& path, const std::string& body,
                            const std::string& content_type = "application/json");
  // params is GET /api/login-params as JSON; throws ClientError unless 200.
  [[nodiscard]] nlohmann::json params();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// encryptLikePage makes the cipher text of password as the page's secure
// input does with params (the answer of /api/login-params): its options, its
// keys and its factor. Throws ClientError when the engine refuses.
[[nodiscard]] std::string encryptLikePage(const nlohmann::json& params,
                                          const std::string& password);

// loginBody is the JSON text the page posts to /api/login.
[[nodiscard]] std::string loginBody(const std::string& account, const std::string& cipher,
                                    const std::string& factor);

// One prepared login: its body, and the cipher text alone (for the bare
// opens).
struct PreparedLogin {
  std::string body;
  std::string cipher;
};

// prepareLogins fetches n fresh parameter sets from the service and makes a
// login of account with password for each, using threads connections.
[[nodiscard]] std::vector<PreparedLogin> prepareLogins(const std::string& url,
                                                       const std::string& account,
                                                       const std::string& password, size_t n,
                                                       int threads);

struct LoadResult {
  size_t sent = 0;
  size_t ok = 0;          // 200
  size_t refused = 0;     // 4xx
  size_t unanswered = 0;  // no answer, or 5xx
  double seconds = 0;
  double per_second = 0;  // answered logins per second
  double p50_ms = 0;
  double p99_ms = 0;
};

// sendLogins posts each prepared login once to /api/login, over connections
// keep-alive connections, each sending its share one after the other.
[[nodiscard]] LoadResult sendLogins(const std::string& url,
                                    const std::vector<PreparedLogin>& logins, int connections);

// percentile is the p-th percentile (0..100) of values (sorted in place).
[[nodiscard]] double percentile(std::vector<double>* values, double p);

}  // namespace loginclient

#endif  // LOGIN_SERVER_CLIENT_PAGECLIENT_H
