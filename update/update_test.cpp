// Tests of the relauncher: ParseProcessId on its own, and the real `update`
// program started against real processes. Every run that passes an id that
// is not a plain positive pid happens in a new session inside a new PID
// namespace, so a faulty build that signalled its process group or every
// process could only reach processes of that namespace. (The namespace alone
// is not enough: a process group can span namespaces, and kill(0, ...)
// reaches all of it.)
#include "update/update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

TEST(ParseProcessIdTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    int32_t pid;
  };
  const Case cases[] = {
      {"1", true, 1},
      {"4242", true, 4242},
      {"  17", true, 17},  // leading white space, as scanf's %d takes it
      {"+9", true, 9},
      {"2147483647", true, INT32_MAX},
      {"0", false, 0},
      {"-1", false, 0},
      {"-4242", false, 0},
      {"+-5", false, 0},
      {"- 5", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"abc", false, 0},
      {"12abc", false, 0},
      {"12 ", false, 0},
      {"0x1F", false, 0},
      {"2147483648", false, 0},               // beyond a 32-bit pid
      {"4294967297", false, 0},               // would wrap to 1 in 32 bits
      {"99999999999999999999999", false, 0},  // beyond long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    int32_t pid = -77;
    EXPECT_EQ(ParseProcessId(c.text, &pid), c.ok);
    EXPECT_EQ(pid, c.ok ? c.pid : -77);
  }
  int32_t pid = 0;
  EXPECT_FALSE(ParseProcessId(nullptr, &pid));
}

using Clock = std::chrono::steady_clock;

