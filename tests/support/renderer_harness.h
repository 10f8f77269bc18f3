// renderer_harness.h: runs the render loop on a thread of the test process
// and plays the browser on the other end of the channel.
#ifndef TESTS_SUPPORT_RENDERER_HARNESS_H_
#define TESTS_SUPPORT_RENDERER_HARNESS_H_

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cef/include/cef_app.h"
#include "platform/cef/src/cef_channel.h"

class RendererHarness {
 public:
  using json = nlohmann::json;

  // Starts CefExecuteProcess(--type=renderer) with application on a thread.
  explicit RendererHarness(CefRefPtr<CefApp> application) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    fd_ = sv[0];
    reader_ = new cef_channel::LineReader(fd_);
    fd_switch_ = "--ipc-fd=" + std::to_string(sv[1]);
    thread_ = std::thread([this, application]() {
      char program[] = "renderer-test";
      char type[] = "--type=renderer";
      char* argv[] = {program, type, &fd_switch_[0], nullptr};
      exit_code_ = CefExecuteProcess(CefMainArgs(3, argv), application, nullptr);
    });
  }

  // A session still open at the end of a test is closed here; what Close
  // collects is dropped (a failure to parse is no reason to end the test
  // binary from a destructor).
  ~RendererHarness() {
    try {
      Close();
    } catch (...) {
    }
    delete reader_;
  }

  // Close ends the session and waits for the loop; returns its exit code.
  int Close() {
    if (fd_ >= 0) {
      shutdown(fd_, SHUT_WR);
      std::string line;
      while (reader_->ReadLine(&line)) Collect(json::parse(line, nullptr, false));
      close(fd_);
      fd_ = -1;
    }
    if (thread_.joinable()) thread_.join();
    return exit_code_;
  }

  // Request sends j with a new seq and returns its reply; other lines are
  // collected. An error line for the request is returned as the reply.
  json Request(json j) {
    int seq = next_seq_++;
    j["seq"] = seq;
    return SendRaw(cef_channel::Dump(j), seq);
  }

  // SendRaw sends one line and returns the line that carries seq (or, for
  // seq < 0, the next error line).
  json SendRaw(const std::string& line, int seq) {
    if (!cef_channel::WriteLine(fd_, line)) return json();
    std::string text;
    while (reader_->ReadLine(&text)) {
      json reply = json::parse(text, nullptr, false);
      if (seq >= 0 ? (reply.contains("seq") && reply["seq"] == seq)
                   : reply.value("op", "") == "error") {
        return reply;
      }
      Collect(reply);
    }
    return json();
  }

  json Load(const std::string& source, int page = 1) {
    return Request({{"op", "load"}, {"page", page}, {"name", "test.js"}, {"source", source}});
  }
  json Eval(const std::string& code, int page = 1) {
    return Request({{"op", "eval"}, {"page", page}, {"code", code}});
  }
  // EvalValue returns the JSON value of code, or the string "exception: ..."
  json EvalValue(const std::string& code, int page = 1) {
    json r = Eval(code, page);
    if (r.contains("exception")) return "exception: " + r["exception"].get<std::string>();
    if (r.value("undefined", false)) return "undefined";
    return json::parse(r.value("json", ""), nullptr, false);
  }

  std::vector<std::string> console;     // console texts
  std::vector<std::string> levels;      // their levels
  std::vector<json> messages;           // process messages sent to the browser
  std::vector<std::string> exceptions;  // uncaught exception messages
  std::vector<std::string> errors;      // texts of error lines not returned as a reply

 private:
  void Collect(const json& line) {
    const std::string op = line.value("op", "");
    if (op == "console") {
      console.push_back(line.value("text", ""));
      levels.push_back(line.value("level", ""));
    }
    if (op == "message") messages.push_back(line);
    if (op == "exception") exceptions.push_back(line.value("message", ""));
    if (op == "error") errors.push_back(line.value("error", ""));
  }

  int fd_ = -1;
  cef_channel::LineReader* reader_ = nullptr;
  std::string fd_switch_;
  std::thread thread_;
  int exit_code_ = -99;
  int next_seq_ = 1;
};

#endif  // TESTS_SUPPORT_RENDERER_HARNESS_H_
