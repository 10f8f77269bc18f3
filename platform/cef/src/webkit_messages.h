// webkit_messages.h: the user messages between velard-browser and the web
// process extension (WebKitUserMessage). Process messages travel under their
// own name ("msg_from_browser", "msg_from_render") with their argument list
// as a GVariant array of variants ("av": strings, booleans, 32-bit integers,
// doubles; any other entry type is sent as an empty string). The other
// messages are the host's own:
//   kConsoleMessage    page to view: (level, text, source, line) "(sssu)";
//                      level is "log", "info", "warn", "error" or "debug"
//   kExceptionMessage  page to view: (message, source, line) "(ssu)", an
//                      exception no script caught
//   kStatsMessage      view to page, answered by a reply of the same name
//                      with the web process's peak resident set in KiB "(t)"
#ifndef CEF_SRC_WEBKIT_MESSAGES_H_
#define CEF_SRC_WEBKIT_MESSAGES_H_

namespace webkit_messages {

constexpr char kConsoleMessage[] = "velard:console";
constexpr char kExceptionMessage[] = "velard:exception";
constexpr char kStatsMessage[] = "velard:stats";
constexpr char kArgumentsType[] = "av";
constexpr char kConsoleType[] = "(sssu)";
constexpr char kExceptionType[] = "(ssu)";
constexpr char kStatsType[] = "(t)";

}  // namespace webkit_messages

#endif  // CEF_SRC_WEBKIT_MESSAGES_H_
