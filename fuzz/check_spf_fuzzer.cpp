// Fuzz target for the SPF term check: the input is a record text, checked
// for a fixed sender and address. No packet leaves the process: the
// platform seam answers every question from a small scripted zone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fuzz_input.h"
#include "spf/spf_terms.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "text/text_rules.h"

using kalvora::fuzz::require;

namespace {

kalvora::testing::FakeZone scripted_zone() {
  kalvora::testing::FakeZone zone;
  zone.a("example.org", "192.0.2.1").mx("example.org", 10, "mx.example.org");
  zone.a("mx.example.org", "192.0.2.2");
  zone.ptr("1.2.0.192.in-addr.arpa", "mail.example.org").a("mail.example.org", "192.0.2.1");
  zone.a("1.2.0.192.bl.example.org", "127.0.0.2");
  return zone;
}

bool begins_with(std::string_view text, std::string_view start) { return text.starts_with(start); }

// The terms that may ask a question: "a" (but not "all"), "mx", "ptr" and
// "exists", each counted once.
std::size_t asking_terms(std::string_view record) {
  std::unordered_set<std::string> seen;
  for (std::string_view piece : kalvora::text::split_at(record, ' ')) {
    std::string term = kalvora::text::lower_cp1252(piece);
    std::string_view mechanism = term;
    if (!mechanism.empty() && std::string_view("+-~?").find(mechanism.front()) != std::string_view::npos) {
      mechanism.remove_prefix(1);
    }
    bool asks = (begins_with(mechanism, "a") && !begins_with(mechanism, "all")) ||
                begins_with(mechanism, "mx") || begins_with(mechanism, "ptr") ||
                begins_with(mechanism, "exists");
    if (asks) seen.insert(term);
  }
  return seen.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  std::string record(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  kalvora::testing::FakeZone zone = scripted_zone();
  kalvora::testing::InstalledFakePlatform machine;
  machine.settings["Veltrane/DNSTimeout"] = "100";
  machine.responder = zone.responder();
  std::string domain = "postmaster@example.org";
  kalvora::spf::check_spf_terms(record, "192.0.2.1", domain);

  require(domain == "example.org", "the domain variable holds the domain");
  // An "mx" term asks for the exchangers and twice for the address of the
  // one (repeated) exchanger; a "ptr" term asks for the name and its
  // addresses.
  require(machine.sent.size() <= 3 * asking_terms(record), "only asking terms ask, a few times each");
  return 0;
}
