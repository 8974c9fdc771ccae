#pragma once
// Everything a receiving mail server checks of one message's sender: the
// SPF verdict for the SMTP session, the DKIM signatures of the message and
// the DMARC verdict built on both, with one Authentication-Results field
// (RFC 8601) that records all three. DNSClass::check_message makes it.

#include <string>

#include "kalvora/dkim.h"
#include "kalvora/dmarc.h"
#include "kalvora/spf_result.h"

namespace kalvora {

/// What DNSClass::check_message checks and how it names itself.
struct MessageCheckOptions {
  /// The authserv-id of the Authentication-Results field: the checking
  /// service; this machine's host name when empty.
  std::string authserv_id;
  /// Whether the DKIM signatures are verified. Without them DMARC can only
  /// pass through SPF, and the field has no dkim method.
  bool dkim = true;
  /// Whether DMARC is evaluated; without it the field has no dmarc method.
  bool dmarc = true;
  /// The bounds of the DKIM verification.
  DkimOptions dkim_options;
};

/// The three verdicts for one message and the field that records them.
struct MessageAuthentication {
  /// check_mail_from for the session's client, MAIL FROM and HELO.
  SpfVerdict spf;
  /// verify_dkim of the message (no signatures when DKIM was not asked).
  DkimVerification dkim;
  /// The DMARC verdict (none when DMARC was not asked).
  DmarcVerdict dmarc;
  /// "Authentication-Results: " and its value, with the spf method and,
  /// when asked, a dkim method per signature (one dkim=none without any)
  /// and the dmarc method; folded, without a final CRLF, every value taken
  /// from the session, the message or a zone made safe.
  std::string authentication_results;
};

}  // namespace kalvora
