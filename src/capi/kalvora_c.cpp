// The C interface: each function turns its pointer-and-length texts into
// strings, calls the DNSClass method and copies the answer into a result the
// caller owns. Nothing thrown inside gets past these functions.

#include "kalvora/kalvora_c.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalvora/budget.h"
#include "kalvora/diagnostics.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "capi/capi_texts.h"

namespace kalvora::capi {
namespace {

// The result with the storage its texts point into. The C caller sees only
// the kalvora_result part.
struct OwnedResult : kalvora_result {
  // The inherited text points into this string, so once the view is taken the string must stay as
  // it is until the result is freed.
  std::string owned_text;
  kalvora::StringArray owned_items;
  // One pointer-and-size pair for each string in owned_items, in the same order. The C caller
  // indexes this array through items, and its entries stay valid while neither vector is changed.
  std::vector<kalvora_text> item_views;
  std::string owned_argument;
};

// A result of the given kind with every member empty; the texts point at the
// result's own empty strings, so they are never NULL.
// Results are built under unique_ptr, so that one whose building throws is
// released; the C caller gets the bare pointer.
using Owned = std::unique_ptr<OwnedResult>;

// Sets each member of the C part, so the builders below change just what their kind needs.
// Whatever the kind, a reader of text or argument finds at least an empty text, while items is
// NULL with a count of 0.
Owned new_result(kalvora_kind kind) {
  auto result = std::make_unique<OwnedResult>();
  result->kind = kind;
  result->boolean = 0;
  result->text = view_of(result->owned_text);
  result->items = nullptr;
  result->item_count = 0;
  result->argument = view_of(result->owned_argument);
  return result;
}

Owned text_result(std::string text) {
  Owned result = new_result(KALVORA_TEXT);
  result->owned_text = std::move(text);
  // Taken again after the move: the view set by new_result has size 0 and may point at a buffer
  // the string has given up.
  result->text = view_of(result->owned_text);
  return result;
}

Owned boolean_result(bool value) {
  Owned result = new_result(KALVORA_BOOLEAN);
  result->boolean = value ? 1 : 0;
  return result;
}

Owned array_result(kalvora::StringArray items) {
  Owned result = new_result(KALVORA_ARRAY);
  result->owned_items = std::move(items);
  result->item_views.reserve(result->owned_items.size());
  // The loop goes by reference: a copy of each item would leave the view pointing into a string
  // that is gone at the next turn.
  for (const std::string& item : result->owned_items) result->item_views.push_back(view_of(item));
  // Read after the loop, when item_views has its final size. For an empty list the pointer may or
  // may not be NULL, so a count of 0 is what tells the caller that there is nothing to read.
  result->items = result->item_views.data();
  result->item_count = result->item_views.size();
  return result;
}

// An empty variant is an answer of its own kind, KALVORA_EMPTY, so the caller can tell it from a
// text of size 0 and from a NULL result, which means that the call failed.
Owned variant_result(const kalvora::Variant& value) {
  if (value.is_string()) return text_result(value.as_string());
  if (value.is_array()) return array_result(value.as_array());
  return new_result(KALVORA_EMPTY);
}

// These overloads let call_method build the right kind from what a DNSClass method returns: the
// compiler picks one by the return type, so a method returning bool gives KALVORA_BOOLEAN. A
// method with a new return type needs an overload here.
Owned result_of(std::string text) { return text_result(std::move(text)); }
Owned result_of(bool value) { return boolean_result(value); }
Owned result_of(kalvora::StringArray items) { return array_result(std::move(items)); }
Owned result_of(const kalvora::Variant& value) { return variant_result(value); }

// Takes the result over and hands it back with the written argument stored in it. The view is
// retaken after the move, as in text_result, because the size and the buffer may have changed.
Owned with_argument(Owned result, std::string argument) {
  result->owned_argument = std::move(argument);
  result->argument = view_of(result->owned_argument);
  return result;
}

// Converts every text, then calls the method with the strings and makes the
// result; NULL for a missing handle, an unusable text, or anything thrown
// (memory running out). With `written`, the argument of that index comes
// back in the result as the method left it.
template <std::size_t N, typename Method, std::size_t... I>
kalvora_result* call_method(kalvora_dns* dns, const Text (&texts)[N], Method method,
                            std::optional<std::size_t> written,
                            std::index_sequence<I...>) noexcept {
  if (dns == nullptr) return nullptr;
  try {
    // The strings are copies of the caller's bytes, so a method that writes an argument changes
    // the copy and the caller's const buffer stays as it was.
    auto strings = strings_of(texts);
    // One unusable text drops the whole call: NULL with size 5 ends here, while NULL with size 0
    // has become an empty string.
    if (!strings) return nullptr;
    Owned result = result_of(std::invoke(method, dns->object, (*strings)[I]...));
    // This has to follow the invoke, when the string holds what the method left in it. The string
    // is moved out, as nothing reads it afterwards.
    if (written) result = with_argument(std::move(result), std::move((*strings)[*written]));
    // From here the C caller owns the result and must hand it to kalvora_result_free. An exception
    // before this line lets unique_ptr delete it.
    return result.release();
  } catch (...) {
    return nullptr;
  }
}

// A method that writes none of its arguments.
template <std::size_t N, typename Method>
kalvora_result* call(kalvora_dns* dns, const Text (&texts)[N], Method method) noexcept {
  // N comes from the length of the array at the call, so the number of texts must fit the
  // parameters of the method; a mismatch does not compile.
  return call_method(dns, texts, method, std::nullopt, std::make_index_sequence<N>{});
}

// A method that writes its argument of index `written`.
template <std::size_t N, typename Method>
kalvora_result* call_writing(kalvora_dns* dns, const Text (&texts)[N], Method method,
                             std::size_t written) noexcept {
  // written must be below N: it indexes the array of strings at run time, where the compiler does
  // not check it.
  return call_method(dns, texts, method, written, std::make_index_sequence<N>{});
}

}  // namespace
}  // namespace kalvora::capi

