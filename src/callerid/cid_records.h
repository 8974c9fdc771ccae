#pragma once
// Caller-ID for E-Mail records live as TXT data at "_ep." followed by the
// domain. They are not parsed as XML: the record is a stretch of text cut
// out of the raw answer, and evaluation looks at it piece by piece.

#include <string>
#include <string_view>

#include "resolver/exchange.h"

namespace kalvora::callerid {

/// The namespace name a Caller-ID record and its answer must hold.
inline constexpr std::string_view cid_namespace = "http://ms.net/1";

/// `name` with "_ep." in front, unless it already begins with "_ep"
/// (compared case-sensitively, so "_EP.x" gets the prefix too).
std::string with_ep_prefix(std::string_view name);

/// The name a Caller-ID question asks for `ms_Domain`: an e-mail address
/// stands for its domain (the text after its first "@", trimmed), and
/// "_ep." is put in front unless the text already begins with "_ep".
std::string cid_query_name(const std::string& ms_Domain);

/// The Caller-ID record out of a whole zero-padded answer buffer: the text
/// from the first "<ep xmlns" (any case) up to the first byte 0, 1, 192 or
/// end marker after it, without the bytes 9, 10, 13, 15, 34, 91 and 168, in
/// lower case; "" when the answer lacks "<ep xmlns" or the namespace name.
/// The length bytes of further TXT strings stay in the text unless they are
/// dropped or end it; a following record ends it at its header.
std::string extract_cid_record(const resolver::AnswerBuffer& answer);

/// Asks the TXT question for `name` and extracts its record; "" on any
/// failure, for an answer without records and for a name shorter than five
/// characters.
std::string query_cid_txt(const std::string& name);

}  // namespace kalvora::callerid
