#pragma once
// The header work of the milter, apart from libmilter: the header block as
// the header analysis reads it, and which Authentication-Results fields
// claim our authserv-id (a sender may forge one to look checked).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::mta {

/// The header of one message as the milter receives it, field by field.
class MilterHeader {
 public:
  /// `max_bytes` bounds the block; fields beyond it are counted, not kept.
  /// With `leading_space` the MTA hands each value as written after the
  /// colon; without, it drops the blank there, and one is put back.
  MilterHeader(std::string authserv_id, std::size_t max_bytes, bool leading_space = false);

  /// Adds one field, its folded lines ended by LF or CR LF.
  void add_field(std::string_view name, std::string_view value);

  /// The header block: "Name: value" lines ended by CR LF, folded lines
  /// kept with CR LF, and the empty line that ends a header.
  std::string block() const { return block_ + "\r\n"; }

  /// Whether fields were left out of block() to keep it within bounds.
  bool truncated() const { return truncated_; }

  /// The positions (1 for the first) among all Authentication-Results
  /// fields, in any letter case, of those that claim our authserv-id.
  const std::vector<int>& forged_results() const { return forged_; }

 private:
  std::string authserv_id_;
  std::size_t max_bytes_;
  bool leading_space_;
  std::string block_;
  bool truncated_ = false;
  int results_seen_ = 0;
  std::vector<int> forged_;
};

/// Whether the body of an Authentication-Results field names `authserv_id`
/// (compared without regard to letter case) as the one that made it.
bool claims_authserv_id(std::string_view value, std::string_view authserv_id);

/// Whether two header field names are the same, in any letter case.
bool same_field_name(std::string_view a, std::string_view b);

/// An envelope address as the MTA hands it ("<a@b>" and ESMTP arguments
/// aside): the address without its angle brackets.
std::string bare_address(std::string_view text);

}  // namespace kalvora::mta
