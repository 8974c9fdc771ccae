/*
 * Turns scripted zone data into DNS reply packets, so that a resolver under test meets aliases,
 * missing names, server failures and time-outs as wire data. The adding methods encode their
 * values and store them in nodes_ under a normalised name; answer() reads that map and never
 * changes it. For a query it walks from the question name along CNAMEs, collecting them in the
 * reply, until a node settles the outcome. A name has to be added before it is asked, since an
 * absent one is answered as NXDOMAIN.
 */
#include "check_host_scenario_zone.h"

#include <algorithm>

#include "netutil/ip_address.h"
#include "support/fake_zone.h"
#include "text/text_rules.h"

namespace kalvora::testing {
namespace {

std::string lowered(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), text::lower_ascii);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Ends an alias loop: after eight CNAMEs the next node is answered as it stands, so if it lacks
// the type, the reply holds the eight CNAMEs and no data.
constexpr int max_cname_hops = 8;

}  // namespace

ScenarioZone::Node& ScenarioZone::node(const std::string& name) { return nodes_[lowered(name)]; }

// Must not create the node: an empty entry would turn NXDOMAIN into no data for later questions.
const ScenarioZone::Node* ScenarioZone::find(const std::string& name) const {
  auto found = nodes_.find(lowered(name));
  return found == nodes_.end() ? nullptr : &found->second;
}

ScenarioZone& ScenarioZone::add(const std::string& name, std::uint16_t type, Bytes data) {
  node(name).records.emplace(type, std::move(data));
  return *this;
}

ScenarioZone& ScenarioZone::a(const std::string& name, const std::string& dotted_quad) {
  auto address = netutil::parse_ipv4(dotted_quad).value_or(netutil::IpAddress{});
  return add(name, FakeZone::type_a, Bytes(address.bytes.begin(), address.bytes.begin() + 4));
}

ScenarioZone& ScenarioZone::aaaa(const std::string& name, const std::string& address) {
  auto parsed = netutil::parse_ipv6(address).value_or(netutil::IpAddress{});
  return add(name, type_aaaa, Bytes(parsed.bytes.begin(), parsed.bytes.end()));
}

ScenarioZone& ScenarioZone::mx(const std::string& name, std::uint16_t preference,
                               const std::string& host) {
  // The preference goes high byte first, so 10 becomes 0, 10.
  Bytes data{static_cast<std::uint8_t>(preference >> 8), static_cast<std::uint8_t>(preference)};
  Bytes host_name = wire_name(host);
  data.insert(data.end(), host_name.begin(), host_name.end());
  return add(name, FakeZone::type_mx, data);
}

ScenarioZone& ScenarioZone::ptr(const std::string& name, const std::string& host) {
  return add(name, FakeZone::type_ptr, wire_name(host));
}

ScenarioZone& ScenarioZone::txt(const std::string& name, const std::vector<std::string>& strings) {
  return add(name, FakeZone::type_txt, txt_data(strings));
}

ScenarioZone& ScenarioZone::cname(const std::string& name, const std::string& target) {
  return add(name, type_cname, wire_name(target));
}

ScenarioZone& ScenarioZone::exists(const std::string& name) {
  node(name);
  return *this;
}

ScenarioZone& ScenarioZone::silent(const std::string& name) {
  node(name).silent = true;
  return *this;
}

ScenarioZone& ScenarioZone::failing(const std::string& name) {
  node(name).failing = true;
  return *this;
}

std::vector<Delivery> ScenarioZone::answer(const Bytes& query) {
  std::string name = question_name(query);
  std::uint16_t type = question_type(query);
  PacketBuilder answer = PacketBuilder::answering(query);
  std::string owner;  // "" stands for the question name
  std::string current = name;
  for (int hop = 0;; ++hop) {
    const Node* found = find(current);
    if (!found) {
      answer.response_code(3);
      break;
    }
    if (found->failing) {
      answer.response_code(2);
      break;
    }
    auto [first, last] = found->records.equal_range(type);
    auto alias = found->records.find(type_cname);
    // An alias counts only where the asked type is missing, so a question for CNAME itself gets
    // the record and is not followed.
    if (first == last && alias != found->records.end() && hop < max_cname_hops) {
      answer.raw_answer(owner, type_cname, alias->second);
      std::size_t position = 0;
      std::string target;
      // The target is written uncompressed: labels up to the zero byte.
      const Bytes& data = alias->second;
      // For 3 foo 3 com 0, position goes 0, 4, 8 and target becomes foo.com.
      while (position < data.size() && data[position] != 0) {
        std::size_t length = data[position];
        if (!target.empty()) target.push_back('.');
        target.append(data.begin() + static_cast<std::ptrdiff_t>(position + 1),
                      data.begin() + static_cast<std::ptrdiff_t>(position + 1 + length));
        position += length + 1;
      }
      owner = target;
      current = target;
      continue;
    }
    // Tested after the alias, so a silent target drops the CNAMEs already gathered too.
    if (first == last && found->silent) return {};
    for (auto record = first; record != last; ++record) answer.raw_answer(owner, type, record->second);
    break;
  }
  return {{FakePlatform::server(), answer.build()}};
}

}  // namespace kalvora::testing
