/*
 * Answers an object's DNS questions through the caches in its state, and asks a worker from that
 * state when they hold no answer. A caching method first takes a worker, then gives a cache helper
 * the key and a lambda that asks the worker. Reverse names, mail-exchanger presence and the two
 * list lookups have an answer ring behind the memo; the other cached questions here have a memo
 * alone. The caches move with the object, while is_in_range and reverse_ip use no state.
 */
#include "kalvora/dns_class.h"

#include <utility>

#include "component/cache_levels.h"
#include "component/dns_class_state.h"
#include "callerid/cid_records.h"
#include "netutil/ipv4.h"
#include "resolver/question_budget.h"
#include "resolver/reverse.h"
#include "text/text_rules.h"

namespace kalvora {
namespace {

using component::answer_list_question;
using component::answer_through_check_memo;
using component::answer_through_memo;
using component::answer_through_ring;

}  // namespace

DNSClass::DNSClass() : state_(std::make_unique<detail::DNSClassState>()) {}
DNSClass::~DNSClass() = default;
// The source gets a new, empty state rather than a null pointer, because the methods dereference
// state_ without a check; a moved-from object therefore still works, with empty caches. Making
// that state allocates, so the move can throw.
DNSClass::DNSClass(DNSClass&& other)
    : state_(std::exchange(other.state_, std::make_unique<detail::DNSClassState>())) {}

DNSClass& DNSClass::operator=(DNSClass&& other) {
  // The replacement state is made before either pointer changes, so a failed allocation leaves
  // both objects as they were.
  if (this != &other) state_ = std::exchange(other.state_, std::make_unique<detail::DNSClassState>());
  return *this;
}

StringArray DNSClass::get_a_records(const std::string& adomain) {
  // The normalised name is both the memo key and the question, so spellings that normalise to the
  // same text share one answer.
  std::string domain = text::normalise_domain(adomain);
  // The worker is taken before the memo is consulted, so next_worker runs even for a call that the
  // memo then answers.
  auto& worker = state_->next_worker();
  return answer_through_memo(state_->memos.get_a_records, domain,
                             [&] { return worker.get_a_records(domain); });
}

std::string DNSClass::get_rr_a_comma(const std::string& adomain) {
  return text::comma_list_text(get_a_records(adomain));
}

std::string DNSClass::get_rr_mx_comma(const std::string& adomain) {
  return text::comma_list_text(get_mx_records(adomain));
}

StringArray DNSClass::get_mxIP_records(const std::string& adomain) {
  auto& worker = state_->next_worker();
  // Memo and worker get the name as the caller wrote it, without the normalising that
  // get_a_records does, so two spellings of one domain are two keys.
  return answer_through_memo(state_->memos.get_mxIP_records, adomain,
                             [&] { return worker.get_mxIP_records(adomain); });
}

StringArray DNSClass::get_mx_records(const std::string& adomain) {
  auto& worker = state_->next_worker();
  return answer_through_memo(state_->memos.get_mx_records, adomain,
                             [&] { return worker.get_mx_records(adomain); });
}

std::string DNSClass::get_spf_records(const std::string& ms_Domain) {
  auto& worker = state_->next_worker();
  return answer_through_memo(state_->memos.get_spf_records, ms_Domain, [&] {
    std::string record = worker.get_spf_records(ms_Domain);
    if (record.find('{') == std::string::npos) return record;
    // The sender's domain and local part are known here, the address is
    // not: the address-based macros stay for eval_spf.
    text::SenderParts sender = text::split_sender(ms_Domain);
    // With neither a domain nor a local part there is nothing to fill in, and the record goes back
    // with its macros untouched.
    if (sender.domain.empty() && sender.local_part.empty()) return record;
    return expand_macros("", sender.domain, sender.local_part, record);
  });
}

std::string DNSClass::get_cid_records(const std::string& ms_Domain) {
  // The object keys its memo by the name as the caller wrote it; only the
  // worker reads an e-mail address for its domain, so "a@example.com" and
  // "b@example.com" are two questions here and one query name there.
  const std::string name = callerid::with_ep_prefix(ms_Domain);
  auto& worker = state_->next_worker();
  return answer_through_memo(state_->memos.get_cid_records, name,
                             [&] { return worker.get_cid_records(name); });
}

std::string DNSClass::PTR_Query(const std::string& ms_IP) {
  auto& worker = state_->next_worker();
  // The ring is searched only after the memo misses. An empty address equals the key of a fresh
  // slot, so as long as the ring has one the answer is "" and the worker is not asked.
  return answer_through_ring(state_->memos.PTR_Query, state_->ptr_ring, ms_IP,
                             [&] { return worker.PTR_Query(ms_IP); });
}

bool DNSClass::has_mx(const std::string& domain) {
  std::string normalised = text::normalise_domain(domain);
  auto& worker = state_->next_worker();
  // Memo and ring are keyed by the normalised name. An empty name matches a fresh slot and gives
  // false without a question.
  return answer_through_ring(state_->memos.has_mx, state_->has_mx_ring, normalised,
                             [&] { return worker.has_mx(normalised); });
}

bool DNSClass::check_spf(const std::string& spfstring, const std::string& ipnumber,
                         std::string& domain, const std::string& action) {
  resolver::ScopedEvaluation evaluation;
  auto& worker = state_->next_worker();
  return answer_through_check_memo(state_->memos.check_spf, domain, ipnumber, spfstring, [&] {
    if (domain.find('@') != std::string::npos) domain = text::normalise_domain(domain);
    return worker.check_spf(spfstring, ipnumber, domain, action);
  });
}

bool DNSClass::check_cid(const std::string& cidstring, const std::string& ipnumber,
                         const std::string& domain, const std::string& action) {
  resolver::ScopedEvaluation evaluation;
  auto& worker = state_->next_worker();
  // Here the domain is const, so the key stored after the check is the one compared before it.
  return answer_through_check_memo(state_->memos.check_cid, domain, ipnumber, cidstring,
                                   [&] { return worker.check_cid(cidstring, ipnumber, domain, action); });
}

std::string DNSClass::lookup_rbl(std::string& remotehost, const std::string& rdbserver) {
  auto& worker = state_->next_worker();
  return answer_list_question(state_->memos.lookup_rbl, state_->list_ring, remotehost, rdbserver,
                              [&](std::string& host) { return worker.lookup_rbl(host, rdbserver); });
}

std::string DNSClass::lookup_rwl(std::string& remotehost, const std::string& rdbserver) {
  auto& worker = state_->next_worker();
  // The memo is separate from that of lookup_rbl but the ring is shared, so a non-empty answer
  // that either method stored for a host and zone also serves the other.
  return answer_list_question(state_->memos.lookup_rwl, state_->list_ring, remotehost, rdbserver,
                              [&](std::string& host) { return worker.lookup_rwl(host, rdbserver); });
}

std::string DNSClass::GetIPAddress(const std::string& sHost, std::string& serrmsg) {
  auto& worker = state_->next_worker();
  // Only the worker receives serrmsg; when the memo answers, the caller's text stays as it was.
  return state_->memos.GetIPAddress.answer_through(
      sHost, [&] { return worker.GetIPAddress(sHost, serrmsg); });
}

std::string DNSClass::GetIPAddress(const std::string& sHost) {
  std::string serrmsg;
  return GetIPAddress(sHost, serrmsg);
}

std::string DNSClass::GetIPAddress() { return GetIPAddress(std::string()); }

std::string DNSClass::MX_Query(const std::string& ms_Domain) {
  auto& worker = state_->next_worker();
  return answer_through_memo(state_->memos.MX_Query, ms_Domain,
                             [&] { return worker.MX_Query(ms_Domain); });
}

bool DNSClass::is_in_range(const std::string& ipnumber, const std::string& ipmask,
                           const std::int16_t& range) {
  return netutil::is_in_range(ipnumber, ipmask, range);
}

std::string DNSClass::reverse_ip(const std::string& ipnummer) {
  // Text that reverse_ip_octets cannot turn round yields "" instead of an error.
  return resolver::reverse_ip_octets(ipnummer).value_or("");
}

}  // namespace kalvora
