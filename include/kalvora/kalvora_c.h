#ifndef KALVORA_KALVORA_C_H
#define KALVORA_KALVORA_C_H
/* The C interface of Kalvora: the methods of kalvora::DNSClass for hosts
   written in C.

   - A kalvora_dns handle stands for one DNSClass object. Create it with
     kalvora_dns_new, use it from the thread that created it, one call at a
     time, and release it with kalvora_dns_free.
   - Every text goes in as a pointer and a length, in bytes; it need not end
     in a NUL and may hold NUL bytes. A NULL pointer with length 0 is the
     empty text.
   - Every method returns a kalvora_result that the caller owns and releases
     with kalvora_result_free. Its texts live as long as the result. A method
     that writes into one of its arguments (check_spf, lookup_rbl,
     lookup_rwl, GetIPAddress) returns that argument's new value in the
     result's `argument`; the caller's own text is never written.
   - A method returns NULL only when it was called without a handle, with a
     NULL text of non-zero length, or when memory ran out. No C++ exception
     crosses this interface.
   - Like the C++ methods, none reports a failed lookup: "no such record",
     "no reply" and "no name server" give the method's empty result alike.
     kalvora_exchange_counters tells them apart. */

#include <stddef.h>
#include <stdint.h>

#include "kalvora/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One DNSClass object; opaque. */
typedef struct kalvora_dns kalvora_dns;

/** A text of `size` bytes at `data`. In a result, `data` is never NULL and
    has a NUL byte after its last byte, so it can be printed as a C string
    when it holds no NUL of its own. */
typedef struct kalvora_text {
  const char* data;
  size_t size;
} kalvora_text;

/** Which member of a kalvora_result holds the answer. */
typedef enum kalvora_kind {
  /** An Empty Variant: the header methods found nothing. */
  KALVORA_EMPTY = 0,
  /** `text` */
  KALVORA_TEXT = 1,
  /** `boolean` */
  KALVORA_BOOLEAN = 2,
  /** `items` and `item_count` */
  KALVORA_ARRAY = 3
} kalvora_kind;

/** The answer of one method call. The members that `kind` does not name
    hold 0, an empty text or no items. */
typedef struct kalvora_result {
  kalvora_kind kind;
  /** 1 for True, 0 for False. */
  int boolean;
  kalvora_text text;
  /** The array's elements, in order. Address and mail-exchanger lists keep
      their shape: N items come back as N + 1 elements, the last repeating
      the N-th, and nothing found is no element or the single element "". */
  const kalvora_text* items;
  size_t item_count;
  /** The value of the argument the method writes, after the call: the
      domain of check_spf, the remotehost of lookup_rbl and lookup_rwl, the
      serrmsg of GetIPAddress. An empty text for every other method. */
  kalvora_text argument;
} kalvora_result;

/** What the DNS exchanges of the calling thread have done since it started;
    the members are those of kalvora::ExchangeCounters. */
typedef struct kalvora_counters {
  uint64_t datagrams_sent;
  uint64_t answers_accepted;
  uint64_t datagrams_dropped;
  uint64_t timeouts;
  uint64_t server_failures;
  uint64_t no_server;
  uint64_t network_unreachable;
  uint64_t connection_refused;
  uint64_t budget_exhausted;
  uint64_t tcp_retries;
  uint64_t cache_hits;
  uint64_t failed_questions;
  uint64_t time_budget_exhausted;
} kalvora_counters;

/** A new object with empty caches, or NULL when memory ran out. */
KALVORA_API kalvora_dns* kalvora_dns_new(void);
/** Releases the object and its caches; NULL is ignored. */
KALVORA_API void kalvora_dns_free(kalvora_dns* dns);
/** Releases a result and its texts; NULL is ignored. */
KALVORA_API void kalvora_result_free(kalvora_result* result);

/** Fills `counters` with the calling thread's counters. */
KALVORA_API void kalvora_exchange_counters(kalvora_counters* counters);
/** Sets the calling thread's answer time-out in milliseconds, in place of
    the "DNSTimeout" setting; values below 100 become 100. Takes effect
    from the next question on. */
