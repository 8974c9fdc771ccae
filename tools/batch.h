#pragma once
// --batch: one JSON array per input line in, one line out for each, so that
// a script can pair every answer with its question by line number.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosis.h"
#include "kalvora/dns_class.h"

namespace kalvora::cli {

/// The output for one batch line and what went wrong with it.
struct BatchAnswer {
  /// The output line without its newline: "" for a blank input line,
  /// {"line": N, "error": ...} for one that is no call, else the call's
  /// object with "problems" when an exchange went wrong.
  std::string line;
  /// The error or the exchange problems, for standard error.
  std::vector<std::string> messages;
  Outcome outcome = Outcome::answered;
};

/// Answers input line number `number` (counted from 1) on the object.
BatchAnswer answer_batch_line(DNSClass& dns, std::string_view line, std::size_t number);

/// Answers each line of `in` on `out` with one object kept for the whole run,
/// flushing every answer so that a host can talk to the tool line by line;
/// messages go to `err` with their line numbers. Stops when the output
/// cannot be written.
Outcome run_batch(std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace kalvora::cli
