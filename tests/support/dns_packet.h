#pragma once
// Builds DNS answer messages for tests: a header, one question and records
// in the answer and authority sections. Names are written uncompressed
// unless a record asks for a pointer to the question name.

#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace kalvora::testing {

/// A name in label form with its terminating zero byte.
Bytes wire_name(const std::string& name);

/// TXT record data: each string after a length byte of its size.
Bytes txt_data(const std::vector<std::string>& strings);

class PacketBuilder {
 public:
  PacketBuilder(std::uint16_t id, const std::string& question_name, std::uint16_t question_type);

  /// The identifier and question of a query datagram, echoed.
  static PacketBuilder answering(const Bytes& query);

  PacketBuilder& a(const std::string& owner, const std::string& dotted_quad);
  PacketBuilder& mx(const std::string& owner, std::uint16_t preference, const std::string& host);
  PacketBuilder& ptr(const std::string& owner, const std::string& host);
  PacketBuilder& cname(const std::string& owner, const std::string& target);
  /// A TXT record whose data is the strings, each after its length byte.
  PacketBuilder& txt(const std::string& owner, const std::vector<std::string>& strings);
  /// The TTL of the records added after this call (3600 until then).
  PacketBuilder& ttl(std::uint32_t seconds);
  /// A SOA record in the authority section, as a negative answer carries
  /// it (RFC 2308): its own TTL and the MINIMUM field.
  PacketBuilder& authority_soa(const std::string& owner, std::uint32_t record_ttl,
                               std::uint32_t minimum);
  /// An NS record in the authority section.
  PacketBuilder& authority_ns(const std::string& owner, const std::string& host);
  /// A record with any type and data; the owner is the question name
  /// through a compression pointer when `owner` is empty.
  PacketBuilder& raw_answer(const std::string& owner, std::uint16_t type, const Bytes& data);
  /// The response code of the header (0 NOERROR, 2 SERVFAIL, 3 NXDOMAIN...).
  PacketBuilder& response_code(std::uint8_t code);
  /// Sets the TC bit: the server cut the answer short.
  PacketBuilder& truncated();
  /// An EDNS0 OPT record in the additional section (RFC 6891) whose TTL
  /// field carries `extended_code`, the upper eight bits of the response
  /// code (1 with a header code of 0: BADVERS).
  PacketBuilder& opt_record(std::uint8_t extended_code);
  /// Leaves the question section out: QDCOUNT 0.
  PacketBuilder& without_question();

  Bytes build() const;

 private:
  Bytes record(const std::string& owner, std::uint16_t type, const Bytes& data) const;

  std::uint16_t id_;
  std::uint32_t ttl_ = 3600;
  std::uint8_t flags_high_ = 0x81;  // QR, RD
  std::uint8_t flags_low_ = 0x80;   // RA, NOERROR
  Bytes question_;
  std::vector<Bytes> answers_;
  std::vector<Bytes> authorities_;
  std::vector<Bytes> additionals_;
  bool with_question_ = true;
};

/// A responder that answers every query with what `build` makes of it.
template <typename Build>
auto answer_each_query(Build build) {
  return [build](const Bytes& query) {
    return std::vector<Delivery>{{FakePlatform::server(), build(query)}};
  };
}

}  // namespace kalvora::testing
