// run_program.h: starts a program the way the process tests need it (no
// shell: args[0] is the path), feeds its standard input, collects its
// standard output and error, and waits for it within a deadline. For tests
// only (header-only).
#ifndef TESTS_SUPPORT_RUN_PROGRAM_H
#define TESTS_SUPPORT_RUN_PROGRAM_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct RunOptions {
  std::vector<std::string> extra_env;  // "NAME=VALUE" entries added to the environment
  std::string input;                   // written to standard input, which is then closed
  std::string cwd;                     // working directory; empty: the test's own
  // A program still running at the deadline is killed (SIGKILL).
  std::chrono::milliseconds deadline = std::chrono::minutes(4);
};

struct Output {
  int status = -1;       // exit status, or -1 when the program did not exit normally
  int wait_status = -1;  // the status waitpid gave; -1 when the program did not start
  bool timed_out = false;
  std::string out;
  std::string err;
};

namespace internal {

inline void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

// Kills a program that outlived its deadline and says so in its error text.
inline void KillLate(pid_t pid, const std::string& program, std::chrono::milliseconds deadline,
                     Output* result) {
  result->timed_out = true;
  kill(pid, SIGKILL);
  result->err += "\n" + program + " did not end within " + std::to_string(deadline.count()) +
                 " ms and was killed";
}

// Started is a program that runs, with the test's ends of its three pipes.
struct Started {
  pid_t pid = -1;
  int in = -1;   // its standard input (non-blocking); -1 when there is nothing to write
  int out = -1;  // its standard output
  int err = -1;  // its standard error
};

// Start spawns args[0] with args under options, its standard streams on
// pipes. On failure it closes every pipe, says why in result->err and
// returns a pid of -1.
inline Started Start(const std::vector<std::string>& args, const RunOptions& options,
                     Output* result) {
  Started started;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    result->err = std::string("cannot make pipes: ") + std::strerror(errno);
    CloseAll({in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]});
    return started;
  }
  // The test ignores SIGPIPE so that a write to a closed standard input fails
  // with EPIPE; the program gets the default action back.
  std::signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& e : options.extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int rc =
      posix_spawn(&started.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseAll({in_pipe[0], out_pipe[1], err_pipe[1]});
  if (rc != 0) {
    result->err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    CloseAll({in_pipe[1], out_pipe[0], err_pipe[0]});
    started.pid = -1;
    return started;
  }
  started.in = in_pipe[1];
  fcntl(started.in, F_SETFL, O_NONBLOCK);
  if (options.input.empty()) {
    close(started.in);
    started.in = -1;
  }
  started.out = out_pipe[0];
  started.err = err_pipe[0];
  return started;
}

// Exchange writes options.input to the program and collects its output
// until it closes both output streams or the deadline passes (then it is
// killed); every pipe is closed on return.
inline void Exchange(const Started& program, const std::string& name, const RunOptions& options,
                     std::chrono::steady_clock::time_point deadline, Output* result) {
  size_t written = 0;
  pollfd fds[3] = {{program.out, POLLIN, 0}, {program.err, POLLIN, 0}, {program.in, POLLOUT, 0}};
  std::string* sinks[2] = {&result->out, &result->err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      KillLate(program.pid, name, options.deadline, result);
      break;
    }
    const int n = poll(fds, 3, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t w =
          write(fds[2].fd, options.input.data() + written, options.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
      if (written >= options.input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  CloseAll({fds[0].fd, fds[1].fd, fds[2].fd});
}

// Reap waits for the program's end, which the deadline bounds as well (a
// program may close its output and go on running), and records its status.
inline void Reap(pid_t pid, const std::string& name, const RunOptions& options,
                 std::chrono::steady_clock::time_point deadline, Output* result) {
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &status, result->timed_out ? 0 : WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    if (got == 0 && std::chrono::steady_clock::now() >= deadline) {
      KillLate(pid, name, options.deadline, result);
    } else if (got == 0) {
      usleep(2000);
    }
  }
  result->wait_status = status;
  if (!result->timed_out && WIFEXITED(status)) result->status = WEXITSTATUS(status);
}

}  // namespace internal

// RunProgram runs args[0] with args under options and collects its output.
// When it cannot start, err says why and wait_status is -1; when it runs past
// the deadline it is killed and timed_out is set. Writing to a program that
// stops reading never raises SIGPIPE in the test.
inline Output RunProgram(const std::vector<std::string>& args, const RunOptions& options) {
  Output result;
  const internal::Started program = internal::Start(args, options, &result);
  if (program.pid < 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  internal::Exchange(program, args[0], options, deadline, &result);
  internal::Reap(program.pid, args[0], options, deadline, &result);
  return result;
}

// RunProgram runs args[0] with args and the environment plus extra_env, with
// an empty standard input and the default deadline.
inline Output RunProgram(const std::vector<std::string>& args,
                         const std::vector<std::string>& extra_env = {}) {
  RunOptions options;
  options.extra_env = extra_env;
  return RunProgram(args, options);
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_RUN_PROGRAM_H
