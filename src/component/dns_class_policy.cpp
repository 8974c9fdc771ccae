// The DNSClass methods that run in the calling object and reach the pooled
// questions through it: the SPF verdict with its redirects, includes and
// macros, and the Caller-ID verdict.

#include "callerid/cid_policy.h"
#include "component/dns_class_state.h"
#include "component/policy_cache.h"
#include "component/object_questions.h"
#include "kalvora/dns_class.h"
#include "resolver/question_budget.h"
#include "spf/spf_macros.h"
#include "spf/spf_policy.h"

namespace kalvora {
namespace component {

// Puts the policy cache in front of the SPF evaluation. The evaluation is passed as a lambda, so
// no question is asked unless decide_through_policy_cache calls it; the references it captures
// stay valid because it is used within this call.
bool spf_verdict(spf::SpfQuestions& questions, PolicyCache cache, const std::string& domain,
                 const std::string& ipnumber, const std::string& default_spf,
                 const std::string& alt_spf, const std::string& action) {
  return decide_through_policy_cache(cache, domain, ipnumber, [&] {
    return spf::eval_spf(questions, domain, ipnumber, default_spf, alt_spf, action);
  });
}

// The Caller-ID twin of spf_verdict; which stored verdicts it may meet depends on the kind inside
// the cache argument.
bool cid_verdict(callerid::CidQuestions& questions, PolicyCache cache, const std::string& domain,
                 const std::string& ipnumber, const std::string& default_cid,
                 const std::string& alt_cid, const std::string& action) {
  return decide_through_policy_cache(cache, domain, ipnumber, [&] {
    return callerid::eval_cid(questions, domain, ipnumber, default_cid, alt_cid, action);
  });
}

}  // namespace component

std::string DNSClass::get_redirect(const std::string& spfstring) {
  resolver::ScopedEvaluation evaluation;
  // The questions go back to this object, so whatever a redirect needs is asked through its
  // methods and their caches.
  component::ObjectQuestions questions(*this);
  return spf::get_redirect(questions, spfstring);
}

std::string DNSClass::expand_macros(const std::string& address, const std::string& domain,
                                    const std::string& local_part, const std::string& record) {
  // Opens no evaluation of its own, unlike the methods around it. get_spf_records calls this from
  // inside its memo's lambda, before the expanded record is stored.
  component::ObjectQuestions questions(*this);
  return spf::expand_macros(questions, address, domain, local_part, record);
}

bool DNSClass::eval_spf(const std::string& domain, const std::string& ipnumber,
                        const std::string& default_spf, const std::string& alt_spf,
                        const std::string& action) {
  // Declared first and so destroyed last: the evaluation spans the cache lookup, the policy and
  // the questions object.
  resolver::ScopedEvaluation evaluation;
  component::ObjectQuestions questions(*this);
  // The memo belongs to SPF alone, but policy_ring is shared with eval_cid. The kind keeps the
  // entries apart: find_policy_slot compares it along with domain and address, so an SPF verdict
  // (kind 1) never answers a Caller-ID question (kind 2).
  return component::spf_verdict(questions,
                                {state_->eval_spf, state_->policy_ring, component::spf_policy_kind},
                                domain, ipnumber, default_spf, alt_spf, action);
}

bool DNSClass::eval_cid(const std::string& domain, const std::string& ipnumber,
                        const std::string& default_cid, const std::string& alt_cid,
                        const std::string& action) {
  resolver::ScopedEvaluation evaluation;
  component::ObjectQuestions questions(*this);
  return component::cid_verdict(questions,
                                {state_->eval_cid, state_->policy_ring, component::cid_policy_kind},
                                domain, ipnumber, default_cid, alt_cid, action);
}

}  // namespace kalvora
