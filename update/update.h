// update: the relauncher. It ends one process by force, starts one program
// and stays alive until that program exits.
#ifndef UPDATE_UPDATE_H
#define UPDATE_UPDATE_H

#include <chrono>
#include <cstdint>
#include <string>

// Exit status when PATH cannot be started (as a shell reports a command it
// cannot run).
constexpr int kUpdateExitCannotStart = 127;

// The longest update waits for a killed process to be gone before it starts
// the new program anyway.
constexpr std::chrono::milliseconds kKillWait{10000};

// ParseProcessId reads text as a decimal process id: optional leading white
// space, an optional '+', then digits and nothing else. It returns true and
// stores the id in *pid only for an id in 1..INT32_MAX; for anything else (0,
// a negative number, no digits, trailing characters, overflow) it returns
// false and leaves *pid alone. kill() with 0 or a negative id would signal
// whole process groups or every process, so such ids never reach it.
[[nodiscard]] bool ParseProcessId(const char* text, int32_t* pid);

class update {
 public:
  // Program to start, used as a path as it stands (no search of PATH) and
  // started with no arguments.
  std::string MainPath;
  // Process to end; 0 means there is none.
  int32_t MainPID = 0;

  // Execute sends SIGKILL to MainPID when it is positive and not this
  // process's own id (an already ended process is no error; update never
  // signals itself) and, when the signal was delivered, waits until that
  // process is gone (through a process descriptor, at most kKillWait), so the
  // new program never meets the old one's locks; then it starts MainPath as
  // a child inheriting the environment, working directory and standard
  // streams, and waits until it exits. It returns 0 once the child has exited, whatever its status.
  // When MainPath cannot be started it writes a message to standard error and returns
  // kUpdateExitCannotStart at once.
  [[nodiscard]] int Execute();
};

#endif  // UPDATE_UPDATE_H
