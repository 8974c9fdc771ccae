#pragma once
// The resolver's module state. Every thread has its own copy, shared by all
// objects of the component on that thread, filled at first use and never
// refreshed; nothing here is locked because nothing here is shared.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kalvora/metrics.h"

namespace kalvora::resolver {

/// The machine facts the exchange needs.
struct ResolverSettings {
  std::string settings_root_name;
  std::vector<std::string> name_servers;
  std::int32_t name_server_count = 0;
  std::string local_domain;
  std::string local_parent_domain;
  /// 0 until the first discovery reads it; afterwards 100 or more.
  std::int32_t dns_timeout_ms = 0;
};

/// The mail-exchanger records of the last MX answer decoded.
struct MxScratch {
  std::vector<std::pair<std::string, std::uint16_t>> mx_records;
  std::string best_mx_host;
  std::vector<std::string> sorted_mx_hosts;
};

/// Names that gave no answer, so that they are not asked again. The slots
/// keep the shape callers have always seen (the last two empty, at most
/// 999 names, cleared when the 1000th is recorded); the folded set makes the
/// membership test one hash look-up instead of a scan of 1000 slots.
class NoAnswerList {
 public:
  bool holds(const std::string& name) const;
  void record(const std::string& name);
  const std::vector<std::string>& slots() const { return slots_; }

 private:
  std::vector<std::string> slots_;
  std::unordered_set<std::string> folded_names_;
};

struct ResolverState {
  ResolverSettings settings;
  std::string current_query_name;
  MxScratch mx;
  NoAnswerList a_no_answer_names;
  NoAnswerList mx_no_answer_names;
  std::string ptr_query_address;
  bool ptr_repeat_pending = false;
  ExchangeCounters counters;
};

/// The calling thread's resolver state.
ResolverState& resolver_state();

}  // namespace kalvora::resolver
