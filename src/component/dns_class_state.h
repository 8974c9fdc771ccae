#pragma once
// What a DNSClass object owns: its ten workers, the pool counter, one memo
// per method and four answer rings. All of it lives as long as the object.
// Making one is cheap: workers are made when first drawn, and ring slots
// take memory only once written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/answer_ring.h"
#include "component/check_host_cache.h"
#include "component/interndns.h"
#include "component/memo.h"
#include "component/policy_cache.h"
#include "component/question_memos.h"
#include "kalvora/dns_class.h"

namespace kalvora::detail {

inline constexpr std::int16_t worker_pool_size = 10;

/// The ten workers, each made when it is first drawn: a worker that was
/// never drawn could only have answered as a fresh one.
class WorkerPool {
 public:
  component::interndns& operator[](std::size_t index) {
    std::unique_ptr<component::interndns>& worker = workers_[index];
    if (!worker) worker = std::make_unique<component::interndns>();
    return *worker;
  }
  /// A worker not drawn yet reads as a fresh one.
  const component::interndns& operator[](std::size_t index) const {
    static const component::interndns fresh;
    const std::unique_ptr<component::interndns>& worker = workers_[index];
    return worker ? *worker : fresh;
  }
  /// The same with the index checked: std::out_of_range beyond 9.
  component::interndns& at(std::size_t index) {
    workers_.at(index);
    return (*this)[index];
  }
  const component::interndns& at(std::size_t index) const {
    workers_.at(index);
    return (*this)[index];
  }

 private:
  // Each worker apart, so that the object itself stays small.
  std::array<std::unique_ptr<component::interndns>, worker_pool_size> workers_;
};

struct DNSClassState {
  WorkerPool workers;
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

/// The name this machine goes by, for SPF's %{r} and as the receiver and
/// authserv-id of the trace header fields; "unknown" (RFC 7208 7.3) when
/// the machine has none. Asked of the platform once per thread.
const std::string& receiver_name();

/// Reaches an object's state from inside the component (and its tests).
struct DNSClassAccess {
  static DNSClassState& state(DNSClass& object) { return *object.state_; }
};

}  // namespace kalvora::detail
