// The public SPF conformance scenarios, run through check_host() over the
// real resolver: each scenario group's zone is served through the fake
// platform, so every question crosses the exchange and the decoders. The
// scenarios are another project's text and are not kept here: scripts/setup
// fetches them at set-up time into .cache/check-host-scenarios.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "check_host_scenario_zone.h"
#include "spf/check_host.h"
#include "support/fresh_thread.h"
#include "text/text_rules.h"

namespace kalvora::testing {
namespace {

std::string scenarios_path() {
  if (const char* path = std::getenv("KALVORA_CHECK_HOST_SCENARIOS")) return path;
  return KALVORA_CHECK_HOST_SCENARIOS;
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::string> strings_of(const nlohmann::json& record) {
  std::vector<std::string> strings;
  for (const auto& hex : record["strings"]) strings.push_back(from_hex(hex.get<std::string>()));
  return strings;
}

// SPF (type 99) records are the scenarios' way of writing a record once
// for both types: where a name has no TXT entry of its own, they are its
// TXT records. Type 99 itself is never asked.
void load_zone(const nlohmann::json& zone, ScenarioZone& served) {
  for (const auto& [name, records] : zone.items()) {
    served.exists(name);
    bool has_txt = false;
    for (const auto& record : records) has_txt |= record["type"] == "TXT";
    for (const auto& record : records) {
      std::string type = record["type"];
      if (type == "TIMEOUT") {
        served.silent(name);
      } else if (type == "A") {
        served.a(name, record["value"]);
      } else if (type == "AAAA") {
        served.aaaa(name, record["value"]);
      } else if (type == "MX") {
        served.mx(name, record["preference"].get<std::uint16_t>(), record["host"]);
      } else if (type == "PTR") {
        served.ptr(name, record["value"]);
      } else if (type == "CNAME") {
        served.cname(name, record["value"]);
      } else if ((type == "TXT" || (type == "SPF" && !has_txt)) && !record.contains("none")) {
        served.txt(name, strings_of(record));
      }
    }
  }
}

struct Outcome {
  std::string name;
  std::string expected;
  std::string got;
};

Outcome run_scenario(const nlohmann::json& zone, const nlohmann::json& scenario) {
  Outcome outcome{scenario["name"], "", ""};
  for (const auto& result : scenario["results"]) {
    outcome.expected += (outcome.expected.empty() ? "" : "|") + result.get<std::string>();
  }
  on_fresh_thread([&] {
    ScenarioZone served;
    load_zone(zone, served);
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    machine.responder = [&](const Bytes& query) { return served.answer(query); };
    spf::ResolverCheckHostQuestions questions;
    spf::CheckHostRequest request =
        spf::mail_from_request(scenario["host"], scenario["mailfrom"], scenario["helo"]);
    request.receiver = "receiver.example.net";
    SpfVerdict verdict = spf::check_host(questions, request);
    outcome.got = std::string(spf_result_name(verdict.result));
    bool accepted = false;
    for (const auto& result : scenario["results"]) accepted |= result == outcome.got;
    const auto& explanation = scenario["explanation"];
    if (accepted && explanation.is_string() && verdict.result == SpfResult::fail) {
      // "DEFAULT" asks for the checker's own text: the domain's must not
      // be used.
      std::string wanted = explanation == "DEFAULT" ? "" : explanation.get<std::string>();
      // Compared without regard to ASCII case: the scenarios write the
      // nibbles of an IPv6 %{i} in upper case, RFC 7208 7.4 in lower case,
      // and DNS reads both alike.
      if (!text::equal_ignoring_ascii_case(verdict.explanation, wanted)) {
        accepted = false;
        outcome.got += " explanation \"" + verdict.explanation + "\"";
        outcome.expected += " explanation \"" + wanted + "\"";
      }
    }
    if (!accepted) outcome.got += " (" + verdict.problem + ")";
    if (accepted) outcome.got.clear();
  });
  return outcome;
}

TEST(CheckHostConformance, EveryPublicScenarioPasses) {
  std::ifstream file(scenarios_path());
  if (!file) {
    GTEST_SKIP() << "the SPF conformance scenarios are not at " << scenarios_path()
                 << " (scripts/setup conformance fetches them)";
  }
  nlohmann::json scenarios = nlohmann::json::parse(file);
  int passed = 0;
  int total = 0;
  std::ostringstream failures;
  for (const auto& group : scenarios["groups"]) {
    for (const auto& scenario : group["scenarios"]) {
      ++total;
      Outcome outcome = run_scenario(group["zone"], scenario);
      if (outcome.got.empty()) {
        ++passed;
      } else {
        failures << group["description"].get<std::string>() << " / " << outcome.name
                 << ": expected " << outcome.expected << ", got " << outcome.got << "\n";
      }
    }
  }
  std::cout << "conformance scenarios: " << passed << " of " << total << " pass\n";
  EXPECT_EQ(passed, total) << failures.str();
  EXPECT_GT(total, 0);
}

}  // namespace
}  // namespace kalvora::testing
