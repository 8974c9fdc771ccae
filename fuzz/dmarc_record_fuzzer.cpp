// Fuzz target for DMARC policy records: the input, split at line breaks, is
// a name's TXT answer. Every record chosen from it begins with the version
// tag, and every record read holds only values its tags allow, with report
// addresses taken from the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dmarc/dmarc_record.h"
#include "fuzz_input.h"
#include "text/text_rules.h"

using kalvora::fuzz::require;

namespace {

bool valid_failure_options(std::string_view options) {
  for (std::string_view option : kalvora::text::split_at(options, ':')) {
    option = kalvora::text::trim(option, " \t");
    if (option != "0" && option != "1" && option != "d" && option != "s") return false;
  }
  return true;
}

void check_record(const std::string& txt) {
  kalvora::dmarc::ParsedRecord parsed = kalvora::dmarc::parse_dmarc_record(txt);
  require(parsed.record.has_value() == parsed.problem.empty(), "a record is usable or has a problem");
  if (!parsed.record) return;
  const kalvora::DmarcRecord& record = *parsed.record;
  require(record.percent >= 0 && record.percent <= 100, "pct= lies in 0 to 100");
  require(valid_failure_options(record.failure_options), "fo= holds only known options");
  require(record.has_subdomain_policy || record.subdomain_policy == record.policy,
          "without sp= the subdomain policy is p=");
  for (const auto* uris : {&record.aggregate_report_uris, &record.failure_report_uris}) {
    for (const std::string& uri : *uris) {
      require(!uri.empty() && txt.find(uri) != std::string::npos, "a report address comes from the text");
      require(uri.find(',') == std::string::npos && uri.find(';') == std::string::npos,
              "a report address is one of the list");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> answer;
  for (std::string_view txt : kalvora::text::split_at(text, '\n')) answer.emplace_back(txt);
  std::vector<std::string> records = kalvora::dmarc::dmarc_records_among(answer);
  require(records.size() <= answer.size(), "no record is chosen twice");
  for (const std::string& txt : records) {
    require(kalvora::dmarc::is_dmarc_record(txt), "a chosen record begins with v=DMARC1");
    check_record(txt);
  }
  // A text that is not a record is read too: the host may hand over anything.
  check_record(text);
  return 0;
}