KALVORA_API void kalvora_set_dns_timeout_ms(int32_t milliseconds);
/** Sets the calling thread's evaluation budget (kalvora/budget.h): the DNS
    questions and the milliseconds that one top-level evaluation may spend.
    A value of 0 keeps the setting or the default. */
KALVORA_API void kalvora_set_evaluation_budget(uint32_t questions, int32_t milliseconds);

/* The 29 methods, in the order of DNSClass. See kalvora/dns_class.h for what
   each one answers. */

/** 1. Array: the IPv4 addresses of a domain. */
KALVORA_API kalvora_result* kalvora_get_a_records(kalvora_dns* dns, const char* adomain,
                                                  size_t adomain_size);
/** 2. Text: get_a_records joined with ",". */
KALVORA_API kalvora_result* kalvora_get_rr_a_comma(kalvora_dns* dns, const char* adomain,
                                                   size_t adomain_size);
/** 3. Text: get_mx_records joined with ",". */
KALVORA_API kalvora_result* kalvora_get_rr_mx_comma(kalvora_dns* dns, const char* adomain,
                                                    size_t adomain_size);
/** 4. Array: the addresses of a domain's mail exchangers. */
KALVORA_API kalvora_result* kalvora_get_mxip_records(kalvora_dns* dns, const char* adomain,
                                                     size_t adomain_size);
/** 5. Array: a domain's mail exchangers in order of preference. */
KALVORA_API kalvora_result* kalvora_get_mx_records(kalvora_dns* dns, const char* adomain,
                                                   size_t adomain_size);
/** 6. Text: a domain's SPF record. */
KALVORA_API kalvora_result* kalvora_get_spf_records(kalvora_dns* dns, const char* ms_domain,
                                                    size_t ms_domain_size);
/** 7. Text: a domain's Caller-ID record. */
KALVORA_API kalvora_result* kalvora_get_cid_records(kalvora_dns* dns, const char* ms_domain,
                                                    size_t ms_domain_size);
/** 8. Text: the host name of an address. */
KALVORA_API kalvora_result* kalvora_ptr_query(kalvora_dns* dns, const char* ms_ip,
                                              size_t ms_ip_size);
/** 9. Boolean: whether a domain has mail exchangers. */
KALVORA_API kalvora_result* kalvora_has_mx(kalvora_dns* dns, const char* domain,
                                           size_t domain_size);
/** 10. Boolean: one SPF record tested against an address; `argument` is the
    domain after the call (an e-mail address becomes its domain). */
KALVORA_API kalvora_result* kalvora_check_spf(kalvora_dns* dns, const char* spfstring,
                                              size_t spfstring_size, const char* ipnumber,
                                              size_t ipnumber_size, const char* domain,
                                              size_t domain_size, const char* action,
                                              size_t action_size);
/** 11. Boolean: one Caller-ID record tested against an address. */
KALVORA_API kalvora_result* kalvora_check_cid(kalvora_dns* dns, const char* cidstring,
                                              size_t cidstring_size, const char* ipnumber,
                                              size_t ipnumber_size, const char* domain,
                                              size_t domain_size, const char* action,
                                              size_t action_size);
/** 12. Text: the answer of a block list for a host; `argument` is the
    remotehost after the call (a host name becomes its first address). */
KALVORA_API kalvora_result* kalvora_lookup_rbl(kalvora_dns* dns, const char* remotehost,
                                               size_t remotehost_size, const char* rdbserver,
                                               size_t rdbserver_size);
/** 13. Text: the answer of an allow list for a host; as kalvora_lookup_rbl. */
KALVORA_API kalvora_result* kalvora_lookup_rwl(kalvora_dns* dns, const char* remotehost,
                                               size_t remotehost_size, const char* rdbserver,
                                               size_t rdbserver_size);
/** 14. Text: the address of a host, of the local machine for an empty
    `shost`; `argument` is serrmsg after the call, which starts as the
    `serrmsg` passed in and receives the error text of a failed lookup. */
KALVORA_API kalvora_result* kalvora_get_ip_address(kalvora_dns* dns, const char* shost,
                                                   size_t shost_size, const char* serrmsg,
                                                   size_t serrmsg_size);
