// velard-decrypt: opens the password engine's cipher texts with the server's
// private keys and shows what the server finds in them. See --help.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/velard-decrypt/DecryptCli.h"

int main(int argc, char** argv) {
  // The streams are the tool's only input and output: no need to keep them
  // in step with C's, and --stream reads and writes many short lines.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return serverdecrypt::runDecryptCli(args, std::cin, std::cout, std::cerr, isatty(0) == 1);
}