using kalvora::DNSClass;
using kalvora::capi::call;
using kalvora::capi::call_writing;
using kalvora::capi::OwnedResult;
using kalvora::capi::Text;

extern "C" {

kalvora_dns* kalvora_dns_new(void) {
  // The object's own caches are allocated by its constructor too.
  try {
    return new kalvora_dns();
  } catch (...) {
    return nullptr;
  }
}

// Deleting NULL does nothing. Results own their texts, so those already handed out stay valid
// after the handle is gone and still need their own free.
void kalvora_dns_free(kalvora_dns* dns) { delete dns; }

// The cast back to OwnedResult makes delete run the destructors of the strings and vectors behind
// the C part. The pointer must therefore come from a function that returns kalvora_result; NULL is
// accepted.
void kalvora_result_free(kalvora_result* result) { delete static_cast<OwnedResult*>(result); }

void kalvora_exchange_counters(kalvora_counters* counters) {
  if (counters == nullptr) return;
  // One snapshot is taken and then copied by position, so the names in the list must stay in the
  // order in which kalvora_counters declares its fields.
  kalvora::ExchangeCounters now = kalvora::exchange_counters();
  *counters = {now.datagrams_sent,      now.answers_accepted,    now.datagrams_dropped,
               now.timeouts,            now.server_failures,     now.no_server,
               now.network_unreachable, now.connection_refused,  now.budget_exhausted,
               now.tcp_retries,         now.cache_hits,          now.failed_questions,
               now.time_budget_exhausted};
}

void kalvora_set_evaluation_budget(uint32_t questions, int32_t milliseconds) {
  kalvora::set_evaluation_budget({questions, milliseconds});
}

void kalvora_set_dns_timeout_ms(int32_t milliseconds) { kalvora::set_dns_timeout_ms(milliseconds); }

kalvora_result* kalvora_get_a_records(kalvora_dns* dns, const char* adomain, size_t adomain_size) {
  const Text texts[] = {{adomain, adomain_size}};
  // The pattern of the functions below: the array lists the texts in the method's parameter order,
  // and the method's return type settles the kind of the result.
  return call(dns, texts, &DNSClass::get_a_records);
}

kalvora_result* kalvora_get_rr_a_comma(kalvora_dns* dns, const char* adomain, size_t adomain_size) {
  const Text texts[] = {{adomain, adomain_size}};
  return call(dns, texts, &DNSClass::get_rr_a_comma);
}

kalvora_result* kalvora_get_rr_mx_comma(kalvora_dns* dns, const char* adomain,
                                        size_t adomain_size) {
  const Text texts[] = {{adomain, adomain_size}};
  return call(dns, texts, &DNSClass::get_rr_mx_comma);
}

kalvora_result* kalvora_get_mxip_records(kalvora_dns* dns, const char* adomain,
                                         size_t adomain_size) {
  const Text texts[] = {{adomain, adomain_size}};
  return call(dns, texts, &DNSClass::get_mxIP_records);
}

kalvora_result* kalvora_get_mx_records(kalvora_dns* dns, const char* adomain, size_t adomain_size) {
  const Text texts[] = {{adomain, adomain_size}};
  return call(dns, texts, &DNSClass::get_mx_records);
}

kalvora_result* kalvora_get_spf_records(kalvora_dns* dns, const char* ms_domain,
                                        size_t ms_domain_size) {
  const Text texts[] = {{ms_domain, ms_domain_size}};
  return call(dns, texts, &DNSClass::get_spf_records);
}

kalvora_result* kalvora_get_cid_records(kalvora_dns* dns, const char* ms_domain,
                                        size_t ms_domain_size) {
  const Text texts[] = {{ms_domain, ms_domain_size}};
  return call(dns, texts, &DNSClass::get_cid_records);
}

kalvora_result* kalvora_ptr_query(kalvora_dns* dns, const char* ms_ip, size_t ms_ip_size) {
  const Text texts[] = {{ms_ip, ms_ip_size}};
  return call(dns, texts, &DNSClass::PTR_Query);
}

kalvora_result* kalvora_has_mx(kalvora_dns* dns, const char* domain, size_t domain_size) {
  const Text texts[] = {{domain, domain_size}};
  return call(dns, texts, &DNSClass::has_mx);
}

kalvora_result* kalvora_check_spf(kalvora_dns* dns, const char* spfstring, size_t spfstring_size,
                                  const char* ipnumber, size_t ipnumber_size, const char* domain,
                                  size_t domain_size, const char* action, size_t action_size) {
  const Text texts[] = {{spfstring, spfstring_size},
                        {ipnumber, ipnumber_size},
                        {domain, domain_size},
                        {action, action_size}};
  // Counting from 0, index 2 is domain, after spfstring and ipnumber. Its text as check_spf leaves
  // it comes back in argument, so reordering the array means changing this number too.
  return call_writing(dns, texts, &DNSClass::check_spf, 2);
}

kalvora_result* kalvora_check_cid(kalvora_dns* dns, const char* cidstring, size_t cidstring_size,
                                  const char* ipnumber, size_t ipnumber_size, const char* domain,
                                  size_t domain_size, const char* action, size_t action_size) {
  const Text texts[] = {{cidstring, cidstring_size},
                        {ipnumber, ipnumber_size},
                        {domain, domain_size},
                        {action, action_size}};
  return call(dns, texts, &DNSClass::check_cid);
}

kalvora_result* kalvora_lookup_rbl(kalvora_dns* dns, const char* remotehost, size_t remotehost_size,
                                   const char* rdbserver, size_t rdbserver_size) {
  const Text texts[] = {{remotehost, remotehost_size}, {rdbserver, rdbserver_size}};
  // Index 0 is remotehost, so the caller reads the text the method left there from argument,
  // beside the answer itself.
  return call_writing(dns, texts, &DNSClass::lookup_rbl, 0);
}

kalvora_result* kalvora_lookup_rwl(kalvora_dns* dns, const char* remotehost, size_t remotehost_size,
                                   const char* rdbserver, size_t rdbserver_size) {
  const Text texts[] = {{remotehost, remotehost_size}, {rdbserver, rdbserver_size}};
  return call_writing(dns, texts, &DNSClass::lookup_rwl, 0);
}

kalvora_result* kalvora_get_ip_address(kalvora_dns* dns, const char* shost, size_t shost_size,
                                       const char* serrmsg, size_t serrmsg_size) {
  const Text texts[] = {{shost, shost_size}, {serrmsg, serrmsg_size}};
  // The cast picks the form of GetIPAddress that takes a std::string& second, as the bare name of
  // an overloaded method would not tell the template which one to use. Index 1 is that parameter,
  // serrmsg, whose incoming text the method gets as its starting value.
  return call_writing(dns, texts,
                      static_cast<std::string (DNSClass::*)(const std::string&, std::string&)>(
                          &DNSClass::GetIPAddress),
                      1);
}

kalvora_result* kalvora_mx_query(kalvora_dns* dns, const char* ms_domain, size_t ms_domain_size) {
  const Text texts[] = {{ms_domain, ms_domain_size}};
  return call(dns, texts, &DNSClass::MX_Query);
}

kalvora_result* kalvora_get_redirect(kalvora_dns* dns, const char* spfstring,
                                     size_t spfstring_size) {
  const Text texts[] = {{spfstring, spfstring_size}};
  return call(dns, texts, &DNSClass::get_redirect);
}

kalvora_result* kalvora_eval_spf(kalvora_dns* dns, const char* domain, size_t domain_size,
                                 const char* ipnumber, size_t ipnumber_size,
                                 const char* default_spf, size_t default_spf_size,
                                 const char* alt_spf, size_t alt_spf_size, const char* action,
                                 size_t action_size) {
  const Text texts[] = {{domain, domain_size},
                        {ipnumber, ipnumber_size},
                        {default_spf, default_spf_size},
                        {alt_spf, alt_spf_size},
                        {action, action_size}};
  // The five texts all become strings, so the compiler would not notice two swapped entries; the
  // order of the array has to match eval_spf by hand.
  return call(dns, texts, &DNSClass::eval_spf);
}

kalvora_result* kalvora_eval_cid(kalvora_dns* dns, const char* domain, size_t domain_size,
                                 const char* ipnumber, size_t ipnumber_size,
                                 const char* default_cid, size_t default_cid_size,
                                 const char* alt_cid, size_t alt_cid_size, const char* action,
                                 size_t action_size) {
  const Text texts[] = {{domain, domain_size},
                        {ipnumber, ipnumber_size},
                        {default_cid, default_cid_size},
                        {alt_cid, alt_cid_size},
                        {action, action_size}};
  return call(dns, texts, &DNSClass::eval_cid);
}

kalvora_result* kalvora_is_in_range(kalvora_dns* dns, const char* ipnumber, size_t ipnumber_size,
                                    const char* ipmask, size_t ipmask_size, int16_t range) {
  // The range is no text; it goes to the method beside the converted texts.
  const Text texts[] = {{ipnumber, ipnumber_size}, {ipmask, ipmask_size}};
  // The capture makes the lambda look like a method of two strings: std::invoke passes the object
  // first and then strings 0 and 1. That keeps the NULL checks and the catch of call_method in
  // force here as well. The range is copied as given, negative values included.
  auto method = [range](DNSClass& object, const std::string& address, const std::string& base) {
    return object.is_in_range(address, base, range);
  };
  return call(dns, texts, method);
}

kalvora_result* kalvora_return_ip_array(kalvora_dns* dns, const char* searchtext,
                                        size_t searchtext_size) {
  const Text texts[] = {{searchtext, searchtext_size}};
  return call(dns, texts, &DNSClass::return_IP_array);
}

kalvora_result* kalvora_return_mail_array(kalvora_dns* dns, const char* searchtext,
                                          size_t searchtext_size) {
  const Text texts[] = {{searchtext, searchtext_size}};
  return call(dns, texts, &DNSClass::return_mail_array);
}

kalvora_result* kalvora_return_ip_array_as_string(kalvora_dns* dns, const char* searchtext,
                                                  size_t searchtext_size) {
  const Text texts[] = {{searchtext, searchtext_size}};
  return call(dns, texts, &DNSClass::return_IP_array_as_string);
}

kalvora_result* kalvora_return_mail_array_as_string(kalvora_dns* dns, const char* searchtext,
                                                    size_t searchtext_size) {
  const Text texts[] = {{searchtext, searchtext_size}};
  return call(dns, texts, &DNSClass::return_mail_array_as_string);
}

kalvora_result* kalvora_get_headermail(kalvora_dns* dns, const char* headerblock,
                                       size_t headerblock_size, const char* value_name,
                                       size_t value_name_size) {
  const Text texts[] = {{headerblock, headerblock_size}, {value_name, value_name_size}};
  return call(dns, texts, &DNSClass::get_headermail);
}

kalvora_result* kalvora_get_headerdomain(kalvora_dns* dns, const char* headerblock,
                                         size_t headerblock_size, const char* value_name,
                                         size_t value_name_size) {
  const Text texts[] = {{headerblock, headerblock_size}, {value_name, value_name_size}};
  return call(dns, texts, &DNSClass::get_headerdomain);
}

kalvora_result* kalvora_find_first_ip(kalvora_dns* dns, const char* headerstring,
                                      size_t headerstring_size) {
  const Text texts[] = {{headerstring, headerstring_size}};
  return call(dns, texts, &DNSClass::find_first_ip);
}

kalvora_result* kalvora_get_responsible_sender(kalvora_dns* dns, const char* headerstring,
                                               size_t headerstring_size) {
  const Text texts[] = {{headerstring, headerstring_size}};
  return call(dns, texts, &DNSClass::get_responsible_sender);
}

kalvora_result* kalvora_eval_header_for_spf(kalvora_dns* dns, const char* headerstring,
                                            size_t headerstring_size, const char* default_spf,
                                            size_t default_spf_size, const char* alt_spf,
                                            size_t alt_spf_size, const char* action,
                                            size_t action_size) {
  const Text texts[] = {{headerstring, headerstring_size},
                        {default_spf, default_spf_size},
                        {alt_spf, alt_spf_size},
                        {action, action_size}};
  // No domain or address is passed here: the header text stands at index 0 in their place, ahead
  // of the same three texts that end the eval_spf list.
  return call(dns, texts, &DNSClass::eval_header_for_spf);
}

kalvora_result* kalvora_reverse_ip(kalvora_dns* dns, const char* ipnummer, size_t ipnummer_size) {
  const Text texts[] = {{ipnummer, ipnummer_size}};
  return call(dns, texts, &DNSClass::reverse_ip);
}

}  // extern "C"