/** 15. Text: the best mail exchanger of a domain. */
KALVORA_API kalvora_result* kalvora_mx_query(kalvora_dns* dns, const char* ms_domain,
                                             size_t ms_domain_size);
/** 16. Text: the record that a "redirect=" term names. */
KALVORA_API kalvora_result* kalvora_get_redirect(kalvora_dns* dns, const char* spfstring,
                                                 size_t spfstring_size);
/** 17. Boolean: the full SPF verdict for a sender and an address. */
KALVORA_API kalvora_result* kalvora_eval_spf(kalvora_dns* dns, const char* domain,
                                             size_t domain_size, const char* ipnumber,
                                             size_t ipnumber_size, const char* default_spf,
                                             size_t default_spf_size, const char* alt_spf,
                                             size_t alt_spf_size, const char* action,
                                             size_t action_size);
/** 18. Boolean: the full Caller-ID verdict. */
KALVORA_API kalvora_result* kalvora_eval_cid(kalvora_dns* dns, const char* domain,
                                             size_t domain_size, const char* ipnumber,
                                             size_t ipnumber_size, const char* default_cid,
                                             size_t default_cid_size, const char* alt_cid,
                                             size_t alt_cid_size, const char* action,
                                             size_t action_size);
/** 19. Boolean: whether an address lies in the range ipmask/range. */
KALVORA_API kalvora_result* kalvora_is_in_range(kalvora_dns* dns, const char* ipnumber,
                                                size_t ipnumber_size, const char* ipmask,
                                                size_t ipmask_size, int16_t range);
/** 20. Empty, text or array: the dotted quads in a header text. */
KALVORA_API kalvora_result* kalvora_return_ip_array(kalvora_dns* dns, const char* searchtext,
                                                    size_t searchtext_size);
/** 21. Empty, text or array: the e-mail addresses in a header text. */
KALVORA_API kalvora_result* kalvora_return_mail_array(kalvora_dns* dns, const char* searchtext,
                                                      size_t searchtext_size);
/** 22. Text: return_IP_array joined with ",". */
KALVORA_API kalvora_result* kalvora_return_ip_array_as_string(kalvora_dns* dns,
                                                              const char* searchtext,
                                                              size_t searchtext_size);
/** 23. Text: return_mail_array joined with ",". */
KALVORA_API kalvora_result* kalvora_return_mail_array_as_string(kalvora_dns* dns,
                                                                const char* searchtext,
                                                                size_t searchtext_size);
/** 24. Text: the e-mail address of a header field. */
KALVORA_API kalvora_result* kalvora_get_headermail(kalvora_dns* dns, const char* headerblock,
                                                   size_t headerblock_size, const char* value_name,
                                                   size_t value_name_size);
/** 25. Empty, text or array: the domain of that address. */
KALVORA_API kalvora_result* kalvora_get_headerdomain(kalvora_dns* dns, const char* headerblock,
                                                     size_t headerblock_size,
                                                     const char* value_name,
                                                     size_t value_name_size);
/** 26. Text: the first public address in a header. */
KALVORA_API kalvora_result* kalvora_find_first_ip(kalvora_dns* dns, const char* headerstring,
                                                  size_t headerstring_size);
/** 27. Text: the responsible sender of a header. */
KALVORA_API kalvora_result* kalvora_get_responsible_sender(kalvora_dns* dns,
                                                           const char* headerstring,
                                                           size_t headerstring_size);
/** 28. Boolean: the SPF verdict for a raw header. */
KALVORA_API kalvora_result* kalvora_eval_header_for_spf(kalvora_dns* dns, const char* headerstring,
                                                        size_t headerstring_size,
                                                        const char* default_spf,
                                                        size_t default_spf_size,
                                                        const char* alt_spf, size_t alt_spf_size,
                                                        const char* action, size_t action_size);
/** 29. Text: an address with its four fields in reverse order. */
KALVORA_API kalvora_result* kalvora_reverse_ip(kalvora_dns* dns, const char* ipnummer,
                                               size_t ipnummer_size);

/* The RFC 7208 verdict family, beside the legacy Boolean verdicts. */

