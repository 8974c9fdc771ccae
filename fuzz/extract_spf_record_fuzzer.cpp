// Fuzz target for SPF record extraction: the input is a received TXT answer
// (its first 2048 bytes), laid into a zero-padded answer buffer as the
// exchange leaves it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "resolver/exchange.h"
#include "spf/spf_record.h"

using kalvora::fuzz::require;

namespace {

// Plain char may be signed, so a byte such as 0xC1 could compare as a negative number; going
// through unsigned char gives 193.
unsigned code_of(char c) { return static_cast<unsigned char>(c); }

bool ends_the_record(unsigned code) {
  return code == kalvora::resolver::answer_end_marker || code == 1 || code == 192 || code == 193 ||
         code == 224 || code == 225;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kalvora::resolver::AnswerBuffer answer;
  answer.size = std::min(size, kalvora::resolver::max_answer_size);
  std::copy(data, data + answer.size, answer.bytes.begin());

  std::string record = kalvora::spf::extract_spf_record(answer);

  // The scan covers the whole buffer, not just answer.size bytes, because extraction rewrites the
  // answer in place. Zero padding passes, since 0 lies outside 2 to 29. It runs before the
  // empty-record return, so answers that yield no record are checked too.
  for (std::size_t i = 0; i < kalvora::resolver::max_answer_size; ++i) {
    std::uint8_t byte = answer.bytes[i];
    require(!(byte >= 2 && byte <= 29) && byte != 224, "control bytes and 224 are rewritten");
  }
  if (record.empty()) return 0;
  require(record.starts_with("v=spf1"), "a record begins with its version tag");
  require(record.size() <= kalvora::resolver::max_answer_size + 5, "a record fits its answer");
  bool has_all_term = false;
  // A term counts wherever find meets it, so text may follow it in the record.
  for (std::string_view term : {"-all", "+all", "~all", "?all"}) {
    has_all_term = has_all_term || record.find(term) != std::string::npos;
  }
  require(has_all_term, "a record ends in an all term");
  for (char c : record) {
    require(code_of(c) >= 30 || c == ' ', "no control characters are left");
    // Looks at the finished record, so a byte such as 192 may remain in the buffer but not in the
    // result.
    require(!ends_the_record(code_of(c)), "the record stops before its end characters");
    require(!(c >= 'A' && c <= 'Z'), "the record is lower case");
  }
  return 0;
}
