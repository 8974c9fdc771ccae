// kalvora: calls the methods of DNSClass from the command line, from JSON
// lines on standard input (--batch), or on the headers of mail messages
// (analyze).

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"

int main(int argc, char** argv) {
  // A closed pipe must end the run with an error the tool reports, not
  // silently by the signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return kalvora::cli::run_command_line(args, std::cin, std::cout, std::cerr);
}