// The RFC 7208 verdicts: a result type of their own, holding the texts it
// points into.
namespace kalvora::capi {
namespace {

struct OwnedVerdict : kalvora_spf_verdict {
  std::string name;
  MailFromVerdict checked;
};

// A check_host verdict comes without header fields; they stay empty.
kalvora_spf_verdict* verdict_result(MailFromVerdict checked) {
  // Held by unique_ptr until release, so a throw while the name is built frees the verdict; the
  // callers turn the throw into NULL.
  auto owned = std::make_unique<OwnedVerdict>();
  owned->checked = std::move(checked);
  // Refers to the stored verdict; the parameter has been moved from, and views of it would end
  // with this call.
  const SpfVerdict& verdict = owned->checked.verdict;
  owned->name = std::string(spf_result_name(verdict.result));
  owned->result = static_cast<kalvora_spf_result>(verdict.result);
  owned->result_name = view_of(owned->name);
  owned->explanation = view_of(verdict.explanation);
  owned->mechanism = view_of(verdict.mechanism);
  owned->domain = view_of(verdict.domain);
  owned->problem = view_of(verdict.problem);
  owned->received_spf = view_of(owned->checked.received_spf);
  owned->authentication_results = view_of(owned->checked.authentication_results);
  return owned.release();
}

// Pins the numbers that the cast in verdict_result relies on: inserting a value into one enum
// alone shifts the later ones and stops the build. A value added at the end goes unnoticed, so it
// needs its own line here.
static_assert(static_cast<int>(SpfResult::none) == KALVORA_SPF_NONE &&
              static_cast<int>(SpfResult::neutral) == KALVORA_SPF_NEUTRAL &&
              static_cast<int>(SpfResult::pass) == KALVORA_SPF_PASS &&
              static_cast<int>(SpfResult::fail) == KALVORA_SPF_FAIL &&
              static_cast<int>(SpfResult::softfail) == KALVORA_SPF_SOFTFAIL &&
              static_cast<int>(SpfResult::temperror) == KALVORA_SPF_TEMPERROR &&
              static_cast<int>(SpfResult::permerror) == KALVORA_SPF_PERMERROR);

}  // namespace
}  // namespace kalvora::capi

