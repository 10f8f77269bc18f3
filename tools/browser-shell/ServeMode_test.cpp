// ServeMode_test.cpp: the request checks of browser-shell --serve, and the
// server itself answering raw HTTP requests on behalf of a stand-in page.
#include "tools/browser-shell/ServeMode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

std::string Request(const std::string& head, const std::string& body = "") {
  return head + "\r\n\r\n" + body;
}

TEST(ServeModeTest, ParsesRequestsWithinTheLimits) {
  struct Case {
    const char* name;
    std::string data;
    HttpParse expected;
    int status;  // for kBad
  };
  const Case cases[] = {
      {"plain GET", Request("GET /state HTTP/1.1\r\nHost: 127.0.0.1:1"), HttpParse::kComplete, 0},
      {"head not finished", "GET /state HTTP/1.1\r\nHost: 127.0.0.1:1\r\n", HttpParse::kIncomplete, 0},
      {"body not all there",
       Request("POST /click HTTP/1.1\r\nContent-Length: 10", "12345"), HttpParse::kIncomplete, 0},
      {"HTTP/1.0", Request("GET / HTTP/1.0"), HttpParse::kComplete, 0},
      {"HTTP/2", Request("GET / HTTP/2.0"), HttpParse::kBad, 505},
      {"no version", Request("GET /"), HttpParse::kBad, 400},
      {"target not a path", Request("GET http://x/ HTTP/1.1"), HttpParse::kBad, 400},
      {"lower-case method", Request("get / HTTP/1.1"), HttpParse::kBad, 400},
      {"header without colon", Request("GET / HTTP/1.1\r\nHost 127.0.0.1"), HttpParse::kBad, 400},
      {"folded header", Request("GET / HTTP/1.1\r\nHost: a\r\n b"), HttpParse::kBad, 400},
      {"chunked body", Request("POST /click HTTP/1.1\r\nTransfer-Encoding: chunked"),
       HttpParse::kBad, 501},
      {"body over the limit", Request("POST /click HTTP/1.1\r\nContent-Length: 1025"),
       HttpParse::kBad, 413},
      {"huge length", Request("POST /click HTTP/1.1\r\nContent-Length: 99999999999999999999"),
       HttpParse::kBad, 413},
      {"signed length", Request("POST /click HTTP/1.1\r\nContent-Length: -1"), HttpParse::kBad, 400},
      {"two lengths", Request("POST /c HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2", "ab"),
       HttpParse::kBad, 400},
      {"two hosts", Request("GET / HTTP/1.1\r\nHost: a\r\nHost: b"), HttpParse::kBad, 400},
      {"head over the limit", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeaderBytes, 'a'),
       HttpParse::kBad, 431},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    int status = 0;
    std::string error;
    EXPECT_EQ(ParseHttpRequest(c.data, &request, &status, &error), c.expected) << c.name;
    if (c.expected == HttpParse::kBad) {
      EXPECT_EQ(status, c.status) << c.name;
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

TEST(ServeModeTest, KeepsTheRequestParts) {
  HttpRequest request;
  int status = 0;
  std::string error;
  ASSERT_EQ(ParseHttpRequest(Request("POST /click?x=1 HTTP/1.1\r\nHOST:  127.0.0.1:80 \r\n"
                                     "Content-Length: 4",
                                     "abcdEXTRA"),
                             &request, &status, &error),
            HttpParse::kComplete);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/click");
  EXPECT_EQ(request.headers["host"], "127.0.0.1:80");
  EXPECT_EQ(request.body, "abcd");
}

TEST(ServeModeTest, ChecksClicks) {
  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"kbdid":7,"type":"upper","x":85,"y":75})", true},
      {R"({"kbdid":0,"type":"lower","x":0,"y":0})", true},
      {R"({"kbdid":99,"type":"lower","x":1129,"y":309})", true},
      {R"({"kbdid":100,"type":"lower","x":1,"y":1})", false},
      {R"({"kbdid":-1,"type":"lower","x":1,"y":1})", false},
      {R"({"kbdid":1,"type":"lower","x":1130,"y":1})", false},
      {R"({"kbdid":1,"type":"lower","x":1,"y":310})", false},
      {R"({"kbdid":1,"type":"lower","x":1.5,"y":1})", false},
      {R"({"kbdid":1,"type":"lower","x":"85","y":1})", false},
      {R"({"kbdid":1,"type":"Upper","x":1,"y":1})", false},
      {R"({"kbdid":1,"x":1,"y":1})", false},
      {R"({"kbdid":1,"type":"lower","x":1,"y":1,"extra":2})", false},
      {R"({"kbdid":1e10,"type":"lower","x":1,"y":1})", false},
      {R"([1,2,3])", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    ClickRequest click{};
    std::string error;
    EXPECT_EQ(ParseClickBody(c.body, &click, &error), c.ok) << c.body << ": " << error;
  }
  ClickRequest click{};
  std::string error;
  ASSERT_TRUE(ParseClickBody(R"({"y":75,"x":85,"type":"upper","kbdid":7})", &click, &error));
  EXPECT_EQ(click.kbdid, 7);
  EXPECT_EQ(click.type, "upper");
  EXPECT_EQ(click.x, 85);
  EXPECT_EQ(click.y, 75);
}

