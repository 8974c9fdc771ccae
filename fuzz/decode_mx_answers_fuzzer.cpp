// Fuzz target for mail-exchanger answers: the input is a received answer
// message, decoded as the exchange does. The thread's scratch is filled with
// leftovers first, to check that every decoding rebuilds it from scratch.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_input.h"
#include "resolver/answer_decode.h"
#include "text/text_rules.h"

using kalvora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  std::span<const std::uint8_t> message(bytes.data(), bytes.size());
  const std::uint16_t answer_count = kalvora::fuzz::u16_at(message, 6);

  auto& mx = kalvora::resolver::mx_scratch();
  mx.mx_records = {{"left.over.example", 0}, {"old.example", 7}};
  mx.best_mx_host = "left.over.example";
  mx.sorted_mx_hosts = {"left.over.example", "old.example", ""};

  std::string best = kalvora::resolver::decode_mx_answers(message, 12, answer_count);
  require(best == mx.best_mx_host, "the best host is returned");
  require(mx.mx_records.size() <= answer_count, "at most one host per answer record");
  if (mx.mx_records.empty()) {
    require(best.empty(), "no records, no best host");
    require(mx.sorted_mx_hosts.empty(), "no records, an empty host list");
  } else {
    require(mx.sorted_mx_hosts.size() == mx.mx_records.size() + 1, "N hosts and one empty entry");
    require(mx.sorted_mx_hosts.back().empty(), "the host list ends with an empty entry");
    require(best == mx.mx_records.front().first, "the best host sorts first");
    for (std::size_t i = 0; i < mx.mx_records.size(); ++i) {
      require(mx.sorted_mx_hosts[i] == mx.mx_records[i].first, "the list follows the records");
      require(!kalvora::text::trim_spaces(mx.mx_records[i].first).empty(), "no empty hosts");
      if (i > 0) {
        require(mx.mx_records[i - 1].second <= mx.mx_records[i].second, "sorted by preference");
      }
    }
  }

  // The same answer decoded again gives the same state.
  auto records = mx.mx_records;
  auto hosts = mx.sorted_mx_hosts;
  require(kalvora::resolver::decode_mx_answers(message, 12, answer_count) == best,
          "decoding is repeatable");
  require(mx.mx_records == records && mx.sorted_mx_hosts == hosts, "the scratch is rebuilt");

  // Sorting sorted records changes nothing.
  kalvora::resolver::sort_mx_records();
  require(mx.mx_records == records, "sorting is stable");
  return 0;
}