extern "C" {

kalvora_spf_verdict* kalvora_check_host(kalvora_dns* dns, const char* ip, size_t ip_size,
                                        const char* domain, size_t domain_size,
                                        const char* sender, size_t sender_size, const char* helo,
                                        size_t helo_size) {
  // call cannot serve here, as it returns a kalvora_result, so the same steps are written out:
  // handle, texts, method, and NULL for whatever is thrown.
  if (dns == nullptr) return nullptr;
  try {
    const Text texts[] = {{ip, ip_size}, {domain, domain_size}, {sender, sender_size},
                          {helo, helo_size}};
    auto strings = kalvora::capi::strings_of(texts);
    if (!strings) return nullptr;
    // The names bind by position to the entries of texts above, so the two lists must be changed
    // together.
    auto& [ip_text, domain_text, sender_text, helo_text] = *strings;
    // The braces make a MailFromVerdict from the bare verdict and two empty header fields, which
    // lets both checks share verdict_result.
    return kalvora::capi::verdict_result(
        {dns->object.check_host(ip_text, domain_text, sender_text, helo_text), {}, {}});
  } catch (...) {
    return nullptr;
  }
}

kalvora_spf_verdict* kalvora_check_mail_from(kalvora_dns* dns, const char* ip, size_t ip_size,
                                             const char* mail_from, size_t mail_from_size,
                                             const char* helo, size_t helo_size,
                                             const char* authserv_id, size_t authserv_id_size) {
  if (dns == nullptr) return nullptr;
  try {
    const Text texts[] = {{ip, ip_size}, {mail_from, mail_from_size}, {helo, helo_size},
                          {authserv_id, authserv_id_size}};
    auto strings = kalvora::capi::strings_of(texts);
    if (!strings) return nullptr;
    auto& [ip_text, mail_from_text, helo_text, authserv_text] = *strings;
    return kalvora::capi::verdict_result(dns->object.check_mail_from_with_fields(
        ip_text, mail_from_text, helo_text, authserv_text));
  } catch (...) {
    return nullptr;
  }
}

// Accepts NULL. The cast must name the type that was allocated, so a verdict may not go to
// kalvora_result_free, nor a kalvora_result here.
void kalvora_spf_verdict_free(kalvora_spf_verdict* verdict) {
  delete static_cast<kalvora::capi::OwnedVerdict*>(verdict);
}

}  // extern "C"

