// update PID PATH: the relauncher. Ends the process PID with SIGKILL, waits
// until it is gone (at most 10 seconds; no wait for a process that is already
// gone or not ours to signal; never itself, when PID is its own id),
// starts the program PATH with no arguments
// (inheriting environment, working directory and standard streams), waits
// for it to exit, and exits 0 whatever its status.
//
// Exit status:
//   255  fewer than two arguments; nothing is signalled or started.
//   127  PATH could not be started (a message says why on standard error);
//        the kill has already been sent by then.
//   0    PATH was started and has exited.
//
// PID must be a positive decimal number (leading white space and a '+' are
// accepted; any trailing character, 0, a negative number or an overflow is
// not). Otherwise no process is signalled at all, because kill() with 0 or a
// negative id reaches whole process groups or every process; PATH is still
// started, so the relaunch works when the old client has already exited and
// its caller passed a stale or empty id. Arguments after PATH are ignored.
#include <cstdio>

#include "update/update.h"

int main(int argc, char* argv[]) {
  if (argc < 3) return -1;

  update relaunch;
  if (!ParseProcessId(argv[1], &relaunch.MainPID)) {
    std::fprintf(stderr, "update: \"%s\" is not a process id; no process is ended\n", argv[1]);
    relaunch.MainPID = 0;
  }
  relaunch.MainPath = argv[2];
  return relaunch.Execute();
}