// Polls for the end of child pid for at most timeout; returns its wait status,
// or nothing if it is still running.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdateProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/update_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }

  void TearDown() override {
    for (pid_t v : victims_) {
      kill(v, SIGKILL);
      waitpid(v, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes an executable shell script and returns its path.
  fs::path WriteScript(const std::string& name, const std::string& body) {
    fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // A child of the test that waits to be killed; reaped in TearDown if still there.
  pid_t StartVictim() {
    const pid_t pid = fork();
    if (pid == 0) {
      for (;;) pause();
    }
    victims_.push_back(pid);
    return pid;
  }

  // Reaps victim pid within timeout; returns its wait status or nothing.
  std::optional<int> ReapVictim(pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<int> status = WaitForExit(pid, timeout);
    if (status) victims_.erase(std::find(victims_.begin(), victims_.end(), pid));
    return status;
  }

  struct Run {
    int status = -1;  // wait status; -1 if the program did not end in time
    std::string out, err;
  };

  // Runs program with args in working directory cwd, collecting its standard
  // output and error; waits at most 20 seconds.
  Run Start(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.cwd = cwd.string();
    options.deadline = std::chrono::seconds(20);
    const testsupport::Output output = testsupport::RunProgram(all, options);
    Run run;
    if (output.timed_out) {
      ADD_FAILURE() << program << " did not end";
    } else if (output.wait_status == -1) {
      ADD_FAILURE() << output.err;
      return run;
    } else {
      run.status = output.wait_status;
    }
    run.out = output.out;
    run.err = output.err;
    return run;
  }

  Run StartUpdate(const std::vector<std::string>& args) { return Start(UPDATE_BINARY, args, dir_); }

  static bool Exited(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
  }
  static bool KilledBy(int status, int sig) {
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
  }

  fs::path dir_;
  std::vector<pid_t> victims_;
};

TEST_F(UpdateProgramTest, KillsTheProcessThenStartsAndWaitsForTheProgram) {
  const pid_t victim = StartVictim();
  // The program pauses before it writes "finished": only a waiting update
  // can see the file when it returns. It exits 3, which update does not pass on.
  const fs::path program =
      WriteScript("program",
                  "echo \"$#\" > args\npwd > cwd\nprintf %s \"$UPDATE_TEST_VALUE\" > env\n"
                  "echo to-stdout\necho to-stderr >&2\nsleep 0.2\n: > finished\nexit 3\n");
  ASSERT_EQ(setenv("UPDATE_TEST_VALUE", "inherited", 1), 0);
  const Run run = StartUpdate({std::to_string(victim), program.string()});
  unsetenv("UPDATE_TEST_VALUE");

  EXPECT_TRUE(Exited(run.status, 0)) << "status " << run.status << ", stderr: " << run.err;
  EXPECT_TRUE(fs::exists(dir_ / "finished")) << "update returned before the program ended";
  EXPECT_EQ(ReadFile(dir_ / "args"), "0\n");
  EXPECT_EQ(ReadFile(dir_ / "cwd"), fs::canonical(dir_).string() + "\n");
  EXPECT_EQ(ReadFile(dir_ / "env"), "inherited");
  EXPECT_EQ(run.out, "to-stdout\n");
  EXPECT_EQ(run.err, "to-stderr\n");

  const std::optional<int> victimStatus = ReapVictim(victim, std::chrono::seconds(5));
  ASSERT_TRUE(victimStatus.has_value()) << "the process was not ended";
  EXPECT_TRUE(KilledBy(*victimStatus, SIGKILL));
}

// The old client holds an exclusive lock and a lot of memory, which the
// kernel takes a while to release after SIGKILL: the new program must find
// the lock free, every time.
TEST_F(UpdateProgramTest, StartsTheProgramOnlyOnceTheKilledProcessIsGone) {
  const fs::path lockFile = dir_ / "client.lock";
  const fs::path program =
      WriteScript("program", "if flock -n '" + lockFile.string() +
                                 "' true; then echo free; else echo held; fi\n");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t victim = fork();
    ASSERT_GE(victim, 0);
    if (victim == 0) {
      close(ready[0]);
      const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      const size_t size = size_t{512} << 20;
      char* memory = static_cast<char*>(malloc(size));
      if (memory == nullptr) _exit(1);
      for (size_t i = 0; i < size; i += 4096) memory[i] = 1;
      if (write(ready[1], "r", 1) != 1) _exit(1);
      for (;;) pause();
    }
    victims_.push_back(victim);
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the old process did not get ready";
    close(ready[0]);

    const Run run = StartUpdate({std::to_string(victim), program.string()});
    EXPECT_TRUE(Exited(run.status, 0)) << run.err;
    EXPECT_EQ(run.out, "free\n") << "the new program started while the old one held its lock";
    const std::optional<int> victimStatus = ReapVictim(victim, std::chrono::seconds(5));
    ASSERT_TRUE(victimStatus.has_value());
    EXPECT_TRUE(KilledBy(*victimStatus, SIGKILL));
  }
}

// A process that is not ours to signal (pid 1 outside a namespace is not the
// test's) or that is gone costs no wait.
TEST_F(UpdateProgramTest, NoWaitForAProcessThatIsGoneOrNotOurs) {
  const fs::path program = WriteScript("program", "echo started\n");
  const pid_t gone = StartVictim();
  kill(gone, SIGKILL);
  ASSERT_TRUE(ReapVictim(gone, std::chrono::seconds(5)).has_value());
  std::vector<std::string> ids = {std::to_string(gone)};
  if (geteuid() != 0) ids.push_back("1");
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const auto start = Clock::now();
    const Run run = StartUpdate({id, program.string()});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Exited(run.status, 0)) << run.err;
    EXPECT_EQ(run.out, "started\n");
  }
}

// A caller that execs update in its own place passes the id update then
// runs under: update must not end itself, and the program must start.
TEST_F(UpdateProgramTest, ItsOwnIdEndsNothingAndStartsTheProgram) {
  const fs::path program = WriteScript("program", ": > started\n");
  const Run run =
      Start("/bin/sh", {"-c", "exec \"$0\" $$ \"$1\"", UPDATE_BINARY, program.string()}, dir_);
  EXPECT_TRUE(Exited(run.status, 0)) << "status " << run.status << ", stderr: " << run.err;
  EXPECT_TRUE(fs::exists(dir_ / "started")) << "the program was not started";
}

TEST_F(UpdateProgramTest, TooFewArgumentsDoNothing) {
  const pid_t victim = StartVictim();
  const fs::path program = WriteScript("program", ": > started\n");
  const std::vector<std::vector<std::string>> cases = {
      {}, {std::to_string(victim)}, {program.string()}};
  for (const auto& args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " argument(s)");
    const Run run = StartUpdate(args);
    EXPECT_TRUE(Exited(run.status, 255)) << "status " << run.status;
  }
  EXPECT_FALSE(fs::exists(dir_ / "started"));
  EXPECT_FALSE(ReapVictim(victim, std::chrono::milliseconds(100)).has_value())
      << "the process was signalled";
}

