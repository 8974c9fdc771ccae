#pragma once
// Reading a raw mail header: lines end in CR LF and the header ends at the
// first empty line. These functions read the header section, the value of
// a named field, and the e-mail address and domain that a field gives.

#include <string>
#include <string_view>

#include "kalvora/variant.h"

namespace kalvora::headers {

/// The text before the first empty line (CR LF CR LF), trimmed of spaces;
/// a text without an empty line whole and untrimmed.
std::string_view header_section(std::string_view text);

/// The value of the field `ValueName` (normally with its colon), found
/// without regard to letter case: preferably at a line start, else anywhere.
/// A value that begins on the next, folded line is read from that line.
/// Only its first line is returned, trimmed of spaces (never of tabs).
/// The last call is remembered per thread and answers an identical call.
std::string get_header_value(std::string_view headerblock, std::string_view ValueName);

/// The first e-mail address from the first occurrence of `ValueName`
/// (letter case significant) to the end of the header text, or in the whole
/// text when the name does not occur; when no address matches there, the
/// field's value with its angle brackets removed. "" without any "@".
std::string extract_header_mail(std::string_view headerblock, std::string_view ValueName);

/// The part after the first "@" of extract_header_mail, as a text Variant
/// ("" when there is no "@").
Variant extract_header_domain(std::string_view headerblock, std::string_view ValueName);

}  // namespace kalvora::headers
