#pragma once
// DNSClass: the one public class of the component. A mail server creates an
// object and calls its methods one at a time, from the thread that created
// it. No method throws or reports failure: a question that cannot be
// answered gives the method's empty result (empty text, an empty array,
// an Empty Variant or false).

#include <cstdint>
#include <memory>
#include <string>

#include "kalvora/dkim.h"
#include "kalvora/export.h"
#include "kalvora/message_authentication.h"
#include "kalvora/metrics.h"
#include "kalvora/spf_result.h"
#include "kalvora/variant.h"

namespace kalvora {

namespace detail {
struct DNSClassState;
struct DNSClassAccess;
}  // namespace detail

class KALVORA_API DNSClass {
 public:
  /// Creates the object with its ten workers and empty caches; asks nothing.
  DNSClass();
  ~DNSClass();
  /// Moves the workers and caches to the new object. The object moved
  /// from gets fresh empty state, as if newly created (worker 0 next, empty
  /// memos and rings), and stays usable; making that state allocates.
  DNSClass(DNSClass&& other);
  /// As the move constructor; the target's own caches are released.
  DNSClass& operator=(DNSClass&& other);
  DNSClass(const DNSClass&) = delete;
  DNSClass& operator=(const DNSClass&) = delete;

  /// 1. The IPv4 addresses of a domain (an e-mail address asks for its
  /// domain). N addresses come back as N + 1 entries, the last repeating the
  /// N-th; nothing found is an empty array or the single entry "".
  StringArray get_a_records(const std::string& adomain);
  /// 2. get_a_records joined with "," (one trailing "," dropped).
  std::string get_rr_a_comma(const std::string& adomain);
  /// 3. get_mx_records joined with "," (one trailing "," dropped).
  std::string get_rr_mx_comma(const std::string& adomain);
  /// 4. The addresses of a domain's mail exchangers, in the list shape of
  /// get_a_records.
  StringArray get_mxIP_records(const std::string& adomain);
  /// 5. A domain's mail exchangers in order of preference, the last one
  /// repeated.
  StringArray get_mx_records(const std::string& adomain);
  /// 6. A domain's SPF record as lower-case text, "" when it has none.
  std::string get_spf_records(const std::string& ms_Domain);
  /// 7. A domain's Caller-ID for E-Mail record as lower-case text.
  std::string get_cid_records(const std::string& ms_Domain);
  /// 8. The host name registered for an IPv4 address, "" when none.
  std::string PTR_Query(const std::string& ms_IP);
  /// 9. Whether a domain (or the last two labels of it) has mail exchangers.
  bool has_mx(const std::string& domain);
  /// 10. One SPF record tested against an address. An e-mail address in
  /// `domain` is replaced by its domain in the caller's variable.
  bool check_spf(const std::string& spfstring, const std::string& ipnumber, std::string& domain,
                 const std::string& action);
  /// 11. One Caller-ID record tested against an address.
  bool check_cid(const std::string& cidstring, const std::string& ipnumber,
                 const std::string& domain, const std::string& action);
  /// 12. The answer of a DNS block list for a host; a host name in
  /// `remotehost` is replaced by its first address.
  std::string lookup_rbl(std::string& remotehost, const std::string& rdbserver);
  /// 13. The answer of a DNS allow list for a host; as lookup_rbl.
  std::string lookup_rwl(std::string& remotehost, const std::string& rdbserver);
  /// 14. The address of a host, of the local machine when `sHost` is empty;
  /// `serrmsg` receives the error text of a failed lookup.
  std::string GetIPAddress(const std::string& sHost, std::string& serrmsg);
  std::string GetIPAddress(const std::string& sHost);
  std::string GetIPAddress();
  /// 15. The best mail exchanger of a domain.
  std::string MX_Query(const std::string& ms_Domain);
  /// 16. The record that a "redirect=" term of an SPF record names.
  std::string get_redirect(const std::string& spfstring);
  /// 17. The full SPF verdict for a sender domain and a connecting address.
  bool eval_spf(const std::string& domain, const std::string& ipnumber,
                const std::string& default_spf, const std::string& alt_spf,
                const std::string& action);
  /// 18. The full Caller-ID verdict.
  bool eval_cid(const std::string& domain, const std::string& ipnumber,
                const std::string& default_cid, const std::string& alt_cid,
                const std::string& action);
  /// 19. Whether an address lies in the prefix range `ipmask`/`range`.
  bool is_in_range(const std::string& ipnumber, const std::string& ipmask, const std::int16_t& range);
  /// 20. The dotted quads in a header text.
  Variant return_IP_array(const std::string& searchtext);
  /// 21. The e-mail addresses in a header text.
  Variant return_mail_array(const std::string& searchtext);
  /// 22. return_IP_array joined with ",".
  std::string return_IP_array_as_string(const std::string& searchtext);
  /// 23. return_mail_array joined with ",".
  std::string return_mail_array_as_string(const std::string& searchtext);
  /// 24. The e-mail address of a header field.
  std::string get_headermail(const std::string& headerblock, const std::string& ValueName);
  /// 25. The domain of that address.
  Variant get_headerdomain(const std::string& headerblock, const std::string& ValueName);
  /// 26. The first public address in a header.
  std::string find_first_ip(const std::string& headerstring);
  /// 27. The responsible sender of a header.
  std::string get_responsible_sender(const std::string& headerstring);
  /// 28. The SPF verdict for a raw header.
  bool eval_header_for_spf(const std::string& headerstring, const std::string& default_spf,
                           const std::string& alt_spf, const std::string& action);
  /// 29. An address with its four fields in reverse order ("" when it does
  /// not have four).
  std::string reverse_ip(const std::string& ipnummer);

