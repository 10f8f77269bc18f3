// OptionTable.h: a tool's command line read through a table of its options,
// and the usage text made from the same table.
#ifndef TOOLS_COMMON_OPTIONTABLE_H
#define TOOLS_COMMON_OPTIONTABLE_H

#include <functional>
#include <string>
#include <vector>

#include "security/base/secure_buffer.h"

// One option of a command line.
struct CommandOption {
  const char* name;   // "--push"
  const char* alias;  // another spelling ("-h"), or nullptr
  const char* value;  // the value's name in the usage ("WORD=VALUE"); nullptr: takes none
  bool repeatable;    // each use adds one more (usage: "..."); others keep the last use
  bool ends_reading;  // the rest of the command line is not read (--help)
  const char* help;   // one sentence for the usage text
  // set takes the value (nullptr for an option without one) in argv itself,
  // so that a secret can be overwritten where it stood. Returns false with
  // *error set when it refuses the value.
  std::function<bool(char* value, std::string* error)> set;
};

// ReadCommandLine reads argv[1..argc-1] by table: an option's value is the
// argument after it; an argument that is not an option ("-" alone or one
// not starting with '-') goes to operand. Returns false with *error set on
// an unknown option ("unknown option X"), a missing value ("X needs a
// value") or a refusal by a setter or operand; reading stops there.
[[nodiscard]] bool ReadCommandLine(
    int argc, char** argv, const std::vector<CommandOption>& table,
    const std::function<bool(const std::string& operand, std::string* error)>& operand,
    std::string* error);

// CommandUsage makes the usage text: "usage: PROGRAM [OPTION VALUE]...
// OPERANDS" wrapped at 80 columns, then description as it stands, then one
// line per option with its help.
std::string CommandUsage(const char* program, const std::vector<CommandOption>& table,
                         const char* operands, const char* description);

// SplitWordValue splits "WORD=VALUE" at its first '='. Returns false, and
// sets nothing, when there is no '=' or WORD is empty.
[[nodiscard]] bool SplitWordValue(const std::string& text, std::string* word, std::string* value);

// TakeIdAndSecret splits the argument "ID=TEXT" into *id and *secret and
// overwrites the argument with zeros either way, so the text no longer
// stands in the process's arguments. Returns false when there is no '=' or
// ID is empty (then *id and *secret are untouched).
[[nodiscard]] bool TakeIdAndSecret(char* argument, std::string* id, SecureString* secret);

// TakeTypedText reads the argument "ID=TEXT" of --user-types as
// TakeIdAndSecret does, then takes the text from where TEXT points: "-"
// reads one line from standard input, "fd:N" one line from the open file
// descriptor N (the line break is not part of the text; each use reads the
// next line), so that no password has to stand on a command line; any other
// TEXT is the text itself. Returns false with *error set (never showing the
// text) on a malformed argument, a source that cannot be read, an empty
// line or one longer than kMaxTypedText bytes.
constexpr size_t kMaxTypedText = 4096;
[[nodiscard]] bool TakeTypedText(char* argument, std::string* id, SecureString* text,
                                 std::string* error);

// ReadSeconds reads a whole decimal number of seconds from 0 to 86400.
// Returns false, and sets nothing, on anything else.
[[nodiscard]] bool ReadSeconds(const char* text, int* seconds);

#endif  // TOOLS_COMMON_OPTIONTABLE_H
