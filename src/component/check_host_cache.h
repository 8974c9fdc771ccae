#pragma once
// The check_host verdicts an object remembers: an answer ring of its own,
// keyed by the client address, the domain, the sender and the HELO name
// (the %{h} and %{s} macros can make each of them matter), holding the
// whole verdict for as long as the answers it was made from allow. A
// temperror, or any verdict that a failed question touched, is never kept:
// the next call asks again.

#include <cstddef>
#include <optional>
#include <string>

#include "component/answer_ring.h"
#include "kalvora/spf_result.h"
#include "resolver/answer_lifetime.h"

namespace kalvora::component {

struct CheckHostEntry {
  std::string ip;
  std::string domain;
  std::string sender;
  std::string helo;
  bool filled = false;
  SpfVerdict verdict;
  resolver::Freshness freshness{};
};

class CheckHostCache {
 public:
  std::optional<SpfVerdict> find(const std::string& ip, const std::string& domain,
                                 const std::string& sender, const std::string& helo) const {
    for (std::size_t index = 0; index < ring_slots; ++index) {
      const CheckHostEntry& entry = ring_.slot(index);
      if (!entry.filled) return std::nullopt;
      if (entry.ip == ip && entry.domain == domain && entry.sender == sender &&
          entry.helo == helo && entry.freshness.usable()) {
        return entry.verdict;
      }
    }
    return std::nullopt;
  }

  void remember(const std::string& ip, const std::string& domain, const std::string& sender,
                const std::string& helo, const SpfVerdict& verdict,
                const resolver::Freshness& freshness) {
    if (verdict.result == SpfResult::temperror || !freshness.usable()) return;
    ring_.write({ip, domain, sender, helo, true, verdict, freshness});
  }

 private:
  AnswerRing<CheckHostEntry> ring_;
};

}  // namespace kalvora::component
