// HttpServer.h: the login service over HTTP or HTTPS (cpp-httplib, TLS
// through its OpenSSL support), with a pool of worker threads.
#ifndef LOGIN_SERVER_HTTPSERVER_H
#define LOGIN_SERVER_HTTPSERVER_H

#include <memory>
#include <string>

#include "login-server/LoginService.h"
#include "login-server/Settings.h"

namespace login {

class HttpServer {
 public:
  // Makes the server of settings (listen, port, threads, TLS files,
  // max_body, access_log) for service, which must outlive it. key_passphrase
  // opens an encrypted TLS key (null: none). Throws std::runtime_error when
  // the TLS files cannot be used.
  HttpServer(const Settings& settings, const LoginService* service, const char* key_passphrase);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // bind opens the listening socket; returns the port (the chosen one when
  // the settings say 0), or -1 with *error set.
  int bind(std::string* error);
  // run serves until stop() is called; false when it could not serve.
  bool run();
  // stop ends run() (from any thread; also before run() starts).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace login

#endif  // LOGIN_SERVER_HTTPSERVER_H
