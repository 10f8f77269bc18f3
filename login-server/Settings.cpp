// Settings.cpp: the settings table and its parser.
#include "login-server/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

namespace login {

namespace {

using Apply = std::function<bool(Settings*, const std::string&, std::string*)>;

// One setting: its name without the dashes, its help text (the value's placeholder first) and the
// function that stores it. apply returns false and fills its last argument when the value is
// refused.
struct Entry {
  const char* name;
  const char* meaning;
  Apply apply;
};

// Reads a whole decimal number within low and high, both included. *out is untouched on failure,
// and the caller words the message.
bool readInteger(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // end must have reached the terminator: "80x" stops at the x and is refused, as is text without
  // any digits.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// Makes a setter for a string field. It takes any value, even an empty one, so a file or algorithm
// name is not checked at this stage.
Apply text(std::string Settings::*field) {
  return [field](Settings* s, const std::string& v, std::string*) {
    s->*field = v;
    return true;
  };
}

// Makes a setter for a number field of type T. The range must fit T, because the cast below does
// not check; the same range appears in the error message.
template <class T>
Apply integer(T Settings::*field, int64_t low, int64_t high) {
  return [field, low, high](Settings* s, const std::string& v, std::string* why) {
    int64_t n = 0;
    if (!readInteger(v, low, high, &n)) {
      *why = "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
      return false;
    }
    s->*field = static_cast<T>(n);
    return true;
  };
}

// Makes a setter for a duration given in seconds and kept in milliseconds: "120" is stored as
// 120000. The upper limit is seven days, 86400 * 7 = 604800.
Apply seconds(int64_t Settings::*field) {
  return [field](Settings* s, const std::string& v, std::string* why) {
    int64_t n = 0;
    if (!readInteger(v, 1, 86400 * 7, &n)) {
      *why = "must be a whole number of seconds from 1 to 604800";
      return false;
    }
    s->*field = n * 1000;
    return true;
  };
}

// Built on the first call and shared afterwards. apply looks names up here and settingsUsage
// prints the rows in this order, so a new row is both accepted and documented.
const std::vector<Entry>& table() {
  static const std::vector<Entry> entries = {
      {"listen", "ADDRESS  address to listen on (default 127.0.0.1)", text(&Settings::listen)},
      {"port", "N  port (default 8080)", integer(&Settings::port, 0, 65535)},
      {"threads", "N  worker threads (default: one per core)",
       integer(&Settings::threads, 0, 1024)},
      {"tls-cert", "FILE  TLS certificate chain (PEM); with --tls-key serves HTTPS",
       text(&Settings::tls_cert)},
      {"tls-key", "FILE  the TLS certificate's private key (PEM)", text(&Settings::tls_key)},
      {"database", "FILE|URI  SQLite file (default velard-login.sqlite) or postgresql://...",
       text(&Settings::database)},
      {"algorithm", "NAME  the page's algorithm (default rsa-pkcs1)", text(&Settings::algorithm)},
      {"convert", "NAME  plaintext-convert-type (default anti-replay-colon)",
       text(&Settings::convert)},
      {"cipher-format", "NAME  cipher-format-type (default layer1_raw_hex)",
       text(&Settings::cipher_format)},
      {"anti-replay-type", "NAME  random (default), timestamp or random-colon-timestamp",
       text(&Settings::anti_replay)},
      {"min-length", "N  shortest password the page accepts (default 6)",
       integer(&Settings::min_length, 1, 64)},
      {"max-length", "N  longest password the page accepts (default 16)",
       integer(&Settings::max_length, 1, 64)},
      {"key", "FILE  the service's private key (PEM; RSA or SM2)", text(&Settings::key)},
      {"key2", "FILE  the second layer's private key (two-layer algorithms)",
       text(&Settings::key2)},
      {"key-passphrase-env", "VAR  environment variable holding the keys' passphrase",
       text(&Settings::key_passphrase_env)},
      {"key-passphrase-file", "FILE  file whose first line is the keys' passphrase",
       text(&Settings::key_passphrase_file)},
      {"factor-ttl", "SECONDS  how long an issued factor is valid (default 120)",
       seconds(&Settings::factor_ttl_ms)},
      {"timestamp-window", "SECONDS  how old a timestamp factor may be (default 120)",
       seconds(&Settings::timestamp_window_ms)},
      {"argon2-ops", "N  Argon2id passes of new hashes (default 2)",
       [](Settings* s, const std::string& v, std::string* why) {
         int64_t n = 0;
         if (!readInteger(v, 1, std::numeric_limits<uint32_t>::max(), &n)) {
           *why = "must be a whole number of passes, at least 1";
           return false;
         }
         // Written out as a lambda because opslimit sits inside the argon2 member, which a pointer
         // to a Settings field cannot reach.
         s->argon2.opslimit = static_cast<uint64_t>(n);
         return true;
       }},
      {"argon2-memory", "KIB  Argon2id memory of new hashes in KiB (default 65536)",
       [](Settings* s, const std::string& v, std::string* why) {
         int64_t n = 0;
         if (!readInteger(v, 8, int64_t{4} * 1024 * 1024 * 1024, &n)) {
           *why = "must be a whole number of KiB, at least 8";
           return false;
         }
         // Given in KiB but kept in bytes: 65536 becomes 67108864, which is 64 MiB. Widening to
         // size_t comes before the multiplication.
         s->argon2.memlimit = static_cast<size_t>(n) * 1024;
         return true;
       }},
      {"account-failures", "N  failures per account before 429 (default 5)",
       integer(&Settings::account_failures, 1, 1000000)},
      {"address-failures", "N  failures per client address before 429 (default 50)",
       integer(&Settings::address_failures, 1, 1000000)},
      {"throttle-window", "SECONDS  the throttle's window (default 300)",
       seconds(&Settings::throttle_window_ms)},
      {"max-body", "BYTES  largest request body (default 16384)",
       integer(&Settings::max_body, 256, 1 << 24)},
      {"page", "FILE  serve this page instead of the built-in login page", text(&Settings::page)},
      {"access-log", "on|off  one line per request on stderr (default on)",
       [](Settings* s, const std::string& v, std::string* why) {
         if (v != "on" && v != "off") {
           *why = "must be on or off";
           return false;
         }
         s->access_log = v == "on";
         return true;
       }},
  };
  return entries;
}

// Stores one setting, whether it came from a file or the command line. The setter's reason gets
// the name in front, as in "--port must be a whole number from 0 to 65535".
bool apply(Settings* s, const std::string& name, const std::string& value, std::string* error) {
  for (const Entry& e : table()) {
    if (name != e.name) continue;
    std::string why;
    if (!e.apply(s, value, &why)) {
      *error = "--" + name + " " + why;
      return false;
    }
    return true;
  }
  *error = "unknown setting --" + name;
  return false;
}

std::string trim(const std::string& s) {
  // The carriage return is in the set so that files with CRLF line ends work: getline removes only
  // the newline.
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Applies the file line by line and stops at the first bad one; settings from earlier lines stay
// in *s.
bool readFile(const std::string& path, Settings* s, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the settings file " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = trim(line);
    // A # starts a comment only at the beginning of a line; after a value it belongs to the value.
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first equals sign, so a value may contain more of them, as a database URI with
    // parameters does.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = path + ":" + std::to_string(number) + ": not \"name = value\"";
      return false;
    }
    std::string why;
    // "settings" is not in the table, so a file that names another settings file fails as an
    // unknown setting.
    if (!apply(s, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), &why)) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace

bool parseSettings(const std::vector<std::string>& args, Settings* settings,
                   std::vector<std::string>* positional, std::string* error) {
  // The file first, so that the command line wins.
  std::vector<std::pair<std::string, std::string>> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Anything not starting with two dashes is positional, and so is a bare "--", which does not
    // end the options.
    if (a.rfind("--", 0) != 0 || a == "--") {
      positional->push_back(a);
      continue;
    }
    // Both forms are read: "--port=8080" is cut at the equals sign, while "--port 8080" takes the
    // next argument.
    std::string name = a.substr(2), value;
    const size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
    } else {
      if (i + 1 >= args.size()) {
        *error = "--" + name + " needs a value";
        return false;
      }
      // The next argument is taken as it is, even when it starts with dashes, and the index moves
      // past it.
      value = args[++i];
    }
    given.emplace_back(name, value);
  }
  // Several settings files are read in the order given, so a later one overrides an earlier one.
  for (const auto& [name, value] : given) {
    if (name == "settings" && !readFile(value, settings, error)) return false;
  }
  // Repeated options are applied in order too: the last one wins.
  for (const auto& [name, value] : given) {
    if (name != "settings" && !apply(settings, name, value, error)) return false;
  }
  // The checks across settings wait until everything is applied, since one half of a pair may come
  // from the file and the other from the command line.
  if (settings->tls_cert.empty() != settings->tls_key.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return false;
  }
  // Equal lengths pass, which fixes the password to a single length.
  if (settings->min_length > settings->max_length) {
    *error = "--min-length is above --max-length";
    return false;
  }
  return true;
}

std::string settingsUsage() {
  // This line is written by hand because parseSettings handles --settings itself and the table has
  // no row for it.
  std::string out = "  --settings FILE  read settings from FILE (\"name = value\" lines)\n";
  for (const Entry& e : table()) out += std::string("  --") + e.name + " " + e.meaning + "\n";
  return out;
}

}  // namespace login
