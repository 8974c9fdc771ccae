#include "policyd/policy_protocol.h"

#include "engine/safe_text.h"

namespace kalvora::mta {
namespace {

// RFC 5322 2.1.1: a line of a message holds at most 998 characters.
constexpr std::size_t max_header_line = 998;

// Postfix sends text attributes; a byte below space (other than the line
// end) means the peer is not speaking the protocol. Bytes from 0x80 up are
// left alone: an SMTPUTF8 sender address holds them.
bool has_control_byte(std::string_view line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

PolicyReader::PolicyReader(std::size_t max_line_bytes, unsigned max_attributes)
    : max_line_bytes_(max_line_bytes), max_attributes_(max_attributes) {}

void PolicyReader::append(std::string_view bytes) { buffer_.append(bytes); }

PolicyReader::Status PolicyReader::next(PolicyAttributes& attributes, std::string& error) {
  std::size_t start = 0;
  Status status = Status::need_more;
  while (status == Status::need_more) {
    const auto end = buffer_.find('\n', start);
    if (end == std::string::npos) {
      if (buffer_.size() - start > max_line_bytes_) {
        error = "attribute line longer than " + std::to_string(max_line_bytes_) + " bytes";
        status = Status::error;
      }
      break;
    }
    std::string_view line(buffer_.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > max_line_bytes_) {
      error = "attribute line longer than " + std::to_string(max_line_bytes_) + " bytes";
      status = Status::error;
    } else if (line.empty()) {
      if (attributes_.empty()) {
        error = "empty request";
        status = Status::error;
      } else {
        attributes = std::move(attributes_);
        attributes_.clear();
        status = Status::request;
      }
    } else if (has_control_byte(line)) {
      error = "control or binary byte in line " + log_value(line, 64);
      status = Status::error;
    } else if (const auto equals = line.find('='); equals == std::string_view::npos || equals == 0) {
      error = "line without name=value: " + log_value(line, 64);
      status = Status::error;
    } else if (attributes_.size() >= max_attributes_) {
      error = "more than " + std::to_string(max_attributes_) + " attributes in one request";
      status = Status::error;
    } else {
      attributes_.insert_or_assign(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
  }
  buffer_.erase(0, start);
  return status;
}

bool read_question(const PolicyAttributes& attributes, const Config& config, PolicyQuestion& question,
                   std::string& error) {
  const auto value = [&attributes](std::string_view name) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
  };
  if (value("request") != "smtpd_access_policy") {
    error = "not an access policy request: request=" + log_value(value("request"), 64);
    return false;
  }
  question.protocol_state = value("protocol_state");
  question.request.client_address = value("client_address");
  question.request.client_name = value("client_name");
  if (question.request.client_name == "unknown") question.request.client_name.clear();
  question.request.helo = value("helo_name");
  question.request.sender = value("sender");
  question.request.recipient = value("recipient");
  // At the end of the message Postfix ignores PREPEND, and a reject then
  // would come after the client has sent it all: the service only answers
  // DUNNO there.
  question.judge = question.protocol_state == config.protocol_state && question.protocol_state != "END-OF-MESSAGE";
  return true;
}

std::string policy_action(const Config& config, const Decision& decision, const Request& request) {
  const Action& action = config.action_for(decision.outcome);
  switch (action.kind) {
    case ActionKind::pass: return "DUNNO";
    case ActionKind::accept: return "OK";
    case ActionKind::hold:
    case ActionKind::header:
      // One header per answer: the RFC 7208 trace field where there is one.
      // The answer is one line, so the field goes unfolded; one that would
      // pass RFC 5322's 998 characters (a sender and HELO name of hundreds)
      // gives way to the shorter verdict header.
      if (config.received_spf && !decision.received_spf_field.empty()) {
        std::string field = "Received-SPF: " + unfolded_body(decision.received_spf_field);
        if (field.size() <= max_header_line) return "PREPEND " + field;
      }
      return "PREPEND " + config.verdict_header + ": " + verdict_header_value(decision, request);
    case ActionKind::reject:
    case ActionKind::defer:
      return std::to_string(action.reply_code) + " " + action.status_code + " " + reply_text(action, decision, request);
  }
  return "DUNNO";
}

std::string policy_answer(std::string_view action) { return "action=" + std::string(action) + "\n\n"; }

}  // namespace kalvora::mta
