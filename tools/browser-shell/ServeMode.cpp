// ServeMode.cpp: the HTTP server of browser-shell --serve.
#include "tools/browser-shell/ServeMode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

// Serves a small web page on the loopback interface and turns its HTTP requests into script calls
// on a loaded page. Run owns a single-threaded poll loop: Accept adds connections, Serve collects
// bytes until ParseHttpRequest reports a whole request, and Handle routes it and produces the one
// response the connection gets. The keyboard, state, click and confirm handlers build script text
// and go through CallPage, whose fatal failure sets a flag that ends the loop. Confirm may also
// start a recovery program per cipher text and wait for it, which holds up the other clients
// meanwhile. The parsers at the end keep no state and write their result only after the checks
// have passed.
extern char** environ;

// The web assets, embedded at build time (cmake/embed-file.cmake).
extern const unsigned char kServeIndexHtml[];
extern const size_t kServeIndexHtml_size;
extern const unsigned char kServeAppJs[];
extern const size_t kServeAppJs_size;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Click coordinates are checked against this size, so x runs from 0 to 1129 and y from 0 to 309.
constexpr int kPictureWidth = 1130;
constexpr int kPictureHeight = 310;
constexpr int kMaxKbdId = 99;
// A connection accepted beyond this count is answered with 503 and closed at once.
constexpr size_t kMaxClients = 32;
// Measured from the moment of accept, since Client::since is not refreshed when bytes arrive.
constexpr auto kIdleLimit = std::chrono::seconds(10);
constexpr auto kWriteLimit = std::chrono::seconds(5);
constexpr auto kRecoverLimit = std::chrono::seconds(10);
// Longest cipher text, in bytes, that Confirm hands to the recovery program.
constexpr size_t kMaxCipherText = 16384;
// Output past this is still read but dropped. The check comes before the append, so a stream can
// end up to one read buffer less a byte over: 65535 + 4096 = 69631 bytes.
constexpr size_t kMaxRecoverOutput = 65536;

// A signal handler may portably store only to an object of this kind, so the handler just sets the
// flag and Run's loop looks at it.
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // strchr also finds the terminating zero of its string, so without the second test a NUL byte
  // would count as a token character.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Changes ASCII letters only and ignores the locale, which suits header names, media types and
// host names.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Trim(const std::string& s) {
  // Strips just spaces and tabs, the optional whitespace of HTTP headers. A blank string becomes
  // empty here, before the substr arithmetic below could use npos.
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Callers run this before strtol or strtoul, which would otherwise accept leading blanks, a sign
// or trailing text. An empty string is not a number.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A JSON text that is also a valid script literal: every non-ASCII
// character escaped.
std::string ScriptLiteral(const json& value) { return value.dump(-1, ' ', true); }

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

// The defaults describe a successful JSON answer; the two embedded assets override the content
// type.
struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::string allow;  // 405 only
};

HttpResponse JsonResponse(int status, const json& body) {
  HttpResponse r;
  r.status = status;
  r.body = body.dump();
  return r;
}

HttpResponse ErrorResponse(int status, const std::string& message) {
  return JsonResponse(status, json{{"error", message}});
}

// Builds the whole response in memory. Connection: close matches Serve, which ends the connection
// after one answer, so no keep-alive handling is needed.
std::string Serialize(const HttpResponse& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + StatusText(r.status) + "\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  // Counts bytes, not characters, so non-ASCII text in the body is measured correctly.
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "X-Frame-Options: DENY\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  // Lets the served page run script from this server and not inline, connect back to this server,
  // use inline styles and show data: images. An asset that needs anything else requires a change
  // here.
  out +=
      "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
      "img-src data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
      "form-action 'none'\r\n";
  if (!r.allow.empty()) out += "Allow: " + r.allow + "\r\n";
  out += "\r\n";
  out += r.body;
  return out;
}

