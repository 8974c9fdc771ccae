// kalvora: calls the methods of DNSClass from the command line or, with
// --batch, from JSON lines on standard input.

#include <iostream>
#include <string>
#include <vector>

#include "cli_core.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kalvora::cli::run_command_line(args, std::cin, std::cout, std::cerr);
}
