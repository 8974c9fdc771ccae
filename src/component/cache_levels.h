#pragma once
// The cache levels in front of every pooled question, shared by DNSClass
// and its workers: the last-query memo, then (for some questions) an answer
// ring, then the real question. Every answer not taken from the ring is
// written into it, one replayed from the memo included. Each entry is used
// for as long as the answers it came from allow (resolver/
// answer_lifetime.h): an answer that a failed question touched serves the
// call that made it and no later one.

#include <cstddef>
#include <string>
#include <utility>

#include "component/answer_ring.h"
#include "component/memo.h"
#include "resolver/answer_lifetime.h"

namespace kalvora::component {

/// What `ask` gives, and how long it may be kept.
template <typename Answer>
struct FreshAnswer {
  Answer answer;
  resolver::Freshness freshness;
};

template <typename Ask>
auto watched(Ask&& ask) {
  resolver::LifetimeWatch watch;
  auto answer = std::forward<Ask>(ask)();
  return FreshAnswer<decltype(answer)>{std::move(answer), watch.freshness()};
}

template <typename Answer, typename Ask>
Answer answer_through_memo(LastQueryMemo<1, Answer>& memo, const std::string& key, Ask&& ask) {
  if (memo.recalls({key})) return memo.answer;
  auto asked = watched(std::forward<Ask>(ask));
  memo.store({key}, asked.answer, asked.freshness);
  return std::move(asked.answer);
}

/// The longest key the reverse-name, mail-exchanger and list caches keep: no
/// address or domain that a mail server meets comes near it. A longer key
/// is answered afresh every time (it may still be asked: a reverse name
/// takes only the first four pieces of the text) and never kept, so that
/// texts of any length cannot fill the memos and the 51 slots of every ring.
inline constexpr std::size_t max_remembered_key_length = 255;

template <typename Answer, typename Ask>
Answer answer_through_ring(LastQueryMemo<1, Answer>& memo, AnswerRing<KeyedEntry<Answer>>& ring,
                           const std::string& key, Ask&& ask) {
  if (key.size() > max_remembered_key_length) return std::forward<Ask>(ask)();
  FreshAnswer<Answer> found{};
  bool from_ring = false;
  if (memo.recalls({key})) {
    found = {memo.answer, memo.freshness};
  } else if (auto slot = find_key_slot(ring, key)) {
    found = {ring.slot(*slot).answer, ring.slot(*slot).freshness};
    from_ring = true;
  } else {
    found = watched(std::forward<Ask>(ask));
  }
  memo.store({key}, found.answer, found.freshness);
  if (!from_ring) ring.write({key, found.answer, found.freshness});
  return std::move(found.answer);
}

/// A record check (check_spf, check_cid) through its memo, keyed by the
/// domain, the address and the record text. The key is compared before the
/// check and stored after it, with the domain as the check left it:
/// check_spf puts the domain of an e-mail address into the caller's
/// variable, which `domain` refers to.
template <typename Check>
bool answer_through_check_memo(LastQueryMemo<3, bool>& memo, const std::string& domain,
                               const std::string& ipnumber, const std::string& record,
                               Check&& check) {
  if (memo.recalls({domain, ipnumber, record})) return memo.answer;
  auto checked = watched(std::forward<Check>(check));
  memo.store({domain, ipnumber, record}, checked.answer, checked.freshness);
  return checked.answer;
}

/// The list ring's answer for this host and zone with its freshness; an
/// empty answer for a miss.
inline FreshAnswer<std::string> find_list_entry(const ListRing& ring, std::string_view host,
                                                std::string_view zone) {
  if (auto slot = find_list_slot(ring, host, zone)) {
    return {ring.slot(*slot).answer, ring.slot(*slot).freshness};
  }
  return {};
}

/// A block-list or allow-list question. `ask` may replace a host name in
/// `remotehost` by its address; memo and ring are keyed by what it holds
/// afterwards. A host or zone longer than max_remembered_key_length is
/// answered afresh and kept nowhere, as the reverse-name keys are.
template <typename Ask>
std::string answer_list_question(LastQueryMemo<2, std::string>& memo, ListRing& ring,
                                 std::string& remotehost, const std::string& rdbserver,
                                 Ask&& ask) {
  auto too_long = [&] {
    return remotehost.size() > max_remembered_key_length ||
           rdbserver.size() > max_remembered_key_length;
  };
  if (too_long()) {
    if (remotehost.empty() || rdbserver.empty()) return {};
    return std::forward<Ask>(ask)(remotehost);
  }
  FreshAnswer<std::string> found{};
  bool from_ring = false;
  if (memo.recalls({remotehost, rdbserver})) {
    found = {memo.answer, memo.freshness};
  } else if (!remotehost.empty() && !rdbserver.empty()) {
    found = find_list_entry(ring, remotehost, rdbserver);
    from_ring = !found.answer.empty();
    if (!from_ring) found = watched([&] { return std::forward<Ask>(ask)(remotehost); });
  }
  if (too_long()) return std::move(found.answer);
  memo.store({remotehost, rdbserver}, found.answer, found.freshness);
  if (!from_ring) ring.write({remotehost, rdbserver, found.answer, found.freshness});
  return std::move(found.answer);
}

}  // namespace kalvora::component
