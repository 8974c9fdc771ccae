#pragma once
// DMARC for one message (RFC 7489 6.6): the policy record of the author
// domain or of its organizational domain, the alignment of the identifiers
// that SPF and DKIM authenticated, and the policy that follows. A DNS
// failure that the result depends on gives temperror, never fail.

#include <string>
#include <vector>

#include "dmarc/dmarc_questions.h"
#include "dmarc/from_domain.h"
#include "kalvora/dmarc.h"

namespace kalvora::dmarc {

/// What an authentication method made of one identifier, as far as DMARC
/// cares: passed, could not be checked for a DNS failure, or anything else.
enum class IdentifierOutcome { pass, temperror, other };

struct AuthenticatedIdentifier {
  /// The SPF identity's domain, or a signature's d=.
  std::string domain;
  IdentifierOutcome outcome = IdentifierOutcome::other;
};

struct DmarcInputs {
  FromDomain from;
  /// The domain of the SPF identity (MAIL FROM, or HELO for the null
  /// sender) with the SPF result.
  AuthenticatedIdentifier spf;
  /// Every signature's d= with its DKIM result.
  std::vector<AuthenticatedIdentifier> dkim;
  /// A number from 0 to 99, drawn at random per message, that pct= is
  /// compared with: the policy applies when it is below pct.
  int percent_draw = 0;
};

/// The policy record that applies to a domain, with where it was found.
struct PolicyDiscovery {
  DmarcResult stop = DmarcResult::none;  // pass: a record was found
  std::string policy_domain;
  DmarcRecord record;
  std::string problem;
};

/// RFC 7489 6.6.3: the one DMARC record at _dmarc. of the domain, else at
/// _dmarc. of its organizational domain. A failed question gives
/// temperror; no record, several, or a name that cannot be asked give
/// none; a DMARC record that cannot be used gives permerror.
PolicyDiscovery discover_policy(DmarcQuestions& questions, const std::string& from_domain);

/// The whole check.
DmarcVerdict check_dmarc(DmarcQuestions& questions, const DmarcInputs& inputs);

/// A number for DmarcInputs::percent_draw from the calling thread's own
/// generator.
int draw_percent();

}  // namespace kalvora::dmarc
