/*
 * Keeps each record as a step to be replayed on a PacketBuilder, filed under the lowered name and
 * the type. The responder reads the question from the query, counts it, looks up its steps and
 * runs them in the order they were added. It holds a pointer to the zone, so changes made between
 * questions show in the next answer.
 */
#include "support/fake_zone.h"

#include <algorithm>

#include "text/text_rules.h"

namespace kalvora::testing {
namespace {

std::string lowered(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), text::lower_ascii);
  return name;
}

struct Question {
  std::string name;
  std::uint16_t type = 0;
};

// The first question of a query as written there; a query cut short gives
// what could be read.
Question first_question(const Bytes& query) {
  Question question;
  std::size_t position = 12;
  while (position < query.size() && query[position] != 0) {
    // A length byte of 3 at position 12 covers bytes 13 to 15 and puts the next length byte at 16.
    // The limit keeps a label that runs past the end within the query.
    std::size_t label_end = std::min(position + 1 + query[position], query.size());
    if (position > 12) question.name.push_back('.');
    question.name.append(query.begin() + static_cast<std::ptrdiff_t>(position + 1),
                         query.begin() + static_cast<std::ptrdiff_t>(label_end));
    position = label_end;
  }
  std::size_t type_at = position + 1;  // past the zero byte
  // Without both type bytes the type stays 0.
  if (type_at + 1 < query.size()) {
    question.type = static_cast<std::uint16_t>(query[type_at] << 8 | query[type_at + 1]);
  }
  return question;
}

}  // namespace

std::string question_name(const Bytes& query) { return first_question(query).name; }

std::uint16_t question_type(const Bytes& query) { return first_question(query).type; }

std::string FakeZone::key(const std::string& name, std::uint16_t type) {
  return lowered(name) + "/" + std::to_string(type);
}

// The current ttl_ is copied into the step, so a later ttl() does not change records already
// added. Each step sets its own TTL first, as the builder keeps the one set before.
FakeZone& FakeZone::add(const std::string& name, std::uint16_t type, Step step) {
  ++not_only_aliases_[key(name, type)];
  records_[key(name, type)].push_back([ttl = ttl_, step = std::move(step)](PacketBuilder& b) {
    b.ttl(ttl);
    step(b);
  });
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

FakeZone& FakeZone::txt(const std::string& name, const std::vector<std::string>& strings) {
  return add(name, type_txt, [strings](PacketBuilder& b) { b.txt("", strings); });
}

// add() counts the alias like any record and the decrement takes it back, so an entry of 0 means
// aliases only. With an A record beside the CNAME the count is 1 and no SOA is sent.
FakeZone& FakeZone::cname(const std::string& name, std::uint16_t type, const std::string& target) {
  FakeZone& zone = add(name, type, [target](PacketBuilder& b) { b.cname("", target); });
  // Only the alias: the answer ends at a target without records of the
  // type, and carries the SOA like an empty one.
  --not_only_aliases_[key(name, type)];
  return zone;
}

// Counts as a record that is not an alias, so the answer carries this NS record without the SOA.
FakeZone& FakeZone::authority(const std::string& name, std::uint16_t type) {
  return add(name, type, [](PacketBuilder& b) { b.authority_ns("example.net", "ns.example.net"); });
}

FakeZone& FakeZone::silent(const std::string& name, std::uint16_t type) {
  silent_[key(name, type)] = true;
  return *this;
}

FakeZone& FakeZone::answering(const std::string& name, std::uint16_t type) {
  silent_.erase(key(name, type));
  return *this;
}

// Both maps are cleared together: a count left over from an A record would keep the SOA out of a
// later answer with only a CNAME.
FakeZone& FakeZone::remove(const std::string& name, std::uint16_t type) {
  records_.erase(key(name, type));
  not_only_aliases_.erase(key(name, type));
  return *this;
}

// Read when an answer is made, so unlike ttl() it also affects names set up earlier.
FakeZone& FakeZone::negative_ttl(std::uint32_t seconds) {
  negative_ttl_ = seconds;
  return *this;
}

FakeZone& FakeZone::ttl(std::uint32_t seconds) {
  ttl_ = seconds;
  return *this;
}

int FakeZone::asked(const std::string& name, std::uint16_t type) const {
  auto found = asked_.find(key(name, type));
  return found == asked_.end() ? 0 : found->second;
}

std::function<std::vector<Delivery>(const Bytes&)> FakeZone::responder() {
  return [this](const Bytes& query) {
    Question question = first_question(query);
    std::string asked_key = key(question.name, question.type);
    // Counted before the silence check, so asked() includes questions that got no answer.
    ++asked_[asked_key];
    if (silent_.count(asked_key)) return std::vector<Delivery>{};
    PacketBuilder answer = PacketBuilder::answering(query);
    auto found = records_.find(asked_key);
    if (found != records_.end()) {
      for (const Step& step : found->second) step(answer);
    }
    if (found == records_.end() || not_only_aliases_[asked_key] == 0) {
      answer.authority_soa("example.invalid", negative_ttl_, negative_ttl_);
    }
    return std::vector<Delivery>{{FakePlatform::server(), answer.build()}};
  };
}

}  // namespace kalvora::testing