/** The seven results of an RFC 7208 check_host() evaluation. */
typedef enum kalvora_spf_result {
  KALVORA_SPF_NONE = 0,
  KALVORA_SPF_NEUTRAL = 1,
  KALVORA_SPF_PASS = 2,
  KALVORA_SPF_FAIL = 3,
  KALVORA_SPF_SOFTFAIL = 4,
  KALVORA_SPF_TEMPERROR = 5,
  KALVORA_SPF_PERMERROR = 6
} kalvora_spf_result;

/** One verdict, owned by the caller and released with
    kalvora_spf_verdict_free; its texts live as long as it does. */
typedef struct kalvora_spf_verdict {
  kalvora_spf_result result;
  /** "pass", "fail", "softfail", "neutral", "none", "temperror" or
      "permerror". */
  kalvora_text result_name;
  /** For fail: the domain's own explanation, or empty. */
  kalvora_text explanation;
  /** The directive that matched as written in the record; empty when none
      did. */
  kalvora_text mechanism;
  /** The domain whose record decided, or where evaluation stopped. */
  kalvora_text domain;
  /** For none, temperror and permerror: what went wrong. */
  kalvora_text problem;
  /** kalvora_check_mail_from only (empty otherwise): the Received-SPF and
      Authentication-Results header fields for the verdict, folded, without
      a final CRLF. */
  kalvora_text received_spf;
  kalvora_text authentication_results;
} kalvora_spf_verdict;

/** check_host(ip, domain, sender, helo) of RFC 7208; `ip` is IPv4 or IPv6
    text. NULL only as for the methods above. */
KALVORA_API kalvora_spf_verdict* kalvora_check_host(kalvora_dns* dns, const char* ip,
                                                    size_t ip_size, const char* domain,
                                                    size_t domain_size, const char* sender,
                                                    size_t sender_size, const char* helo,
                                                    size_t helo_size);
/** check_host() for the MAIL FROM identity (the HELO identity when
    `mail_from` is empty), with both header fields; `authserv_id` names the
    checking service in Authentication-Results (the host name when empty). */
KALVORA_API kalvora_spf_verdict* kalvora_check_mail_from(kalvora_dns* dns, const char* ip,
                                                         size_t ip_size, const char* mail_from,
                                                         size_t mail_from_size, const char* helo,
                                                         size_t helo_size,
                                                         const char* authserv_id,
                                                         size_t authserv_id_size);
/** Releases a verdict; NULL is allowed. */
KALVORA_API void kalvora_spf_verdict_free(kalvora_spf_verdict* verdict);

/* DKIM verification (kalvora/dkim.h). */

/** The results of one DKIM signature (RFC 8601's names). */
typedef enum kalvora_dkim_result {
  KALVORA_DKIM_NONE = 0,
  KALVORA_DKIM_PASS = 1,
  KALVORA_DKIM_FAIL = 2,
  KALVORA_DKIM_NEUTRAL = 3,
  KALVORA_DKIM_POLICY = 4,
  KALVORA_DKIM_TEMPERROR = 5,
  KALVORA_DKIM_PERMERROR = 6
} kalvora_dkim_result;

/** One DKIM-Signature field and what came of it. The texts are the
    message's and the key record's as they stand: make them safe before
    writing them into a header field or a log. */
typedef struct kalvora_dkim_signature {
  kalvora_dkim_result result;
  /** "pass", "fail", "neutral", "policy", "temperror" or "permerror". */
  kalvora_text result_name;
  /** Why, in a few words ("body hash did not verify"). */
  kalvora_text reason;
  /** d=, s=, i= (or "@" and d=), a=, and the first characters of b=. */
  kalvora_text domain;
  kalvora_text selector;
  kalvora_text identity;
  kalvora_text algorithm;
  kalvora_text header_b;
  /** 1 when the key record says t=y (the domain is testing DKIM). */
  int testing;
  /** 0 beyond the number of signatures checked (result neutral). */
  int checked;
  /** Bytes of the canonical body that l= leaves unsigned. */
  uint64_t unsigned_body_bytes;
} kalvora_dkim_signature;

/** The signatures of one message, owned by the caller and released with
    kalvora_dkim_verification_free; its texts live as long as it does. */
