#pragma once
// A scripted name server for unit tests: answers each query from the records
// a test put in for its name and type (names compared without regard to
// case), with an empty answer for anything else, and counts the questions.
// An empty answer carries the zone's SOA in its authority section, as an
// authoritative server's does, so that it may be remembered for its
// negative TTL (RFC 2308); a test may change the zone between questions.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/dns_packet.h"

namespace kalvora::testing {

/// The question name of a query datagram, as written there.
std::string question_name(const Bytes& query);
std::uint16_t question_type(const Bytes& query);

class FakeZone {
 public:
  static constexpr std::uint16_t type_a = 1;
  static constexpr std::uint16_t type_ptr = 12;
  static constexpr std::uint16_t type_mx = 15;
  static constexpr std::uint16_t type_txt = 16;

  FakeZone& a(const std::string& name, const std::string& address);
  FakeZone& mx(const std::string& name, std::uint16_t preference, const std::string& host);
  FakeZone& ptr(const std::string& name, const std::string& host);
  FakeZone& txt(const std::string& name, const std::vector<std::string>& strings);
  FakeZone& cname(const std::string& name, std::uint16_t type, const std::string& target);
  /// An NS record in the authority section of the answers for name and type.
  FakeZone& authority(const std::string& name, std::uint16_t type);
  /// Questions for name and type get no answer at all.
  FakeZone& silent(const std::string& name, std::uint16_t type);
  /// Questions for name and type are answered again (from their records,
  /// or empty).
  FakeZone& answering(const std::string& name, std::uint16_t type);
  /// Drops the records of name and type: the name is then empty.
  FakeZone& remove(const std::string& name, std::uint16_t type);
  /// The SOA's TTL and MINIMUM of every empty answer (3600 until set): the
  /// time that answer may be remembered.
  FakeZone& negative_ttl(std::uint32_t seconds);
  /// The TTL of the records added after this call (3600 until then).
  FakeZone& ttl(std::uint32_t seconds);

  /// How often name (in any letter case) was asked with type.
  int asked(const std::string& name, std::uint16_t type) const;

  /// A responder for FakePlatform that answers from this zone; the zone
  /// must outlive it.
  std::function<std::vector<Delivery>(const Bytes&)> responder();

 private:
  using Step = std::function<void(PacketBuilder&)>;
  static std::string key(const std::string& name, std::uint16_t type);
  FakeZone& add(const std::string& name, std::uint16_t type, Step step);

  std::map<std::string, std::vector<Step>> records_;
  std::map<std::string, bool> silent_;
  // Per name and type: the records added that are not CNAMEs.
  std::map<std::string, int> not_only_aliases_;
  std::uint32_t negative_ttl_ = 3600;
  std::uint32_t ttl_ = 3600;
  std::map<std::string, int> asked_;
};

}  // namespace kalvora::testing
