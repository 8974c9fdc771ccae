#pragma once
// Postfix's policy delegation protocol: a request is "name=value" lines,
// each ended by a line feed, and an empty line; the answer is
// "action=..." and an empty line. One connection carries many requests.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "engine/config.h"
#include "engine/decision.h"

namespace kalvora::mta {

/// The attributes of one request.
using PolicyAttributes = std::map<std::string, std::string, std::less<>>;

/// Reads requests out of the bytes of a connection, in whatever pieces they
/// arrive, holding at most one line beyond `max_line_bytes` of input.
class PolicyReader {
 public:
  enum class Status { need_more, request, error };

  PolicyReader(std::size_t max_line_bytes, unsigned max_attributes);

  /// Adds bytes read from the peer.
  void append(std::string_view bytes);

  /// The next complete request into `attributes`, or need_more, or error
  /// with `error` saying what was wrong (an over-long line, a line without
  /// "=", a control byte, too many attributes, an empty request). After an
  /// error the connection is to be closed.
  Status next(PolicyAttributes& attributes, std::string& error);

  /// Whether part of a request has arrived and its end has not.
  bool in_request() const { return !buffer_.empty() || !attributes_.empty(); }

 private:
  std::size_t max_line_bytes_;
  unsigned max_attributes_;
  std::string buffer_;
  PolicyAttributes attributes_;
};

/// What a request asks: the engine's request, and whether it is one the
/// service judges (the configured protocol state) or answers DUNNO to.
struct PolicyQuestion {
  Request request;
  std::string protocol_state;
  bool judge = false;
};

/// Turns attributes into a question; false with `error` set when the
/// request is not an access policy request.
bool read_question(const PolicyAttributes& attributes, const Config& config, PolicyQuestion& question,
                   std::string& error);

/// The action text of the answer: DUNNO, OK, PREPEND with the verdict
/// header (or Received-SPF, for an RFC 7208 verdict when configured), or
/// the configured reply code, status and text.
std::string policy_action(const Config& config, const Decision& decision, const Request& request);

/// The whole answer for an action text: "action=TEXT\n\n".
std::string policy_answer(std::string_view action);

}  // namespace kalvora::mta