typedef struct kalvora_dkim_verification {
  /** The message's one result: pass when a signature passed, else
      temperror when one had a temporary error, and so on; none without
      signatures. */
  kalvora_dkim_result result;
  kalvora_text result_name;
  const kalvora_dkim_signature* signatures;
  size_t signature_count;
  /** Why the message could not be read at all; empty when it could. */
  kalvora_text problem;
} kalvora_dkim_verification;

/** Verifies the DKIM-Signature fields of a raw message (header, empty
    line, body; lines ending in CR LF), checking at most `max_signatures`
    of them (0: the default of 5). A key lookup that fails gives its
    signature temperror. NULL only as for the methods above. */
KALVORA_API kalvora_dkim_verification* kalvora_verify_dkim(kalvora_dns* dns, const char* message,
                                                           size_t message_size,
                                                           size_t max_signatures);
/** Releases a verification; NULL is allowed. */
KALVORA_API void kalvora_dkim_verification_free(kalvora_dkim_verification* verification);

/* Message authentication: SPF, DKIM and DMARC for one received message. */

/** The five results of a DMARC check (RFC 7489 11.2). */
typedef enum kalvora_dmarc_result {
  KALVORA_DMARC_NONE = 0,
  KALVORA_DMARC_PASS = 1,
  KALVORA_DMARC_FAIL = 2,
  KALVORA_DMARC_TEMPERROR = 3,
  KALVORA_DMARC_PERMERROR = 4
} kalvora_dmarc_result;

/** The handling a DMARC record asks for (p=, sp=). */
typedef enum kalvora_dmarc_policy {
  KALVORA_DMARC_POLICY_NONE = 0,
  KALVORA_DMARC_POLICY_QUARANTINE = 1,
  KALVORA_DMARC_POLICY_REJECT = 2
} kalvora_dmarc_policy;

/** The verdicts for one message, owned by the caller and released with
    kalvora_message_authentication_free; its texts live as long as it does.
    The signatures one by one come from the DKIM functions. */
typedef struct kalvora_message_authentication {
  /** The SPF verdict for the session (as kalvora_check_mail_from). */
  kalvora_spf_result spf;
  kalvora_text spf_name;
  /** The message's one DKIM result: "none", "pass", "fail", "neutral",
      "policy", "temperror" or "permerror". */
  kalvora_text dkim_name;
  /** The number of DKIM-Signature fields, and of those that passed. */
  size_t dkim_signatures;
  size_t dkim_passing;
  kalvora_dmarc_result dmarc;
  /** "none", "pass", "fail", "temperror" or "permerror". */
  kalvora_text dmarc_name;
  /** The policy for the From domain, and what it asks for this message
      once pct= is applied (none unless the result is fail). */
  kalvora_dmarc_policy policy;
  kalvora_dmarc_policy disposition;
  /** The From domain, and the domain whose record applied. */
  kalvora_text from_domain;
  kalvora_text policy_domain;
  /** For none, temperror and permerror: what stopped the check. */
  kalvora_text dmarc_problem;
  /** The Authentication-Results field with all three methods, folded,
      without a final CRLF. */
  kalvora_text authentication_results;
} kalvora_message_authentication;

/** DNSClass::check_message: SPF for the client `ip`, `mail_from` and
    `helo`, DKIM for the raw `message` (header, empty line, body; CR LF),
    and DMARC for its From domain; `authserv_id` names the checking service
    (the host name when empty). A DNS failure that DMARC depends on gives
    KALVORA_DMARC_TEMPERROR, never KALVORA_DMARC_FAIL. NULL only as for the
    methods above. */
KALVORA_API kalvora_message_authentication* kalvora_check_message(
    kalvora_dns* dns, const char* message, size_t message_size, const char* ip, size_t ip_size,
    const char* mail_from, size_t mail_from_size, const char* helo, size_t helo_size,
    const char* authserv_id, size_t authserv_id_size);
/** Releases the verdicts; NULL is allowed. */
KALVORA_API void kalvora_message_authentication_free(kalvora_message_authentication* checked);

#ifdef __cplusplus
}
#endif

#endif
