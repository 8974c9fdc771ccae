#pragma once
// The check_host verdicts an object remembers: an answer ring of its own,
// keyed by the client address, the domain, the sender and the HELO name
// (the %{h} and %{s} macros can make each of them matter), holding the
// whole verdict. A temperror is never kept: the next call asks again.

#include <cstddef>
#include <optional>
#include <string>

#include "component/answer_ring.h"
#include "kalvora/spf_result.h"

namespace kalvora::component {

struct CheckHostEntry {
  std::string ip;
  std::string domain;
  std::string sender;
  std::string helo;
  bool filled = false;
  SpfVerdict verdict;
};

class CheckHostCache {
 public:
  std::optional<SpfVerdict> find(const std::string& ip, const std::string& domain,
                                 const std::string& sender, const std::string& helo) const {
    for (std::size_t index = 0; index < ring_slots; ++index) {
      const CheckHostEntry& entry = ring_.slot(index);
      if (!entry.filled) return std::nullopt;
      if (entry.ip == ip && entry.domain == domain && entry.sender == sender && entry.helo == helo) {
        return entry.verdict;
      }
    }
    return std::nullopt;
  }

  void remember(const std::string& ip, const std::string& domain, const std::string& sender,
                const std::string& helo, const SpfVerdict& verdict) {
    if (verdict.result == SpfResult::temperror) return;
    ring_.write({ip, domain, sender, helo, true, verdict});
  }

 private:
  AnswerRing<CheckHostEntry> ring_;
};

}  // namespace kalvora::component
