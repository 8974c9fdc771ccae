/*
 * Answers DNS, SPF, Caller-ID and address-list questions for one worker, and calls the resolver,
 * spf, callerid or netutil function only when the worker's caches hold no answer. Each method
 * gives its memo, the key and a lambda with the real work to a caching step. Anything that must
 * happen only for a fresh answer therefore belongs inside the lambda, and anything the key depends
 * on must come before it.
 */
#include "component/interndns.h"

#include "callerid/callerid_state.h"
#include "callerid/cid_check.h"
#include "callerid/cid_records.h"
#include "component/cache_levels.h"
#include "netutil/dns_lists.h"
#include "netutil/host_address.h"
#include "resolver/lookups.h"
#include "resolver/reverse.h"
#include "spf/spf_record.h"
#include "spf/spf_terms.h"
#include "text/text_rules.h"

namespace kalvora::component {

StringArray interndns::get_a_records(const std::string& adomain) {
  return answer_through_memo(caches_.memos.get_a_records, adomain,
                             [&] { return resolver::lookup_a(adomain); });
}

StringArray interndns::get_mxIP_records(const std::string& adomain) {
  return answer_through_memo(caches_.memos.get_mxIP_records, adomain,
                             [&] { return resolver::lookup_mx_addresses(adomain); });
}

StringArray interndns::get_mx_records(const std::string& adomain) {
  return answer_through_memo(caches_.memos.get_mx_records, adomain,
                             [&] { return resolver::lookup_mx(adomain); });
}

// The key is the domain as passed and normalising waits for a miss, so two spellings of one domain
// count as two questions.
std::string interndns::get_spf_records(const std::string& ms_Domain) {
  return answer_through_memo(caches_.memos.get_spf_records, ms_Domain,
                             [&] { return spf::query_spf_txt(text::normalise_domain(ms_Domain)); });
}

std::string interndns::get_cid_records(const std::string& ms_Domain) {
  // Built before the memo is consulted because it is the key: inputs that give the same query name
  // share one stored answer.
  const std::string query_name = callerid::cid_query_name(ms_Domain);
  return answer_through_memo(caches_.memos.get_cid_records, query_name,
                             [&] { return callerid::query_cid_txt(query_name); });
}

// Makes at most two reverse queries; the second result stands even when it is empty too.
std::string interndns::PTR_Query(const std::string& ms_IP) {
  return answer_through_ring(caches_.memos.PTR_Query, caches_.ptr_ring, ms_IP, [&] {
    std::string host = resolver::query_ptr(ms_IP);
    // An empty reverse answer is asked once more.
    return host.empty() ? resolver::query_ptr(ms_IP) : host;
  });
}

bool interndns::has_mx(const std::string& domain) {
  return answer_through_ring(caches_.memos.has_mx, caches_.has_mx_ring, domain,
                             [&] { return resolver::lookup_has_mx(domain); });
}

bool interndns::check_spf(const std::string& spfstring, const std::string& ipnumber,
                          std::string& domain, const std::string&) {
  return answer_through_check_memo(caches_.memos.check_spf, domain, ipnumber, spfstring, [&] {
    // This rewrites the caller's own string, and only in a fresh evaluation; a remembered verdict
    // skips it.
    if (domain.find('@') != std::string::npos) domain = text::normalise_domain(domain);
    return spf::check_spf_terms(spfstring, ipnumber, domain);
  });
}

bool interndns::check_cid(const std::string& cidstring, const std::string& ipnumber,
                          const std::string& domain, const std::string& action) {
  // The reference count lives outside the worker's caches, so it is reset inside the lambda: a
  // remembered verdict leaves it untouched.
  return answer_through_check_memo(caches_.memos.check_cid, domain, ipnumber, cidstring, [&] {
    // Every fresh evaluation starts counting its references from zero.
    callerid::callerid_state().cid_indirection_count = 0;
    return callerid::check_cid(cidstring, ipnumber, domain, action);
  });
}

// Differs from lookup_rwl only in its memo. Both ask the same netutil function, so the ring they
// share holds answers of one kind.
std::string interndns::lookup_rbl(std::string& remotehost, const std::string& rdbserver) {
  return answer_list_question(
      caches_.memos.lookup_rbl, caches_.list_ring, remotehost, rdbserver,
      [&](std::string& host) { return netutil::lookup_dns_list(host, rdbserver); });
}

std::string interndns::lookup_rwl(std::string& remotehost, const std::string& rdbserver) {
  return answer_list_question(
      caches_.memos.lookup_rwl, caches_.list_ring, remotehost, rdbserver,
      [&](std::string& host) { return netutil::lookup_dns_list(host, rdbserver); });
}

// serrmsg is passed only to a real lookup; when the host repeats the last question, the stored
// answer returns and serrmsg keeps what the caller had in it.
std::string interndns::GetIPAddress(const std::string& sHost, std::string& serrmsg) {
  return caches_.memos.GetIPAddress.answer_through(
      sHost, [&] { return netutil::GetIPAddress(sHost, serrmsg); });
}

std::string interndns::MX_Query(const std::string& ms_Domain) {
  return answer_through_memo(caches_.memos.MX_Query, ms_Domain,
                             [&] { return resolver::query_best_mx(ms_Domain); });
}

}  // namespace kalvora::component