TEST(ServeModeTest, HostsPortsAndRecoverOptions) {
  EXPECT_TRUE(HostAllowed("127.0.0.1:8765", 8765));
  EXPECT_TRUE(HostAllowed("LOCALHOST:8765", 8765));
  EXPECT_FALSE(HostAllowed("127.0.0.1:8766", 8765));
  EXPECT_FALSE(HostAllowed("127.0.0.1", 8765));
  EXPECT_FALSE(HostAllowed("evil.example:8765", 8765));

  int port = -1;
  EXPECT_TRUE(ParseServePort("0", &port));
  EXPECT_EQ(port, 0);
  EXPECT_TRUE(ParseServePort("65535", &port));
  EXPECT_EQ(port, 65535);
  for (const char* bad : {"65536", "-1", "", "80x", " 80", "999999"}) {
    EXPECT_FALSE(ParseServePort(bad, &port)) << bad;
  }

  ServeOptions options;
  std::string error;
  ASSERT_TRUE(ParseRecoverOption("rsa=--key  k.pem\t--algorithm rsa-rc4 ", &options, &error));
  EXPECT_EQ(options.recover_args["rsa"],
            (std::vector<std::string>{"--key", "k.pem", "--algorithm", "rsa-rc4"}));
  EXPECT_FALSE(ParseRecoverOption("rsa=--key other.pem", &options, &error));  // given twice
  EXPECT_FALSE(ParseRecoverOption("=--key k.pem", &options, &error));
  EXPECT_FALSE(ParseRecoverOption("sm2=  ", &options, &error));
  EXPECT_FALSE(ParseRecoverOption("sm2", &options, &error));
}

// A page that answers like the demo page, and records what it was asked.
class StandInPage : public PageChannel {
 public:
  bool Eval(const std::string& code, json* result, std::string* error, bool* fatal) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(code);
    *fatal = false;
    if (code.rfind("showSoftKeyboard(\"password\")", 0) == 0) {
      *result = {{"retval", {{"kbdid", 7}, {"lower", "TE9X"}, {"upper", "VVBQ"}}},
                 {"errorcode", ""}, {"errormsg", ""}};
    } else if (code.rfind("clickSoftKeyboard(", 0) == 0) {
      ++length_;
      *result = {{"retval", "true"}, {"errorcode", ""}, {"errormsg", ""}};
    } else if (code.rfind("inputState(", 0) == 0) {
      if (throw_state_) {
        *error = "it threw: ReferenceError";
        return false;
      }
      *result = {{"length", length_}, {"degree", "weak"}};
    } else if (code.rfind("confirmInput(\"password\", \"", 0) == 0) {
      *result = {{"check", 0},
                 {"ciphers",
                  {{{"name", "good"}, {"retval", "C1PHER"}, {"errorcode", ""}, {"errormsg", ""}},
                   {{"name", "bad"}, {"retval", "C2"}, {"errorcode", ""}, {"errormsg", ""}},
                   {{"name", "refused"}, {"retval", ""}, {"errorcode", "E:301"},
                    {"errormsg", "error code:301"}}}}};
    } else {
      *error = "unexpected code";
      return false;
    }
    return true;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void ThrowOnState() { throw_state_ = true; }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  int length_ = 0;
  bool throw_state_ = false;
};

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t size = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  close(fd);
  return ntohs(addr.sin_port);
}

// Send sends raw bytes to the server and returns the whole answer ("" when
// no connection could be made).
std::string Send(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return answer;
}

int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return -1;
  return std::stoi(answer.substr(9, 3));
}

json BodyOf(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? json() : json::parse(answer.substr(at + 4), nullptr, false);
}

class ServeModeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    options_.port = port_;
    options_.input_id = "password";
    // The stand-in server side echoes the cipher text it reads, or fails.
    options_.recover_program = "/bin/sh";
    options_.recover_args["good"] = {
        "-c", "read c; printf '{\"fields\":{\"password\":\"%s\"},\"args\":\"%s\"}' \"$c\" \"$1\"", "sh",
        "--key"};
    options_.recover_args["bad"] = {"-c", "echo 'wrong key' >&2; exit 1"};
    server_ = std::thread([this] { status_ = RunServeMode(options_, &page_); });
    for (int i = 0; i < 200 && StatusOf(Get("/state")) != 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void TearDown() override {
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): serve mode handles SIGTERM as "stop"
    pthread_kill(server_.native_handle(), SIGTERM);
    server_.join();
    EXPECT_EQ(status_, 0);
  }
  std::string Get(const std::string& path) {
    return Send(port_, Request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_)));
  }
  std::string Post(const std::string& path, const std::string& body,
                   const std::string& extra = "Content-Type: application/json") {
    return Send(port_, Request("POST " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                                   "\r\n" + extra + "\r\nContent-Length: " + std::to_string(body.size()),
                               body));
  }
  size_t Clicks() {
    size_t n = 0;
    for (const std::string& c : page_.Calls()) n += c.rfind("clickSoftKeyboard(", 0) == 0;
    return n;
  }

  int port_ = 0;
  ServeOptions options_;
  StandInPage page_;
  std::thread server_;
  int status_ = -1;
};

