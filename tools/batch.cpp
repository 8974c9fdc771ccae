/*
 * Turns a stream of JSON call lines into a stream of answer lines. A line is parsed into a call,
 * made on the DNSClass that the whole run shares, and its exchanges are diagnosed; the resulting
 * BatchAnswer goes back to the loop. The loop writes the answer, then its messages, and folds its
 * outcome into the run's status.
 */
#include "batch.h"

#include <istream>
#include <ostream>

#include "cli_core.h"
#include "input_limits.h"
#include "output.h"

namespace kalvora::cli {
namespace {

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

BatchAnswer refused(std::size_t number, std::string message) {
  Json object = Json::object();
  object["line"] = number;
  object["error"] = bytes_to_json(message);
  return {object.dump(), {std::move(message)}, Outcome::usage};
}

std::string too_long_message() {
  return "line longer than " + std::to_string(max_batch_line_bytes) + " bytes";
}

}  // namespace

BatchAnswer answer_batch_line(DNSClass& dns, std::string_view line, std::size_t number) {
  if (is_blank(line)) return {};
  ParsedCall parsed = call_from_batch_line(line);
  if (!parsed.call) return refused(number, parsed.error);
  ExchangeWatch watch;
  Result result = perform(dns, *parsed.call);
  Diagnosis diagnosis = watch.finish();
  return {call_to_json(*parsed.call, result, diagnosis.problems).dump(), diagnosis.problems,
          diagnosis.outcome};
}

Outcome run_batch(std::istream& in, std::ostream& out, std::ostream& err) {
  DNSClass dns;
  CheckedOutput output(out, err);
  RunStatus status;
  std::string line;
  std::size_t number = 0;
  for (LineRead read;
       (read = read_bounded_line(in, line, max_batch_line_bytes)) != LineRead::end;) {
    ++number;
    // An overlong line is refused unparsed but still counted, so later numbers stay right.
    BatchAnswer answer = read == LineRead::too_long ? refused(number, too_long_message())
                                                    : answer_batch_line(dns, line, number);
    status.note(answer.outcome);
    if (!output.write(answer.line + "\n")) {
      status.note(output.failure_outcome());
      break;
    }
    for (const std::string& message : answer.messages)
      err << "kalvora: line " << number << ": " << message << "\n";
    err.flush();
  }
  return status.worst();
}

}  // namespace kalvora::cli
