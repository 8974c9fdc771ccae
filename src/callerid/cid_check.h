#pragma once
// One Caller-ID record tested against a connecting address. The record is
// read as text: split at every "<", each piece trimmed and lower-cased, and
// only the elements inside the outbound section count.

#include <string>

namespace kalvora::callerid {

/// How many "<indirect>" elements one top-level evaluation may meet before
/// the rest are passed over: nine referenced records are fetched at most.
inline constexpr int cid_indirection_limit = 10;

/// Whether the record `cidstring` allows `ipnumber` to send mail for
/// `domain`. False at once for an empty record and for one that holds
/// "nomailservers"; otherwise true as soon as an outbound "<a>", "<r>",
/// "<mx>"/"<mx/>" (the mail exchangers of `domain`) or followed
/// "<indirect>" element allows the address. The piece after the last "<" is
/// never examined. Followed references count against the thread's
/// indirection counter, which the caller resets for a fresh evaluation;
/// `action` is only handed on to them.
bool check_cid(const std::string& cidstring, const std::string& ipnumber, const std::string& domain,
               const std::string& action);

}  // namespace kalvora::callerid
