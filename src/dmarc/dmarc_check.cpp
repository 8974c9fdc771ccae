/*
 * Decides one message's DMARC verdict in stages, any of which can end the check early: the From
 * domain must be usable, discovery must yield a usable record, and only then are the SPF and DKIM
 * identifiers compared with the From domain. Discovery fills one PolicyDiscovery over at most two
 * lookups, and its stop value becomes the verdict's result unless it is pass. An aligned pass is
 * looked for first, then an aligned temperror; fail is what remains.
 */
#include "dmarc/dmarc_check.h"

#include <random>

#include "dmarc/dmarc_record.h"
#include "dmarc/organizational_domain.h"

namespace kalvora::dmarc {
namespace {

using resolver::LookupOutcome;

enum class Found { record, nothing, stopped };

// One name's share of discovery: its one DMARC record (Found::record), no
// DMARC record at all (Found::nothing: the next name may be asked), or an
// outcome that ends discovery there (Found::stopped).
Found look_at(DmarcQuestions& questions, const std::string& domain, PolicyDiscovery& discovery) {
  resolver::RecordLookup lookup = questions.txt("_dmarc." + domain);
  if (lookup.outcome == LookupOutcome::failed) {
    discovery.stop = DmarcResult::temperror;
    discovery.problem = "DNS lookup of the DMARC record of " + domain + " failed";
    return Found::stopped;
  }
  // Unrelated TXT data is dropped before counting, so it cannot pass for a second DMARC record.
  std::vector<std::string> records = dmarc_records_among(lookup.values);
  if (records.empty()) return Found::nothing;
  // Set before the record is judged, so a name with several records or an unusable one is still
  // reported. After a failed lookup it stays empty, which dmarc_method relies on.
  discovery.policy_domain = domain;
  if (records.size() > 1) {
    // RFC 7489 6.6.3 step 5: several records end discovery without a policy.
    discovery.stop = DmarcResult::none;
    discovery.problem = domain + " publishes several DMARC records";
    return Found::stopped;
  }
  ParsedRecord parsed = parse_dmarc_record(records.front());
  if (!parsed.record) {
    discovery.stop = DmarcResult::permerror;
    discovery.problem = "the DMARC record of " + domain + " cannot be used: " + parsed.problem;
    return Found::stopped;
  }
  discovery.stop = DmarcResult::pass;
  discovery.record = *parsed.record;
  return Found::record;
}

bool aligned(const std::string& identifier, const std::string& from_domain, DmarcAlignment mode) {
  return mode == DmarcAlignment::strict ? strict_aligned(identifier, from_domain)
                                        : relaxed_aligned(identifier, from_domain);
}

// The next less strict policy, for a failing message that pct= left out
// (RFC 7489 6.6.4).
DmarcPolicy milder(DmarcPolicy policy) {
  return policy == DmarcPolicy::reject ? DmarcPolicy::quarantine : DmarcPolicy::none;
}

}  // namespace

PolicyDiscovery discover_policy(DmarcQuestions& questions, const std::string& from_domain) {
  PolicyDiscovery discovery;
  // Anything but Found::nothing is final: a broken record or a failed lookup here must not be
  // papered over by the organizational domain's policy.
  if (look_at(questions, from_domain, discovery) != Found::nothing) return discovery;
  std::string organization = organizational_domain(from_domain);
  // A From domain that is its own organizational domain is not asked a second time.
  if (organization != from_domain && look_at(questions, organization, discovery) != Found::nothing) {
    return discovery;
  }
  discovery.stop = DmarcResult::none;
  discovery.problem = "no DMARC record for " + from_domain;
  return discovery;
}

DmarcVerdict check_dmarc(DmarcQuestions& questions, const DmarcInputs& inputs) {
  DmarcVerdict verdict;
  verdict.from_domain = inputs.from.domain;
  if (!inputs.from.problem.empty()) {
    verdict.result = DmarcResult::permerror;
    verdict.problem = inputs.from.problem;
    return verdict;
  }
  PolicyDiscovery discovery = discover_policy(questions, inputs.from.domain);
  verdict.policy_domain = discovery.policy_domain;
  if (discovery.stop != DmarcResult::pass) {
    verdict.result = discovery.stop;
    verdict.problem = discovery.problem;
    return verdict;
  }
  const DmarcRecord& record = discovery.record;
  verdict.record = record;
  // With "p=reject; sp=quarantine" found at example.com, mail from example.com gets reject and
  // mail from news.example.com gets quarantine. Without sp= the parser has already copied p= into
  // subdomain_policy.
  verdict.policy = inputs.from.domain == discovery.policy_domain ? record.policy : record.subdomain_policy;

  const std::string& from = inputs.from.domain;
  // Alignment is kept apart from the SPF outcome because the temperror test below needs it too. An
  // empty SPF domain aligns in neither mode.
  bool spf_would_align = aligned(inputs.spf.domain, from, record.spf_alignment);
  verdict.spf_aligned = spf_would_align && inputs.spf.outcome == IdentifierOutcome::pass;
  bool dkim_unknown = false;
  for (const AuthenticatedIdentifier& signature : inputs.dkim) {
    // A signature of an unaligned domain has no say, so its failed key lookup cannot turn a fail
    // into a temperror.
    if (!aligned(signature.domain, from, record.dkim_alignment)) continue;
    verdict.dkim_aligned = verdict.dkim_aligned || signature.outcome == IdentifierOutcome::pass;
    dkim_unknown = dkim_unknown || signature.outcome == IdentifierOutcome::temperror;
  }
  // Tested before the unknowns: one aligned pass is enough, whatever else could not be checked.
  if (verdict.spf_aligned || verdict.dkim_aligned) {
    verdict.result = DmarcResult::pass;
    return verdict;
  }
  // An aligned identifier that could not be checked might have passed: the
  // message is neither authenticated nor known to fail.
  bool spf_unknown = spf_would_align && inputs.spf.outcome == IdentifierOutcome::temperror;
  if (spf_unknown || dkim_unknown) {
    verdict.result = DmarcResult::temperror;
    verdict.problem = spf_unknown && dkim_unknown ? "the SPF check and a DKIM key lookup failed"
                      : spf_unknown               ? "the SPF check failed for a DNS error"
                                                  : "a DKIM key lookup failed";
    return verdict;
  }
  verdict.result = DmarcResult::fail;
  // With pct=25, draws 0 to 24 get the policy and 25 to 99 the milder one; pct=100 covers every
  // draw and pct=0 none.
  verdict.disposition = inputs.percent_draw < record.percent ? verdict.policy : milder(verdict.policy);
  return verdict;
}

int draw_percent() {
  // Seeded once per thread, so concurrent calls share no generator state and need no lock.
  thread_local std::minstd_rand generator(std::random_device{}());
  return static_cast<int>(std::uniform_int_distribution<int>(0, 99)(generator));
}

}  // namespace kalvora::dmarc
