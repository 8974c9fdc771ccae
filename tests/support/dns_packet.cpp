/*
 * Assembles DNS messages octet by octet, so that tests control exactly what a resolver receives.
 * The builder encodes each record as it is added and keeps it in the list for its section; build()
 * then writes the header, takes the counts from those lists and appends the sections in wire
 * order. The record methods share the current TTL, so ttl() has to be called before the records it
 * is meant for. Values are encoded as given, which also allows replies that are truncated or lack
 * a question.
 */
#include "support/dns_packet.h"

#include <algorithm>

#include "platform/platform.h"

namespace kalvora::testing {
namespace {

// DNS integers are big-endian, so the high octet goes first.
void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

}  // namespace

// Writes each label after its length and ends with the zero octet of the root: "ab.c" becomes 2 a
// b 1 c 0. An empty name gives the root alone, and one trailing dot changes nothing. Callers keep
// labels within the 63 octets DNS allows.
Bytes wire_name(const std::string& name) {
  Bytes out;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

// Each string gets a one-octet length, so a piece may hold at most 255 octets; longer texts must
// be passed as several pieces.
Bytes txt_data(const std::vector<std::string>& strings) {
  Bytes out;
  for (const std::string& piece : strings) {
    out.push_back(static_cast<std::uint8_t>(piece.size()));
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

PacketBuilder::PacketBuilder(std::uint16_t id, const std::string& question_name,
                             std::uint16_t question_type)
    : id_(id), question_(wire_name(question_name)) {
  put16(question_, question_type);
  // Class 1 is IN.
  put16(question_, 1);
}

PacketBuilder PacketBuilder::answering(const Bytes& query) {
  // Copies the query's ID so that the reply matches it. The empty question made here is replaced
  // below. The query must contain the full 12-octet header.
  PacketBuilder builder(static_cast<std::uint16_t>(query.at(0) << 8 | query.at(1)), "", 0);
  // The question alone: the query's additional section (its EDNS0 record)
  // is not echoed.
  std::size_t end = 12;
  while (end < query.size() && query[end] != 0) end += 1 + query[end];
  // Steps over the root octet, the type and the class. For "ab.c" the walk goes 12, 15, 17 and
  // stops at the zero; 17 + 5 = 22, so octets 12 to 21 are copied. The minimum keeps a query cut
  // short from being read past its end.
  end = std::min(end + 5, query.size());
  builder.question_.assign(query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(end));
  return builder;
}

Bytes PacketBuilder::record(const std::string& owner, std::uint16_t type, const Bytes& data) const {
  // An empty owner becomes a compression pointer to offset 12, where the question's name starts
  // right after the header. It has that meaning only while the question is included.
  Bytes out = owner.empty() ? Bytes{0xC0, 0x0C} : wire_name(owner);
  put16(out, type);
  put16(out, 1);
  put16(out, static_cast<std::uint16_t>(ttl_ >> 16));
  put16(out, static_cast<std::uint16_t>(ttl_ & 0xffff));
  put16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

PacketBuilder& PacketBuilder::a(const std::string& owner, const std::string& dotted_quad) {
  // Text that does not parse still adds a record, with a default-constructed address.
  auto address = netutil::parse_dotted_quad(dotted_quad).value_or(platform::Ipv4Address{});
  return raw_answer(owner, 1, Bytes(address.octets.begin(), address.octets.end()));
}

PacketBuilder& PacketBuilder::mx(const std::string& owner, std::uint16_t preference,
                                 const std::string& host) {
  Bytes data;
  put16(data, preference);
  Bytes name = wire_name(host);
  data.insert(data.end(), name.begin(), name.end());
  return raw_answer(owner, 15, data);
}

PacketBuilder& PacketBuilder::ptr(const std::string& owner, const std::string& host) {
  return raw_answer(owner, 12, wire_name(host));
}

PacketBuilder& PacketBuilder::cname(const std::string& owner, const std::string& target) {
  return raw_answer(owner, 5, wire_name(target));
}

PacketBuilder& PacketBuilder::txt(const std::string& owner, const std::vector<std::string>& strings) {
  return raw_answer(owner, 16, txt_data(strings));
}

PacketBuilder& PacketBuilder::ttl(std::uint32_t seconds) {
  ttl_ = seconds;
  return *this;
}

PacketBuilder& PacketBuilder::authority_soa(const std::string& owner, std::uint32_t record_ttl,
                                            std::uint32_t minimum) {
  Bytes data = wire_name("ns." + owner);
  Bytes mailbox = wire_name("hostmaster." + owner);
  data.insert(data.end(), mailbox.begin(), mailbox.end());
  // Serial, refresh, retry, expire and minimum, in that order. Resolvers use the minimum together
  // with the record's own TTL to decide how long to cache a negative answer, so both can be set.
  for (std::uint32_t field : {1u, 7200u, 900u, 1209600u, minimum}) {
    put16(data, static_cast<std::uint16_t>(field >> 16));
    put16(data, static_cast<std::uint16_t>(field & 0xffff));
  }
  // record() reads ttl_, so it is swapped for this one record and restored, leaving later records
  // with the TTL chosen before.
  std::uint32_t kept = ttl_;
  ttl_ = record_ttl;
  authorities_.push_back(record(owner, 6, data));
  ttl_ = kept;
  return *this;
}

PacketBuilder& PacketBuilder::authority_ns(const std::string& owner, const std::string& host) {
  authorities_.push_back(record(owner, 2, wire_name(host)));
  return *this;
}

PacketBuilder& PacketBuilder::raw_answer(const std::string& owner, std::uint16_t type,
                                         const Bytes& data) {
  answers_.push_back(record(owner, type, data));
  return *this;
}

PacketBuilder& PacketBuilder::response_code(std::uint8_t code) {
  // Replaces the low four bits and keeps the flags above them. Codes over 15 need the upper bits
  // from opt_record: 16 is extended code 1 with 0 here.
  flags_low_ = static_cast<std::uint8_t>((flags_low_ & 0xf0) | (code & 0x0f));
  return *this;
}

PacketBuilder& PacketBuilder::truncated() {
  // Sets the TC bit only; the records already added stay in the message.
  flags_high_ |= 0x02;
  return *this;
}

PacketBuilder& PacketBuilder::opt_record(std::uint8_t extended_code) {
  // The root name, type 41, the payload size in the class field, then the
  // extended code, version 0 and no flags in the TTL field; no options.
  Bytes opt = {0, 0, 41};
  put16(opt, 1232);
  // The last two zeros are the data length, as there are no options.
  opt.insert(opt.end(), {extended_code, 0, 0, 0, 0, 0});
  additionals_.push_back(opt);
  return *this;
}

PacketBuilder& PacketBuilder::without_question() {
  with_question_ = false;
  return *this;
}

Bytes PacketBuilder::build() const {
  Bytes out;
  put16(out, id_);
  out.insert(out.end(), {flags_high_, flags_low_});
  // The count must follow the same switch as the question itself, or a parser would read the first
  // answer as a question.
  put16(out, with_question_ ? 1 : 0);
  put16(out, static_cast<std::uint16_t>(answers_.size()));
  put16(out, static_cast<std::uint16_t>(authorities_.size()));
  put16(out, static_cast<std::uint16_t>(additionals_.size()));
  if (with_question_) out.insert(out.end(), question_.begin(), question_.end());
  for (const Bytes& record : answers_) out.insert(out.end(), record.begin(), record.end());
  for (const Bytes& record : authorities_) out.insert(out.end(), record.begin(), record.end());
  for (const Bytes& record : additionals_) out.insert(out.end(), record.begin(), record.end());
  return out;
}

}  // namespace kalvora::testing
