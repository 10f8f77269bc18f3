// velard-login-server: the reference login service.
//
//   velard-login-server [SETTINGS...]                serve
//   velard-login-server add-user NAME [SETTINGS...]  make an account
//   velard-login-server set-password NAME [...]      give an account a new password
//
// add-user and set-password read the password from the terminal without
// echo (twice), or the first line of standard input when it is no terminal.
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "login-server/HttpServer.h"
#include "login-server/LoginPage.h"
#include "login-server/LoginService.h"
#include "login-server/ServiceKeys.h"
#include "login-server/Settings.h"
#include "login-server/Store.h"
#include "security/base/secure_buffer.h"

namespace {

constexpr char kUsage[] =
    "usage: velard-login-server [SETTINGS...]                 serve the login page and API\n"
    "       velard-login-server add-user NAME [SETTINGS...]   make an account\n"
    "       velard-login-server set-password NAME [SETTINGS...] give an account a new password\n"
    "The password of add-user and set-password comes from the terminal (not echoed), or\n"
    "from the first line of standard input.\n";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "velard-login-server: %s\n", why.c_str());
  std::exit(1);
}

bool readFile(const std::string& path, SecureString* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The keys' passphrase from the setting's source; empty when none is set.
SecureString passphrase(const login::Settings& s) {
  SecureString pass;
  if (!s.key_passphrase_env.empty()) {
    const char* v = std::getenv(s.key_passphrase_env.c_str());
    if (v == nullptr) fail("the environment variable " + s.key_passphrase_env + " is not set");
    pass = v;
  } else if (!s.key_passphrase_file.empty()) {
    if (!readFile(s.key_passphrase_file, &pass)) {
      fail("cannot read the passphrase file " + s.key_passphrase_file);
    }
    const size_t end = pass.find_first_of("\r\n");
    if (end != SecureString::npos) pass.resize(end);
  }
  return pass;
}

// One line from standard input, echo off when it is a terminal.
bool readSecretLine(const char* prompt, SecureString* out) {
  const bool tty = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  out->clear();
  bool got = false;
  char c;
  while (read(STDIN_FILENO, &c, 1) == 1) {
    got = true;
    if (c == '\n') break;
    out->push_back(c);
  }
  c = 0;
  if (!out->empty() && out->back() == '\r') out->pop_back();
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  return got;
}

SecureString askPassword(const login::Settings& s) {
  SecureString password, again;
  if (!readSecretLine("Password: ", &password)) fail("no password given");
  if (isatty(STDIN_FILENO) != 0) {
    if (!readSecretLine("Again: ", &again) || again != password) fail("the passwords differ");
  }
  if (password.size() < static_cast<size_t>(s.min_length) ||
      password.size() > static_cast<size_t>(s.max_length)) {
    fail("the password must have " + std::to_string(s.min_length) + " to " +
         std::to_string(s.max_length) + " characters (--min-length, --max-length)");
  }
  return password;
}

int accountCommand(const std::string& command, const std::string& name, const login::Settings& s) {
  std::string why;
  if (!login::LoginService::accountNameValid(name, &why)) fail(why);
  std::unique_ptr<login::Store> store = login::openStore(s.database, 1);
  const login::PasswordHasher hasher(s.argon2);
  const SecureString password = askPassword(s);
  const std::string hash = hasher.hash(password.data(), password.size());
  const int64_t now = login::systemClockMs();
  if (command == "add-user") {
    if (!store->addAccount(name, hash, now)) {
      fail("the account " + name + " exists (set-password gives it a new password)");
    }
    std::printf("velard-login-server: added the account %s\n", name.c_str());
  } else {
    if (!store->setPasswordHash(name, hash, now)) fail("there is no account " + name);
    std::printf("velard-login-server: the account %s has a new password\n", name.c_str());
  }
  return 0;
}

// readKeyFiles reads the PEM files of the keys (the second one when given).
void readKeyFiles(const login::Settings& settings, SecureString* pem1, SecureString* pem2) {
  if (settings.key.empty()) fail("no private key given (--key FILE)");
  if (!readFile(settings.key, pem1)) fail("cannot read the key file " + settings.key);
  if (!settings.key2.empty() && !readFile(settings.key2, pem2)) {
    fail("cannot read the key file " + settings.key2);
  }
}

// The page to serve: the built-in one, or the file of --page.
std::string loginPage(const login::Settings& settings) {
  std::string page = login::builtInLoginPage();
  if (!settings.page.empty()) {
    std::ifstream in(settings.page, std::ios::binary);
    if (!in) fail("cannot read the page " + settings.page);
    page.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return page;
}

// blockStopSignals blocks SIGINT and SIGTERM, which end the service, and
// SIGUSR1, the program's own wake-up (see runUntilStopped), and returns
// them: the threads started afterwards inherit the blocked mask, and one
// thread waits for them.
sigset_t blockStopSignals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

// The parts of the running service, each made with the ones before it.
struct Service {
  std::unique_ptr<login::ServiceKeys> keys;
  std::unique_ptr<login::Store> store;
  std::unique_ptr<login::LoginService> service;
  std::unique_ptr<login::HttpServer> http;
};

// startService makes the keys, the store (with a connection per thread and
// one more), the login service and its HTTP server; the program fails when
// one cannot be made.
Service startService(const login::Settings& settings, const SecureString& pem1,
                     const SecureString& pem2, const char* pass_arg, const std::string& page,
                     unsigned threads) {
  Service s;
  try {
    s.keys = login::ServiceKeys::fromPem(settings.algorithm, pem1, pem2, pass_arg);
    s.store = login::openStore(settings.database, static_cast<int>(threads) + 1);
    s.service = std::make_unique<login::LoginService>(settings, s.keys.get(), s.store.get(), page);
    s.http = std::make_unique<login::HttpServer>(settings, s.service.get(), pass_arg);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return s;
}

// runUntilStopped runs the bound server until one of stop_signals comes (or
// run() fails), purging the service every 30 seconds meanwhile. Returns
// whether run() succeeded.
bool runUntilStopped(login::HttpServer* http, login::LoginService* service,
                     const sigset_t& stop_signals) {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::atomic<bool> finished{false};
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    // A stop that comes before the server runs is missed: repeat it until
    // run() has returned.
    while (!finished) {
      http->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::thread purger([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!wake.wait_for(lock, std::chrono::seconds(30), [&] { return stopping; })) {
      lock.unlock();
      try {
        service->purge();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "velard-login-server: purge: %s\n", e.what());
      }
      lock.lock();
    }
  });
  const bool served = http->run();
  finished = true;
  if (!served) {
    // run() failed without a signal: wake the signal thread with one.
    pthread_kill(signals.native_handle(), SIGUSR1);
  }
  signals.join();
  purger.join();
  return served;
}

int serve(const login::Settings& settings) {
  SecureString pem1, pem2;
  readKeyFiles(settings, &pem1, &pem2);
  const SecureString pass = passphrase(settings);
  const char* pass_arg = pass.empty() ? nullptr : pass.c_str();
  const std::string page = loginPage(settings);
  const sigset_t stop_signals = blockStopSignals();
  signal(SIGPIPE, SIG_IGN);

  const unsigned threads = settings.threads > 0 ? static_cast<unsigned>(settings.threads)
                                                : std::thread::hardware_concurrency();
  const Service s = startService(settings, pem1, pem2, pass_arg, page, threads);
  pem1.clear();
  pem2.clear();
  std::string why;
  const int port = s.http->bind(&why);
  if (port < 0) fail(why);
  std::printf("velard-login-server: serving %s://%s:%d/ (%u threads, %s)\n",
              settings.tls_cert.empty() ? "http" : "https", settings.listen.c_str(), port,
              threads ? threads : 1U,
              login::isPostgresUri(settings.database) ? "PostgreSQL" : settings.database.c_str());
  std::fflush(stdout);
  const bool served = runUntilStopped(s.http.get(), s.service.get(), stop_signals);
  std::printf("velard-login-server: stopped\n");
  return served ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf("%sSettings:\n%s", kUsage, login::settingsUsage().c_str());
      return 0;
    }
  }
  login::Settings settings;
  std::vector<std::string> positional;
  std::string error;
  if (!login::parseSettings(args, &settings, &positional, &error)) {
    std::fprintf(stderr, "velard-login-server: %s\n%s(--help lists the settings)\n", error.c_str(),
                 kUsage);
    return 2;
  }
  try {
    if (positional.empty() || (positional.size() == 1 && positional[0] == "serve")) {
      return serve(settings);
    }
    if ((positional[0] == "add-user" || positional[0] == "set-password") &&
        positional.size() == 2) {
      return accountCommand(positional[0], positional[1], settings);
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
  std::fprintf(stderr, "velard-login-server: unknown command line\n%s", kUsage);
  return 2;
}
