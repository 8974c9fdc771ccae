// kalvora: calls the methods of DNSClass from the command line, from JSON
// lines on standard input (--batch), or on the headers of mail messages
// (analyze).

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "diagnosis.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  kalvora::cli::reopen_closed_standard_descriptors();
  // Writes to a closed pipe fail with EPIPE instead of ending the program at
  // once, so that every write is checked in one place; a run that met a
  // closed pipe then ends by the signal after all, quietly, and its parent
  // sees what it sees of grep or cat in the same place.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = kalvora::cli::run_command_line(args, std::cin, std::cout, std::cerr);
  if (code == kalvora::cli::kExitOutputClosed) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  return code;
}
