// Settings.h: what an operator sets for the login service, from the command
// line and from a settings file of the same names.
//
// Every setting is "--name VALUE" (or "--name=VALUE") on the command line, or
// a line "name = VALUE" in the file given with --settings (blank lines and
// lines starting with # are skipped). The command line wins over the file.
#ifndef LOGIN_SERVER_SETTINGS_H
#define LOGIN_SERVER_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "login-server/Passwords.h"

namespace login {

struct Settings {
  // Where to listen.
  std::string listen = "127.0.0.1";
  int port = 8080;
  int threads = 0;  // worker threads; 0: one per core
  // TLS: both or neither (PEM files; the key file's passphrase, if any, as for
  // the service keys below).
  std::string tls_cert;
  std::string tls_key;
  // The database: an SQLite file, or a postgresql:// URI.
  std::string database = "velard-login.sqlite";

  // What the page is told (the secure input's options) and how its cipher
  // texts are opened.
  std::string algorithm = "rsa-pkcs1";
  std::string convert = "anti-replay-colon";
  std::string cipher_format = "layer1_raw_hex";
  std::string anti_replay = "random";
  int min_length = 6;
  int max_length = 16;
  // The service's private keys (PEM); key2 only for the two-layer algorithms.
  std::string key;
  std::string key2;
  // Where an encrypted key's passphrase comes from: the environment variable
  // named here, or the first line of this file. Never from the command line.
  std::string key_passphrase_env;
  std::string key_passphrase_file;

  // Anti-replay.
  int64_t factor_ttl_ms = 120000;        // how long an issued factor stays usable
  int64_t timestamp_window_ms = 120000;  // how old a timestamp factor may be
  // Argon2id cost of new hashes.
  Argon2Cost argon2 = defaultArgon2Cost();
  // Throttle: after this many failures inside the window, answers are 429
  // until the window ends.
  int account_failures = 5;
  int address_failures = 50;
  int64_t throttle_window_ms = 300000;
  // Largest request body accepted.
  size_t max_body = 16384;
  // A page to serve instead of the built-in one (a file path).
  std::string page;
  // Log each request (method, path, status, time; never a body) to stderr.
  bool access_log = true;
};

// parseSettings reads args (the arguments after the program and command
// name) into *settings. On failure returns false with *error set to one
// line; positional arguments go to *positional.
[[nodiscard]] bool parseSettings(const std::vector<std::string>& args, Settings* settings,
                                 std::vector<std::string>* positional, std::string* error);

// settingsUsage: one line per setting, for --help.
[[nodiscard]] std::string settingsUsage();

}  // namespace login

#endif  // LOGIN_SERVER_SETTINGS_H
