#include "update/update.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool ParseProcessId(const char* text, int32_t* pid) {
  if (text == nullptr || pid == nullptr) return false;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '+') ++text;
  // strtol would take another sign or more white space here; only digits may follow.
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno == ERANGE || *end != '\0' || value <= 0 || value > INT32_MAX) return false;
  *pid = static_cast<int32_t>(value);
  return true;
}

namespace {

// OpenProcess returns a descriptor of process pid (pidfd_open), or -1 when
// there is no such process or the kernel offers no process descriptors.
int OpenProcess(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// WaitUntilGone waits until the process behind pidfd has ended (its memory,
// descriptors and locks released), for at most timeout. A descriptor that
// cannot be polled ends the wait at once.
void WaitUntilGone(int pidfd, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    struct pollfd p = {pidfd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    return;  // ended, timed out, or cannot be polled
  }
}

}  // namespace

int update::Execute() {
  // The relauncher never ends itself: a caller that execs update in place of
  // the old client passes update's own id, and the program must still start.
  if (MainPID > 0 && static_cast<pid_t>(MainPID) != getpid()) {
    const pid_t pid = static_cast<pid_t>(MainPID);
    // The descriptor is taken before the signal, so the wait is for this very
    // process even if its id is reused at once. None for a process that is
    // already gone.
    const int pidfd = OpenProcess(pid);
    // A process that has already ended, or that is not ours to signal, is no
    // error and needs no wait.
    if (kill(pid, SIGKILL) == 0 && pidfd >= 0) {
      // The old client may still hold its locks and memory for a moment: the
      // new one starts only once it is gone, or after kKillWait.
      WaitUntilGone(pidfd, kKillWait);
    }
    if (pidfd >= 0) close(pidfd);
  }

  char* const argv[] = {MainPath.data(), nullptr};
  pid_t child = 0;
  // posix_spawn reports a failed exec (missing file, no permission, bad
  // format) as its result, so an unstartable path is never waited for.
  const int err = posix_spawn(&child, MainPath.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) {
    std::fprintf(stderr, "update: cannot start \"%s\": %s\n", MainPath.c_str(), std::strerror(err));
    return kUpdateExitCannotStart;
  }

  // The child's own status does not matter; only its end does. If SIGCHLD is
  // ignored (inherited from whoever started us), waitpid still blocks until
  // the child has ended and then fails with ECHILD.
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
