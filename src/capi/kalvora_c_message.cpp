// The C interface of message authentication: check_message with its
// verdicts copied into a result the caller owns.

#include <memory>
#include <string>

#include "capi/capi_texts.h"
#include "kalvora/kalvora_c.h"

namespace kalvora::capi {
namespace {

struct OwnedAuthentication : kalvora_message_authentication {
  // Holds the domains, the problem text and the header field that the C part points into, so it
  // must not change once the views are taken.
  MessageAuthentication checked;
  std::string spf_text, dkim_text, dmarc_text;
};

kalvora_message_authentication* authentication_result(MessageAuthentication checked) {
  auto owned = std::make_unique<OwnedAuthentication>();
  owned->checked = std::move(checked);
  const MessageAuthentication& c = owned->checked;
  // c refers to the stored object, as the parameter is already moved from. The three names are
  // built before their views, since assigning to a string later would leave its view stale.
  owned->spf_text = std::string(spf_result_name(c.spf.result));
  owned->dkim_text = std::string(dkim_result_name(overall_dkim_result(c.dkim)));
  owned->dmarc_text = std::string(dmarc_result_name(c.dmarc.result));
  // The numbers behind this cast are checked by the SpfResult static_assert in kalvora_c.cpp; the
  // DMARC ones are checked below.
  owned->spf = static_cast<kalvora_spf_result>(c.spf.result);
  owned->spf_name = view_of(owned->spf_text);
  owned->dkim_name = view_of(owned->dkim_text);
  // Signatures are given here as two counts, without their details; kalvora_verify_dkim gives
  // those.
  owned->dkim_signatures = c.dkim.signatures.size();
  owned->dkim_passing = c.dkim.passing().size();
  owned->dmarc = static_cast<kalvora_dmarc_result>(c.dmarc.result);
  owned->dmarc_name = view_of(owned->dmarc_text);
  owned->policy = static_cast<kalvora_dmarc_policy>(c.dmarc.policy);
  owned->disposition = static_cast<kalvora_dmarc_policy>(c.dmarc.disposition);
  owned->from_domain = view_of(c.dmarc.from_domain);
  owned->policy_domain = view_of(c.dmarc.policy_domain);
  owned->dmarc_problem = view_of(c.dmarc.problem);
  owned->authentication_results = view_of(c.authentication_results);
  return owned.release();
}

static_assert(static_cast<int>(DmarcResult::none) == KALVORA_DMARC_NONE &&
              static_cast<int>(DmarcResult::pass) == KALVORA_DMARC_PASS &&
              static_cast<int>(DmarcResult::fail) == KALVORA_DMARC_FAIL &&
              static_cast<int>(DmarcResult::temperror) == KALVORA_DMARC_TEMPERROR &&
              static_cast<int>(DmarcResult::permerror) == KALVORA_DMARC_PERMERROR);
// Guards two casts, that of policy and that of disposition, as both use this enum.
static_assert(static_cast<int>(DmarcPolicy::none) == KALVORA_DMARC_POLICY_NONE &&
              static_cast<int>(DmarcPolicy::quarantine) == KALVORA_DMARC_POLICY_QUARANTINE &&
              static_cast<int>(DmarcPolicy::reject) == KALVORA_DMARC_POLICY_REJECT);

}  // namespace
}  // namespace kalvora::capi

extern "C" {

kalvora_message_authentication* kalvora_check_message(
    kalvora_dns* dns, const char* message, size_t message_size, const char* ip, size_t ip_size,
    const char* mail_from, size_t mail_from_size, const char* helo, size_t helo_size,
    const char* authserv_id, size_t authserv_id_size) {
  if (dns == nullptr) return nullptr;
  try {
    const kalvora::capi::Text texts[] = {{message, message_size}, {ip, ip_size},
                                         {mail_from, mail_from_size}, {helo, helo_size},
                                         {authserv_id, authserv_id_size}};
    auto strings = kalvora::capi::strings_of(texts);
    if (!strings) return nullptr;
    auto& [message_text, ip_text, mail_from_text, helo_text, authserv_text] = *strings;
    // The other options keep their defaults. authserv_id is set in every case, so an empty text
    // from the caller replaces the default as well.
    kalvora::MessageCheckOptions options;
    options.authserv_id = authserv_text;
    return kalvora::capi::authentication_result(
        dns->object.check_message(message_text, ip_text, mail_from_text, helo_text, options));
  } catch (...) {
    return nullptr;
  }
}

// Accepts NULL, and otherwise takes just what kalvora_check_message returned, as the cast has to
// name the allocated type. The views end with it, so a caller first copies what it wants to keep.
void kalvora_message_authentication_free(kalvora_message_authentication* checked) {
  delete static_cast<kalvora::capi::OwnedAuthentication*>(checked);
}

}  // extern "C"
