// The DKIM method of DNSClass: the verifier over the resolver's TXT
// lookups, one evaluation (and so one question budget) per message.

#include "component/wall_clock.h"
#include "dkim/dkim_verify.h"
#include "kalvora/dns_class.h"
#include "resolver/question_budget.h"

namespace kalvora {

DkimVerification DNSClass::verify_dkim(const std::string& message, const DkimOptions& options) {
  DkimOptions in_force = options;
  if (in_force.now == 0) in_force.now = component::seconds_since_epoch();
  resolver::ScopedEvaluation evaluation;
  dkim::ResolverDkimQuestions questions;
  return dkim::verify_message(questions, message, in_force);
}

}  // namespace kalvora
