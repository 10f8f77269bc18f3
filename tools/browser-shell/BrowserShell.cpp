// BrowserShell.cpp: the session: start render-host, drive the channel,
// print what comes back.
#include "tools/browser-shell/BrowserShell.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "platform/cef/src/cef_channel.h"
#include "tools/browser-shell/UserSimulation.h"
#include "tools/common/OptionTable.h"

// Runs one scripted session against a child render-host and turns what happened into an exit
// status. ParseShellArguments sorts the command line into a flat list of actions; RunShell hands
// that list to a Session, which spawns the child on a socket pair and sends each action as one
// JSON line. Requests go out one at a time: Request waits for the reply that carries its seq and
// passes other well-formed lines to Report, so page output is printed while an answer is pending.
// The time limit spans the whole session, not a single request, and Finish collects the child even
// after a failed action.
extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const char kMsgFromBrowser[] = "msg_from_browser";

// The bytes are taken unchanged through binary mode. Success is judged on the input stream, not on
// s: inserting an empty buffer sets the fail bit of s, so testing s would turn an empty file into
// an error, while here it gives true with an empty text.
bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return !in.bad();
}

// Finds the program relative to this executable, not to the working directory:
// /b/tools/browser-shell/browser-shell gives /b/tools/browser-shell/../../render-host/render-host,
// which is /b/render-host/render-host. If the link cannot be read the bare name is used, and since
// posix_spawn does no PATH search, that means a file in the working directory.
std::string DefaultRenderHost() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "render-host";
  // readlink writes no terminating zero, so the string is built from the returned length.
  std::string path(self, static_cast<size_t>(n));
  std::string dir = path.substr(0, path.rfind('/'));
  return dir + "/../../render-host/render-host";
}

// State of a single run. Run calls Start, then sets up the reader, then sends requests, then calls
// Finish; Request needs both fd_ and reader_, so it must not be called before that setup.
class Session {
 public:
  explicit Session(const ShellOptions& options) : options_(options) {}
  int Run();

 private:
  bool Start();
  // Sends request with a new seq and handles lines until its reply; false
  // when the renderer went away or the time ran out.
  bool Request(json request, json* reply);
  // Handles one line that is not the awaited reply.
  void Report(const json& line);
  // Runs code in page and parses its result into *value (null for
  // undefined). False when the renderer went away, or with *what set when
  // the code threw.
  bool EvalValue(int page, const std::string& code, json* value, std::string* what);
  // Acts as the user typing action.secret into the input action.word of
  // page: asks the page for the keyboard, finds the keys in its pictures and
  // clicks them one by one. False after saying why on stderr.
  bool TypeInto(const ShellAction& action, int page);
  bool TimeLeft(int* ms) const;
  int Finish(bool ok);

  // Held by reference: the options must outlive the session.
  const ShellOptions& options_;
  // Stays -1 until a spawn succeeds. Finish tests for a positive value because waitpid with -1
  // would wait for any child of this process.
  pid_t child_ = -1;
  int fd_ = -1;
  // Borrowed: points at a local of Run and is cleared before that local goes away.
  cef_channel::LineReader* reader_ = nullptr;
  int next_seq_ = 1;
  // Records a failure that does not stop the session, such as an uncaught exception in a page. It
  // is never reset, so later actions still run but the exit status is 1.
  bool failed_ = false;
  // Set when the limit has run out; makes Finish kill the child instead of waiting for it to end
  // by itself.
  bool timed_out_ = false;
  Clock::time_point deadline_;
};

