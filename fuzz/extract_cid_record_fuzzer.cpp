// Fuzz target for the Caller-ID record extraction: the input is a received
// TXT answer, placed into a zero-padded answer buffer as the exchange does
// (at most 2048 bytes of it). Whatever the answer, the record is empty or
// begins with "<ep xmlns", is lower case and holds none of the bytes that
// are dropped or end a record.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "callerid/cid_records.h"
#include "fuzz_input.h"
#include "resolver/exchange.h"
#include "text/text_rules.h"

using kalvora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kalvora::resolver::AnswerBuffer answer;
  answer.size = std::min(size, kalvora::resolver::max_answer_size);
  std::copy_n(data, answer.size, answer.bytes.begin());

  const std::string record = kalvora::callerid::extract_cid_record(answer);
  if (record.empty()) return 0;
  require(record.starts_with("<ep xmlns"), "a record begins with its start tag");
  require(record.size() <= kalvora::resolver::max_answer_size, "no longer than the answer");
  require(kalvora::text::lower_cp1252(record) == record, "a record is lower case");
  constexpr std::string_view never_inside("\t\n\r\x0f\"[\xa8\x01\xc0\x81\x00", 12);
  require(record.find_first_of(never_inside) == std::string::npos,
          "no dropped or ending byte inside a record");
  return 0;
}