// What a recovery program did.
struct ProgramRun {
  // Stays false when a pipe or the spawn itself failed; the other fields then say nothing about a
  // program's behavior.
  bool started = false;
  bool timed_out = false;
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// RunWithInput runs argv[0] with argv, writes input to its standard input,
// and collects its output within kRecoverLimit; a program that takes longer
// is killed.
ProgramRun RunWithInput(const std::vector<std::string>& args, const std::string& input) {
  ProgramRun run;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the new program. The dup2 actions below make
  // copies without that flag, so it sees just its standard three.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return run;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return run;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers refer into args, which must stay unchanged until the spawn returns. The cast is
  // there because posix_spawn takes non-const strings.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] has to be a path. It returns the error number
  // directly rather than through errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends. With the write ends still open here, the
  // reads below would never see end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    run.err = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
    for (int fd : {in_pipe[1], out_pipe[0], err_pipe[0]}) close(fd);
    return run;
  }
  run.started = true;
  // A blocking write could stall on a full pipe while the program is itself stalled writing output
  // that nobody reads.
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  const Clock::time_point deadline = Clock::now() + kRecoverLimit;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // With nothing to send, closing at once gives the program end of file on its standard input.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // poll ignores entries with a negative descriptor, so setting fd to -1 retires a stream without
  // reshuffling the array.
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // Runs until all three streams are finished, with one deadline for the whole exchange rather
  // than one per read.
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      run.timed_out = true;
      break;
    }
    const int n = poll(fds, 3, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    // Testing for any event, not just POLLOUT, also catches a reader that has gone away; the write
    // then fails and the stream is retired.
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t w = write(fds[2].fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A program that stops reading early is not a failure by itself. Marking the input as fully
      // written closes the pipe, and its output is still collected.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        // Reading goes on after the limit so that the program does not block on a full pipe.
        if (sinks[i]->size() < kMaxRecoverOutput) sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  // The kill comes before waitpid, which would otherwise wait for a program that has already used
  // up its time. The wait also reaps the child so that no zombie remains.
  if (run.timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A timeout or death by signal leaves status at -1, so comparing with 0 is enough to recognize
  // success.
  if (!run.timed_out && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::string FirstLine(const std::string& text) {
  // Without a newline find gives npos and the whole text is taken. The result is capped at 300
  // bytes because it goes into an error answer.
  std::string line = text.substr(0, text.find('\n'));
  return line.size() > 300 ? line.substr(0, 300) : line;
}

// A fresh anti-replay factor, as a server would send one: 16 hex digits.
std::string NewFactor() {
  unsigned char bytes[8];
  arc4random_buf(bytes, sizeof bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives its high half, then its low half: 0xa7 becomes "a7", and 8 bytes make 16
  // digits.
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

class Server {
 public:
  Server(const ServeOptions& options, PageChannel* page) : options_(options), page_(page) {}
  ~Server();
  int Run();

 private:
  // One open connection. data gathers raw bytes across several Serve calls and is parsed again
  // from its start each time, so no parser state has to be kept.
  struct Client {
    int fd;
    std::string data;
    Clock::time_point since;
  };

  bool Listen();
  void Accept();
  // Reads what is there; returns false when the connection is done with.
  bool Serve(Client* client);
  HttpResponse Handle(const HttpRequest& request);
  HttpResponse Keyboard();
  HttpResponse Click(const HttpRequest& request);
  HttpResponse State();
  HttpResponse Confirm(const HttpRequest& request);
  // Calls the page; on failure sets *failure to the answer to give.
  bool CallPage(const std::string& code, json* result, HttpResponse* failure);
  // Checks the media type and the Origin header of a POST; sets *failure when it returns false.
  bool PostAllowed(const HttpRequest& request, HttpResponse* failure) const;
  void WriteAll(int fd, const std::string& bytes);

  // Held by reference, and page_ is not owned: both must outlive the server.
  const ServeOptions& options_;
  PageChannel* page_;
  int listen_fd_ = -1;
  // The port really bound, which differs from options_.port when that is 0. The Host and Origin
  // checks compare against this one.
  int port_ = 0;
  // Set by CallPage on a fatal page error. Run finishes the current pass, so the 502 answer still
  // goes out, and then stops.
  bool session_over_ = false;
  // Owns the descriptors: one is closed when Run drops its client or when the server is destroyed.
  std::vector<Client> clients_;
};

Server::~Server() {
  for (const Client& c : clients_) close(c.fd);
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool Server::Listen() {
  // Non-blocking, because Accept keeps accepting until the call fails and would otherwise hang
  // once the queue is empty. A failure further down leaves the socket to the destructor.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) {
    std::perror("browser-shell: socket");
    return false;
  }
  int one = 1;
  // Allows a restart on the same port while old connections are still in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another interface
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "browser-shell: cannot listen on 127.0.0.1:%d: %s\n", options_.port,
                 std::strerror(errno));
    return false;
  }
  if (listen(listen_fd_, 16) != 0) {
    std::perror("browser-shell: listen");
    return false;
  }
  socklen_t size = sizeof addr;
  // With port 0 the kernel picks a free port, and this is how its number is learned.
  if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    std::perror("browser-shell: getsockname");
    return false;
  }
  port_ = ntohs(addr.sin_port);
  return true;
}

void Server::Accept() {
  // Takes all waiting connections in one go. Any accept error ends the round, and poll reports the
  // socket again if more are waiting.
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (clients_.size() >= kMaxClients) {
      WriteAll(fd, Serialize(ErrorResponse(503, "too many connections")));
      close(fd);
      continue;
    }
    clients_.push_back({fd, std::string(), Clock::now()});
  }
}

// Sends on a non-blocking socket and waits with poll when the send buffer is full. On an error or
// after the time limit it gives up silently, since the callers close the connection either way.
void Server::WriteAll(int fd, const std::string& bytes) {
  const Clock::time_point deadline = Clock::now() + kWriteLimit;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a signal.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

bool Server::Serve(Client* client) {
  char buf[4096];
  bool closed = false;
  for (;;) {
    const ssize_t n = recv(client->fd, buf, sizeof buf, 0);
    if (n > 0) {
      client->data.append(buf, static_cast<size_t>(n));
      // Stops a client from filling memory. Past this size the parser cannot answer kIncomplete:
      // either the head is over its limit, or head and the largest allowed body are already there.
      if (client->data.size() > kMaxHeaderBytes + kMaxBodyBytes) break;
      continue;
    }
    // The client may have closed just its sending side, so a complete request already in data
    // still gets its answer.
    if (n == 0) {
      closed = true;
      break;
    }
    if (errno == EINTR) continue;
    // The socket is drained for now, so parse what has arrived so far.
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  HttpRequest request;
  int status = 0;
  std::string error;
  switch (ParseHttpRequest(client->data, &request, &status, &error)) {
    case HttpParse::kIncomplete:
      return !closed;  // a client that stopped sending gets no answer
    case HttpParse::kBad:
      WriteAll(client->fd, Serialize(ErrorResponse(status, error)));
      return false;
    case HttpParse::kComplete:
      break;
  }
  WriteAll(client->fd, Serialize(Handle(request)));
  return false;
}

bool Server::CallPage(const std::string& code, json* result, HttpResponse* failure) {
  std::string error;
  bool fatal = false;
  // An ordinary failure, where fatal stays false, costs this request a 502 and leaves the server
  // running.
  if (page_->Eval(code, result, &error, &fatal)) return true;
  if (fatal) session_over_ = true;
  *failure = ErrorResponse(502, "the page failed: " + error);
  return false;
}

bool Server::PostAllowed(const HttpRequest& request, HttpResponse* failure) const {
  auto type = request.headers.find("content-type");
  const std::string media =
      type == request.headers.end() ? "" : Lower(Trim(type->second.substr(0, type->second.find(';'))));
  // Browsers send an OPTIONS request before posting JSON to another origin, and Handle answers
  // that with 405.
  if (media != "application/json") {
    *failure = ErrorResponse(415, "a POST must carry Content-Type application/json");
    return false;
  }
  auto origin = request.headers.find("origin");
  // A missing Origin is accepted, since clients other than browsers usually send none. When
  // present it must name this server with its actual port.
  if (origin != request.headers.end()) {
    const std::string o = Trim(origin->second);
    const std::string port = std::to_string(port_);
    if (o != "http://127.0.0.1:" + port && o != "http://localhost:" + port) {
      *failure = ErrorResponse(403, "requests from other origins are refused");
      return false;
    }
  }
  return true;
}

HttpResponse Server::Handle(const HttpRequest& request) {
  // The Host check comes before routing, so a request addressed to another name gets 421 whatever
  // its path, including for the static assets.
  auto host = request.headers.find("host");
  if (host == request.headers.end() || !HostAllowed(host->second, port_)) {
    return ErrorResponse(421, "this server answers to 127.0.0.1:" + std::to_string(port_) +
                                  " and localhost:" + std::to_string(port_) + " only");
  }
  struct Route {
    const char* path;
    const char* method;
  };
  static const Route kRoutes[] = {{"/", "GET"},         {"/app.js", "GET"}, {"/keyboard", "GET"},
                                  {"/state", "GET"},    {"/click", "POST"}, {"/confirm", "POST"}};
  const Route* route = nullptr;
  // Targets match exactly, with the query already removed by the parser. Each path has one method,
  // so HEAD on "/" gets 405 with Allow: GET.
  for (const Route& r : kRoutes) {
    if (request.target == r.path) route = &r;
  }
  if (route == nullptr) return ErrorResponse(404, "no such page");
  if (request.method != route->method) {
    HttpResponse r = ErrorResponse(405, std::string("use ") + route->method);
    r.allow = route->method;
    return r;
  }
  if (request.method == "GET" && !request.body.empty()) {
    return ErrorResponse(400, "a GET has no body");
  }
  if (request.target == "/") {
    HttpResponse r;
    r.content_type = "text/html; charset=utf-8";
    r.body.assign(reinterpret_cast<const char*>(kServeIndexHtml), kServeIndexHtml_size);
    return r;
  }
  if (request.target == "/app.js") {
    HttpResponse r;
    r.content_type = "text/javascript; charset=utf-8";
    r.body.assign(reinterpret_cast<const char*>(kServeAppJs), kServeAppJs_size);
    return r;
  }
  if (request.target == "/keyboard") return Keyboard();
  if (request.target == "/state") return State();
  // Only the two POST routes are left at this point; a new GET route has to be handled above this
  // line.
  HttpResponse failure;
  if (!PostAllowed(request, &failure)) return failure;
  if (request.target == "/click") return Click(request);
  return Confirm(request);
}

HttpResponse Server::Keyboard() {
  json result;
  HttpResponse failure;
  if (!CallPage("showSoftKeyboard(" + ScriptLiteral(options_.input_id) + ")", &result, &failure)) {
    return failure;
  }
  // contains and is_object are checked before the const lookups below, because indexing a const
  // JSON object with a missing key is undefined.
  if (!result.is_object() || !result.contains("retval") || !result["retval"].is_object()) {
    return ErrorResponse(502, "the page gave no keyboard");
  }
  const json& kbd = result["retval"];
  if (result.value("errorcode", "") != "" || !kbd.contains("kbdid") ||
      !kbd["kbdid"].is_number_integer() || !kbd.contains("upper") || !kbd["upper"].is_string() ||
      !kbd.contains("lower") || !kbd["lower"].is_string()) {
    return ErrorResponse(502, "the page gave no keyboard: " + result.value("errormsg", ""));
  }
  // Copies the three checked members by name, so anything else the page put into retval stays out
  // of the answer.
  return JsonResponse(200, json{{"kbdid", kbd["kbdid"]}, {"lower", kbd["lower"]},
                                {"upper", kbd["upper"]}});
}

HttpResponse Server::State() {
  json result;
  HttpResponse failure;
  if (!CallPage("inputState(" + ScriptLiteral(options_.input_id) + ")", &result, &failure)) {
    return failure;
  }
  if (!result.is_object() || !result.contains("length") || !result["length"].is_number_integer() ||
      !result.contains("degree") || !result["degree"].is_string()) {
    return ErrorResponse(502, "the page gave no state");
  }
  return JsonResponse(200, json{{"length", result["length"]}, {"degree", result["degree"]}});
}

HttpResponse Server::Click(const HttpRequest& request) {
  ClickRequest click{};
  std::string error;
  if (!ParseClickBody(request.body, &click, &error)) return ErrorResponse(400, error);
  json result;
  HttpResponse failure;
  // Strings go in as escaped literals and the numbers come from range-checked ints, so request
  // text cannot change the shape of the call.
  const std::string code = "clickSoftKeyboard(" + ScriptLiteral(options_.input_id) + ", " +
                           std::to_string(click.kbdid) + ", " + ScriptLiteral(click.type) + ", " +
                           std::to_string(click.x) + ", " + std::to_string(click.y) + ")";
  if (!CallPage(code, &result, &failure)) return failure;
  // The page reports success as the string "true", not as a boolean. A refused click is still a
  // 200 answer, with ok false.
  const bool ok = result.is_object() && result.value("retval", "") == "true";
  // Asks the page a second time, after the click, so that length and degree reflect it. If this
  // call fails, its error replaces the click's answer.
  HttpResponse state = State();
  if (state.status != 200) return state;
  json answer = json::parse(state.body);
  answer["ok"] = ok;
  return JsonResponse(200, answer);
}

HttpResponse Server::Confirm(const HttpRequest& request) {
  if (!request.body.empty()) {
    // Exceptions are turned off, so bad JSON yields a discarded value that is not an object. An
    // empty body and "{}" pass, while "[]" gets 400.
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.empty()) return ErrorResponse(400, "confirm takes no data");
  }
  // A new factor for each confirm; it is passed to the page and returned in the answer beside the
  // results.
  const std::string factor = NewFactor();
  json result;
  HttpResponse failure;
  if (!CallPage("confirmInput(" + ScriptLiteral(options_.input_id) + ", " + ScriptLiteral(factor) +
                    ")",
                &result, &failure)) {
    return failure;
  }
  if (!result.is_object() || !result.contains("ciphers") || !result["ciphers"].is_array()) {
    return ErrorResponse(502, "the page gave no cipher texts");
  }
  json answer = {{"factor", factor}, {"results", json::array()}};
  // check is optional and is left out of the answer when it is absent or not an integer.
  if (result.contains("check") && result["check"].is_number_integer()) {
    answer["check"] = result["check"];
  }
  for (const json& entry : result["ciphers"]) {
    // An entry without a usable name is skipped and does not fail the others.
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
    const std::string name = entry["name"];
    const std::string cipher = entry.value("retval", "");
    json item = {{"name", name},
                 {"cipher", cipher},
                 {"errorcode", entry.value("errorcode", "")},
                 {"errormsg", entry.value("errormsg", "")}};
    auto args = options_.recover_args.find(name);
    // Recovery needs a cipher text, a configured program and arguments registered under this name.
    // Otherwise the item carries neither recovered nor recover_error.
    if (!cipher.empty() && !options_.recover_program.empty() &&
        args != options_.recover_args.end()) {
      if (cipher.size() > kMaxCipherText) {
        item["recover_error"] = "the cipher text is too long";
      } else {
        std::vector<std::string> argv = {options_.recover_program};
        argv.insert(argv.end(), args->second.begin(), args->second.end());
        // The cipher text goes through standard input, not the command line, where other processes
        // could list it.
        argv.push_back("--json");
        const ProgramRun run = RunWithInput(argv, cipher);
        json recovered = json::parse(run.out, nullptr, false);
        // Success takes both exit status 0 and a JSON object on standard output. The branches
        // below then pick the most specific reason for a failure.
        if (run.status == 0 && recovered.is_object()) {
          item["recovered"] = recovered;
        } else if (!run.started) {
          item["recover_error"] = FirstLine(run.err);
        } else if (run.timed_out) {
          item["recover_error"] = "the server side did not answer in time";
        } else {
          const std::string why = FirstLine(run.err);
          item["recover_error"] =
              why.empty() ? "the server side failed (status " + std::to_string(run.status) + ")"
                          : why;
        }
      }
    }
    // The terminal gets the outcome only: no cipher text, nothing recovered.
    std::cout << "confirm: " << name << ": "
              << (item.contains("recovered")       ? "recovered by the server side"
                  : item.contains("recover_error") ? "the server side failed"
                  : cipher.empty()                 ? "no cipher text"
                                                   : "cipher text")
              << std::endl;
    answer["results"].push_back(item);
  }
  return JsonResponse(200, answer);
}

int Server::Run() {
  // The handlers come first, so that a signal is never missed once a client
  // can connect.
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  // A client or a recovery program that goes away early must not end the
  // process: writes to it fail with EPIPE instead.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int {}, old_term {}, old_pipe {};
  // Cleared before the handlers are installed, so a signal arriving afterwards is not wiped out.
  g_stop = 0;
  sigaction(SIGINT, &stop, &old_int);
  sigaction(SIGTERM, &stop, &old_term);
  sigaction(SIGPIPE, &ignore, &old_pipe);
  // Puts the caller's handlers back on both ways out, a failed Listen and the end of the loop.
  auto restore = [&] {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
  };
  if (!Listen()) {
    restore();
    return 1;
  }
  std::cout << "serving on http://127.0.0.1:" << port_ << "/ (Ctrl-C stops)" << std::endl;
  while (!g_stop && !session_over_) {
    std::vector<pollfd> fds;
    // Slot 0 is the listening socket, so client i is at fds[i + 1].
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
    // A signal can land between the loop test and poll. The 500 ms timeout bounds how long it goes
    // unnoticed and also lets idle connections expire when nothing happens.
    const int n = poll(fds.data(), fds.size(), 500);
    // An interrupted poll falls through with n below 0: no events are looked at, idle clients are
    // still swept, and the loop test then sees g_stop.
    if (n < 0 && errno != EINTR) {
      std::perror("browser-shell: poll");
      break;
    }
    const Clock::time_point now = Clock::now();
    std::vector<Client> kept;
    for (size_t i = 0; i < clients_.size(); ++i) {
      Client& c = clients_[i];
      bool keep = true;
      // Pending input wins over the age check, so a request that has just arrived is still read
      // from an old connection.
      if (n > 0 && fds[i + 1].revents != 0) {
        keep = Serve(&c);
      } else if (now - c.since > kIdleLimit) {
        keep = false;
      }
      if (keep) {
        kept.push_back(std::move(c));
      } else {
        close(c.fd);
      }
    }
    clients_.swap(kept);
    // Must come after the client loop: Accept appends to clients_, and new entries would have no
    // matching slot in fds.
    if (n > 0 && fds[0].revents != 0) Accept();
  }
  restore();
  if (session_over_) {
    std::cerr << "browser-shell: the page can no longer be reached; serving stopped" << std::endl;
    return 1;
  }
  std::cout << "stopped serving" << std::endl;
  return 0;
}

}  // namespace

bool ParseServePort(const std::string& text, int* port) {
  // At most five digits, so the conversion cannot overflow. 0 is accepted and lets the kernel
  // choose the port.
  if (!AllDigits(text) || text.size() > 5) return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

bool ParseRecoverOption(const std::string& text, ServeOptions* options, std::string* error) {
  // Splits at the first '=', so the arguments may contain more of them while the name cannot.
  // "pin=" and "=x" are both refused.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "--recover needs NAME=ARGUMENTS";
    return false;
  }
  const std::string name = text.substr(0, eq);
  std::vector<std::string> args;
  size_t pos = eq + 1;
  // Splits on runs of blanks with no quoting, so an argument cannot contain a space. For "pin=dec
  // -k", eq is 3, "dec" is taken from 4 to 7, then "-k" from 8 to the end.
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(" \t", pos);
    if (start == std::string::npos) break;
    const size_t end = text.find_first_of(" \t", start);
    args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    pos = end == std::string::npos ? text.size() : end;
  }
  if (args.empty()) {
    *error = "--recover " + name + " needs the arguments of the recovery program";
    return false;
  }
  // emplace leaves an existing entry untouched and reports false, which is how a repeated name is
  // noticed.
  if (!options->recover_args.emplace(name, args).second) {
    *error = "--recover " + name + " is given twice";
    return false;
  }
  return true;
}

HttpParse ParseHttpRequest(const std::string& data, HttpRequest* request, int* status,
                           std::string* error) {
  // Nothing is examined until the blank line ending the head has arrived, so a malformed first
  // line is reported only then, or as 431 once the head outgrows its limit.
  const size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (data.size() > kMaxHeaderBytes) {
      *status = 431;
      *error = "the request head is too large";
      return HttpParse::kBad;
    }
    return HttpParse::kIncomplete;
  }
  // The limit includes the four bytes of the blank line, and also applies when the head arrived
  // together with its end.
  if (end + 4 > kMaxHeaderBytes) {
    *status = 431;
    *error = "the request head is too large";
    return HttpParse::kBad;
  }
  HttpRequest r;
  const std::string head = data.substr(0, end);
  size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const size_t sp1 = request_line.find(' ');
  // Exactly two spaces are required. In "GET /state?x=1 HTTP/1.1" they are at 3 and 14, giving
  // "GET", "/state?x=1" and the version, and the stored target becomes "/state".
  const size_t sp2 = sp1 == std::string::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos ||
      request_line.find(' ', sp2 + 1) != std::string::npos) {
    *status = 400;
    *error = "malformed request line";
    return HttpParse::kBad;
  }
  r.method = request_line.substr(0, sp1);
  std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = request_line.substr(sp2 + 1);
  if (r.method.empty() || target.empty() || target[0] != '/') {
    *status = 400;
    *error = "malformed request line";
    return HttpParse::kBad;
  }
  for (char c : r.method) {
    if (c < 'A' || c > 'Z') {
      *status = 400;
      *error = "malformed method";
      return HttpParse::kBad;
    }
  }
  for (char c : target) {
    // Refuses control characters, DEL and non-ASCII bytes; such characters have to arrive
    // percent-encoded, and they are not decoded here.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      *status = 400;
      *error = "malformed target";
      return HttpParse::kBad;
    }
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    *status = 505;
    *error = "only HTTP/1.0 and HTTP/1.1 are served";
    return HttpParse::kBad;
  }
  r.target = target.substr(0, target.find('?'));
  // line_end is the break before the next header line, or npos after the last one. A head with
  // just a request line skips the loop.
  while (line_end != std::string::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? line_end : line_end - start);
    const size_t colon = line.find(':');
    bool token = colon != std::string::npos && colon > 0;
    // The name must be token characters right up to the colon, so a blank before the colon and a
    // folded continuation line are both malformed.
    for (size_t i = 0; token && i < colon; ++i) token = IsTokenChar(line[i]);
    if (!token) {
      *status = 400;
      *error = "malformed header line";
      return HttpParse::kBad;
    }
    const std::string name = Lower(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
        *status = 400;
        *error = "malformed header value";
        return HttpParse::kBad;
      }
    }
    auto it = r.headers.find(name);
    if (it != r.headers.end()) {
      // Two values here would leave the body length or the addressed host ambiguous. Other
      // repeated headers are joined with a comma, as HTTP allows for lists.
      if (name == "content-length" || name == "host") {
        *status = 400;
        *error = "header " + name + " given twice";
        return HttpParse::kBad;
      }
      it->second += ", " + value;
    } else {
      r.headers.emplace(name, value);
    }
  }
  // Body length comes from Content-Length alone, so a chunked body could not be delimited and is
  // refused.
  if (r.headers.count("transfer-encoding") != 0) {
    *status = 501;
    *error = "Transfer-Encoding is not served; send Content-Length";
    return HttpParse::kBad;
  }
  size_t length = 0;
  auto cl = r.headers.find("content-length");
  if (cl != r.headers.end()) {
    if (!AllDigits(cl->second)) {
      *status = 400;
      *error = "malformed Content-Length";
      return HttpParse::kBad;
    }
    // The digit count is tested first, which keeps strtoul within range. The size is judged from
    // the header, before the body has to arrive.
    if (cl->second.size() > 7 || std::strtoul(cl->second.c_str(), nullptr, 10) > kMaxBodyBytes) {
      *status = 413;
      *error = "the request body is too large (at most " + std::to_string(kMaxBodyBytes) +
               " bytes)";
      return HttpParse::kBad;
    }
    length = std::strtoul(cl->second.c_str(), nullptr, 10);
  }
  // Counted from the start of the buffer: head, four bytes of blank line, then the body. Without
  // Content-Length, length is 0 and the head alone is complete.
  if (data.size() < end + 4 + length) return HttpParse::kIncomplete;
  // Bytes beyond the declared length are ignored, as the connection closes after this request.
  r.body = data.substr(end + 4, length);
  *request = std::move(r);
  return HttpParse::kComplete;
}

