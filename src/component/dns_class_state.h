#pragma once
// What a DNSClass object owns: its ten workers, the pool counter, one memo
// per method and four answer rings. All of it lives as long as the object.

#include <array>
#include <cstdint>

#include "component/answer_ring.h"
#include "component/check_host_cache.h"
#include "component/interndns.h"
#include "component/memo.h"
#include "component/policy_cache.h"
#include "component/question_memos.h"
#include "kalvora/dns_class.h"

namespace kalvora::detail {

inline constexpr std::int16_t worker_pool_size = 10;

struct DNSClassState {
  std::array<component::interndns, worker_pool_size> workers;
  std::int16_t worker_counter = 0;

  component::QuestionMemos memos;
  component::PolicyMemo eval_spf;
  component::PolicyMemo eval_cid;

  component::PtrRing ptr_ring;
  component::HasMxRing has_mx_ring;
  /// Shared by lookup_rbl and lookup_rwl.
  component::ListRing list_ring;
  /// Shared by eval_spf (kind 1) and eval_cid (kind 2).
  component::PolicyRing policy_ring;
  /// The check_host verdicts, apart from every legacy cache.
  component::CheckHostCache check_host_cache;

  /// The worker for the next pooled call, in strict rotation 0 to 9.
  component::interndns& next_worker() {
    std::int16_t index = worker_counter;
    ++worker_counter;
    if (worker_counter > worker_pool_size - 1) worker_counter = 0;
    return workers[static_cast<std::size_t>(index)];
  }
};

/// Reaches an object's state from inside the component (and its tests).
struct DNSClassAccess {
  static DNSClassState& state(DNSClass& object) { return *object.state_; }
};

}  // namespace kalvora::detail
