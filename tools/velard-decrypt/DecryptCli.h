// DecryptCli.h: the command line of velard-decrypt: options, input, and the
// text and JSON reports of what the server finds in a cipher text.
#ifndef VELARD_DECRYPT_DECRYPTCLI_H
#define VELARD_DECRYPT_DECRYPTCLI_H

#include <iosfwd>
#include <string>
#include <vector>

namespace serverdecrypt {

// Exit statuses of the tool.
enum ExitStatus : int {
  kExitOk = 0,        // opened and taken apart; the report is on standard output
  kExitBadInput = 1,  // the cipher text could not be opened or read as the layout
  kExitUsage = 2,     // bad options, unreadable files, unusable keys
};

// The largest cipher text or key file the tool reads, in bytes.
constexpr size_t kMaxInputBytes = 4 * 1024 * 1024;

// usageText returns the --help text.
[[nodiscard]] std::string usageText();

// runDecryptCli runs the tool on args (without the program name), reading the
// cipher text from stdinStream when neither an argument nor --in gives it.
// The report goes to out; on failure one line "velard-decrypt: error: ..."
// goes to err and nothing to out. With stdinIsTerminal, a line on err says
// that the cipher text is awaited before standard input is read. Returns an
// ExitStatus.
[[nodiscard]] int runDecryptCli(const std::vector<std::string>& args, std::istream& stdinStream,
                                std::ostream& out, std::ostream& err, bool stdinIsTerminal = false);

}  // namespace serverdecrypt

#endif  // VELARD_DECRYPT_DECRYPTCLI_H
