#pragma once
// The cache levels in front of every pooled question, shared by DNSClass
// and its workers: the last-query memo, then (for some questions) an answer
// ring, then the real question. Every answer not taken from the ring is
// written into it, one replayed from the memo included.

#include <cstddef>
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

/// A record check (check_spf, check_cid) through its memo, keyed by the
/// domain, the address and the record text. The key is compared before the
/// check and stored after it, with the domain as the check left it:
/// check_spf puts the domain of an e-mail address into the caller's
/// variable, which `domain` refers to.
template <typename Check>
bool answer_through_check_memo(LastQueryMemo<3, bool>& memo, const std::string& domain,
                               const std::string& ipnumber, const std::string& record,
                               Check&& check) {
  if (memo.holds({domain, ipnumber, record})) return memo.answer;
  bool allowed = std::forward<Check>(check)();
  memo.store({domain, ipnumber, record}, allowed);
  return allowed;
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
  std::string answer;
  bool from_ring = false;
  if (memo.holds({remotehost, rdbserver})) {
    answer = memo.answer;
  } else if (!remotehost.empty() && !rdbserver.empty()) {
    answer = find_list_answer(ring, remotehost, rdbserver);
    from_ring = !answer.empty();
    if (!from_ring) answer = std::forward<Ask>(ask)(remotehost);
  }
  if (too_long()) return answer;
  memo.store({remotehost, rdbserver}, answer);
  if (!from_ring) ring.write({remotehost, rdbserver, answer});
  return answer;
}

}  // namespace kalvora::component
