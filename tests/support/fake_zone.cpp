#include "support/fake_zone.h"

#include <algorithm>
#include <cctype>

namespace kalvora::testing {
namespace {

std::size_t end_of_question_name(const Bytes& query) {
  std::size_t position = 12;
  while (position < query.size() && query[position] != 0) position += query[position] + 1u;
  return position;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string question_name(const Bytes& query) {
  std::string name;
  std::size_t position = 12;
  while (position < query.size() && query[position] != 0) {
    std::size_t length = query[position];
    if (position > 12) name.push_back('.');
    name.append(query.begin() + static_cast<std::ptrdiff_t>(position + 1),
                query.begin() + static_cast<std::ptrdiff_t>(std::min(position + 1 + length, query.size())));
    position += length + 1;
  }
  return name;
}

std::uint16_t question_type(const Bytes& query) {
  std::size_t at = end_of_question_name(query) + 1;  // past the zero byte
  if (at + 1 >= query.size()) return 0;
  return static_cast<std::uint16_t>(query[at] << 8 | query[at + 1]);
}

std::string FakeZone::key(const std::string& name, std::uint16_t type) {
  return lowered(name) + "/" + std::to_string(type);
}

FakeZone& FakeZone::add(const std::string& name, std::uint16_t type, Step step) {
  records_[key(name, type)].push_back(std::move(step));
  return *this;
}

FakeZone& FakeZone::a(const std::string& name, const std::string& address) {
  return add(name, type_a, [address](PacketBuilder& b) { b.a("", address); });
}

FakeZone& FakeZone::mx(const std::string& name, std::uint16_t preference, const std::string& host) {
  return add(name, type_mx, [preference, host](PacketBuilder& b) { b.mx("", preference, host); });
}

FakeZone& FakeZone::ptr(const std::string& name, const std::string& host) {
  return add(name, type_ptr, [host](PacketBuilder& b) { b.ptr("", host); });
}

FakeZone& FakeZone::cname(const std::string& name, std::uint16_t type, const std::string& target) {
  return add(name, type, [target](PacketBuilder& b) { b.cname("", target); });
}

FakeZone& FakeZone::authority(const std::string& name, std::uint16_t type) {
  return add(name, type, [](PacketBuilder& b) { b.authority_ns("example.net", "ns.example.net"); });
}

FakeZone& FakeZone::silent(const std::string& name, std::uint16_t type) {
  silent_[key(name, type)] = true;
  return *this;
}

int FakeZone::asked(const std::string& name, std::uint16_t type) const {
  auto found = asked_.find(key(name, type));
  return found == asked_.end() ? 0 : found->second;
}

std::function<std::vector<Delivery>(const Bytes&)> FakeZone::responder() {
  return [this](const Bytes& query) {
    std::string asked_key = key(question_name(query), question_type(query));
    ++asked_[asked_key];
    if (silent_.count(asked_key)) return std::vector<Delivery>{};
    PacketBuilder answer = PacketBuilder::answering(query);
    auto found = records_.find(asked_key);
    if (found != records_.end()) {
      for (const Step& step : found->second) step(answer);
    }
    return std::vector<Delivery>{{FakePlatform::server(), answer.build()}};
  };
}

}  // namespace kalvora::testing