// Gives the remaining time in the form poll expects, where -1 means wait without limit. The cast
// drops fractions, so 0.9 ms left becomes 0 and counts as expired; a true result therefore carries
// -1 or a value from 1 to INT_MAX, never 0, which would make poll return at once and the callers
// spin.
bool Session::TimeLeft(int* ms) const {
  if (options_.timeout_seconds <= 0) {
    *ms = -1;
    return true;
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (left.count() <= 0) return false;
  *ms = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
  return true;
}

// Leaves fd_ and child_ set on success. On failure it closes the descriptors it opened and leaves
// both members at -1, so Run can return without calling Finish.
bool Session::Start() {
  int sv[2];
  // Both ends are created close-on-exec. dup clears that flag on its copy, so only the copy
  // reaches the renderer; if the renderer also inherited our end, it would never see end of file
  // when we shut down.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    std::perror("browser-shell: socketpair");
    return false;
  }
  // The renderer's end must survive exec; ours must not.
  int child_fd = dup(sv[1]);
  close(sv[1]);
  if (child_fd < 0) {
    std::perror("browser-shell: dup");
    close(sv[0]);
    return false;
  }
  std::string path = options_.render_host.empty() ? DefaultRenderHost() : options_.render_host;
  // No file actions are passed to the spawn, so the descriptor keeps its number in the child: 5
  // here is announced as --ipc-fd=5 and is 5 there.
  std::string fd_switch = "--ipc-fd=" + std::to_string(child_fd);
  char type_switch[] = "--type=renderer";
  char* argv[] = {const_cast<char*>(path.c_str()), type_switch,
                  const_cast<char*>(fd_switch.c_str()), nullptr};
  int rc = posix_spawn(&child_, path.c_str(), nullptr, nullptr, argv, environ);
  // Our copy of the renderer's end has to go, whether or not the spawn worked. While it stayed
  // open the socket would not report end of file after the renderer died, and reads would wait
  // until the time limit.
  close(child_fd);
  if (rc != 0) {
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) and not
    // perror.
    std::fprintf(stderr, "browser-shell: cannot start %s: %s\n", path.c_str(), std::strerror(rc));
    close(sv[0]);
    // The value of the pid is unspecified after a failed spawn, so it is put back to the "no
    // child" value.
    child_ = -1;
    return false;
  }
  fd_ = sv[0];
  return true;
}

// Page output goes to standard output and complaints to standard error; each line is flushed so
// the two keep their order when they share a terminal or log. Exceptions and refused requests mark
// the session as failed, while an unknown op is only printed.
void Session::Report(const json& line) {
  const std::string op = line.value("op", "");
  if (op == "console") {
    // console.log prints as it is; the other levels are marked.
    const std::string level = line.value("level", "log");
    if (level != "log") std::cout << "[" << level << "] ";
    std::cout << line.value("text", "") << std::endl;
  } else if (op == "message") {
    std::cout << line.value("name", "") << " "
              << cef_channel::Dump(line.value("args", json::array())) << std::endl;
  } else if (op == "exception") {
    failed_ = true;
    std::cerr << "browser-shell: uncaught exception in page " << line.value("page", 0);
    const std::string resource = line.value("resource", "");
    // 0 stands for "no line known" and is left out of the message.
    const int at = line.value("line", 0);
    if (!resource.empty()) {
      std::cerr << " (" << resource;
      if (at > 0) std::cerr << ", line " << at;
      std::cerr << ")";
    }
    std::cerr << ": " << line.value("message", "") << std::endl;
    std::string stack = line.value("stack", "");
    if (!stack.empty()) std::cerr << stack << std::endl;
  } else if (op == "error") {
    failed_ = true;
    std::cerr << "browser-shell: render-host refused a request: " << line.value("error", "")
              << std::endl;
  } else {
    std::cerr << "browser-shell: unexpected line from render-host: " << cef_channel::Dump(line)
              << std::endl;
  }
}

// The request is taken by value because the seq is added to it. *reply is written only when the
// result is true.
bool Session::Request(json request, json* reply) {
  const int seq = next_seq_++;
  request["seq"] = seq;
  if (!cef_channel::WriteLine(fd_, cef_channel::Dump(request))) {
    std::cerr << "browser-shell: render-host is gone" << std::endl;
    return false;
  }
  for (;;) {
    std::string text;
    // Lines already buffered are used up before poll is called: poll sees only bytes still in the
    // socket, so a complete line waiting in the reader would not wake it.
    while (reader_->NextLine(&text)) {
      // With exceptions turned off, bad text yields a discarded value. That is not an object, so
      // it takes the same path as valid JSON of the wrong shape: reported, marked as a failure and
      // skipped, while the wait goes on.
      json line = json::parse(text, nullptr, false);
      if (!line.is_object()) {
        std::cerr << "browser-shell: malformed line from render-host: " << text << std::endl;
        failed_ = true;
        continue;
      }
      // An error line that carries our seq is not handed back as a reply. For seq 3,
      // {"seq":3,"op":"error"} falls through to Report, which prints it and marks the failure, and
      // the check after it ends the wait; a line with no seq or another one is reported and the
      // loop continues.
      if (line.contains("seq") && line["seq"] == seq && line.value("op", "") != "error") {
        *reply = line;
        return true;
      }
      Report(line);
      if (line.contains("seq") && line["seq"] == seq) return false;  // refused
    }
    int ms = -1;
    if (!TimeLeft(&ms)) {
      timed_out_ = true;
      std::cerr << "browser-shell: timed out after " << options_.timeout_seconds << " s"
                << std::endl;
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, 1, ms);
    // An interrupted poll and one that ran out both go round the loop again, where TimeLeft works
    // out the remaining time afresh and decides whether to stop.
    if (n < 0 && errno != EINTR) return false;
    if (n > 0 && !reader_->Fill()) {
      std::cerr << "browser-shell: render-host closed the channel" << std::endl;
      return false;
    }
  }
}

