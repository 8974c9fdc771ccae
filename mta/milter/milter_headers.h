#pragma once
// The header work of the milter, apart from libmilter: the header block as
// the header analysis reads it, and which copies of the fields the milter
// writes are to go (a sender may forge one to look checked).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::mta {

/// The fields the milter writes, and how it knows a copy that is not its
/// own: an Authentication-Results field that names its authserv-id, a
/// Received-SPF field that names its receiver, and any verdict header. A
/// sender may write them to look checked; the policy service, run beside
/// the milter with the same configuration, prepends its own. The milter
/// removes them all and writes each once.
struct OwnedFields {
  std::string authserv_id;
  std::string receiver;
  std::string verdict_header;
};

/// A field to remove: its name, and its position among the fields of that
/// name in any letter case (1 for the first), as smfi_chgheader counts.
struct ForgedField {
  std::string name;
  int index = 0;

  friend bool operator==(const ForgedField&, const ForgedField&) = default;
};

/// The header of one message as the milter receives it, field by field.
class MilterHeader {
 public:
  /// `max_bytes` bounds the block; fields beyond it are counted, not kept.
  /// With `leading_space` the MTA hands each value as written after the
  /// colon; without, it drops the blank there, and one is put back.
  MilterHeader(OwnedFields owned, std::size_t max_bytes, bool leading_space = false);

  /// Adds one field, its folded lines ended by LF or CR LF.
  void add_field(std::string_view name, std::string_view value);

  /// The header block: "Name: value" lines ended by CR LF, folded lines
  /// kept with CR LF, and the empty line that ends a header.
  std::string block() const { return block_ + "\r\n"; }

  /// Whether fields were left out of block() to keep it within bounds.
  bool truncated() const { return truncated_; }

  /// The copies of our fields that are not ours, in the order they came.
  const std::vector<ForgedField>& forged_fields() const { return forged_; }

 private:
  // The fields seen so far of one name we own.
  struct Seen {
    std::string name;
    int count = 0;
  };
  void note_forged(Seen& seen, bool forged);

  OwnedFields owned_;
  std::size_t max_bytes_;
  bool leading_space_;
  std::string block_;
  bool truncated_ = false;
  Seen results_{"Authentication-Results"};
  Seen received_spf_{"Received-SPF"};
  Seen verdicts_;
  std::vector<ForgedField> forged_;
};

/// Whether the body of an Authentication-Results field names `authserv_id`
/// (compared without regard to letter case) as the one that made it.
bool claims_authserv_id(std::string_view value, std::string_view authserv_id);

/// The receiver= of a Received-SPF field body ("" when it names none),
/// comments and quoted strings read as such.
std::string received_spf_receiver(std::string_view value);

/// Whether two header field names are the same, in any letter case.
bool same_field_name(std::string_view a, std::string_view b);

/// An envelope address as the MTA hands it ("<a@b>" and ESMTP arguments
/// aside): the address without its angle brackets, and a quoted local part
/// in the form the policy service gets it from Postfix, unquoted
/// (<"a(b)c"@example.org> is a(b)c@example.org), so that both daemons judge
/// one sender alike (the %{l} macro of SPF among others).
std::string bare_address(std::string_view text);

}  // namespace kalvora::mta
