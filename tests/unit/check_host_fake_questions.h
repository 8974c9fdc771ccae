#pragma once
// The DNS questions of check_host scripted by name: records by type, names
// that time out, names that do not exist (every name not given). Every
// question is counted, so tests can check the bounds.

#include <map>
#include <string>
#include <vector>

#include "spf/check_host_questions.h"
#include "text/text_rules.h"

namespace kalvora::spf::testing {

class FakeCheckHostQuestions final : public CheckHostQuestions {
 public:
  using Lookup = resolver::RecordLookup;
  using Outcome = resolver::LookupOutcome;

  FakeCheckHostQuestions& txt(const std::string& name, const std::string& record) {
    return add("txt", name, record);
  }
  FakeCheckHostQuestions& a(const std::string& name, const std::string& address) {
    return add("a", name, address);
  }
  FakeCheckHostQuestions& aaaa(const std::string& name, const std::string& address) {
    return add("aaaa", name, address);
  }
  FakeCheckHostQuestions& mx(const std::string& name, const std::string& exchange) {
    return add("mx", name, exchange);
  }
  /// A PTR record for an address, given as its reverse name.
  FakeCheckHostQuestions& ptr(const std::string& reverse, const std::string& host) {
    return add("ptr", reverse, host);
  }
  /// The name exists but holds nothing (of what is not given).
  FakeCheckHostQuestions& exists(const std::string& name) {
    existing_[key(name)] = true;
    return *this;
  }
  /// Every question for the name fails (a time-out).
  FakeCheckHostQuestions& timeout(const std::string& name) {
    failing_[key(name)] = true;
    return *this;
  }

  /// Every question asked, as "type name".
  std::vector<std::string> asked;

  Lookup txt(const std::string& name) override { return answer("txt", name); }
  Lookup a(const std::string& name) override { return answer("a", name); }
  Lookup aaaa(const std::string& name) override { return answer("aaaa", name); }
  Lookup mx(const std::string& name) override { return answer("mx", name); }
  Lookup ptr(const netutil::IpAddress& address) override {
    return answer("ptr", netutil::reverse_name(address));
  }

 private:
  static std::string key(std::string name) {
    for (char& c : name) c = text::lower_ascii(c);
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
  }
  FakeCheckHostQuestions& add(const std::string& type, const std::string& name,
                              const std::string& value) {
    records_[type + " " + key(name)].push_back(value);
    existing_[key(name)] = true;
    return *this;
  }
  Lookup answer(const std::string& type, const std::string& name) {
    asked.push_back(type + " " + key(name));
    Lookup lookup;
    if (failing_.count(key(name))) return lookup;
    auto found = records_.find(type + " " + key(name));
    if (found != records_.end()) {
      lookup.outcome = Outcome::found;
      lookup.values = found->second;
    } else {
      lookup.outcome = existing_.count(key(name)) ? Outcome::no_data : Outcome::no_such_name;
    }
    return lookup;
  }

  std::map<std::string, std::vector<std::string>> records_;
  std::map<std::string, bool> existing_;
  std::map<std::string, bool> failing_;
};

}  // namespace kalvora::spf::testing
