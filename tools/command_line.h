#pragma once
// The kalvora command line: options, one call, --batch and analyze, the
// help, and the exit status.

#include <iosfwd>
#include <span>
#include <string>

namespace kalvora::cli {

/// The usage lines, the options, every method with its arguments and a line
/// on what it answers, the environment, the settings files and the exit
/// codes.
std::string help_text();

/// "kalvora VERSION".
std::string version_text();

/// The whole tool; `args` excludes the program name. Returns the exit code:
/// 0 when every question was answered, 9 when one got no reply or there was
/// no server to ask, 2 for a usage error, 1 for any other error.
int run_command_line(std::span<const std::string> args, std::istream& in, std::ostream& out,
                     std::ostream& err);

}  // namespace kalvora::cli
