// Fuzz target for SPF macro expansion: the input holds the address, the
// domain, the local part and the record, separated by line feeds. The
// reverse name comes from a scripted answer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "spf/spf_macros.h"
#include "spf/spf_questions.h"
#include "spf/spf_record.h"
#include "text/text_rules.h"

using kalvora::fuzz::require;

namespace {

class ScriptedQuestions final : public kalvora::spf::SpfQuestions {
 public:
  int ptr_questions = 0;

  std::string get_spf_records(const std::string&) override { return ""; }
  bool check_spf(const std::string&, const std::string&, std::string&, const std::string&) override {
    return false;
  }
  std::string PTR_Query(const std::string&) override {
    ++ptr_questions;
    return "mail.%{d}.example.net";
  }
};

// The next piece of the input up to a line feed (or all that is left).
std::string next_piece(std::string_view& input) {
  std::size_t end = input.find('\n');
  std::string piece(input.substr(0, end));
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string address = next_piece(input);
  std::string domain = next_piece(input);
  std::string local_part = next_piece(input);
  std::string record(input);

  ScriptedQuestions questions;
  std::string expanded = kalvora::spf::expand_macros(questions, address, domain, local_part, record);

  require(questions.ptr_questions <= 1, "the reverse name is asked once at most");
  require(address.empty() ? questions.ptr_questions == 0 : true, "no address, no reverse name");
  require(expanded.size() <= std::max(record.size(), kalvora::spf::max_policy_text_length),
          "expansion stops at the policy text limit");
  if (record.find('{') == std::string::npos) {
    require(expanded == kalvora::text::lower_cp1252(record), "a record without macros is lowered only");
  }
  return 0;
}
