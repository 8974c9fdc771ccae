#pragma once
// Answer rings: 51 recent answers filled in strict rotation, searched from
// slot 0, never cleared. A scan ends at the first slot that decides; a
// still-fresh (empty) slot ends it with a miss. An entry is used no longer
// than the answers it was made from (resolver/answer_lifetime.h): a scan
// passes over one whose time is up as over a slot of another key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resolver/answer_lifetime.h"

namespace kalvora::component {

inline constexpr std::size_t ring_slots = 51;

template <typename Entry>
class AnswerRing {
 public:
  /// The entry in a slot (0 to 50); a slot not yet written is fresh.
  const Entry& slot(std::size_t index) const {
    static const Entry fresh{};
    return index < written_.size() ? written_[index] : fresh;
  }
  /// The slot the next write fills.
  std::int16_t write_counter() const { return write_counter_; }

  /// Fills the slot at the write counter and advances the counter.
  void write(Entry entry) {
    auto index = static_cast<std::size_t>(write_counter_);
    if (index < written_.size()) {
      written_[index] = std::move(entry);
    } else {
      if (written_.empty()) written_.reserve(ring_slots);
      written_.push_back(std::move(entry));
    }
    advance_ring();
  }

 private:
  void advance_ring() {
    ++write_counter_;
    if (write_counter_ > static_cast<std::int16_t>(ring_slots - 1)) write_counter_ = 0;
  }

  // The slots written so far, from slot 0. Writes fill the slots in order,
  // so every slot past these is still fresh, and a ring that was never
  // written costs nothing to make.
  std::vector<Entry> written_;
  std::int16_t write_counter_ = 0;
};

/// An entry keyed by one text: reverse names (answer text) and mail-exchanger
/// presence (answer Boolean).
template <typename Answer>
struct KeyedEntry {
  std::string key;
  Answer answer{};
  resolver::Freshness freshness{};
};

struct ListEntry {
  std::string host;
  std::string zone;
  std::string answer;
  resolver::Freshness freshness{};
};

struct PolicyEntry {
  std::string domain;
  std::string address;
  /// 0 for a fresh slot, 1 for SPF, 2 for Caller-ID.
  std::int16_t kind = 0;
  bool verdict = false;
  resolver::Freshness freshness{};
};

using PtrRing = AnswerRing<KeyedEntry<std::string>>;
using HasMxRing = AnswerRing<KeyedEntry<bool>>;
using ListRing = AnswerRing<ListEntry>;
using PolicyRing = AnswerRing<PolicyEntry>;

/// The first slot whose key equals `key`, whatever its answer; a slot with
/// an empty key ends the scan.
template <typename Answer>
std::optional<std::size_t> find_key_slot(const AnswerRing<KeyedEntry<Answer>>& ring,
                                         std::string_view key) {
  for (std::size_t i = 0; i < ring_slots; ++i) {
    const auto& entry = ring.slot(i);
    if (entry.key == key && entry.freshness.usable()) {
      resolver::note_used(entry.freshness);
      return i;
    }
    if (entry.key.empty()) return std::nullopt;
  }
  return std::nullopt;
}

/// The first slot for this host and zone whose answer is not empty (an
/// empty answer is never a hit).
std::optional<std::size_t> find_list_slot(const ListRing& ring, std::string_view host,
                                          std::string_view zone);
/// That slot's answer; "" for a miss.
std::string find_list_answer(const ListRing& ring, std::string_view host, std::string_view zone);

std::optional<std::size_t> find_policy_slot(const PolicyRing& ring, std::string_view domain,
                                            std::string_view address, std::int16_t kind);

}  // namespace kalvora::component
