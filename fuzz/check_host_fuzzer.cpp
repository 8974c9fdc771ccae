// Fuzz target for the whole check_host evaluation: the input is the SPF
// record of every name (so includes and redirects loop back into it), and
// every name has addresses, eleven mail exchangers and twelve reverse
// names. However the record is written, the evaluation must end within its
// bounds on questions and give one of the seven results.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "spf/check_host.h"

using kalvora::fuzz::require;
using kalvora::resolver::LookupOutcome;
using kalvora::resolver::RecordLookup;

namespace {

class EchoQuestions final : public kalvora::spf::CheckHostQuestions {
 public:
  explicit EchoQuestions(std::string record) : record_(std::move(record)) {}
  int asked = 0;

  RecordLookup txt(const std::string& name) override {
    ++asked;
    if (name.rfind("none.", 0) == 0) return {LookupOutcome::no_such_name, {}};
    return {LookupOutcome::found, {record_}};
  }
  RecordLookup a(const std::string& name) override {
    ++asked;
    if (name.rfind("void.", 0) == 0) return {LookupOutcome::no_data, {}};
    if (name.rfind("fail.", 0) == 0) return {LookupOutcome::failed, {}};
    return {LookupOutcome::found, {"192.0.2.1", "198.51.100.2"}};
  }
  RecordLookup aaaa(const std::string&) override {
    ++asked;
    return {LookupOutcome::found, {"2001:db8::1"}};
  }
  RecordLookup mx(const std::string&) override {
    ++asked;
    RecordLookup lookup{LookupOutcome::found, {}};
    for (int i = 0; i < 11; ++i) lookup.values.push_back("mx" + std::to_string(i) + ".example.com");
    return lookup;
  }
  RecordLookup ptr(const kalvora::netutil::IpAddress&) override {
    ++asked;
    RecordLookup lookup{LookupOutcome::found, {}};
    for (int i = 0; i < 12; ++i) lookup.values.push_back("h" + std::to_string(i) + ".example.com");
    return lookup;
  }

 private:
  std::string record_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  bool v6 = (input[0] & 1) != 0;
  EchoQuestions questions{std::string(input.substr(1))};
  kalvora::spf::CheckHostRequest request;
  request.ip = v6 ? "2001:db8::1" : "192.0.2.1";
  request.domain = "example.com";
  request.sender = "user@example.com";
  request.helo = "mx.example.org";
  kalvora::SpfVerdict verdict = kalvora::spf::check_host(questions, request);
  // 1 TXT, then at most 10 DNS terms of at most 1 + 10 questions each, and
  // %{p} (1 + 10) in each of at most 11 domains, and one explanation.
  require(questions.asked <= 1 + 10 * 11 + 11 * 11 + 1 + 11, "questions stay within the bounds");
  require(!kalvora::spf_result_name(verdict.result).empty(), "one of the seven results");
  if (verdict.result != kalvora::SpfResult::fail) require(verdict.explanation.empty(), "exp for fail only");
  return 0;
}
