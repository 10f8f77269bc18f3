/*
 * Runs small shell commands and system programs through RunProgram and compares the collected
 * output, exit status and timeout flag with what each command must produce. The cases share no
 * state. Together they reach the poll loop, the wait loop after it and the early return for a
 * failed start.
 */
#include "tests/support/run_program.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace {

using testsupport::Output;
using testsupport::RunOptions;
using testsupport::RunProgram;

TEST(RunProgramTest, FeedsStandardInputAndCollectsBothOutputs) {
  // More than a pipe holds, so input and output must flow at the same time.
  std::string input;
  for (int i = 0; input.size() < 300000; ++i) input += std::to_string(i) + "\n";
  RunOptions options;
  options.input = input;
  // cat ends only at end of file, so "done" and status 3 also show that standard input was closed
  // after the last byte.
  const Output r = RunProgram({"/bin/sh", "-c", "cat; echo done >&2; exit 3"}, options);
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, "done\n");
}

TEST(RunProgramTest, EnvironmentAndWorkingDirectory) {
  RunOptions options;
  options.extra_env = {"RUN_PROGRAM_TEST=value"};
  options.cwd = "/";
  const Output r =
      RunProgram({"/bin/sh", "-c", "printf '%s %s' \"$RUN_PROGRAM_TEST\" \"$PWD\""}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "value /");
}

TEST(RunProgramTest, StandardInputIsEmptyWithoutInput) {
  const Output r = RunProgram({"/bin/cat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "");
}

TEST(RunProgramTest, AProgramThatStopsReadingEndsNormally) {
  RunOptions options;
  // 1 MiB exceeds a default Linux pipe (64 KiB), so input is still unwritten when the shell exits;
  // the failing write must not change the result.
  options.input = std::string(1 << 20, 'x');
  const Output r = RunProgram({"/bin/sh", "-c", "exit 0"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.timed_out);
}

TEST(RunProgramTest, KillsAProgramPastItsDeadline) {
  struct Case {
    const char* name;
    const char* script;
  };
  // The first script times out in the poll loop; the second ends that loop early by closing both
  // outputs, so the waitpid loop must enforce the deadline. exec makes sleep itself the process
  // that is killed.
  const Case kCases[] = {
      {"writing nothing", "exec sleep 30"},
      {"output closed, still running", "exec sleep 30 >&- 2>&-"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.deadline = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const Output r = RunProgram({"/bin/sh", "-c", c.script}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == SIGKILL);
  }
}

TEST(RunProgramTest, SaysWhyAProgramCannotStart) {
  const Output r = RunProgram({"/nonexistent/program"});
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.wait_status, -1);
  EXPECT_NE(r.err.find("cannot start /nonexistent/program"), std::string::npos) << r.err;
}

}  // namespace
