#pragma once
// Writing results so that a full disk or a closed pipe is noticed: every
// piece is flushed and the stream's state checked. A closed pipe (the reader
// has all it wanted, as with `| head -1`) ends the run quietly; any other
// failure is an error the tool reports.

#include <iosfwd>
#include <string>
#include <string_view>

#include "diagnosis.h"

namespace kalvora::cli {

/// Writes the text and flushes; false when the stream did not take it all.
bool write_flushed(std::ostream& out, std::string_view text);

/// The message for output that could not be written, with the system's
/// reason when there is one.
std::string write_failure_message(int error_number);

/// Writes text and reports a failure on `err` once, unless the failure is a
/// closed pipe; after a failure it writes nothing more.
class CheckedOutput {
 public:
  CheckedOutput(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  /// False once anything could not be written.
  bool write(std::string_view text);
  bool failed() const { return failed_; }
  /// How the run ends after a failed write: quietly for a closed pipe, as
  /// a failure otherwise.
  Outcome failure_outcome() const {
    return pipe_closed_ ? Outcome::output_closed : Outcome::failed;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool failed_ = false;
  bool pipe_closed_ = false;
};

/// Writes a command's whole result and gives the run's exit status:
/// `exit_code` when the text was written, else the status a failed write
/// ends the run with.
int write_result(std::ostream& out, std::ostream& err, std::string_view text, int exit_code);

}  // namespace kalvora::cli
