// channel_message.cpp: fuzzes the browser channel's line handling, the part
// of the renderer that reads what the browser process sends.
//
// The input is a stream as it arrives on the channel: it goes through a pipe
// into cef_channel::LineReader, and each line is parsed as the renderer
// parses it. Checked:
//   - the reader hands out exactly the complete lines of the stream, in
//     order (a "\r" before the "\n" removed), and drops a final
//     unterminated fragment;
//   - every parsed value renders with cef_channel::Dump on one line that
//     parses again (the channel's framing holds for anything it re-sends);
//   - a message's "args" either convert to a process-message list with
//     ListFromJson (and back with ListToJson, strings, booleans, null and
//     32-bit integers unchanged) or are refused with a reason.
// Running requests ("load", "eval") is the script engine's business and not
// fuzzed here: a script may loop forever by design.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "platform/cef/include/cef_values.h"
#include "platform/cef/src/cef_channel.h"

namespace {

using nlohmann::json;

constexpr size_t kMaxInput = 8192;  // well below a pipe's buffer

bool isPlainEntry(const json& entry) {
  if (entry.is_string() || entry.is_boolean() || entry.is_null()) return true;
  if (!entry.is_number_integer()) return false;
  if (entry.is_number_unsigned()) {
    return entry.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  }
  const int64_t value = entry.get<int64_t>();
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

void checkArgs(const json& args) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  std::string error;
  if (!cef_channel::ListFromJson(args, list, &error)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  FUZZ_CHECK(args.is_array());
  FUZZ_CHECK(list->GetSize() == args.size());
  const json back = cef_channel::ListToJson(list);
  FUZZ_CHECK(back.is_array() && back.size() == args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (isPlainEntry(args[i])) FUZZ_CHECK(back[i] == args[i]);
  }
}

void checkLine(const std::string& line) {
  const json request = json::parse(line, nullptr, false);
  if (request.is_discarded()) return;
  const std::string rendered = cef_channel::Dump(request);
  FUZZ_CHECK(rendered.find('\n') == std::string::npos);
  FUZZ_CHECK(!json::parse(rendered, nullptr, false).is_discarded());
  if (request.is_object()) {
    const auto args = request.find("args");
    if (args != request.end()) checkArgs(*args);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  int fds[2];
  FUZZ_CHECK(pipe(fds) == 0);
  FUZZ_CHECK(write(fds[1], data, size) == static_cast<ssize_t>(size));
  close(fds[1]);

  // The complete lines of the stream, each without its "\n" and one "\r"
  // before it; what follows the last "\n" never forms a line.
  const std::string stream(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> expected;
  for (size_t start = 0, nl; (nl = stream.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = stream.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    expected.push_back(line);
  }
  std::vector<std::string> lines;
  {
    cef_channel::LineReader reader(fds[0]);
    std::string line;
    while (reader.ReadLine(&line)) {
      lines.push_back(line);
      checkLine(line);
    }
  }
  close(fds[0]);
  FUZZ_CHECK(lines == expected);
  return 0;
}
