/*
 * Asks DNS questions and turns each answer into an outcome with text values. The single-name
 * lookups pass their decoder to lookup, which refuses empty labels, runs the exchange and leaves
 * status, response code and values to lookup_of. The decoders share walk_answers, which follows
 * aliases and hands over only records that answer the question. The lookup over several names uses
 * a batch instead of lookup, but ends in the same lookup_of.
 */
#include "resolver/rfc_lookups.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "resolver/answer_decode.h"
#include "resolver/wire_reader.h"
#include "text/text_rules.h"

namespace kalvora::resolver {
namespace {

// The DNS header takes 12 bytes, so the first question starts here.
constexpr std::size_t question_offset = 12;
// The legacy members send nothing for names under five characters; these
// lookups ask every name, so the tested length is always enough.
constexpr std::size_t any_length = 5;

constexpr std::uint16_t cname_type = 5;

// Calls `take` with the header and data reader of each answer record that
// answers the question, in answer order, until the records or the message
// run out. A record answers it when its owner is the name asked or the
// target of a CNAME on the chain from it, the chain read in answer order as
// a server writes it (RFC 1034, 4.3.2); a record of any other owner is
// skipped, as a resolver skips it: it says nothing about the name asked.
template <typename Take>
void walk_answers(std::span<const std::uint8_t> message, std::uint16_t answer_count, Take take) {
  WireReader reader(message, question_offset);
  std::string chain_end;
  // The chain starts at the name in the message's own question section, so a message without a
  // question, or with an unreadable name in it, yields no records.
  if (question_count(message) == 0 || !decode_dns_name(reader, chain_end)) return;
  // Steps over the question's type and class, two bytes each. The loop below starts at 1 because
  // the first question is then fully read.
  reader.skip(4);
  for (std::uint16_t i = 1; i < question_count(message) && reader.ok(); ++i) skip_question(reader);
  std::string owner;
  for (std::uint16_t i = 0; i < answer_count && reader.ok(); ++i) {
    RecordHeader header = read_record_header(reader, owner);
    // The data is taken from the outer reader before any test, so a record that is skipped or
    // badly encoded still leaves the reader at the next one.
    WireReader data = reader.take(header.rdlength);
    if (!reader.ok()) return;
    if (!text::equal_ignoring_ascii_case(owner, chain_end)) continue;
    if (header.type == cname_type) {
      std::string target;
      if (decode_dns_name(data, target)) chain_end = std::move(target);
      continue;
    }
    take(header, data);
  }
}

// The leading-dot test also refuses the root name "." itself. "a..b" is refused by the search for
// two dots, while "example.com." passes once its last dot is set aside.
bool has_empty_label(const std::string& name) {
  if (name.empty() || name.front() == '.') return true;
  // One trailing dot names the root and is allowed.
  std::string_view body(name);
  if (body.back() == '.') body.remove_suffix(1);
  return body.empty() || body.find("..") != std::string_view::npos;
}

template <typename Decode>
RecordLookup lookup_of(ExchangeStatus status, const AnswerBuffer& answer, Decode decode) {
  RecordLookup result;
  // The status is settled before the message is looked at, since only an answered exchange is
  // decoded. The switch has no default: a new status needs its own case, or it would fall out of
  // the switch and be treated as an answer.
  switch (status) {
    case ExchangeStatus::answered:
      break;
    case ExchangeStatus::not_askable:
    case ExchangeStatus::unencodable:
      result.outcome = LookupOutcome::invalid_name;
      return result;
    case ExchangeStatus::server_failure:
    case ExchangeStatus::budget_exhausted:
    case ExchangeStatus::cache_only_refused:
    case ExchangeStatus::failed:
      result.outcome = LookupOutcome::failed;
      return result;
  }
  // Tested before decoding, so a reply that denies the name gives no values even if it carries
  // records, such as the CNAME that led to the missing name.
  if (response_code(answer.padded()) == response_no_such_name) {
    result.outcome = LookupOutcome::no_such_name;
    return result;
  }
  result.values = decode(answer.message(), answer.answer_count());
  result.outcome = result.values.empty() ? LookupOutcome::no_data : LookupOutcome::found;
  return result;
}

template <typename Decode>
RecordLookup lookup(const std::string& name, QueryType type, Decode decode) {
  if (has_empty_label(name)) return {LookupOutcome::invalid_name, {}};
  AnswerBuffer answer;
  ExchangeStatus status = run_exchange(name_to_ask(name), type, any_length, answer);
  return lookup_of(status, answer, decode);
}

}  // namespace

std::vector<std::string> decode_txt_records(std::span<const std::uint8_t> message,
                                            std::uint16_t answer_count) {
  std::vector<std::string> records;
  walk_answers(message, answer_count, [&](const RecordHeader& header, WireReader& data) {
    if (header.type != static_cast<std::uint16_t>(QueryType::txt)) return;
    std::string joined;
    // TXT data is a row of strings, each behind its length byte: 3 "abc" 2 "de" gives "abcde". A
    // length that runs past the data drops the whole record rather than keeping a part of it. A
    // record with no data at all is kept as an empty string and so still counts as found.
    while (data.remaining() > 0) {
      std::uint8_t length = data.u8();
      auto piece = data.bytes(length);
      if (!data.ok()) return;
      joined.append(piece.begin(), piece.end());
    }
    records.push_back(std::move(joined));
  });
  return records;
}

namespace {

// The addresses of the answer's records of one address type, in answer
// order; a record whose data is not exactly one address is passed over.
std::vector<std::string> decode_address_records(std::span<const std::uint8_t> message,
                                                std::uint16_t answer_count, QueryType type,
                                                bool v6) {
  std::size_t size = v6 ? 16 : 4;
  std::vector<std::string> addresses;
  walk_answers(message, answer_count, [&](const RecordHeader& header, WireReader& data) {
    // The length is compared with the size of one address before anything is copied, so the copy
    // below takes exactly 4 or 16 bytes.
    if (header.type != static_cast<std::uint16_t>(type) || header.rdlength != size) return;
    netutil::IpAddress address;
    address.v6 = v6;
    auto bytes = data.bytes(size);
    std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    addresses.push_back(netutil::format_ip(address));
  });
  return addresses;
}

}  // namespace

std::vector<std::string> decode_a_records(std::span<const std::uint8_t> message,
                                          std::uint16_t answer_count) {
  return decode_address_records(message, answer_count, QueryType::a, false);
}

std::vector<std::string> decode_aaaa_records(std::span<const std::uint8_t> message,
                                             std::uint16_t answer_count) {
  return decode_address_records(message, answer_count, QueryType::aaaa, true);
}

std::vector<std::string> decode_mx_exchanges(std::span<const std::uint8_t> message,
                                             std::uint16_t answer_count) {
  std::vector<std::pair<std::uint16_t, std::string>> records;
  walk_answers(message, answer_count, [&](const RecordHeader& header, WireReader& data) {
    if (header.type != static_cast<std::uint16_t>(QueryType::mx)) return;
    // The 16-bit preference stands before the name in the data and must be read first. A record
    // whose name cannot be decoded is left out.
    std::uint16_t preference = data.u16();
    std::string exchange;
    if (decode_dns_name(data, exchange)) records.emplace_back(preference, std::move(exchange));
  });
  // The sort must be stable to keep ties in answer order: preferences 20 "b", 10 "c", 10 "a" give
  // "c", "a", "b".
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  std::vector<std::string> exchanges;
  exchanges.reserve(records.size());
  for (auto& record : records) exchanges.push_back(std::move(record.second));
  return exchanges;
}

std::vector<std::string> decode_ptr_targets(std::span<const std::uint8_t> message,
                                            std::uint16_t answer_count) {
  std::vector<std::string> targets;
  walk_answers(message, answer_count, [&](const RecordHeader& header, WireReader& data) {
    if (header.type != static_cast<std::uint16_t>(QueryType::ptr)) return;
    std::string target;
    if (decode_dns_name(data, target)) targets.push_back(std::move(target));
  });
  return targets;
}

RecordLookup find_txt_records(const std::string& name) {
  return lookup(name, QueryType::txt, decode_txt_records);
}

RecordLookup find_a_records(const std::string& name) {
  return lookup(name, QueryType::a, decode_a_records);
}

RecordLookup find_aaaa_records(const std::string& name) {
  return lookup(name, QueryType::aaaa, decode_aaaa_records);
}

RecordLookup find_mx_records(const std::string& name) {
  return lookup(name, QueryType::mx, decode_mx_exchanges);
}

void find_address_records_of_each(std::span<const std::string> names, bool v6,
                                  const std::function<bool(const RecordLookup&)>& take) {
  QueryType type = v6 ? QueryType::aaaa : QueryType::a;
  std::vector<BatchQuestion> questions;
  questions.reserve(names.size());
  for (const std::string& name : names) {
    // Names with an empty label get no question, so positions in the batch differ from positions
    // in `names`. The loop below must apply the same test to stay in step.
    if (!has_empty_label(name)) questions.push_back({std::string(name_to_ask(name)), type, any_length});
  }
  ExchangeBatch batch(questions);
  std::size_t next = 0;
  for (const std::string& name : names) {
    if (has_empty_label(name)) {
      if (!take({LookupOutcome::invalid_name, {}})) return;
      continue;
    }
    AnswerBuffer answer;
    // `next` counts only the names that were asked. For "a.example", "b..c", "d.example" the batch
    // holds two questions, and the third name finishes number 1, not 2.
    ExchangeStatus status = batch.finish(next++, answer);
    // When `take` returns false the walk ends here, and the answers of the later names are not
    // collected.
    if (!take(lookup_of(status, answer, v6 ? decode_aaaa_records : decode_a_records))) return;
  }
}

RecordLookup find_ptr_records(const netutil::IpAddress& address) {
  return lookup(netutil::reverse_name(address), QueryType::ptr, decode_ptr_targets);
}

}  // namespace kalvora::resolver