TEST_F(ServeModeServerTest, ServesThePageAndTheKeyboard) {
  const std::string index = Get("/");
  EXPECT_EQ(StatusOf(index), 200);
  EXPECT_NE(index.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(index.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
  EXPECT_NE(index.find("<script src=\"/app.js\">"), std::string::npos);
  EXPECT_EQ(StatusOf(Get("/app.js")), 200);
  const std::string keyboard = Get("/keyboard");
  ASSERT_EQ(StatusOf(keyboard), 200);
  EXPECT_EQ(BodyOf(keyboard), (json{{"kbdid", 7}, {"lower", "TE9X"}, {"upper", "VVBQ"}}));
  EXPECT_EQ(StatusOf(Get("/nothing")), 404);
  EXPECT_EQ(StatusOf(Get("/click")), 405);
  EXPECT_EQ(StatusOf(Post("/keyboard", "{}")), 405);
}

TEST_F(ServeModeServerTest, PassesCheckedClicksToThePage) {
  const std::string answer = Post("/click", R"({"kbdid":7,"type":"upper","x":85,"y":75})");
  ASSERT_EQ(StatusOf(answer), 200);
  EXPECT_EQ(BodyOf(answer), (json{{"ok", true}, {"length", 1}, {"degree", "weak"}}));
  const std::vector<std::string> calls = page_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "clickSoftKeyboard(\"password\", 7, \"upper\", 85, 75)"),
            calls.end());

  // Refused before the page hears of them.
  const size_t before = Clicks();
  EXPECT_EQ(StatusOf(Post("/click", R"({"kbdid":7,"type":"upper","x":1130,"y":75})")), 400);
  EXPECT_EQ(StatusOf(Post("/click", R"({"kbdid":7,"type":"upper\");x(","x":1,"y":75})")), 400);
  EXPECT_EQ(StatusOf(Post("/click", R"({"kbdid":7,"type":"upper","x":85,"y":75})", "Content-Type: text/plain")),
            415);
  EXPECT_EQ(StatusOf(Post("/click", R"({"kbdid":7,"type":"upper","x":85,"y":75})",
                          "Content-Type: application/json\r\nOrigin: http://evil.example")),
            403);
  EXPECT_EQ(StatusOf(Post("/click", std::string(2000, ' '))), 413);
  const std::string click = R"({"kbdid":7,"type":"upper","x":85,"y":75})";
  EXPECT_EQ(StatusOf(Send(port_, Request("POST /click HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) +
                                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                                             std::to_string(click.size()),
                                         click))),
            421);
  EXPECT_EQ(StatusOf(Send(port_, Request("GET /state HTTP/1.1"))), 421);  // no Host
  EXPECT_EQ(Clicks(), before);
}

TEST_F(ServeModeServerTest, ConfirmRunsTheServerSidePerConfiguration) {
  const std::string answer = Post("/confirm", "{}");
  ASSERT_EQ(StatusOf(answer), 200);
  const json body = BodyOf(answer);
  const std::string factor = body.value("factor", "");
  EXPECT_EQ(factor.size(), 16u);
  EXPECT_EQ(factor.find_first_not_of("0123456789abcdef"), std::string::npos);
  bool asked = false;
  for (const std::string& c : page_.Calls()) {
    asked = asked || c == "confirmInput(\"password\", \"" + factor + "\")";
  }
  EXPECT_TRUE(asked) << "the page gets the factor the answer names";
  EXPECT_EQ(body.value("check", -1), 0);
  ASSERT_EQ(body["results"].size(), 3u);
  const json& good = body["results"][0];
  EXPECT_EQ(good["name"], "good");
  EXPECT_EQ(good["cipher"], "C1PHER");
  EXPECT_EQ(good["recovered"], (json{{"fields", {{"password", "C1PHER"}}}, {"args", "--key"}}));
  const json& bad = body["results"][1];
  EXPECT_FALSE(bad.contains("recovered"));
  EXPECT_EQ(bad["recover_error"], "wrong key");
  const json& refused = body["results"][2];
  EXPECT_EQ(refused["errorcode"], "E:301");
  EXPECT_FALSE(refused.contains("recovered") || refused.contains("recover_error"));

  EXPECT_EQ(StatusOf(Post("/confirm", R"({"password":"x"})")), 400);
}

TEST_F(ServeModeServerTest, APageErrorIsAnErrorAnswer) {
  page_.ThrowOnState();
  const std::string answer = Get("/state");
  EXPECT_EQ(StatusOf(answer), 502);
  EXPECT_NE(BodyOf(answer).value("error", "").find("ReferenceError"), std::string::npos);
}

}  // namespace
