#pragma once
// Runs the tool in-process, as its main would, on given standard input.

#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"

namespace kalvora::cli {

/// What one run of the tool gave.
struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
};

inline ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  int code = run_command_line(args, in, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace kalvora::cli
