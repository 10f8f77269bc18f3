// cef_channel.cpp: line framing and value mapping of the browser channel.
#include "platform/cef/src/cef_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>

namespace cef_channel {

// A true result doesn't promise new bytes: a non-blocking descriptor with nothing to read gives
// true as well, so callers look for a line again and wait. Once eof_ is set, later calls return
// false without touching the descriptor.
bool LineReader::Fill() {
  if (eof_) return false;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // End of stream and read errors both end here. buffer_ is kept, so complete lines already
    // received can still be taken with NextLine.
    eof_ = true;
    return false;
  }
}

bool LineReader::NextLine(std::string* line, bool* overlong) {
  for (;;) {
    // Only what arrived since the last look is searched for the newline.
    size_t nl = buffer_.find('\n', scanned_);
    if (nl == std::string::npos) {
      scanned_ = buffer_.size();
      // Strictly greater, because a line of exactly max_line_ bytes may still get its newline.
      // With a limit of 4, "abcd" waits, while "abcde" is delivered as "abcd".
      if (buffer_.size() > max_line_) {
        // The line is already longer than the limit, wherever its end comes:
        // deliver its head once and skip the rest of it.
        bool first = !discarding_;
        if (first) *line = buffer_.substr(0, max_line_);
        buffer_.clear();
        scanned_ = 0;
        discarding_ = true;
        if (first) {
          if (overlong) *overlong = true;
          return true;
        }
      }
      return false;
    }
    scanned_ = 0;
    if (discarding_) {
      // This newline ends the line whose head was already delivered. Drop the tail and search
      // again, since the next line may be buffered too.
      buffer_.erase(0, nl + 1);
      discarding_ = false;
      continue;
    }
    if (nl > max_line_) {
      // A whole overlong line in the buffer: the same answer as for one that
      // arrives in pieces.
      line->assign(buffer_, 0, max_line_);
      buffer_.erase(0, nl + 1);
      if (overlong) *overlong = true;
      return true;
    }
    line->assign(buffer_, 0, nl);
    buffer_.erase(0, nl + 1);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    if (overlong) *overlong = false;
    return true;
  }
}

bool LineReader::ReadLine(std::string* line) {
  while (!NextLine(line)) {
    pollfd p{fd_, POLLIN, 0};
    // An interrupted poll falls through to Fill, which copes with having nothing to read.
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
    if (!Fill()) return false;
  }
  return true;
}

bool WriteLine(int fd, const std::string& text) {
  std::string data = text;
  data.push_back('\n');
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    // send works only on sockets; for other descriptors write takes over, and its result goes
    // through the same checks below.
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        // The result isn't needed: the retried send reports any real error.
        poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

std::string Dump(const nlohmann::json& j) {
  // Newlines inside strings are escaped, so the text stays one line for WriteLine.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json ListToJson(CefRefPtr<CefListValue> list) {
  nlohmann::json out = nlohmann::json::array();
  if (!list) return out;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    switch (list->GetType(i)) {
      case VTYPE_BOOL: out.push_back(list->GetBool(i)); break;
      case VTYPE_INT: out.push_back(list->GetInt(i)); break;
      case VTYPE_DOUBLE: out.push_back(list->GetDouble(i)); break;
      case VTYPE_STRING: out.push_back(list->GetString(i).ToString()); break;
      // Other entry types become null rather than being skipped, so later entries keep their
      // index.
      default: out.push_back(nullptr); break;
    }
  }
  return out;
}

bool ListFromJson(const nlohmann::json& array, CefRefPtr<CefListValue> list, std::string* error) {
  if (!array.is_array()) {
    *error = "\"args\" must be an array";
    return false;
  }
  // Checking everything before the first write leaves list unchanged when the array is refused.
  for (const auto& v : array) {
    if (v.is_object() || v.is_array()) {
      *error = "message arguments must be strings, booleans, numbers or null";
      return false;
    }
  }
  size_t base = list->GetSize();
  size_t i = base;
  for (const auto& v : array) {
    if (v.is_string()) {
      list->SetString(i, CefString(v.get<std::string>()));
    } else if (v.is_boolean()) {
      list->SetBool(i, v.get<bool>());
    } else if (v.is_number_integer() && v.get<int64_t>() >= INT32_MIN &&
               v.get<int64_t>() <= INT32_MAX &&
               !(v.is_number_unsigned() && v.get<uint64_t>() > INT32_MAX)) {
      // The unsigned test matters because 18446744073709551615 read as int64_t wraps to -1 and
      // would pass the range check. Integers outside 32 bits, such as 2147483648, become doubles
      // below.
      list->SetInt(i, static_cast<int>(v.get<int64_t>()));
    } else if (v.is_number()) {
      list->SetDouble(i, v.get<double>());
    } else {
      list->SetNull(i);
    }
    ++i;
  }
  return true;
}

}  // namespace cef_channel
