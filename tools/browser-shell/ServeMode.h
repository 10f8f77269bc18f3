// ServeMode.h: browser-shell as a small web server on 127.0.0.1, so that a
// person (or a browser test) can type on the soft keyboard of a page running
// in render-host from a real browser.
//
// The web page it serves shows the keyboard pictures the page received; a
// click on a picture travels as picture coordinates to the page in
// render-host, which hands them to setInputPosition as a client page does.
// The web page receives the pictures, the keyboard id, length and strength,
// the content-check result, the cipher texts and, when a recovery program is
// configured, what the server side recovers from them; never a layout.
//
// The page in render-host offers these functions, all about one input id:
//   showSoftKeyboard(id)                     -> getSoftKeyboard()'s result:
//       {retval: {kbdid, lower, upper}, errorcode, errormsg}
//   clickSoftKeyboard(id, kbdid, type, x, y) -> setInputPosition's result
//   inputState(id)                           -> {length, degree}
//   confirmInput(id, factor)                 -> {check, ciphers: [{name,
//       retval, errorcode, errormsg}...]}: the content-check result and the
//       cipher text of each configuration the page encrypts for, with factor
//       as the anti-replay factor; the page may empty the input afterwards.
//
// HTTP (HTTP/1.1, one request per connection, "Connection: close"):
//   GET  /          the web page (text/html)
//   GET  /keyboard  a new keyboard: {kbdid, lower, upper} (base64 PNG)
//   POST /click     {kbdid, type, x, y} -> {ok, length, degree}
//   GET  /state     {length, degree}
//   POST /confirm   (empty body or {}) -> {factor, check, results: [{name,
//                   cipher, errorcode, errormsg, recovered?, recover_error?}]}
// Requests must name the server as Host (127.0.0.1:PORT or localhost:PORT),
// a POST must carry Content-Type application/json and no foreign Origin;
// anything else is refused with a 4xx answer and changes nothing.
#ifndef TOOLS_BROWSER_SHELL_SERVEMODE_H
#define TOOLS_BROWSER_SHELL_SERVEMODE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// How ServeMode reaches the page: a session with render-host supplies it.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // Eval runs code in the page and sets *result to the value it gave (null
  // for undefined). Returns false with *error set when the code threw or
  // render-host can no longer be reached; then *fatal says whether the
  // session is over.
  virtual bool Eval(const std::string& code, nlohmann::json* result, std::string* error,
                    bool* fatal) = 0;
};

struct ServeOptions {
  int port = 0;               // 0: a free port chosen by the system
  std::string input_id;       // the input the keyboard types into
  // The server side: for a cipher text of configuration NAME, run
  // recover_program with recover_args[NAME], then "--json", the cipher text
  // on standard input; its JSON answer is shown as what the server recovers.
  std::string recover_program;
  std::map<std::string, std::vector<std::string>> recover_args;
};

// ParseServePort reads a port number (0 to 65535) from text. Returns false
// when text is not such a decimal number.
[[nodiscard]] bool ParseServePort(const std::string& text, int* port);

// ParseRecoverOption reads "NAME=ARG ARG..." (arguments separated by blanks)
// into options->recover_args. Returns false with *error set when the name
// is empty, given twice, or no argument follows it.
[[nodiscard]] bool ParseRecoverOption(const std::string& text, ServeOptions* options,
                                      std::string* error);

// One parsed HTTP request.
struct HttpRequest {
  std::string method;
  std::string target;  // the path, query string removed
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Limits on what a client may send.
inline constexpr size_t kMaxHeaderBytes = 8192;
inline constexpr size_t kMaxBodyBytes = 1024;

// ParseHttpRequest looks at the bytes received so far on a connection.
// Returns kIncomplete while more bytes are needed, kComplete with *request
// filled when one whole request is there, and kBad with *status (400, 413,
// 431, 501, 505) and *error set when the bytes can never become an
// acceptable request (over the limits, malformed, chunked, not HTTP/1.x).
enum class HttpParse { kIncomplete, kComplete, kBad };
HttpParse ParseHttpRequest(const std::string& data, HttpRequest* request, int* status,
                           std::string* error);

// A click as the web page sends it, checked: kbdid 0 to 99, type "upper" or
// "lower", x 0 to 1129 and y 0 to 309, all integers.
struct ClickRequest {
  int kbdid;
  std::string type;
  int x;
  int y;
};

// ParseClickBody reads the JSON body of POST /click. Returns false with
// *error set when it is not an object with exactly these four members of
// the right types and ranges.
[[nodiscard]] bool ParseClickBody(const std::string& body, ClickRequest* click,
                                  std::string* error);

// HostAllowed returns true when the Host header value names this server:
// 127.0.0.1:port or localhost:port.
bool HostAllowed(const std::string& host, int port);

// RunServeMode serves until SIGINT or SIGTERM arrives or the page can no
// longer be reached. It prints "serving on http://127.0.0.1:PORT/" once it
// listens. Returns 0 after a signal, 1 when it cannot listen or the session
// ended.
int RunServeMode(const ServeOptions& options, PageChannel* page);

#endif  // TOOLS_BROWSER_SHELL_SERVEMODE_H
