#pragma once
// SPF records as published in DNS TXT data, cut out of the raw answer and
// brought into the one form the rest of the SPF code reads: lower case,
// beginning with "v=spf1", blank-separated terms, ending in an "all" term.
// The record is never parsed; the Sender ID forms ("v=spf2.0/pra" and the
// like) are rewritten to the plain version here, so that only one exists
// further on.

#include <cstddef>
#include <string>

#include "resolver/exchange.h"

namespace kalvora::spf {

/// The longest policy text that macro and include expansion build. A real
/// record with its includes stays far below it; a hostile one (includes
/// that multiply, macro values that hold further macros) stops growing here
/// instead of exhausting memory.
inline constexpr std::size_t max_policy_text_length = 64 * 1024;

/// The SPF record of a TXT answer, or "" when the answer holds none. Reads
/// the buffer as bytes 0 to 2047, the message and its zero padding, and
/// rewrites some of them in place (control bytes 2 to 29 and byte 224
/// become blanks). Only the first
/// record that carries a version tag is taken; it ends before the zero
/// padding, before a byte 1, 192, 193 or 225 and before the end marker,
/// which is where the next record of the answer begins.
std::string extract_spf_record(resolver::AnswerBuffer& answer);

/// Asks the TXT question for `name` and extracts its SPF record; "" for a
/// name shorter than five characters, a failed exchange or an answer
/// without records.
std::string query_spf_txt(const std::string& name);

}  // namespace kalvora::spf
