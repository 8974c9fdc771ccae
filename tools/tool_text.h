#pragma once
// The few text rules the tool applies to what it reads and shows: ASCII
// letter case, blank-separated words, replacing, and the domain of a
// sender as the library takes it from an e-mail address.

#include <string>
#include <string_view>
#include <vector>

namespace kalvora::cli {

/// The letter in lower case when it is an ASCII capital; any other byte as
/// it is.
char lower_ascii(char c);

/// Whether both texts are equal when ASCII letter case is ignored.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

/// The pieces of the text between runs of the `blanks` bytes.
std::vector<std::string_view> words(std::string_view text, std::string_view blanks);

/// Every `from` in the text replaced by `to`.
void replace_all(std::string& text, std::string_view from, std::string_view to);

/// A value from a message or a sender's zone as the tool shows it: without
/// control characters, however long.
std::string shown_value(const std::string& value);

/// The domain of a sender: what follows the first "@", without spaces
/// around it; a text without "@" is taken as a domain itself.
std::string domain_of_sender(std::string_view sender);

}  // namespace kalvora::cli