// Whenever it returns false *what is set, including when the renderer is gone, so callers can put
// it straight into their message.
bool Session::EvalValue(int page, const std::string& code, json* value, std::string* what) {
  json reply;
  if (!Request({{"op", "eval"}, {"page", page}, {"code", code}}, &reply)) {
    *what = "render-host did not answer";
    return false;
  }
  if (reply.contains("exception")) {
    *what = "it threw: " + reply.value("exception", "");
    return false;
  }
  if (reply.value("undefined", false)) {
    *value = json();
    return true;
  }
  *value = json::parse(reply.value("json", ""), nullptr, false);
  // A discarded value is distinct from null: a script result of null parses well and succeeds. A
  // reply without a "json" field is parsed as an empty text and ends up here.
  if (value->is_discarded()) {
    *what = "its result is not JSON";
    return false;
  }
  return true;
}

// The errorcode and errormsg of a result object, for a message.
std::string ResultError(const json& result) {
  if (!result.is_object()) return "no result object";
  // The default is a json value, so the field comes back whatever its type and is checked
  // afterwards; a string default would make value() throw on a number. The same pattern guards the
  // keyboard fields in TypeInto.
  const json code = result.value("errorcode", json());
  const json message = result.value("errormsg", json());
  std::string text = code.is_string() ? code.get<std::string>() : std::string("no errorcode");
  if (message.is_string() && !message.get<std::string>().empty())
    text += " " + message.get<std::string>();
  return text;
}

bool Session::TypeInto(const ShellAction& action, int page) {
  const std::string id = json(action.word).dump(-1, ' ', true);  // as a script literal
  const std::string where = "--user-types " + action.word + ": ";
  std::string what;
  json keyboard;
  if (!EvalValue(page, "showSoftKeyboard(" + id + ")", &keyboard, &what)) {
    std::cerr << "browser-shell: " << where << "showSoftKeyboard " << what << std::endl;
    return false;
  }
  const json retval = keyboard.is_object() ? keyboard.value("retval", json()) : json();
  const json kbdid = retval.is_object() ? retval.value("kbdid", json()) : json();
  const json upper = retval.is_object() ? retval.value("upper", json()) : json();
  const json lower = retval.is_object() ? retval.value("lower", json()) : json();
  if (!kbdid.is_number_integer() || !upper.is_string() || !lower.is_string()) {
    std::cerr << "browser-shell: " << where << "showSoftKeyboard gave no keyboard ("
              << ResultError(keyboard) << ")" << std::endl;
    return false;
  }
  UserSimulation user;
  if (!user.ReadKeyboard(kbdid.get<int32_t>(), upper.get<std::string>(), lower.get<std::string>(),
                         &what)) {
    std::cerr << "browser-shell: " << where << what << std::endl;
    return false;
  }
  // ParseShellArguments accepts this option only with a single --user-types, so a second keyboard
  // cannot overwrite the files.
  if (!options_.save_pictures.empty()) {
    std::string upper_path, lower_path;
    if (!user.SavePictures(options_.save_pictures, &upper_path, &lower_path, &what)) {
      std::cerr << "browser-shell: --save-pictures: " << what << std::endl;
      return false;
    }
    std::cout << upper_path << "\n" << lower_path << std::endl;
  }
  KeyClicks clicks;
  // The whole text is planned before the first click, so a character found on neither picture is
  // reported without any key having been pressed.
  if (!user.PlanTyping(action.secret.data(), action.secret.size(), &clicks, &what)) {
    std::cerr << "browser-shell: " << where << what << std::endl;
    return false;
  }
  // One click per request: the render thread runs the tasks a click posted
  // (the degree event) before it takes the next one.
  for (size_t i = 0; i < clicks.size(); ++i) {
    const KeyClick& click = clicks[i];
    // Builds, for example, clickSoftKeyboard("pin", 7, "lower", 110, 95), the centre of the first
    // shuffled key: column 1 and row 1 start at (70, 60), the cap sits 10 further each way, and
    // half of 60 x 50 is added.
    const std::string code = "clickSoftKeyboard(" + id + ", " + std::to_string(click.kbdid) +
                             ", \"" + KeyClickType(click) + "\", " + std::to_string(click.x) +
                             ", " + std::to_string(click.y) + ")";
    json result;
    const bool answered = EvalValue(page, code, &result, &what);
    // Messages give the position of the key press, not the character, so the typed text stays out
    // of the log.
    const std::string press =
        "key press " + std::to_string(i + 1) + " of " + std::to_string(clicks.size());
    if (!answered) {
      std::cerr << "browser-shell: " << where << press << ": clickSoftKeyboard " << what
                << std::endl;
      return false;
    }
    // The page function must answer with the string "true"; a boolean true is treated as a
    // refusal.
    if (!result.is_object() || result.value("retval", json()) != "true") {
      std::cerr << "browser-shell: " << where << press << " was refused (" << ResultError(result)
                << ")" << std::endl;
      return false;
    }
  }
  return true;
}

