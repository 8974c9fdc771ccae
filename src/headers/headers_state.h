#pragma once
// The header subsystem's module state, one copy per thread: the compiled
// patterns and the memo of the last header field read.

#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace kalvora::headers {

/// The header text, field name and value of the last get_header_value call;
/// all three empty at first.
struct HeaderValueMemo {
  std::string headerblock;
  std::string value_name;
  std::string value;
};

struct HeadersState {
  /// Compiled at first use and kept for the life of the thread.
  std::unique_ptr<re2::RE2> address_pattern;
  std::unique_ptr<re2::RE2> mail_pattern;
  HeaderValueMemo header_value;

  HeadersState();
  ~HeadersState();
  HeadersState(const HeadersState&) = delete;
  HeadersState& operator=(const HeadersState&) = delete;
};

/// The calling thread's header state.
HeadersState& headers_state();

}  // namespace kalvora::headers
