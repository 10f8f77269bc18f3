// OptionTable.cpp: a tool's command line read through a table of its options.
#include "tools/common/OptionTable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kColumns = 80;

const CommandOption* FindOption(const std::vector<CommandOption>& table, const std::string& arg) {
  for (const CommandOption& option : table) {
    if (arg == option.name || (option.alias != nullptr && arg == option.alias)) return &option;
  }
  return nullptr;
}

// The option as the synopsis shows it: "[--push WORD=VALUE]...".
std::string Synopsis(const CommandOption& option) {
  std::string text = std::string("[") + option.name;
  if (option.value != nullptr) text += std::string(" ") + option.value;
  text += "]";
  if (option.repeatable) text += "...";
  return text;
}

// AppendPiece appends piece to *out, unbroken, after a space or at the
// start of a new line when it would reach past kColumns; a new line starts
// with indent spaces. *column is the current column, indent at the start of
// a line.
void AppendPiece(const std::string& piece, size_t indent, size_t* column, std::string* out) {
  if (*column > indent && *column + 1 + piece.size() > kColumns) {
    *out += "\n" + std::string(indent, ' ');
    *column = indent;
  } else if (*column > indent) {
    *out += ' ';
    ++*column;
  }
  *out += piece;
  *column += piece.size();
}

// AppendWords appends the words of text as AppendPiece does, each a piece.
void AppendWords(const std::string& text, size_t indent, size_t* column, std::string* out) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    AppendPiece(text.substr(start, end - start), indent, column, out);
    start = end + 1;
  }
}

}  // namespace

bool ReadCommandLine(
    int argc, char** argv, const std::vector<CommandOption>& table,
    const std::function<bool(const std::string& operand, std::string* error)>& operand,
    std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() <= 1 || arg[0] != '-') {
      if (!operand(arg, error)) return false;
      continue;
    }
    const CommandOption* option = FindOption(table, arg);
    if (option == nullptr) {
      *error = "unknown option " + arg;
      return false;
    }
    char* value = nullptr;
    if (option->value != nullptr) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (!option->set(value, error)) return false;
    if (option->ends_reading) return true;
  }
  return true;
}

std::string CommandUsage(const char* program, const std::vector<CommandOption>& table,
                         const char* operands, const char* description) {
  std::string text = std::string("usage: ") + program + " ";
  const size_t indent = text.size();
  size_t column = indent;
  for (const CommandOption& option : table) AppendPiece(Synopsis(option), indent, &column, &text);
  AppendPiece(operands, indent, &column, &text);
  text += "\n";
  text += description;
  text += "Options:\n";
  // Each option's help starts in one column, after the longest name.
  std::vector<std::string> names;
  size_t width = 0;
  for (const CommandOption& option : table) {
    std::string name =
        option.alias != nullptr ? std::string(option.alias) + ", " + option.name : option.name;
    if (option.value != nullptr) name += std::string(" ") + option.value;
    width = std::max(width, name.size());
    names.push_back(std::move(name));
  }
  const size_t help_indent = 2 + width + 2;
  for (size_t i = 0; i < table.size(); ++i) {
    text += "  " + names[i] + std::string(help_indent - 2 - names[i].size(), ' ');
    size_t help_column = help_indent;
    AppendWords(table[i].help, help_indent, &help_column, &text);
    text += "\n";
  }
  return text;
}

bool SplitWordValue(const std::string& text, std::string* word, std::string* value) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *word = text.substr(0, eq);
  *value = text.substr(eq + 1);
  return true;
}

bool TakeIdAndSecret(char* argument, std::string* id, SecureString* secret) {
  const size_t length = std::strlen(argument);
  const char* eq = std::strchr(argument, '=');
  const bool ok = eq != nullptr && eq != argument;
  if (ok) {
    *id = std::string(argument, static_cast<size_t>(eq - argument));
    secret->assign(eq + 1);
  }
  qn_cleanse(argument, length);
  return ok;
}

namespace {

// ReadSecretLine reads one line from fd, a byte at a time so that nothing
// after it is taken from the stream. Returns false with *error set when fd
// cannot be read or the line is too long.
bool ReadSecretLine(int fd, const std::string& from, SecureString* line, std::string* error) {
  line->clear();
  char c = 0;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + from + ": " + std::strerror(errno);
      break;
    }
    if (n == 0 || c == '\n') break;
    if (line->size() == kMaxTypedText) {
      *error =
          "the line on " + from + " is longer than " + std::to_string(kMaxTypedText) + " bytes";
      break;
    }
    line->push_back(c);
  }
  qn_cleanse(&c, 1);
  if (!error->empty()) {
    line->clear();
    return false;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace

bool TakeTypedText(char* argument, std::string* id, SecureString* text, std::string* error) {
  error->clear();
  if (!TakeIdAndSecret(argument, id, text)) {
    *error = "--user-types needs ID=TEXT";
    return false;
  }
  // (The text is compared where it stands: a literal one is a secret.)
  int fd = -1;
  std::string from;
  if (*text == "-") {
    fd = STDIN_FILENO;
    from = "standard input";
  } else if (text->compare(0, 3, "fd:") == 0) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text->c_str() + 3, &end, 10);
    if (text->size() == 3 || *end != '\0' || errno != 0 || n < 0 || n > 1000000) {
      *error = "--user-types " + *id + "=fd:N needs a file descriptor number";
      return false;
    }
    fd = static_cast<int>(n);
    from = "file descriptor " + std::to_string(n);
  } else {
    return true;
  }
  if (!ReadSecretLine(fd, from, text, error)) {
    *error = "--user-types " + *id + ": " + *error;
    return false;
  }
  if (text->empty()) {
    *error = "--user-types " + *id + ": no text on " + from;
    return false;
  }
  return true;
}

bool ReadSeconds(const char* text, int* seconds) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || value < 0 || value > 86400) return false;
  *seconds = static_cast<int>(value);
  return true;
}
