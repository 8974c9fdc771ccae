/*
 * Scans the list and policy rings for a usable entry under the asked key and gives its slot
 * number, from which the caller reads answer and freshness together. A hit is reported through
 * note_used, so that an answer built on it is kept no longer than the entry itself.
 */
#include "component/answer_ring.h"

namespace kalvora::component {

std::optional<std::size_t> find_list_slot(const ListRing& ring, std::string_view host,
                                          std::string_view zone) {
  for (std::size_t i = 0; i < ring_slots; ++i) {
    const ListEntry& entry = ring.slot(i);
    if (entry.host == host && entry.zone == zone && !entry.answer.empty() &&
        entry.freshness.usable()) {
      resolver::note_used(entry.freshness);
      return i;
    }
    // A stored miss keeps its host and zone, so the scan goes on past it to an answer in a later
    // slot.
    if (entry.host.empty() && entry.zone.empty() && entry.answer.empty()) return std::nullopt;
  }
  return std::nullopt;
}

std::string find_list_answer(const ListRing& ring, std::string_view host, std::string_view zone) {
  auto slot = find_list_slot(ring, host, zone);
  return slot ? ring.slot(*slot).answer : std::string();
}

std::optional<std::size_t> find_policy_slot(const PolicyRing& ring, std::string_view domain,
                                            std::string_view address, std::int16_t kind) {
  for (std::size_t i = 0; i < ring_slots; ++i) {
    const PolicyEntry& entry = ring.slot(i);
    if (entry.kind == kind && entry.domain == domain && entry.address == address &&
        entry.freshness.usable()) {
      resolver::note_used(entry.freshness);
      return i;
    }
    if (entry.kind == 0) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kalvora::component
