// The settings parser: the command line, the settings file, and the lines
// each refusal gives.
#include "login-server/Settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using login::Settings;

// Writes a settings file, then parses it together with arguments that overlap it, so one call
// shows precedence, trimming, unit conversion and untouched defaults.
TEST(Settings, CommandLineAndFile) {
  const std::string path = ::testing::TempDir() + "settings" + std::to_string(getpid());
  {
    // The stream's block ends before the parse, so its destructor has flushed and closed the file
    // by then.
    std::ofstream f(path);
    f << "# the service\n\n"
         "port = 9443\n"
         "  database =  postgresql://velard@db/velard  \n"
         "factor-ttl = 30\n"
         "argon2-memory = 16384\n";
  }
  Settings s;
  std::vector<std::string> positional;
  std::string error;
  ASSERT_TRUE(login::parseSettings(
      {"add-user", "--settings", path, "--port=8443", "alice", "--account-failures", "7"}, &s,
      &positional, &error))
      << error;
  // Positionals keep their order even with options between them, and no option's value is taken
  // for one.
  EXPECT_EQ(positional, (std::vector<std::string>{"add-user", "alice"}));
  EXPECT_EQ(s.port, 8443) << "the command line wins over the file";
  EXPECT_EQ(s.database, "postgresql://velard@db/velard");
  // The setting is in seconds and the field in milliseconds: 30 * 1000 = 30000.
  EXPECT_EQ(s.factor_ttl_ms, 30000);
  // Given in KiB and held in bytes: 16384 * 1024 = 16777216.
  EXPECT_EQ(s.argon2.memlimit, 16384U * 1024);
  EXPECT_EQ(s.account_failures, 7);
  EXPECT_EQ(s.address_failures, 50) << "a default stays";
  std::remove(path.c_str());
}

TEST(Settings, Refusals) {
  struct Row {
    std::vector<std::string> args;
    const char* error;
  };
  // The last rows before the missing file hold values that are valid alone and refused only in
  // combination.
  const Row rows[] = {
      {{"--port", "70000"}, "--port must be a whole number from 0 to 65535"},
      {{"--port", "80x"}, "--port must be a whole number"},
      {{"--port"}, "--port needs a value"},
      {{"--colour", "blue"}, "unknown setting --colour"},
      {{"--factor-ttl", "0"}, "--factor-ttl must be a whole number of seconds"},
      {{"--argon2-ops", "0"}, "--argon2-ops must be a whole number of passes, at least 1"},
      {{"--access-log", "yes"}, "--access-log must be on or off"},
      {{"--tls-cert", "cert.pem"}, "--tls-cert and --tls-key go together"},
      {{"--min-length", "10", "--max-length", "8"}, "--min-length is above --max-length"},
      {{"--settings", "/nonexistent/settings"}, "cannot read the settings file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    // Fresh for each row, so values from an earlier refusal cannot affect the next.
    Settings s;
    std::vector<std::string> positional;
    std::string error;
    EXPECT_FALSE(login::parseSettings(row.args, &s, &positional, &error));
    // rfind from position 0 matches only at the start, so a row may give just the message's
    // beginning.
    EXPECT_EQ(error.rfind(row.error, 0), 0U) << error;
  }
}

}  // namespace
