// BrowserOptions_test.cpp: velard-browser's command line.
#include "tools/velard-browser/BrowserOptions.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Args keeps writable copies of a command line, as main receives it.
class Args {
 public:
  Args(std::initializer_list<const char*> args) {
    storage_.emplace_back("velard-browser");
    for (const char* a : args) storage_.emplace_back(a);
    for (std::string& s : storage_) argv_.push_back(&s[0]);
  }
  int argc() { return static_cast<int>(argv_.size()); }
  char** argv() { return argv_.data(); }
  const std::string& at(size_t i) const { return storage_[i]; }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
};

std::string Cwd() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
}

TEST(BrowserOptions, ReadsACommandLine) {
  Args args({"--push",         "SetWebVersion=9",
             "--sn",           "SN1",
             "--version",      "3.2.1",
             "--user-types",   "pwd=Se cret",
             "--eval",         "a()",
             "--eval",         "b()",
             "--screenshot",   "out.png",
             "--timeout",      "5",
             "--window-size",  "2400x1000",
             "--window",       "https://example.test/login.html",
             "--push",         "A=1",
             "/p/second.html", "--user-confirms"});
  BrowserOptions o;
  std::string error;
  ASSERT_TRUE(ParseBrowserArguments(args.argc(), args.argv(), &o, &error)) << error;
  const std::vector<BrowserStep> steps = {
      {BrowserStep::kPush, "GetClientSN", "SN1"},
      {BrowserStep::kPush, "GetVersion", "3.2.1"},
      {BrowserStep::kPush, "SetWebVersion", "9"},
      {BrowserStep::kLoad, "", "https://example.test/login.html"},
      {BrowserStep::kPush, "A", "1"},
      {BrowserStep::kLoad, "", "file:///p/second.html"},
  };
  EXPECT_EQ(o.steps, steps);
  EXPECT_TRUE(o.confirm);
  ASSERT_EQ(o.typing.size(), 1u);
  EXPECT_EQ(o.typing[0].id, "pwd");
  EXPECT_EQ(std::string(o.typing[0].text.data(), o.typing[0].text.size()), "Se cret");
  EXPECT_EQ(o.evals, (std::vector<std::string>{"a()", "b()"}));
  EXPECT_EQ(o.screenshot, "out.png");
  EXPECT_EQ(o.timeout_seconds, 5);
  EXPECT_EQ(o.window_width, 2400);
  EXPECT_EQ(o.window_height, 1000);
  EXPECT_TRUE(o.window);
  // The typed text no longer stands in the process's arguments.
  EXPECT_EQ(std::memcmp(args.argv()[8], "\0\0\0\0\0\0\0\0\0\0\0", 11), 0);
}

TEST(BrowserOptions, APageFileBecomesAFileUri) {
  struct Case {
    const char* arg;
    std::string uri;
  };
  const Case cases[] = {
      {"/srv/pages/login.html", "file:///srv/pages/login.html"},
      {"pages/a b%.html", "file://" + Cwd() + "/pages/a%20b%25.html"},
      {"about:blank", "about:blank"},
      {"data:text/html,<p>", "data:text/html,<p>"},
      {"file:///x.html", "file:///x.html"},
      {"1http://x", "file://" + Cwd() + "/1http%3A//x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args({c.arg});
    BrowserOptions o;
    std::string error;
    ASSERT_TRUE(ParseBrowserArguments(args.argc(), args.argv(), &o, &error)) << error;
    ASSERT_EQ(o.steps.size(), 1u);
    EXPECT_EQ(o.steps[0].value, c.uri);
  }
}

TEST(BrowserOptions, RefusesABadCommandLine) {
  struct Case {
    const char* name;
    Args args;
    const char* error;
  };
  Case cases[] = {
      {"no page", Args({"--eval", "1"}), "no page given"},
      {"confirm without typing", Args({"--user-confirms", "a.html"}),
       "--user-confirms goes with --user-types"},
      {"unknown option", Args({"--serve", "a.html"}), "unknown option --serve"},
      {"missing value", Args({"a.html", "--eval"}), "--eval needs a value"},
      {"push without word", Args({"--push", "=1", "a.html"}), "--push needs WORD=VALUE"},
      {"typing without id", Args({"--user-types", "=secret", "a.html"}),
       "--user-types needs ID=TEXT"},
      {"typing without text", Args({"--user-types", "secret", "a.html"}),
       "--user-types needs ID=TEXT"},
      {"timeout not a number", Args({"--timeout", "5s", "a.html"}), "--timeout needs a number"},
      {"timeout negative", Args({"--timeout", "-1", "a.html"}), "--timeout needs a number"},
      {"empty screenshot", Args({"--screenshot", "", "a.html"}), "--screenshot needs a file name"},
      {"window size without x", Args({"--window-size", "2400", "a.html"}), "--window-size needs"},
      {"window size too small", Args({"--window-size", "99x900", "a.html"}), "--window-size needs"},
      {"window size with more", Args({"--window-size", "800x600x2", "a.html"}),
       "--window-size needs"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserOptions o;
    std::string error;
    EXPECT_FALSE(ParseBrowserArguments(c.args.argc(), c.args.argv(), &o, &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

TEST(BrowserOptions, HelpStopsReading) {
  Args args({"--help", "--bogus"});
  BrowserOptions o;
  std::string error;
  ASSERT_TRUE(ParseBrowserArguments(args.argc(), args.argv(), &o, &error));
  EXPECT_TRUE(o.help);
}

}  // namespace
