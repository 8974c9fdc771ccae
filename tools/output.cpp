/*
 * Writes and flushes text in one step, remembers the first failure, and turns it into a message or
 * an exit status.
 */
#include "output.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace kalvora::cli {

bool write_flushed(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}

std::string write_failure_message(int error_number) {
  std::string message = "kalvora: cannot write the output";
  if (error_number != 0) message += std::string(": ") + std::strerror(error_number);
  return message;
}

bool CheckedOutput::write(std::string_view text) {
  if (failed_) return false;
  // A successful call need not reset errno, so an old value could otherwise pass for the cause of
  // this failure.
  errno = 0;
  if (write_flushed(out_, text)) return true;
  failed_ = true;
  // EPIPE can be seen here only while SIGPIPE is ignored, as main() arranges; by default the
  // signal would end the process first.
  pipe_closed_ = errno == EPIPE;
  if (!pipe_closed_) err_ << write_failure_message(errno) << "\n" << std::flush;
  return false;
}

int write_result(std::ostream& out, std::ostream& err, std::string_view text, int exit_code) {
  CheckedOutput output(out, err);
  if (output.write(text)) return exit_code;
  RunStatus status;
  status.note(output.failure_outcome());
  return status.exit_code();
}

}  // namespace kalvora::cli
