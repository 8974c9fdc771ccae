#pragma once
// The last-query memo of GetIPAddress. Unlike the other memos it holds no
// key until it has stored an answer: the method's main use, the machine's
// own address asked without a host, must reach the lookup on a new object
// instead of being answered "" by a fresh memo's empty key.

#include <string>
#include <string_view>
#include <utility>

#include "resolver/answer_lifetime.h"

namespace kalvora::component {

class HostAddressMemo {
 public:
  /// Whether an answer is stored for exactly this host text.
  bool holds(std::string_view sHost) const { return answered_ && host_ == sHost; }
  /// The host text of the stored answer; empty before the first one.
  const std::string& host() const { return host_; }
  const std::string& answer() const { return answer_; }

  void store(std::string_view sHost, std::string answer) {
    host_.assign(sHost);
    answer_ = std::move(answer);
    answered_ = true;
  }

  /// The stored answer when `sHost` repeats the last question; otherwise
  /// what `ask` gives, stored.
  /// The system resolver tells no TTL: an answer is kept as it always was,
  /// unless the lookup failed (it timed out), which is kept for nothing.
  template <typename Ask>
  std::string answer_through(const std::string& sHost, Ask&& ask) {
    if (holds(sHost)) return answer_;
    resolver::LifetimeWatch watch;
    std::string answer = std::forward<Ask>(ask)();
    if (watch.failed()) return answer;
    store(sHost, std::move(answer));
    return answer_;
  }

 private:
  bool answered_ = false;
  std::string host_;
  std::string answer_;
};

}  // namespace kalvora::component
