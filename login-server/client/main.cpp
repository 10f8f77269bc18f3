// velard-login-client: a page's side of the login service from the command
// line, for tests, the load run of the benchmarks and the demo.
//
//   velard-login-client URL login ACCOUNT [--show-request]
//       fetch the parameters, encrypt the password (first line of standard
//       input) as the page does, post it; prints the answer's status and body
//       (and, with --show-request, the body posted)
//   velard-login-client URL post PATH BODY
//       post BODY (a JSON text; "-": standard input) to PATH as it is
//   velard-login-client URL load ACCOUNT --count N [--connections C]
//                       [--key FILE [--key2 FILE] --bare-threads T [--bare-cpu K]]
//       make N logins in advance (password from standard input), then send
//       each once over C connections; prints one JSON line of figures. With
//       --key, also the server library's bare opens per second of the same
//       cipher texts on T threads (kept on processor K when given).
#include <pthread.h>
#include <sched.h>
#include <velard/server.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "login-server/client/PageClient.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "velard-login-client: %s\n", why.c_str());
  std::exit(1);
}

std::string firstLineOfInput() {
  std::string line;
  if (!std::getline(std::cin, line)) fail("no password on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void printAnswer(const loginclient::Answer& a) {
  if (a.status == 0) fail("no answer from the service");
  std::printf("%d %s\n", a.status, a.body.c_str());
}

// Opens every cipher text with the library on threads threads; opens/s.
// cpu >= 0 keeps the threads on that processor (the one the service runs on
// in the one-core figure).
double bareOpens(const std::vector<loginclient::PreparedLogin>& logins,
                 const nlohmann::json& params, const std::string& key, const std::string& key2,
                 int threads, int cpu) {
  velard_keyring* ring = velard_keyring_new();
  const std::string pem = readFile(key);
  if (velard_keyring_add_pem(ring, "key1", pem.data(), pem.size(), nullptr) != VELARD_OK) {
    fail("the library refuses the key " + key);
  }
  nlohmann::json options = {{"algorithm", params["input"]["algorithm"]},
                            {"plaintext-convert-type", params["input"]["plaintext-convert-type"]},
                            {"cipher-format-type", params["input"]["cipher-format-type"]},
                            {"anti-replay-type", params["input"]["anti-replay-type"]},
                            {"key", "key1"}};
  if (!key2.empty()) {
    const std::string pem2 = readFile(key2);
    if (velard_keyring_add_pem(ring, "key2", pem2.data(), pem2.size(), nullptr) != VELARD_OK) {
      fail("the library refuses the key " + key2);
    }
    options["key2"] = "key2";
  }
  const std::string text = options.dump();
  std::atomic<size_t> next{0}, failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
      }
      for (size_t i = next++; i < logins.size(); i = next++) {
        velard_result* r = nullptr;
        if (velard_open(ring, text.c_str(), logins[i].cipher.data(), logins[i].cipher.size(), &r) !=
            VELARD_OK) {
          ++failed;
        }
        velard_result_free(r);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  velard_keyring_free(ring);
  if (failed != 0) fail(std::to_string(failed.load()) + " bare opens failed");
  return static_cast<double>(logins.size()) / seconds;
}

// runLogin: the login command (args: URL login ACCOUNT [--show-request]).
int runLogin(const std::string& url, const std::vector<std::string>& args) {
  const std::string password = firstLineOfInput();
  loginclient::Client client(url);
  const nlohmann::json params = client.params();
  const std::string factor = params.at("factor").get<std::string>();
  const std::string body =
      loginclient::loginBody(args[2], loginclient::encryptLikePage(params, password), factor);
  if (args.size() > 3 && args[3] == "--show-request") std::printf("request %s\n", body.c_str());
  printAnswer(client.post("/api/login", body));
  return 0;
}

// runPost: the post command; body "-" is standard input.
int runPost(const std::string& url, const std::string& path, std::string body) {
  if (body == "-") {
    body.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  loginclient::Client client(url);
  printAnswer(client.post(path, body));
  return 0;
}

// The options of the load command.
struct LoadOptions {
  size_t count = 0;
  int connections = 1, bare_threads = 1, bare_cpu = -1;
  std::string key, key2;
};

// loadOptions reads the options after "load ACCOUNT" (args from index 3);
// the program fails on an unknown one and without --count.
LoadOptions loadOptions(const std::vector<std::string>& args) {
  LoadOptions o;
  for (size_t i = 3; i + 1 < args.size(); i += 2) {
    if (args[i] == "--count") {
      o.count = std::stoul(args[i + 1]);
    } else if (args[i] == "--connections") {
      o.connections = std::stoi(args[i + 1]);
    } else if (args[i] == "--key") {
      o.key = args[i + 1];
    } else if (args[i] == "--key2") {
      o.key2 = args[i + 1];
    } else if (args[i] == "--bare-threads") {
      o.bare_threads = std::stoi(args[i + 1]);
    } else if (args[i] == "--bare-cpu") {
      o.bare_cpu = std::stoi(args[i + 1]);
    } else {
      fail("unknown option " + args[i]);
    }
  }
  if (o.count == 0) fail("load needs --count N");
  return o;
}

// runLoad: the load command for account; prints its figures as one JSON line.
// Returns 0 when every login was answered, else 1.
int runLoad(const std::string& url, const std::string& account, const LoadOptions& o) {
  const std::string password = firstLineOfInput();
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  const std::vector<loginclient::PreparedLogin> logins =
      loginclient::prepareLogins(url, account, password, o.count, static_cast<int>(cores));
  nlohmann::json out;
  if (!o.key.empty()) {
    loginclient::Client client(url);
    out["bare_opens_per_s"] =
        bareOpens(logins, client.params(), o.key, o.key2, o.bare_threads, o.bare_cpu);
  }
  const loginclient::LoadResult r = loginclient::sendLogins(url, logins, o.connections);
  out["logins"] = r.sent;
  out["ok"] = r.ok;
  out["refused"] = r.refused;
  out["unanswered"] = r.unanswered;
  out["seconds"] = r.seconds;
  out["logins_per_s"] = r.per_second;
  out["p50_ms"] = r.p50_ms;
  out["p99_ms"] = r.p99_ms;
  std::printf("%s\n", out.dump().c_str());
  return r.unanswered == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: velard-login-client URL login ACCOUNT [--show-request]\n"
                 "       velard-login-client URL post PATH BODY\n"
                 "       velard-login-client URL load ACCOUNT --count N [--connections C]\n"
                 "                           [--key FILE [--key2 FILE] --bare-threads T\n"
                 "                           [--bare-cpu K]]\n");
    return 2;
  }
  const std::string url = args[0], command = args[1];
  try {
    if (command == "login" && args.size() >= 3) return runLogin(url, args);
    if (command == "post" && args.size() == 4) return runPost(url, args[2], args[3]);
    if (command == "load" && args.size() >= 3) return runLoad(url, args[2], loadOptions(args));
  } catch (const std::exception& e) {
    fail(e.what());
  }
  fail("unknown command line (see the usage without arguments)");
}
