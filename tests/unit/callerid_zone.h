#pragma once
// A scripted name server for the Caller-ID tests: TXT records of one or
// more character-strings per name, on top of a FakeZone for the address and
// mail-exchanger questions that "<mx>" elements ask.

#include <map>
#include <string>
#include <vector>

#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"

namespace kalvora::testing {

inline constexpr std::uint16_t type_txt = 16;

/// The data of a TXT record: each string behind its length byte.
inline Bytes txt_data(const std::vector<std::string>& strings) {
  Bytes data;
  for (const std::string& text : strings) {
    data.push_back(static_cast<std::uint8_t>(text.size()));
    data.insert(data.end(), text.begin(), text.end());
  }
  return data;
}

class CidZone {
 public:
  FakeZone zone;

  /// One TXT record at `name` (asked in this letter case).
  CidZone& txt(const std::string& name, const std::vector<std::string>& strings) {
    txt_records_[name].push_back(txt_data(strings));
    return *this;
  }

  /// How often `name` was asked with type TXT.
  int txt_asked(const std::string& name) const {
    auto found = txt_asked_.find(name);
    return found == txt_asked_.end() ? 0 : found->second;
  }

  int txt_questions() const {
    int total = 0;
    for (const auto& [name, count] : txt_asked_) total += count;
    return total;
  }

  /// A responder for FakePlatform; the zone must outlive it.
  std::function<std::vector<Delivery>(const Bytes&)> responder() {
    auto others = zone.responder();
    return [this, others](const Bytes& query) {
      if (question_type(query) != type_txt) return others(query);
      std::string name = question_name(query);
      ++txt_asked_[name];
      PacketBuilder answer = PacketBuilder::answering(query);
      for (const Bytes& data : txt_records_[name]) answer.raw_answer("", type_txt, data);
      return std::vector<Delivery>{{FakePlatform::server(), answer.build()}};
    };
  }

 private:
  std::map<std::string, std::vector<Bytes>> txt_records_;
  std::map<std::string, int> txt_asked_;
};

/// Runs `body` on a fresh thread whose fake machine answers from `zone`,
/// with the shortest DNS time-out.
template <typename Body>
void with_zone(CidZone& zone, Body body) {
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    machine.responder = zone.responder();
    body(machine);
  });
}

}  // namespace kalvora::testing
