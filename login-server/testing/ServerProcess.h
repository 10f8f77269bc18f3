// ServerProcess.h: a velard-login-server process of a test (header-only,
// tests only): started with its settings on a free port, its address read
// from the line it prints when it serves, ended by a signal.
#ifndef LOGIN_SERVER_TESTING_SERVERPROCESS_H
#define LOGIN_SERVER_TESTING_SERVERPROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace logintest {

class ServerProcess {
 public:
  // Starts program with args (the settings; --port 0 and --access-log off are
  // added) and waits up to 30 s for its "serving" line. On failure pid() is
  // -1 and error() says why.
  ServerProcess(const std::string& program, std::vector<std::string> args,
                const std::vector<std::string>& extra_env = {}) {
    args.insert(args.begin(), program);
    args.insert(args.end(), {"--port", "0", "--access-log", "off"});
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      error_ = "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (std::string& e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
      error_ = "cannot start " + program;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
    if (pid_ < 0) return;
    // "velard-login-server: serving http://127.0.0.1:PORT/ (...)"
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      const size_t at = text.find("serving ");
      const size_t end = at == std::string::npos ? at : text.find("/ (", at);
      if (end != std::string::npos) {
        url_ = text.substr(at + 8, end - at - 8);
        return;
      }
    }
    error_ = "the server printed no address: " + text;
    kill(SIGKILL);
  }
  ~ServerProcess() {
    kill(SIGKILL);
    if (out_ >= 0) close(out_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return url_.empty() ? -1 : pid_; }
  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] const std::string& error() const { return error_; }

  // kill sends sig and waits for the end; returns the wait status (-1 when
  // it had already ended).
  int kill(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string url_;
  std::string error_;
};

}  // namespace logintest

#endif  // LOGIN_SERVER_TESTING_SERVERPROCESS_H
