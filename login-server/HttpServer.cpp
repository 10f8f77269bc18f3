// HttpServer.cpp: cpp-httplib glue. The only file that includes httplib.h.
#include "login-server/HttpServer.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace login {

struct HttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  Settings settings;
  const LoginService* service;
  std::mutex log_mutex;
};

namespace {

// The library listens with a backlog of 5, compiled in; a second listen()
// on the bound socket raises it, so that many clients connecting at once
// are not left waiting for SYN retries.
struct ListenBacklog : httplib::Server {
  static void raise(httplib::Server* s, int backlog) {
    const socket_t sock = s->*(&ListenBacklog::svr_sock_);
    if (sock != INVALID_SOCKET) ::listen(sock, backlog);
  }
};

std::string errorJson(const std::string& text) {
  nlohmann::json body = {{"ok", false}, {"error", text}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

HttpServer::HttpServer(const Settings& settings, const LoginService* service,
                       const char* key_passphrase)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  impl_->service = service;
  if (!settings.tls_cert.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(
        settings.tls_cert.c_str(), settings.tls_key.c_str(), nullptr, nullptr, key_passphrase);
    if (!tls->is_valid()) {
      throw std::runtime_error("cannot use the TLS certificate " + settings.tls_cert +
                               " with the key " + settings.tls_key +
                               " (PEM files; an encrypted key needs its passphrase)");
    }
    impl_->server = std::move(tls);
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *impl_->server;
  unsigned threads = settings.threads > 0 ? static_cast<unsigned>(settings.threads)
                                          : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.set_payload_max_length(settings.max_body);
  s.set_keep_alive_max_count(1000);
  // A request and its answer go out in several writes: without this each
  // waits for the peer's delayed acknowledgement.
  s.set_tcp_nodelay(true);
  s.set_read_timeout(10, 0);
  s.set_write_timeout(10, 0);

  Impl* impl = impl_.get();
  const auto serve = [impl](const httplib::Request& req, httplib::Response& res) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    r.content_type = req.get_header_value("Content-Type");
    r.body = req.body;
    r.client = req.remote_addr;
    const Response out = impl->service->handle(r);
    res.status = out.status;
    for (const auto& [name, value] : out.headers) res.set_header(name, value);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(out.body, out.content_type);
  };
  // Every path and method goes to the service, which answers each.
  s.Get(".*", serve);
  s.Post(".*", serve);
  s.Put(".*", serve);
  s.Patch(".*", serve);
  s.Delete(".*", serve);
  s.Options(".*", serve);
  // What httplib answers itself (413 for a body past the limit, 400 for a
  // request it cannot read) gets a JSON body too.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    std::string text = "bad request";
    if (res.status == 413) text = "the request body is too large";
    if (res.status == 414) text = "the address is too long";
    if (res.status == 404) text = "no such page";
    res.set_content(errorJson(text), "application/json");
  });
  s.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
        res.status = 500;
        res.set_content(errorJson("the service failed"), "application/json");
      });
  if (settings.access_log) {
    // Method, path, status and client: never a body, a header or a query.
    s.set_logger([impl](const httplib::Request& req, const httplib::Response& res) {
      std::lock_guard<std::mutex> lock(impl->log_mutex);
      std::fprintf(stderr, "velard-login-server: %s %s %s -> %d\n", req.remote_addr.c_str(),
                   req.method.c_str(), req.path.substr(0, 200).c_str(), res.status);
    });
  }
}

HttpServer::~HttpServer() = default;

int HttpServer::bind(std::string* error) {
  httplib::Server& s = *impl_->server;
  const Settings& settings = impl_->settings;
  int port = settings.port;
  bool ok;
  if (port == 0) {
    port = s.bind_to_any_port(settings.listen);
    ok = port > 0;
  } else {
    ok = s.bind_to_port(settings.listen, port);
  }
  if (ok) ListenBacklog::raise(&s, 512);
  if (!ok) {
    *error = "cannot listen on " + settings.listen + " port " + std::to_string(settings.port);
    return -1;
  }
  return port;
}

bool HttpServer::run() { return impl_->server->listen_after_bind(); }

void HttpServer::stop() { impl_->server->stop(); }

}  // namespace login
