#pragma once
// The cache levels in front of every pooled question, shared by DNSClass
// and its workers: the last-query memo, then (for some questions) an answer
// ring, then the real question. Every answer not taken from the ring is
// written into it, one replayed from the memo included.

#include <string>
#include <utility>

#include "component/answer_ring.h"
#include "component/memo.h"

namespace kalvora::component {

template <typename Answer, typename Ask>
Answer answer_through_memo(LastQueryMemo<1, Answer>& memo, const std::string& key, Ask&& ask) {
  if (memo.holds({key})) return memo.answer;
  Answer answer = std::forward<Ask>(ask)();
  memo.store({key}, answer);
  return answer;
}

template <typename Answer, typename Ask>
Answer answer_through_ring(LastQueryMemo<1, Answer>& memo, AnswerRing<KeyedEntry<Answer>>& ring,
                           const std::string& key, Ask&& ask) {
  Answer answer{};
  bool from_ring = false;
  if (memo.holds({key})) {
    answer = memo.answer;
  } else if (auto slot = find_key_slot(ring, key)) {
    answer = ring.slot(*slot).answer;
    from_ring = true;
  } else {
    answer = std::forward<Ask>(ask)();
  }
  memo.store({key}, answer);
  if (!from_ring) ring.write({key, answer});
  return answer;
}

/// A block-list or allow-list question. `ask` may replace a host name in
/// `remotehost` by its address; memo and ring are keyed by what it holds
/// afterwards.
template <typename Ask>
std::string answer_list_question(LastQueryMemo<2, std::string>& memo, ListRing& ring,
                                 std::string& remotehost, const std::string& rdbserver,
                                 Ask&& ask) {
  std::string answer;
  bool from_ring = false;
  if (memo.holds({remotehost, rdbserver})) {
    answer = memo.answer;
  } else if (!remotehost.empty() && !rdbserver.empty()) {
    answer = find_list_answer(ring, remotehost, rdbserver);
    from_ring = !answer.empty();
    if (!from_ring) answer = std::forward<Ask>(ask)(remotehost);
  }
  memo.store({remotehost, rdbserver}, answer);
  if (!from_ring) ring.write({remotehost, rdbserver, answer});
  return answer;
}

}  // namespace kalvora::component