// Combines ok with the failures recorded along the way and the way the child ended; any one of
// them makes the status 1.
int Session::Finish(bool ok) {
  if (fd_ >= 0) {
    // Closing only the sending direction gives the renderer end of file, its cue that no more
    // requests come, while its last output can still be read.
    shutdown(fd_, SHUT_WR);
    // Drain what the renderer still says while it shuts down.
    for (;;) {
      std::string text;
      while (reader_ && reader_->NextLine(&text)) {
        json line = json::parse(text, nullptr, false);
        // Late exceptions still count, since Report can mark the session as failed here. Text that
        // is not a JSON object is dropped silently at this stage.
        if (line.is_object()) Report(line);
      }
      int ms = -1;
      if (!reader_ || !TimeLeft(&ms)) {
        if (reader_) timed_out_ = true;
        break;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0 || !reader_->Fill()) break;
    }
  }
  if (child_ > 0) {
    // A renderer stuck in a runaway script would not notice the closed channel, and waitpid would
    // block on it. The kill then shows up below as death by signal 9, in addition to the time-out
    // message.
    if (timed_out_) kill(child_, SIGKILL);
    int status = 0;
    // A signal arriving here must not end the wait early, or status would be read without having
    // been filled in.
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
      std::cerr << "browser-shell: render-host died of signal " << WTERMSIG(status) << std::endl;
      ok = false;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      std::cerr << "browser-shell: render-host exited with status " << WEXITSTATUS(status)
                << std::endl;
      ok = false;
    }
  }
  if (fd_ >= 0) close(fd_);
  return ok && !failed_ && !timed_out_ ? 0 : 1;
}

int Session::Run() {
  // Taken before the spawn, so starting the renderer uses up part of the limit. With a limit of 0
  // this is simply the current time, and TimeLeft ignores it.
  deadline_ = Clock::now() + std::chrono::seconds(options_.timeout_seconds);
  if (!Start()) return 1;
  cef_channel::LineReader reader(fd_);
  reader_ = &reader;
  // 0 means no page yet. The parser demands at least one page and puts typing and evaluation after
  // all loads, so those actions find a real page number here.
  int last_page = 0;
  int next_page = 1;
  bool ok = true;
  for (const ShellAction& action : options_.actions) {
    json reply;
    if (action.kind == ShellAction::kPush) {
      ok = Request({{"op", "message"},
                    {"name", kMsgFromBrowser},
                    {"args", json::array({action.word, action.text})}},
                   &reply);
    } else if (action.kind == ShellAction::kLoad) {
      std::string source;
      if (!ReadFile(action.text, &source)) {
        std::cerr << "browser-shell: cannot read " << action.text << std::endl;
        ok = false;
        break;
      }
      last_page = next_page++;
      json load = {{"op", "load"}, {"page", last_page}, {"name", action.text}, {"source", source}};
      // The field is left out rather than sent empty, which lets render-host apply its own default
      // origin.
      if (!action.word.empty()) load["origin"] = action.word;
      ok = Request(load, &reply);
      if (ok && reply.value("cancelled", false)) {
        std::cerr << "browser-shell: navigation to " << action.text << " was cancelled"
                  << std::endl;
        ok = false;
      }
      // A page that did not load cleanly only marks the session as failed and the next action
      // still runs; a cancelled navigation, above, stops the session.
      if (ok && !reply.value("ok", false)) failed_ = true;
    } else if (action.kind == ShellAction::kType) {
      ok = TypeInto(action, last_page);
    } else {
      ok = Request({{"op", "eval"}, {"page", last_page}, {"code", action.text}}, &reply);
      if (ok) {
        if (reply.contains("exception")) {
          std::cerr << "browser-shell: --eval threw: " << reply.value("exception", "") << std::endl;
          failed_ = true;
        } else if (reply.value("undefined", false)) {
          std::cout << "undefined" << std::endl;
        } else {
          // A string prints as its text unless the JSON form was asked for.
          const std::string text = reply.value("json", "");
          // For the result hi the reply holds the JSON text "hi" with its quotes: parsed, it
          // prints as hi. With --eval-json the null placeholder is not a string, so the raw text
          // is printed, quotes included.
          const json value = options_.eval_json ? json() : json::parse(text, nullptr, false);
          std::cout << (value.is_string() ? value.get<std::string>() : text) << std::endl;
        }
      }
    }
    if (!ok) break;
  }
  if (ok) {
    json reply;
    ok = Request({{"op", "idle"}}, &reply);  // let pending timers and tasks finish
  }
  // Reached after a failed action too, so the child is always waited for once it has been started.
  int status = Finish(ok);
  reader_ = nullptr;
  return status;
}

