#pragma once
// A zone for check_host scenarios, served to the component through the
// fake platform: records by owner name (any letter case) and type, CNAMEs
// followed inside the zone, a name that is not in the zone as NXDOMAIN, a
// name without records of the type as no data, and names marked silent
// (time-outs) without any answer for the types they have no records of.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/dns_packet.h"
#include "support/fake_platform.h"

namespace kalvora::testing {

class ScenarioZone {
 public:
  static constexpr std::uint16_t type_cname = 5;
  static constexpr std::uint16_t type_aaaa = 28;

  /// A record with its data as written on the wire.
  ScenarioZone& add(const std::string& name, std::uint16_t type, Bytes data);
  ScenarioZone& a(const std::string& name, const std::string& dotted_quad);
  ScenarioZone& aaaa(const std::string& name, const std::string& address);
  ScenarioZone& mx(const std::string& name, std::uint16_t preference, const std::string& host);
  ScenarioZone& ptr(const std::string& name, const std::string& host);
  ScenarioZone& txt(const std::string& name, const std::vector<std::string>& strings);
  ScenarioZone& cname(const std::string& name, const std::string& target);
  /// The name exists, holding nothing (yet).
  ScenarioZone& exists(const std::string& name);
  /// Questions for the name's missing types get no answer.
  ScenarioZone& silent(const std::string& name);
  /// Questions for this name get SERVFAIL.
  ScenarioZone& failing(const std::string& name);

  /// The answers for one query datagram: none for silence.
  std::vector<Delivery> answer(const Bytes& query);

 private:
  struct Node {
    std::multimap<std::uint16_t, Bytes> records;
    bool silent = false;
    bool failing = false;
  };
  Node& node(const std::string& name);
  const Node* find(const std::string& name) const;

  std::map<std::string, Node> nodes_;
};

}  // namespace kalvora::testing
