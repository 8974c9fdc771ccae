#pragma once
// Values from the SMTP peer (sender, HELO name, reverse name) and from DNS
// reach log lines and mail headers. Nothing from outside may end a line,
// start a new header field or forge a log field, whatever bytes it holds.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvora::mta {

/// Whether every byte is printable ASCII (space to "~").
bool is_printable(std::string_view text);

/// A value for a log line: in double quotes, with a quote and a backslash
/// escaped by a backslash and every byte outside printable ASCII written as
/// \xHH; at most `limit` bytes of the value are shown, then "...".
std::string log_value(std::string_view text, std::size_t limit = 256);

/// A value for a header field body: every byte outside printable ASCII
/// becomes "?", and the value is cut to `limit` bytes.
std::string header_text(std::string_view text, std::size_t limit = 200);

/// A value for an Authentication-Results property (RFC 8601 "pvalue"): as
/// it stands when it is a plain token or an address of token characters;
/// otherwise a quoted string with quote and backslash escaped. Bytes outside
/// printable ASCII become "?".
std::string header_property_value(std::string_view text, std::size_t limit = 200);

/// The body of a header field the library built ("Name: value", folded with
/// CR LF and a blank): the value after the colon, on one line, each fold
/// made one blank. Any other byte outside printable ASCII becomes "?".
std::string unfolded_body(std::string_view field);

/// The same body folded as libmilter takes it: a line feed alone before
/// each continuation line's blank, as the MTA adds the carriage return.
std::string milter_folded_body(std::string_view field);

/// A text for smfi_setreply, which reads "%" as a format character: every
/// "%" doubled.
std::string milter_reply_text(std::string_view text);

}  // namespace kalvora::mta