// The command line being read: where each option's value goes. The pushes
// of --version and --sn come first, then pushes and pages in order, then
// every --user-types, then every --eval.
struct ShellCommandLine {
  // Not owned; single-value options are written here directly while parsing, whereas the action
  // lists below are merged only at the end.
  ShellOptions* options;
  std::vector<ShellAction> pushes_first;
  std::vector<ShellAction> ordered;
  std::vector<ShellAction> types;
  std::vector<ShellAction> evals;
  std::string origin;  // of the pages that follow
};

// PushFirst is the setter of --version and --sn: a push of word before
// every other action.
std::function<bool(char*, std::string*)> PushFirst(ShellCommandLine* line, const char* word) {
  // Both pointers are captured as they are, so the command line object must outlive the option
  // table, and word has to be a string that lasts as long, such as a literal.
  return [line, word](char* value, std::string*) {
    line->pushes_first.push_back({ShellAction::kPush, word, value, {}});
    return true;
  };
}

// ShellOptionTable is browser-shell's options, read into *line. main
// answers --help wherever it stands, before the command line is read.
std::vector<CommandOption> ShellOptionTable(ShellCommandLine* line) {
  ShellOptions* options = line->options;
  return {
      {"--render-host", nullptr, "PATH", false, false,
       "the render-host program (default: the one of the build tree beside browser-shell)",
       [options](char* value, std::string*) {
         options->render_host = value;
         return true;
       }},
      {"--version", nullptr, "TEXT", false, false, "pushes GetVersion TEXT before anything else",
       PushFirst(line, "GetVersion")},
      {"--sn", nullptr, "TEXT", false, false, "pushes GetClientSN TEXT before anything else",
       PushFirst(line, "GetClientSN")},
      {"--push", nullptr, "WORD=VALUE", true, false,
       "pushes WORD VALUE where it stands among the pages",
       [line](char* value, std::string* error) {
         std::string word, text;
         if (!SplitWordValue(value, &word, &text)) {
           *error = std::string("--push needs WORD=VALUE, got \"") + value + "\"";
           return false;
         }
         line->ordered.push_back({ShellAction::kPush, word, text, {}});
         return true;
       }},
      {"--origin", nullptr, "ORIGIN", true, false,
       "gives the pages after it that security origin (default file://)",
       [line](char* value, std::string* error) {
         line->origin = value;
         if (line->origin.empty() || line->origin.find(' ') != std::string::npos) {
           *error = "--origin needs an origin such as https://bank.test";
           return false;
         }
         return true;
       }},
      {"--user-types", nullptr, "ID=TEXT", true, false,
       "types TEXT into the input ID of the last page (TEXT - or fd:N: the next line of "
       "standard input or of file descriptor N)",
       [line](char* value, std::string* error) {
         ShellAction type{ShellAction::kType, "", "", {}};
         if (!TakeTypedText(value, &type.word, &type.secret, error)) return false;
         // Moved rather than copied, so no second copy of the secret is made.
         line->types.push_back(std::move(type));
         return true;
       }},
      {"--save-pictures", nullptr, "DIR", false, false,
       "writes the keyboard pictures of the one --user-types as DIR/upper.png and DIR/lower.png",
       [options](char* value, std::string* error) {
         options->save_pictures = value;
         if (options->save_pictures.empty()) {
           *error = "--save-pictures needs a directory";
           return false;
         }
         return true;
       }},
      {"--eval", nullptr, "CODE", true, false, "runs CODE in the last page and prints its result",
       [line](char* value, std::string*) {
         line->evals.push_back({ShellAction::kEval, "", value, {}});
         return true;
       }},
      {"--eval-json", nullptr, nullptr, false, false, "prints string results as JSON too",
       [options](char*, std::string*) {
         options->eval_json = true;
         return true;
       }},
      {"--timeout", nullptr, "SECONDS", false, false,
       "the time limit of the session (default 60, 0 = none)",
       [options](char* value, std::string* error) {
         if (!ReadSeconds(value, &options->timeout_seconds)) {
           *error = "--timeout needs a number of seconds (0 to 86400)";
           return false;
         }
         return true;
       }},
      {"--help", "-h", nullptr, false, true, "prints this text",
       [](char*, std::string*) { return true; }},
  };
}