bool ParseClickBody(const std::string& body, ClickRequest* click, std::string* error) {
  const json j = json::parse(body, nullptr, false);
  if (!j.is_object()) {
    *error = "a click is a JSON object {kbdid, type, x, y}";
    return false;
  }
  // Unknown members are refused, so a misspelled name gives a clear error.
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() != "kbdid" && it.key() != "type" && it.key() != "x" && it.key() != "y") {
      *error = "a click has no member \"" + it.key() + "\"";
      return false;
    }
  }
  struct Range {
    const char* name;
    int max;
    int* out;
  };
  int kbdid = 0, x = 0, y = 0;
  const Range ranges[] = {
      {"kbdid", kMaxKbdId, &kbdid}, {"x", kPictureWidth - 1, &x}, {"y", kPictureHeight - 1, &y}};
  for (const Range& r : ranges) {
    // A value such as 5.0 is a floating-point number to the JSON library and is refused, as is an
    // integer too large for 64 bits.
    if (!j.contains(r.name) || !j[r.name].is_number_integer()) {
      *error = std::string("a click needs ") + r.name + " as an integer";
      return false;
    }
    const int64_t v = j[r.name].get<int64_t>();
    // An unsigned value above the int64_t range turns negative in the conversion and fails the
    // lower bound, so the narrowing to int below loses nothing.
    if (v < 0 || v > r.max) {
      *error = std::string(r.name) + " must be 0 to " + std::to_string(r.max);
      return false;
    }
    *r.out = static_cast<int>(v);
  }
  if (!j.contains("type") || !j["type"].is_string() ||
      (j["type"] != "upper" && j["type"] != "lower")) {
    *error = "a click needs type \"upper\" or \"lower\"";
    return false;
  }
  // Written after all checks, so a failed parse leaves *click as it was.
  click->kbdid = kbdid;
  click->type = j["type"].get<std::string>();
  click->x = x;
  click->y = y;
  return true;
}

bool HostAllowed(const std::string& host, int port) {
  const std::string h = Lower(Trim(host));
  // The port must be present in the header: for port 8080 "LOCALHOST:8080" matches, while
  // "localhost" alone does not.
  const std::string p = ":" + std::to_string(port);
  return h == "127.0.0.1" + p || h == "localhost" + p;
}

// Blocks until a stop signal or a failure and returns the exit status. The server lives on this
// stack frame, so its sockets are closed on return.
int RunServeMode(const ServeOptions& options, PageChannel* page) {
  Server server(options, page);
  return server.Run();
}