TEST_F(UpdateProgramTest, UnstartablePathFailsAtOnce) {
  fs::create_directory(dir_ / "a-directory");
  std::ofstream(dir_ / "not-executable") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir_ / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(dir_ / "bad-interpreter") << "#!/nonexistent/interpreter\nexit 0\n";
  fs::permissions(dir_ / "bad-interpreter", fs::perms::owner_all);

  const std::vector<std::string> paths = {
      (dir_ / "missing").string(), (dir_ / "a-directory").string(),
      (dir_ / "not-executable").string(), (dir_ / "bad-interpreter").string(), ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE('"' + path + '"');
    const pid_t victim = StartVictim();
    const Run run = StartUpdate({std::to_string(victim), path});
    EXPECT_TRUE(Exited(run.status, kUpdateExitCannotStart)) << "status " << run.status;
    EXPECT_NE(run.err.find("cannot start \"" + path + "\""), std::string::npos)
        << "stderr " << run.err;
    // The kill comes before the start, so it has been sent all the same.
    const std::optional<int> victimStatus = ReapVictim(victim, std::chrono::seconds(5));
    ASSERT_TRUE(victimStatus.has_value());
    EXPECT_TRUE(KilledBy(*victimStatus, SIGKILL));
  }
}

// Runs inside a new PID namespace, with the shell as its init and the leader
// of a new session and process group:
//   $1 update, $2 the id template, $3 the program, $4 the result file.
// A bystander "sleep" is started first; in the template V stands for its pid,
// W for its pid plus 2^32 and D for the pid of a process that has exited.
// After update has run, the bystander is sent SIGTERM: its status then says
// whether update had killed it before (137) or not (143).
constexpr char kNamespaceHarness[] =
    "sleep 30 & v=$!\n"
    "sh -c 'exit 0' & d=$!; wait $d\n"
    "w=$((4294967296 + v))\n"
    "arg=$(printf '%s' \"$2\" | sed -e \"s/W/$w/g\" -e \"s/V/$v/g\" -e \"s/D/$d/g\")\n"
    "\"$1\" \"$arg\" \"$3\"; rc=$?\n"
    "kill -TERM $v; wait $v; vs=$?\n"
    "echo \"$rc $vs\" > \"$4\"\n";

TEST_F(UpdateProgramTest, ProcessIdsInANamespace) {
  const std::string unshare = "/usr/bin/unshare";
  if (access(unshare.c_str(), X_OK) != 0 ||
      !Exited(
          Start(unshare, {"--fork", "--pid", "--mount-proc", "/usr/bin/setsid", "/bin/true"}, dir_)
              .status,
          0)) {
    GTEST_SKIP() << "needs PID namespaces (unshare as root) and setsid";
  }
  struct Case {
    const char* name;
    const char* idTemplate;
    bool victimKilled;
  };
  const Case cases[] = {
      {"the pid", "V", true},
      {"the pid after white space", " V", true},
      {"the pid with a plus sign", "+V", true},
      {"a process that has exited", "D", false},
      {"zero: the whole process group", "0", false},
      {"minus one: every process", "-1", false},
      {"a negative pid: a process group", "-V", false},
      {"empty", "", false},
      {"no digits", "abc", false},
      {"the pid with trailing junk", "Vx", false},
      {"the pid with a trailing space", "V ", false},
      {"an overflow that wraps to the pid", "W", false},
  };
  const fs::path program = WriteScript("program", ": > started\nexit 1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "started");
    fs::remove(dir_ / "result");
    const Run run = Start(
        unshare,
        {"--fork", "--pid", "--mount-proc", "/usr/bin/setsid", "/bin/sh", "-c", kNamespaceHarness,
         "harness", UPDATE_BINARY, c.idTemplate, program.string(), (dir_ / "result").string()},
        dir_);
    ASSERT_TRUE(Exited(run.status, 0)) << run.err;
    const std::string expected = std::string("0 ") + (c.victimKilled ? "137" : "143") + "\n";
    EXPECT_EQ(ReadFile(dir_ / "result"), expected) << run.err;
    EXPECT_TRUE(fs::exists(dir_ / "started")) << "the program was not started";
  }
}

}  // namespace
