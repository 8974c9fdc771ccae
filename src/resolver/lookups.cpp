#include "resolver/lookups.h"

#include <algorithm>

#include "resolver/answer_decode.h"
#include "resolver/answer_lifetime.h"
#include "resolver/exchange.h"
#include "resolver/settings.h"
#include "text/text_rules.h"

namespace kalvora::resolver {
namespace {

bool has_no_item(const StringArray& list) {
  return list.empty() || (list.size() == 1 && list.front().empty());
}

// Turns the decoders' trailing "" into a copy of the last item.
StringArray with_last_item_repeated(StringArray list) {
  list.back() = list[list.size() - 2];
  return list;
}

// Only an answer the server stood behind, or a name too short ever to be
// asked, teaches that a name has nothing. A lost datagram or a failing
// server must not silence a name for good, and a name that cannot be
// encoded costs no datagram while recording it would let long texts fill
// the list's memory.
bool worth_recording(ExchangeStatus status) {
  return status == ExchangeStatus::answered || status == ExchangeStatus::not_askable;
}

bool holds_ignoring_case(const StringArray& list, const std::string& item) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return text::equal_ignoring_case(entry, item); });
}

// Appends into the trailing slot of a list shaped as items plus a repeat.
void append_new_addresses(StringArray& result, const StringArray& addresses) {
  for (const std::string& address : addresses) {
    if (address.empty() || holds_ignoring_case(result, address)) continue;
    result.back() = text::lower_cp1252(address);
    result.emplace_back();
  }
}

}  // namespace

NoAnswerList& a_no_answer_names() {
  thread_local NoAnswerList names;
  return names;
}

NoAnswerList& mx_no_answer_names() {
  thread_local NoAnswerList names;
  return names;
}

namespace {

// Asks through `query` unless the list holds the name; a name the answer
// showed to have nothing is recorded for that answer's negative TTL.
template <typename Query>
StringArray lookup_through_no_answer_list(NoAnswerList& known_empty, const std::string& name,
                                          StringArray held_shape, Query&& query) {
  if (known_empty.holds(name)) return held_shape;
  LifetimeWatch watch;
  Asked<StringArray> asked = query(name);
  if (has_no_item(asked.value)) {
    if (worth_recording(asked.status)) known_empty.record(name, watch.freshness());
    return {};
  }
  return with_last_item_repeated(std::move(asked.value));
}

}  // namespace

StringArray lookup_a(const std::string& name) {
  return lookup_through_no_answer_list(a_no_answer_names(), name, {""}, query_a);
}

StringArray lookup_mx(const std::string& domain) {
  return lookup_through_no_answer_list(mx_no_answer_names(), domain, {}, query_mx_hosts);
}

StringArray lookup_mx_addresses(const std::string& domain) {
  StringArray hosts = lookup_mx(domain);
  if (hosts.empty() || hosts.front().empty()) return {""};
  StringArray result;
  bool first_host = true;
  // The list's last entry repeats the host before it, whose addresses are
  // in hand by then: asking for them again could add no address.
  hosts.pop_back();
  for (const std::string& host : hosts) {
    if (host.empty()) continue;
    if (first_host) {
      result = lookup_a(host);
      first_host = false;
      continue;
    }
    StringArray addresses = lookup_a(host);
    if (addresses.empty() || addresses.front().empty()) continue;
    if (result.empty() || result.front().empty()) continue;
    append_new_addresses(result, addresses);
  }
  if (result.size() >= 2 && result.back().empty()) result.back() = result[result.size() - 2];
  return result;
}

StringArray mx_host_list(const std::string& domain) {
  if (!query_best_mx(domain).empty()) return query_mx_hosts(domain).value;
  if (domain.find('.') != std::string::npos) return query_mx_hosts(text::last_two_labels(domain)).value;
  return {};
}

bool lookup_has_mx(const std::string& domain) { return !mx_host_list(domain).empty(); }

std::string query_best_mx(const std::string& name) {
  std::string asked_name = name;
  while (true) {
    Asked<std::string> asked =
        ask_and_decode<std::string>(asked_name, QueryType::mx, asked_name.size(), [](AnswerBuffer& answer) {
          return decode_mx_answers(answer.message(), 12, answer.answer_count());
        });
    if (!answer_arrived(asked.status)) return "";
    if (asked.answer_count != 0) return asked.value;
    const std::string& parent = resolver_settings().local_parent_domain;
    const std::string& current = current_query_name();
    std::size_t found = current.find(parent);
    std::size_t first_dot = current.find('.');
    // A name without a label to drop would be asked again for ever.
    if (parent.empty() || found == std::string::npos || found == 0 ||
        first_dot == std::string::npos) {
      return "";
    }
    asked_name = current.substr(first_dot + 1);
  }
}

}  // namespace kalvora::resolver
