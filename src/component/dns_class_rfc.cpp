// The RFC 7208 methods of DNSClass: check_host over the resolver's record
// lookups, with the object's own verdict cache, and the trace header fields
// that record a verdict.

#include <optional>

#include "component/dns_class_state.h"
#include "component/wall_clock.h"
#include "kalvora/dns_class.h"
#include "platform/platform.h"
#include "resolver/answer_lifetime.h"
#include "resolver/question_budget.h"
#include "spf/check_host.h"
#include "spf/spf_headers.h"

namespace kalvora {

// The machine's name is asked once per thread (and again once another
// platform is in place): a verdict or a header field needs it, and a
// system call for each would cost more than a verdict from the cache.
const std::string& detail::receiver_name() {
  struct Known {
    std::string name;
    std::optional<std::uint64_t> platform_epoch;
  };
  thread_local Known known;
  std::uint64_t epoch = platform::platform_epoch();
  if (known.platform_epoch != epoch) {
    int error_code = 0;
    auto name = platform::current().local_host_name(error_code);
    known.name = name && !name->empty() ? *name : std::string("unknown");
    known.platform_epoch = epoch;
  }
  return known.name;
}

namespace {

using detail::receiver_name;

spf::HeaderFacts facts_of(const std::string& ip, const std::string& mail_from,
                          const std::string& helo) {
  return {ip, mail_from, helo, receiver_name()};
}

}  // namespace

SpfVerdict DNSClass::check_host(const std::string& ip, const std::string& domain,
                                const std::string& sender, const std::string& helo) {
  if (auto known = state_->check_host_cache.find(ip, domain, sender, helo)) return *known;
  resolver::ScopedEvaluation evaluation;
  spf::CheckHostRequest request{ip, domain, sender, helo, receiver_name(),
                                   component::seconds_since_epoch()};
  spf::ResolverCheckHostQuestions questions;
  resolver::LifetimeWatch watch;
  SpfVerdict verdict = spf::check_host(questions, request);
  state_->check_host_cache.remember(ip, domain, sender, helo, verdict, watch.freshness());
  return verdict;
}

SpfVerdict DNSClass::check_mail_from(const std::string& ip, const std::string& mail_from,
                                     const std::string& helo) {
  spf::CheckHostRequest request = spf::mail_from_request(ip, mail_from, helo);
  return check_host(request.ip, request.domain, request.sender, request.helo);
}

std::string DNSClass::received_spf(const SpfVerdict& verdict, const std::string& ip,
                                   const std::string& mail_from, const std::string& helo) {
  return spf::received_spf_field(verdict, facts_of(ip, mail_from, helo));
}

std::string DNSClass::received_spf(const SpfVerdict& verdict, const std::string& ip,
                                   const std::string& mail_from, const std::string& helo,
                                   const std::string& receiver) {
  if (receiver.empty()) return received_spf(verdict, ip, mail_from, helo);
  return spf::received_spf_field(verdict, {ip, mail_from, helo, receiver});
}

std::string DNSClass::authentication_results(const SpfVerdict& verdict,
                                             const std::string& authserv_id,
                                             const std::string& mail_from,
                                             const std::string& helo) {
  // The field names no receiver of its own: the machine's name is looked
  // up only when it stands in for a missing authserv-id.
  return spf::authentication_results_field(
      verdict, authserv_id.empty() ? receiver_name() : authserv_id, {"", mail_from, helo, ""});
}

MailFromVerdict DNSClass::check_mail_from_with_fields(const std::string& ip,
                                                     const std::string& mail_from,
                                                     const std::string& helo,
                                                     const std::string& authserv_id) {
  MailFromVerdict checked;
  checked.verdict = check_mail_from(ip, mail_from, helo);
  checked.received_spf = received_spf(checked.verdict, ip, mail_from, helo);
  checked.authentication_results =
      authentication_results(checked.verdict, authserv_id, mail_from, helo);
  return checked;
}

}  // namespace kalvora