// DKIM: the verification with the texts and the signature array it points
// into.
namespace kalvora::capi {
namespace {

// names[i] and views[i] belong to verification.signatures[i]. The views point into both of the
// others, so once they are built none of the three may be changed.
struct OwnedVerification : kalvora_dkim_verification {
  DkimVerification verification;
  std::vector<std::string> names;
  std::vector<kalvora_dkim_signature> views;
  std::string name;
};

static_assert(static_cast<int>(DkimResult::none) == KALVORA_DKIM_NONE &&
              static_cast<int>(DkimResult::pass) == KALVORA_DKIM_PASS &&
              static_cast<int>(DkimResult::fail) == KALVORA_DKIM_FAIL &&
              static_cast<int>(DkimResult::neutral) == KALVORA_DKIM_NEUTRAL &&
              static_cast<int>(DkimResult::policy) == KALVORA_DKIM_POLICY &&
              static_cast<int>(DkimResult::temperror) == KALVORA_DKIM_TEMPERROR &&
              static_cast<int>(DkimResult::permerror) == KALVORA_DKIM_PERMERROR);

// Copies no text: the view is usable only while signature and name stay where they are, so both
// must be in the owner already. The name comes separately because the signature holds its result
// as an enum value.
kalvora_dkim_signature signature_view(const DkimSignatureResult& signature, const std::string& name) {
  // Zeroed first, so a field that the lines below do not set reads as 0 or NULL.
  kalvora_dkim_signature view{};
  view.result = static_cast<kalvora_dkim_result>(signature.result);
  view.result_name = view_of(name);
  view.reason = view_of(signature.reason);
  view.domain = view_of(signature.domain);
  view.selector = view_of(signature.selector);
  view.identity = view_of(signature.identity);
  view.algorithm = view_of(signature.algorithm);
  view.header_b = view_of(signature.header_b);
  view.testing = signature.testing ? 1 : 0;
  view.checked = signature.checked ? 1 : 0;
  view.unsigned_body_bytes = signature.unsigned_body_bytes;
  return view;
}

kalvora_dkim_verification* verification_result(DkimVerification verification) {
  auto owned = std::make_unique<OwnedVerification>();
  owned->verification = std::move(verification);
  const std::vector<DkimSignatureResult>& signatures = owned->verification.signatures;
  // Every name first: the views point into the strings, which must not move.
  owned->names.reserve(signatures.size());
  // This loop has to end before a view is made: a short name such as pass usually lies inside the
  // std::string object itself, so growing names later could move the characters a view points at.
  for (const DkimSignatureResult& signature : signatures) {
    owned->names.emplace_back(dkim_result_name(signature.result));
  }
  owned->views.reserve(signatures.size());
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    owned->views.push_back(signature_view(signatures[i], owned->names[i]));
  }
  DkimResult overall = overall_dkim_result(owned->verification);
  owned->name = std::string(dkim_result_name(overall));
  owned->result = static_cast<kalvora_dkim_result>(overall);
  owned->result_name = view_of(owned->name);
  // With no signatures the caller gets NULL and a count of 0, rather than whatever data() gives
  // for an empty vector. The overall result and the problem are filled in that case too.
  owned->signatures = owned->views.empty() ? nullptr : owned->views.data();
  owned->signature_count = owned->views.size();
  owned->problem = view_of(owned->verification.problem);
  return owned.release();
}

}  // namespace
}  // namespace kalvora::capi

extern "C" {

kalvora_dkim_verification* kalvora_verify_dkim(kalvora_dns* dns, const char* message,
                                               size_t message_size, size_t max_signatures) {
  if (dns == nullptr) return nullptr;
  try {
    auto text = kalvora::capi::text_of(message, message_size);
    if (!text) return nullptr;
    kalvora::DkimOptions options;
    // 0 means no choice by the caller: the limit that DkimOptions starts with stays. A value of 3
    // replaces it.
    if (max_signatures != 0) options.max_signatures = max_signatures;
    return kalvora::capi::verification_result(dns->object.verify_dkim(*text, options));
  } catch (...) {
    return nullptr;
  }
}

// Frees the signature array as well, so no kalvora_dkim_signature or text taken from it may be
// used afterwards; NULL is accepted.
void kalvora_dkim_verification_free(kalvora_dkim_verification* verification) {
  delete static_cast<kalvora::capi::OwnedVerification*>(verification);
}

}  // extern "C"