const char kShellDescription[] =
    "Starts render-host as a renderer, pushes the version and serial number\n"
    "(msg_from_browser), loads each page in order (--push steps run where\n"
    "they stand among the pages; --origin gives the pages after it that\n"
    "security origin, default file://), prints every console line and every\n"
    "process message (\"msg_from_render [args]\"), then acts as the user:\n"
    "for each --user-types it calls showSoftKeyboard(ID) in the last page,\n"
    "finds the keys in the two pictures and types TEXT with one\n"
    "clickSoftKeyboard(ID, kbdid, \"upper\"|\"lower\", x, y) per character\n"
    "(--save-pictures writes that keyboard's pictures as DIR/upper.png and\n"
    "DIR/lower.png and prints their paths); then it runs each --eval in the\n"
    "last page and prints its result: a string as its text, any other value\n"
    "as JSON (--eval-json: strings as JSON too). console.log lines print as\n"
    "they are, the other levels marked: \"[info] \", \"[warn] \", \"[error] \",\n"
    "\"[debug] \". An uncaught exception is reported with its page, script\n"
    "and line. Exits 1 when a page throws an uncaught exception, a text\n"
    "cannot be typed, an --eval throws, render-host dies or the time limit\n"
    "(default 60 s, 0 = none) runs out: the time limit is also the bound on\n"
    "a runaway script; 0 with --help; 2 on a bad command line.\n";

}  // namespace

std::string ShellUsage() {
  // The setters in the table need something to point at, so throwaway objects are supplied. Using
  // the same table as the parser keeps the help text and the accepted options in step.
  ShellOptions unread;
  ShellCommandLine line{&unread, {}, {}, {}, {}, {}};
  return CommandUsage("browser-shell", ShellOptionTable(&line), "PAGE.js...", kShellDescription);
}

// Example: --eval 1 a.js --push k=v b.js --version 9 becomes push GetVersion 9, load a.js, push k
// v, load b.js, eval 1. On failure options->actions is untouched, but other fields may already
// hold values from options read before the error.
bool ParseShellArguments(int argc, char** argv, ShellOptions* options, std::string* error) {
  ShellCommandLine line{options, {}, {}, {}, {}, {}};
  bool have_page = false;
  // Called for each argument that is a page. It copies the origin in force at that moment, so a
  // later --origin does not change pages already listed.
  const auto page = [&line, &have_page](const std::string& path, std::string*) {
    line.ordered.push_back({ShellAction::kLoad, line.origin, path, {}});
    have_page = true;
    return true;
  };
  if (!ReadCommandLine(argc, argv, ShellOptionTable(&line), page, error)) return false;
  if (!have_page) {
    *error = "no page given";
    return false;
  }
  if (!options->save_pictures.empty() && line.types.size() != 1) {
    *error = "--save-pictures saves the keyboard of exactly one --user-types";
    return false;
  }
  options->actions = line.pushes_first;
  options->actions.insert(options->actions.end(), line.ordered.begin(), line.ordered.end());
  // The typing actions are moved one by one because they carry secrets; the other lists have empty
  // secrets and are simply copied.
  for (ShellAction& type : line.types) options->actions.push_back(std::move(type));
  options->actions.insert(options->actions.end(), line.evals.begin(), line.evals.end());
  return true;
}

int RunShell(const ShellOptions& options) {
  // Writing to the socket of a renderer that has died would otherwise end this process by signal;
  // ignored, the write fails with an error that can be reported. The setting is process-wide,
  // remains after the return, and is inherited by the spawned render-host.
  signal(SIGPIPE, SIG_IGN);
  Session session(options);
  return session.Run();
}
