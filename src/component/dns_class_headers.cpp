// The DNSClass methods on raw mail headers: the addresses and e-mail
// addresses they hold, header fields, the first outside address, the
// responsible sender and the SPF verdict of a header. None keeps a cache of
// its own; the analysis asks the object's own methods, so the caches of
// eval_spf apply to it.

#include "headers/header_fields.h"
#include "headers/header_patterns.h"
#include "headers/header_questions.h"
#include "headers/sender_analysis.h"
#include "kalvora/dns_class.h"
#include "resolver/question_budget.h"
#include "text/text_rules.h"

namespace kalvora {
namespace {

// Lets the header analysis put its questions to a DNSClass without knowing that type. Each
// override forwards to the public method of the same name, so a verdict asked for here passes
// through the same policy cache as a direct call to eval_spf.
class ObjectHeaderQuestions final : public headers::HeaderQuestions {
 public:
  explicit ObjectHeaderQuestions(DNSClass& object) : object_(object) {}

  Variant return_IP_array(const std::string& searchtext) override {
    return object_.return_IP_array(searchtext);
  }
  std::string get_headermail(const std::string& headerblock,
                             const std::string& ValueName) override {
    return object_.get_headermail(headerblock, ValueName);
  }
  bool eval_spf(const std::string& domain, const std::string& ipnumber,
                const std::string& default_spf, const std::string& alt_spf,
                const std::string& action) override {
    return object_.eval_spf(domain, ipnumber, default_spf, alt_spf, action);
  }

 private:
  // Borrowed, not owned. The adapters are locals of the object's own methods, so the reference
  // cannot outlive the object as long as no callee keeps the adapter.
  DNSClass& object_;
};

std::string joined_matches(const Variant& matches) {
  // as_array is read only once the Variant is known to be an array; a result of another type
  // becomes an empty string.
  return matches.is_array() ? text::join_with_commas(matches.as_array()) : std::string();
}

}  // namespace

Variant DNSClass::return_IP_array(const std::string& searchtext) {
  // The pattern runs over what header_section returns, not over the whole input, and
  // return_mail_array narrows its text in the same way.
  return headers::regex_matches(headers::HeaderPattern::address,
                                headers::header_section(searchtext));
}

Variant DNSClass::return_mail_array(const std::string& searchtext) {
  return headers::regex_matches(headers::HeaderPattern::mail, headers::header_section(searchtext));
}

std::string DNSClass::return_IP_array_as_string(const std::string& searchtext) {
  // Built on the array method, so the two forms cannot differ in which addresses they find.
  return joined_matches(return_IP_array(searchtext));
}

std::string DNSClass::return_mail_array_as_string(const std::string& searchtext) {
  return joined_matches(return_mail_array(searchtext));
}

std::string DNSClass::get_headermail(const std::string& headerblock, const std::string& ValueName) {
  return headers::extract_header_mail(headerblock, ValueName);
}

Variant DNSClass::get_headerdomain(const std::string& headerblock, const std::string& ValueName) {
  return headers::extract_header_domain(headerblock, ValueName);
}

std::string DNSClass::find_first_ip(const std::string& headerstring) {
  ObjectHeaderQuestions questions(*this);
  return headers::find_first_ip(questions, headerstring);
}

std::string DNSClass::get_responsible_sender(const std::string& headerstring) {
  ObjectHeaderQuestions questions(*this);
  return headers::get_responsible_sender(questions, headerstring);
}

bool DNSClass::eval_header_for_spf(const std::string& headerstring, const std::string& default_spf,
                                   const std::string& alt_spf, const std::string& action) {
  // Opened before the analysis starts and held until it returns. When the analysis asks for a
  // verdict, eval_spf opens a further evaluation inside this one.
  resolver::ScopedEvaluation evaluation;
  ObjectHeaderQuestions questions(*this);
  return headers::eval_header_for_spf(questions, headerstring, default_spf, alt_spf, action);
}

}  // namespace kalvora
