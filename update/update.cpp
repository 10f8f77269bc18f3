#include "update.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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

int update::Execute() {
  if (MainPID > 0) {
    // A process that has already ended is no error: the result is not examined.
    (void)kill(static_cast<pid_t>(MainPID), SIGKILL);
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
