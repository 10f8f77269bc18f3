// cef_channel.h: the browser channel, one JSON object per line over a
// stream socket. Shared by the renderer and the stand-in browser.
//
// Browser to renderer (every request may carry an integer "seq", echoed by
// its one reply, which is sent once the request and the tasks it caused
// have run):
//   {"op":"load","page":N,"name":TEXT,"source":TEXT[,"origin":TEXT]} -> loaded
//                              origin: the page's security origin
//                              (default "file://")
//   {"op":"eval","page":N,"code":TEXT}                 -> result
//   {"op":"close","page":N}                            -> closed
//   {"op":"message","name":TEXT,"args":[...],"page":N} -> done ("page" optional)
//   {"op":"idle"}                                      -> idle (once no task or
//                                                          timer is pending)
// Renderer to browser:
//   {"op":"loaded","page":N,"ok":BOOL[,"cancelled":true]}   ok: no uncaught exception
//   {"op":"result","page":N,"json":TEXT} | {...,"undefined":true} | {...,"exception":TEXT}
//                              TEXT of "json" is JSON.stringify of the result
//   {"op":"closed","page":N}   {"op":"done","handled":BOOL}   {"op":"idle"}
//   {"op":"message","page":N,"name":TEXT,"args":[...]}   a process message
//   {"op":"console","page":N,"level":TEXT,"text":TEXT}
//   {"op":"exception","page":N,"message":TEXT,"resource":TEXT,"line":N,"stack":TEXT}
//   {"op":"error","error":TEXT}   answer to a line that is not a valid request;
//                                 the request changed nothing
// Message arguments: JSON strings, booleans, integers (32-bit), other
// numbers (doubles) and null map to the list entry types of the same kind.
#ifndef CEF_SRC_CEF_CHANNEL_H_
#define CEF_SRC_CEF_CHANNEL_H_

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/cef/include/cef_values.h"

namespace cef_channel {

// The longest line either side accepts (a page source travels in one line).
constexpr size_t kMaxLineBytes = 64u << 20;

// LineReader splits what arrives on a descriptor into lines.
class LineReader {
 public:
  // max_line: the longest line delivered whole (kMaxLineBytes unless a
  // test asks for less).
  explicit LineReader(int fd, size_t max_line = kMaxLineBytes) : fd_(fd), max_line_(max_line) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Fill reads what is available now (one read call; blocks only when the
  // descriptor is blocking and nothing is buffered by the kernel). Returns
  // false once the peer closed the stream or reading failed.
  bool Fill();
  // NextLine moves the next complete line (without its '\n') into *line.
  // Returns false when no complete line is buffered. A line longer than
  // max_line bytes (without its '\n') is delivered cut to that size with
  // *overlong set, once, whether it arrived whole or in pieces; the rest of
  // it, up to its '\n', is skipped.
  bool NextLine(std::string* line, bool* overlong = nullptr);
  // ReadLine blocks until a line is complete (true) or the stream ended
  // (false; a final unterminated fragment is dropped).
  bool ReadLine(std::string* line);
  bool eof() const { return eof_; }

 private:
  int fd_;
  size_t max_line_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no '\n'
  bool eof_ = false;
  bool discarding_ = false;  // inside an overlong line
};

// WriteLine writes text and '\n' completely. Returns false when the peer is
// gone. Never raises SIGPIPE.
bool WriteLine(int fd, const std::string& text);

// Dump renders j on one line; invalid UTF-8 in strings becomes U+FFFD.
std::string Dump(const nlohmann::json& j);

// ListToJson renders a list as a JSON array.
nlohmann::json ListToJson(CefRefPtr<CefListValue> list);

// ListFromJson appends the entries of array to list. Returns false with
// *error set when array is not an array or holds an object or array.
bool ListFromJson(const nlohmann::json& array, CefRefPtr<CefListValue> list, std::string* error);

}  // namespace cef_channel

#endif  // CEF_SRC_CEF_CHANNEL_H_