  // The RFC 7208 verdict family, beside the legacy Boolean ones above.

  /// check_host() of RFC 7208: the verdict for the client address `ip`
  /// (IPv4 or IPv6 text) against the SPF record of `domain`, for `sender`
  /// (local part "@" domain) who said HELO `helo`. Verdicts other than
  /// temperror are remembered by the object, keyed by all four texts.
  SpfVerdict check_host(const std::string& ip, const std::string& domain,
                        const std::string& sender, const std::string& helo);
  /// check_host() for the MAIL FROM identity of a session: the domain of
  /// `mail_from`, or the HELO identity (postmaster@`helo`) when it is empty.
  SpfVerdict check_mail_from(const std::string& ip, const std::string& mail_from,
                             const std::string& helo);
  /// The Received-SPF header field (RFC 7208 9.1) for a verdict of
  /// check_mail_from, with this machine's host name as receiver; folded,
  /// without a final CRLF, every outside value made safe.
  std::string received_spf(const SpfVerdict& verdict, const std::string& ip,
                           const std::string& mail_from, const std::string& helo);
  /// received_spf with `receiver` named as the receiver (a mail server's
  /// own name, such as its authserv-id); this machine's host name when
  /// empty.
  std::string received_spf(const SpfVerdict& verdict, const std::string& ip,
                           const std::string& mail_from, const std::string& helo,
                           const std::string& receiver);
  /// The Authentication-Results header field (RFC 8601) with the spf method
  /// for a verdict of check_mail_from; `authserv_id` names the checking
  /// service (this machine's host name when empty).
  std::string authentication_results(const SpfVerdict& verdict, const std::string& authserv_id,
                                     const std::string& mail_from, const std::string& helo);
  /// check_mail_from with both header fields for its verdict, as a mail
  /// server adds them; `authserv_id` as for authentication_results.
  MailFromVerdict check_mail_from_with_fields(const std::string& ip, const std::string& mail_from,
                                              const std::string& helo,
                                              const std::string& authserv_id);

  // DKIM.

  /// Verifies every DKIM-Signature field of a raw message (the header
  /// section, an empty line, the body; lines end in CR LF) up to
  /// options.max_signatures. The keys are TXT questions through the same
  /// exchange and answer cache as SPF, under one question budget for the
  /// message; a question that fails gives that signature temperror, never
  /// fail or permerror.
  DkimVerification verify_dkim(const std::string& message, const DkimOptions& options = {});

  /// SPF, DKIM and DMARC for one message received from client `ip`, with
  /// envelope sender `mail_from` ("" for the null sender) after HELO
  /// `helo`: check_mail_from, verify_dkim of the raw `message` (header
  /// fields, an empty line, the body; lines end in CR LF), and DMARC
  /// (RFC 7489) for the domain of its one From field, with the
  /// Authentication-Results field for all three. A DNS failure that the
  /// DMARC result depends on (its record, the organizational domain's, an
  /// aligned DKIM key, an aligned SPF check) gives temperror, never fail.
  /// The policy's pct= is applied with a random draw per call.
  MessageAuthentication check_message(const std::string& message, const std::string& ip,
                                      const std::string& mail_from, const std::string& helo,
                                      const MessageCheckOptions& options = {});

 private:
  /// The record text in lower case with the SPF macros that the address,
  /// domain and local part allow expanded; "%{p}" asks PTR_Query.
  KALVORA_LOCAL std::string expand_macros(const std::string& address, const std::string& domain,
                                          const std::string& local_part, const std::string& record);

  friend struct detail::DNSClassAccess;
  std::unique_ptr<detail::DNSClassState> state_;
};

}  // namespace kalvora
