// OptionTable_test.cpp: the command line read by table, and its usage text.
#include "tools/common/OptionTable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Args keeps writable copies of a command line, as main receives it.
class Args {
 public:
  // Pointers are taken only once storage_ has all its strings: a later emplace_back could
  // reallocate it and leave argv_ pointing at freed text. A moved Args keeps both buffers, but a
  // copied one would still point into its source. argv_ has no closing nullptr, so readers must
  // stop at argc().
  Args(std::initializer_list<const char*> args) {
    storage_.emplace_back("tool");
    for (const char* a : args) storage_.emplace_back(a);
    for (std::string& s : storage_) argv_.push_back(&s[0]);
  }
  int argc() { return static_cast<int>(argv_.size()); }
  char** argv() { return argv_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

// A table that notes every setter call as "name=value" (or "name") in
// *seen; --refused refuses its value.
std::vector<CommandOption> NotingTable(std::vector<std::string>* seen) {
  const auto note = [seen](const char* name) {
    return [seen, name](char* value, std::string*) {
      // A null value notes the bare name and an empty one notes "value=", so a switch and an
      // option given "" stay distinct.
      seen->push_back(value != nullptr ? std::string(name) + "=" + value : std::string(name));
      return true;
    };
  };
  return {
      {"--value", nullptr, "TEXT", true, false, "takes a value", note("value")},
      {"--switch", "-s", nullptr, false, false, "takes none", note("switch")},
      {"--stop", nullptr, nullptr, false, true, "ends the reading", note("stop")},
      {"--refused", nullptr, "TEXT", false, false, "is refused",
       [](char* value, std::string* error) {
         *error = std::string("--refused does not take ") + value;
         return false;
       }},
  };
}

TEST(OptionTable, ReadsOptionsAndOperandsInOrder) {
  struct Case {
    const char* name;
    Args args;
    bool ok;
    std::vector<std::string> seen;  // setter calls and operands ("@x"), in order
    const char* error;
  };
  // In the first case "-x" follows --value and is taken as its value despite the dash, while a
  // lone "-" counts as an operand. In the second, --bogus goes unreported because --stop ends the
  // reading before it.
  Case cases[] = {
      {"values, switches and operands",
       Args({"a", "--value", "-x", "-s", "-", "--switch", "--value", "", "b"}),
       true,
       {"@a", "value=-x", "switch", "@-", "switch", "value=", "@b"},
       ""},
      {"an option that ends the reading",
       Args({"--value", "1", "--stop", "--bogus"}),
       true,
       {"value=1", "stop"},
       ""},
      {"unknown option", Args({"a", "--bogus", "b"}), false, {"@a"}, "unknown option --bogus"},
      {"no value at the end", Args({"a", "--value"}), false, {"@a"}, "--value needs a value"},
      {"a refused value stops the reading",
       Args({"--refused", "x", "b"}),
       false,
       {},
       "--refused does not take x"},
      {"a refused operand", Args({"a", "bad", "b"}), false, {"@a"}, "operand bad refused"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    const auto operand = [&seen](const std::string& arg, std::string* error) {
      if (arg == "bad") {
        *error = "operand bad refused";
        return false;
      }
      // Operands share seen with the setter calls, so one comparison checks their relative order;
      // "bad" returns before this point and leaves only "@a".
      seen.push_back("@" + arg);
      return true;
    };
    std::string error;
    EXPECT_EQ(ReadCommandLine(c.args.argc(), c.args.argv(), NotingTable(&seen), operand, &error),
              c.ok);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(error, c.error);
  }
}

TEST(OptionTable, UsageShowsEveryOptionWithinEightyColumns) {
  std::vector<std::string> seen;
  const std::string usage = CommandUsage("tool", NotingTable(&seen), "FILE...", "Does things.\n");
  // rfind from position 0 can match only at the start, so this compares a prefix.
  EXPECT_EQ(
      usage.rfind("usage: tool [--value TEXT]... [--switch] [--stop] [--refused TEXT] FILE...\n"
                  "Does things.\nOptions:\n",
                  0),
      0u)
      << usage;
  // The longest entry, "--refused TEXT", has 14 characters, so help starts at column 2 + 14 + 2 =
  // 18 and these 12-character entries get four spaces.
  EXPECT_NE(usage.find("\n  --value TEXT    takes a value\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("\n  -s, --switch    takes none\n"), std::string::npos) << usage;
  // A long synopsis and a long help wrap, each under its own column.
  const std::vector<CommandOption> wide = {
      {"--a-rather-long-option-name", nullptr, "WITH-A-LONG-VALUE", true, false,
       "a help text long enough that it has to be wrapped onto a second line of its own column",
       nullptr},
      {"--another-rather-long-option", nullptr, "AND-ITS-VALUE", false, false, "short", nullptr},
  };
  // The null setters are not called, as CommandUsage reads only the other fields. The first
  // synopsis ends at column 12 + 50 = 62; the second, 44 long, would reach 107 and wraps to indent
  // 12. Help starts at 2 + 45 + 2 = 49: its first line, up to "it", ends at exactly 80, which is
  // still allowed, and "line of its own column" falls on the third.
  const std::string wrapped = CommandUsage("tool", wide, "FILE...", "");
  std::istringstream lines(wrapped);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(wrapped.find("\n" + std::string(12, ' ') +
                         "[--another-rather-long-option AND-ITS-VALUE] FILE...\n"),
            std::string::npos)
      << wrapped;
  EXPECT_NE(wrapped.find("\n" + std::string(49, ' ') + "line of its own column\n"),
            std::string::npos)
      << wrapped;
}

TEST(OptionTable, IdAndSecretLeaveNothingInTheArgument) {
  struct Case {
    const char* argument;
    bool ok;
    const char* id;
    const char* secret;
  };
  const Case cases[] = {
      {"pwd=Se cret", true, "pwd", "Se cret"},
      {"pwd=a=b", true, "pwd", "a=b"},
      {"pwd=", true, "pwd", ""},
      {"=secret", false, "", ""},
      {"secret", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string argument = c.argument;
    std::string id;
    SecureString secret;
    EXPECT_EQ(TakeIdAndSecret(&argument[0], &id, &secret), c.ok);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(std::string(secret.data(), secret.size()), c.secret);
    // Zeros replace the bytes without changing the string's size; refused arguments must be wiped
    // as well, ID included.
    EXPECT_EQ(argument, std::string(argument.size(), '\0'));
  }
}

// Pipe holds a pipe whose write end has been given input and closed.
class Pipe {
 public:
  explicit Pipe(const std::string& input) {
    EXPECT_EQ(pipe(fds_), 0);
    EXPECT_EQ(write(fds_[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds_[1]);
  }
  ~Pipe() { close(fds_[0]); }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

std::string Text(const SecureString& s) { return std::string(s.data(), s.size()); }

TEST(OptionTable, TypedTextFromADescriptorOrStandardInput) {
  struct Case {
    const char* input;              // what the pipe holds
    std::vector<const char*> want;  // one fd:N read after the other; nullptr: that read fails
  };
  const Case cases[] = {
      {"Se cret\n", {"Se cret"}},
      {"first\nsecond\n", {"first", "second"}},  // each use takes the next line
      {"no line break", {"no line break"}},
      {"crlf\r\n", {"crlf"}},
      {"", {nullptr}},          // no text at all
      {"\nlate\n", {nullptr}},  // an empty line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Pipe pipe(c.input);
    for (const char* want : c.want) {
      std::string argument = "pwd=fd:" + std::to_string(pipe.fd());
      std::string id, error;
      SecureString text;
      EXPECT_EQ(TakeTypedText(&argument[0], &id, &text, &error), want != nullptr) << error;
      EXPECT_EQ(argument, std::string(argument.size(), '\0'));
      EXPECT_EQ(id, "pwd");
      if (want != nullptr) {
        EXPECT_EQ(Text(text), want);
      } else {
        EXPECT_NE(error.find("no text on file descriptor"), std::string::npos);
      }
    }
  }

  // Standard input, by "-".
  Pipe input("typed\n");
  const int saved = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(input.fd(), STDIN_FILENO), STDIN_FILENO);
  std::string argument = "pwd=-", id, error;
  SecureString text;
  const bool ok = TakeTypedText(&argument[0], &id, &text, &error);
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(Text(text), "typed");

  // A literal text stays as it is; a line too long, a bad or closed
  // descriptor fail without showing any text.
  std::string literal = "pwd=fd", long_line(kMaxTypedText + 1, 'x');
  EXPECT_TRUE(TakeTypedText(&literal[0], &id, &text, &error));
  EXPECT_EQ(Text(text), "fd");
  Pipe too_long(long_line + "\n");
  const std::string bad[] = {"pwd=fd:" + std::to_string(too_long.fd()),
                             "pwd=fd:",
                             "pwd=fd:x",
                             "pwd=fd:-1",
                             "pwd=fd:999999",
                             "=fd:0"};
  for (const std::string& b : bad) {
    SCOPED_TRACE(b);
    std::string arg = b;
    EXPECT_FALSE(TakeTypedText(&arg[0], &id, &text, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("xxxx"), std::string::npos);
  }
}

TEST(OptionTable, WordValueAndSeconds) {
  std::string word = "unset", value = "unset";
  EXPECT_TRUE(SplitWordValue("GetVersion=1=2", &word, &value));
  EXPECT_EQ(word, "GetVersion");
  EXPECT_EQ(value, "1=2");
  EXPECT_FALSE(SplitWordValue("=1", &word, &value));
  EXPECT_FALSE(SplitWordValue("word", &word, &value));
  // Still the word of the successful split: both refusals left it alone.
  EXPECT_EQ(word, "GetVersion");

  struct Case {
    const char* text;
    bool ok;
    int seconds;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"86400", true, 86400},
      {"86401", false, 7},
      {"-1", false, 7},
      {"5s", false, 7},
      {"", false, 7},
      {"99999999999999999999", false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused text must leave this 7 in place: 86401 is one past the limit, "5s" stops at the s,
    // and the 20-digit number overflows long, which strtol reports through errno.
    int seconds = 7;
    EXPECT_EQ(ReadSeconds(c.text, &seconds), c.ok);
    EXPECT_EQ(seconds, c.seconds);
  }
}

}  // namespace
