#include "engine/decision.h"

#include <arpa/inet.h>

#include <exception>

#include "engine/safe_text.h"
#include "kalvora/budget.h"
#include "kalvora/cache_only.h"
#include "kalvora/diagnostics.h"
#include "kalvora/metrics.h"

namespace kalvora::mta {
namespace {

using Clock = std::chrono::steady_clock;

// The explanation as it may stand in an SMTP reply, and the reply text.
constexpr std::size_t max_explanation = 200;
// Bounds the whole reply after substitution, so a template that repeats the placeholder cannot
// multiply the explanation past it.
constexpr std::size_t max_reply_text = 400;

// inet_pton takes only the full dotted form, so "10.1" or an empty string is not an IPv4 address,
// and decide then skips the lists.
bool is_ipv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool is_ipv6(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::string domain_of(const std::string& address) {
  const auto at = address.rfind('@');
  return at == std::string::npos ? address : address.substr(at + 1);
}

// The identity SPF judges: the envelope sender, or the HELO name for the
// null sender, as the bounce of a bounce has no other.
std::string spf_identity(const Request& request) {
  return request.sender.empty() ? request.helo : request.sender;
}

// The decision's time, and for a decision from the caches, the end of its
// use: once a question needed the network, nothing more it does counts.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds budget, const CacheOnlyScope* cache_only = nullptr)
      : start_(Clock::now()), end_(start_ + budget), cache_only_(cache_only) {}
  /// Whether the decision, made from the caches, needed the network: what
  /// it makes is thrown away.
  bool abandoned() const { return cache_only_ != nullptr && cache_only_->network_needed(); }
  bool spent() const { return abandoned() || Clock::now() >= end_; }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  }

 private:
  Clock::time_point start_;
  Clock::time_point end_;
  const CacheOnlyScope* cache_only_;
};

// Whether a DNS question of the calling thread failed since the watch
// began: a verdict made meanwhile rests on answers that never came, and is
// no finding about the client or the sender.
class FailureWatch {
 public:
  FailureWatch() : start_(exchange_counters().failed_questions) {}
  bool touched() const { return exchange_counters().failed_questions != start_; }

 private:
  std::uint64_t start_;
};

// The lists' verdict: the zone that lists the client with an answer that
// counts, or none; and whether a list that did not list it could not be
// asked (then it is neither listed nor unlisted there).
struct Listing {
  std::string zone;
  bool failed = false;

  std::string verdict() const {
    if (!zone.empty()) return zone;
    return failed ? "error" : "unlisted";
  }
};

Listing first_listing(DNSClass& dns, const std::vector<DnsList>& lists, const std::string& client,
                      bool allow, std::string& answer, const Budget& budget) {
  Listing listing;
  for (const auto& list : lists) {
    if (budget.spent()) return listing;
    const FailureWatch watch;
    std::string host = client;
    answer = allow ? dns.lookup_rwl(host, list.zone) : dns.lookup_rbl(host, list.zone);
    if (list.counts_as_listed(answer)) {
      listing.zone = list.zone;
      return listing;
    }
    if (watch.touched()) listing.failed = true;
  }
  answer.clear();
  return listing;
}

// Which verdicts of the decision a failed DNS question touched.
struct TouchedVerdicts {
  bool spf = false;
  bool callerid = false;
  bool header_spf = false;
  /// DKIM and DMARC of the milter's message checks.
  bool message = false;

  bool decided(Outcome outcome) const {
    switch (outcome) {
      case Outcome::spf_fail:
      case Outcome::spf_permerror:
      case Outcome::spf_softfail:
      case Outcome::spf_neutral:
        return spf;
      case Outcome::callerid_fail:
        return callerid;
      case Outcome::header_spf_fail:
        return header_spf;
      // DMARC judges the SPF result and the DKIM signatures.
      case Outcome::dmarc_reject:
      case Outcome::dmarc_quarantine:
        return spf || message;
      default:
        return false;
    }
  }
};

// Runs one check and notes whether a failed question touched its verdict.
template <typename Check>
void watched_check(bool& touched, Check&& check) {
  const FailureWatch watch;
  std::forward<Check>(check)();
  touched = watch.touched();
}

// Returns "none" when there is nothing to judge: a null sender with an empty HELO name, or a
// domain without a record while no default policy is set. The record lookup runs only without a
// default, since with one eval_spf is asked in any case.
std::string legacy_spf(DNSClass& dns, const Config& config, const std::string& identity,
                       const std::string& client) {
  if (identity.empty()) return "none";
  // The legacy verdict accepts a domain without a record; without a default
  // policy that is "none", not a pass.
  if (config.spf_default.empty() && dns.get_spf_records(domain_of(identity)).empty()) return "none";
  return dns.eval_spf(identity, client, config.spf_default, config.spf_alternative, "") ? "pass" : "fail";
}

// Unlike SPF there is no fallback to the HELO name, so the null sender is "none". eval_cid is
// given the domain alone, not the whole address.
std::string legacy_callerid(DNSClass& dns, const Config& config, const std::string& sender,
                            const std::string& client) {
  if (sender.empty()) return "none";
  const std::string domain = domain_of(sender);
  if (config.callerid_default.empty() && dns.get_cid_records(domain).empty()) return "none";
  return dns.eval_cid(domain, client, config.callerid_default, config.callerid_alternative, "") ? "pass" : "fail";
}

// check_mail_from: the MAIL FROM identity, or the HELO identity for the
// null sender, with the library's header fields for its verdict.
void rfc7208_spf(DNSClass& dns, const Config& config, const Request& request, Decision& decision,
                 const Budget& budget) {
  const SpfVerdict verdict = dns.check_mail_from(request.client_address, request.sender, request.helo);
  // The header fields cost more than a refused question: none is built for
  // a decision that is to be made again.
  if (budget.abandoned()) return;
  decision.spf = std::string(spf_result_name(verdict.result));
  decision.spf_explanation = verdict.explanation;
  decision.spf_domain = verdict.domain;
  if (config.received_spf) {
    decision.received_spf_field = dns.received_spf(verdict, request.client_address, request.sender, request.helo,
                                                   config.received_spf_receiver());
  }
  // The library's field is "Authentication-Results: ID; spf=..."; the
  // milter's one field holds its spf method beside the others.
  const auto parts =
      results_parts(unfolded_body(dns.authentication_results(verdict, config.authserv_id, request.sender, request.helo)));
  decision.spf_results_method = parts.size() > 1 ? parts[1] : std::string();
}

bool within_domain(const std::string& domain, const std::string& parent) {
  return domain == parent ||
         (domain.size() > parent.size() && domain.ends_with(parent) && domain[domain.size() - parent.size() - 1] == '.');
}

// Why a DMARC failure of this message is only marked, or "" when it acts.
std::string marked_only_because(const Config& config, const Request& request, const std::string& from_domain) {
  // A message not kept whole cannot show its signatures valid.
  if (request.cut_short) return "message_cut_short";
  for (const auto& domain : config.dmarc_local_domains) {
    if (within_domain(from_domain, domain)) return "local_policy";
  }
  for (const auto& network : config.dmarc_local_networks) {
    if (network.contains(request.client_address)) return "local_policy";
  }
  return {};
}

// DKIM and DMARC for the message through the library, which builds their
// methods of Authentication-Results.
void message_checks(DNSClass& dns, const Config& config, const Request& request, Decision& decision) {
  MessageCheckOptions options;
  options.authserv_id = config.authserv_id;
  options.dkim = config.dkim && request.has_body && !request.cut_short;
  options.dmarc = config.dmarc;
  const MessageAuthentication checked =
      dns.check_message(request.header + request.body, request.client_address, request.sender, request.helo, options);
  if (options.dkim) decision.dkim = std::string(dkim_result_name(overall_dkim_result(checked.dkim)));
  if (options.dmarc) {
    decision.dmarc = std::string(dmarc_result_name(checked.dmarc.result));
    decision.dmarc_disposition = std::string(dmarc_policy_name(checked.dmarc.disposition));
    decision.dmarc_domain = checked.dmarc.from_domain;
    if (checked.dmarc.result == DmarcResult::fail) {
      decision.dmarc_marked_only = marked_only_because(config, request, checked.dmarc.from_domain);
    }
  }
  const auto parts = results_parts(unfolded_body(checked.authentication_results));
  for (std::size_t i = 2; i < parts.size(); ++i) {
    decision.message_results_methods += (i > 2 ? "; " : "") + parts[i];
  }
}

// The outcomes that leave the message to DMARC: nothing before decided.
bool open_to_dmarc(Outcome outcome) {
  return outcome == Outcome::pass || outcome == Outcome::spf_softfail || outcome == Outcome::spf_neutral ||
         outcome == Outcome::spf_none || outcome == Outcome::spf_permerror;
}

// A temporary error defers whatever the policy; a failure acts as the
// domain's disposition asks, unless local policy only marks it.
void apply_dmarc(Decision& decision) {
  if (!open_to_dmarc(decision.outcome)) return;
  if (decision.dmarc == "temperror") {
    decision.outcome = Outcome::dmarc_temperror;
  } else if (decision.dmarc == "fail" && decision.dmarc_marked_only.empty()) {
    if (decision.dmarc_disposition == "reject") decision.outcome = Outcome::dmarc_reject;
    else if (decision.dmarc_disposition == "quarantine") decision.outcome = Outcome::dmarc_quarantine;
  }
}

bool wants_message_checks(const Config& config, const Request& request) {
  return request.has_header && (config.dkim || config.dmarc);
}

// The outcome of the RFC 7208 results that decide before the other checks.
bool rfc7208_decides_first(const std::string& result, Outcome& outcome) {
  // On any other result the outcome is left untouched and false is returned, so the caller must
  // settle it by other means.
  if (result == "fail") outcome = Outcome::spf_fail;
  else if (result == "temperror") outcome = Outcome::spf_temperror;
  else if (result == "permerror") outcome = Outcome::spf_permerror;
  else return false;
  return true;
}

// The outcome of the RFC 7208 results that leave the message to the other
// checks first.
Outcome rfc7208_outcome_after(const std::string& result) {
  if (result == "softfail") return Outcome::spf_softfail;
  if (result == "neutral") return Outcome::spf_neutral;
  if (result == "none") return Outcome::spf_none;
  return Outcome::pass;
}

// Takes the elapsed time last, so it covers the checks that ran before the return.
Decision finish(Decision decision, const Budget& budget) {
  decision.elapsed = budget.elapsed();
  return decision;
}

// Replaces the outcome but keeps the verdicts gathered so far, so checks_summary can still show
// how far the decision got.
Decision cut(Decision decision, const Budget& budget) {
  decision.outcome = Outcome::timeout;
  decision.cut_short = "budget";
  return finish(std::move(decision), budget);
}

// A refusal is never made on a verdict that a failed question touched (a
// time-out read by the legacy Boolean as "not allowed", a ptr term that
// matched nothing because its question failed): the decision gets the
// temporary-failure action instead, and the mail comes again.
Decision unless_failure_decided(Decision decision, const Config& config, const TouchedVerdicts& touched,
                                const Budget& budget) {
  if (touched.decided(decision.outcome) && config.action_for(decision.outcome).kind == ActionKind::reject) {
    decision.outcome = Outcome::timeout;
    decision.cut_short = "dns_failure";
  }
  return finish(std::move(decision), budget);
}

// The checks of decide(), under `clock`.
Decision decide_within(DNSClass& dns, const Config& config, const Request& request, const Budget& clock,
                       std::chrono::milliseconds budget) {
  const QuestionDeadline deadline(budget);
  Decision decision;
  TouchedVerdicts touched;
  const std::string& client = request.client_address;
  if (!is_ipv4(client)) {
    // The lists and the legacy verdicts know IPv4 only; RFC 7208 judges an
    // IPv6 client too.
    if (config.spf == SpfMode::rfc7208 && is_ipv6(client)) {
      watched_check(touched.spf, [&] { rfc7208_spf(dns, config, request, decision, clock); });
      if (clock.spent()) return cut(decision, clock);
      if (!rfc7208_decides_first(decision.spf, decision.outcome)) {
        decision.outcome = rfc7208_outcome_after(decision.spf);
      }
    }
    if (wants_message_checks(config, request)) {
      watched_check(touched.message, [&] { message_checks(dns, config, request, decision); });
      if (clock.spent()) return cut(decision, clock);
      apply_dmarc(decision);
    }
    return unless_failure_decided(decision, config, touched, clock);
  }

  if (!config.allowlists.empty()) {
    const Listing listing = first_listing(dns, config.allowlists, client, true, decision.list_answer, clock);
    if (clock.spent()) return cut(decision, clock);
    decision.allowlist = listing.verdict();
    if (!listing.zone.empty()) {
      decision.outcome = Outcome::allowlisted;
      return finish(decision, clock);
    }
    // The client might be a partner whose listing skips every check.
    if (listing.failed && config.on_list_error.ends_decision(true)) {
      decision.outcome = Outcome::list_error;
      return finish(decision, clock);
    }
  }
  if (!config.blocklists.empty()) {
    const Listing listing = first_listing(dns, config.blocklists, client, false, decision.list_answer, clock);
    if (clock.spent()) return cut(decision, clock);
    decision.blocklist = listing.verdict();
    if (!listing.zone.empty()) {
      decision.outcome = Outcome::blocklisted;
      return finish(decision, clock);
    }
    if (listing.failed && config.on_list_error.ends_decision(false)) {
      decision.outcome = Outcome::list_error;
      return finish(decision, clock);
    }
  }
  if (config.spf == SpfMode::legacy) {
    watched_check(touched.spf, [&] { decision.spf = legacy_spf(dns, config, spf_identity(request), client); });
    if (clock.spent()) return cut(decision, clock);
  } else if (config.spf == SpfMode::rfc7208) {
    watched_check(touched.spf, [&] { rfc7208_spf(dns, config, request, decision, clock); });
    if (clock.spent()) return cut(decision, clock);
  }
  if (config.callerid == CallerIdMode::legacy) {
    watched_check(touched.callerid,
                  [&] { decision.callerid = legacy_callerid(dns, config, request.sender, client); });
    if (clock.spent()) return cut(decision, clock);
  }
  if (request.has_header && config.header_spf && config.spf != SpfMode::off) {
    watched_check(touched.header_spf, [&] {
      decision.header_sender = dns.get_responsible_sender(request.header);
      decision.header_spf =
          dns.eval_header_for_spf(request.header, config.spf_default, config.spf_alternative, "") ? "pass" : "fail";
    });
    if (clock.spent()) return cut(decision, clock);
  }
  if (wants_message_checks(config, request)) {
    watched_check(touched.message, [&] { message_checks(dns, config, request, decision); });
    if (clock.spent()) return cut(decision, clock);
  }
  const bool rfc7208 = config.spf == SpfMode::rfc7208;
  if (rfc7208 && rfc7208_decides_first(decision.spf, decision.outcome)) {
    return unless_failure_decided(decision, config, touched, clock);
  }
  if (decision.spf == "fail") decision.outcome = Outcome::spf_fail;
  else if (decision.callerid == "fail") decision.outcome = Outcome::callerid_fail;
  else if (decision.header_spf == "fail") decision.outcome = Outcome::header_spf_fail;
  else if (rfc7208) decision.outcome = rfc7208_outcome_after(decision.spf);
  apply_dmarc(decision);
  return unless_failure_decided(decision, config, touched, clock);
}

}  // namespace

void use_decision_settings(const Config& config) {
  set_dns_timeout_ms(config.dns_timeout_ms);
  set_evaluation_budget(
      EvaluationBudget{config.dns_question_budget, static_cast<std::int32_t>(config.decision_budget.count())});
}

Decision decide(DNSClass& dns, const Config& config, const Request& request, std::chrono::milliseconds budget) {
  return decide_within(dns, config, request, Budget(budget), budget);
}

std::optional<Decision> decide_from_caches(DNSClass& dns, const Config& config, const Request& request) {
  use_decision_settings(config);
  const CacheOnlyScope cache_only;
  try {
    Decision decision =
        decide_within(dns, config, request, Budget(config.decision_budget, &cache_only), config.decision_budget);
    if (cache_only.network_needed()) return std::nullopt;
    return decision;
  } catch (const std::exception&) {
    // Out of memory here, the worker tries it again, and answers for it.
    return std::nullopt;
  }
}

std::vector<std::string> results_parts(std::string_view body) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  int comment_depth = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if ((quoted || comment_depth > 0) && c == '\\' && i + 1 < body.size()) {
      parts.back() += body.substr(i, 2);
      ++i;
      continue;
    }
    if (quoted) quoted = c != '"';
    else if (comment_depth > 0 && c == ')') --comment_depth;
    else if (c == '(') ++comment_depth;
    else if (c == '"') quoted = true;
    else if (c == ';' && comment_depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  for (auto& part : parts) {
    const auto first = part.find_first_not_of(' ');
    const auto last = part.find_last_not_of(' ');
    part = first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
  }
  return parts;
}

// Builds a timeout without running a check, for a caller that gives up on its own; reason takes
// the place of the "budget" that cut writes.
Decision timed_out(std::string reason, std::chrono::milliseconds elapsed) {
  Decision decision;
  decision.outcome = Outcome::timeout;
  decision.cut_short = std::move(reason);
  decision.elapsed = elapsed;
  return decision;
}

std::string checks_summary(const Decision& decision) {
  std::string text = "allowlist=" + decision.allowlist + " blocklist=" + decision.blocklist;
  if (!decision.list_answer.empty()) text += " answer=" + decision.list_answer;
  text += " spf=" + decision.spf + " callerid=" + decision.callerid + " header_spf=" + decision.header_spf;
  if (decision.dkim != "skipped") text += " dkim=" + decision.dkim;
  if (decision.dmarc != "skipped") {
    text += " dmarc=" + decision.dmarc + " dmarc_disposition=" + decision.dmarc_disposition;
    if (!decision.dmarc_marked_only.empty()) text += " dmarc_marked_only=" + decision.dmarc_marked_only;
  }
  if (!decision.cut_short.empty()) text += " cut_short=" + decision.cut_short;
  return text;
}

std::string verdict_header_value(const Decision& decision, const Request& request) {
  std::string value = std::string(outcome_name(decision.outcome));
  value += "; spf=" + decision.spf + "; callerid=" + decision.callerid;
  if (decision.header_spf != "skipped") value += "; header-spf=" + decision.header_spf;
  if (decision.allowlist != "skipped") value += "; allowlist=" + header_text(decision.allowlist);
  if (decision.blocklist != "skipped") value += "; blocklist=" + header_text(decision.blocklist);
  if (decision.dkim != "skipped") value += "; dkim=" + decision.dkim;
  if (decision.dmarc != "skipped") value += "; dmarc=" + decision.dmarc;
  value += "; client=" + header_property_value(request.client_address);
  value += "; sender=" + header_property_value(request.sender.empty() ? "<>" : request.sender);
  return value;
}

// Each placeholder in the text replaced by the value, in one pass.
void replace_placeholder(std::string& text, std::string_view placeholder, const std::string& value) {
  auto at = text.find(placeholder);
  while (at != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    at = text.find(placeholder, at + value.size());
  }
}

std::string reply_text(const Action& action, const Decision& decision, const Request& request) {
  static constexpr std::string_view placeholder = "{explanation}";
  std::string text = action.text;
  if (text.find("{domain}") != std::string::npos) {
    replace_placeholder(text, "{domain}", header_text(decision.dmarc_domain.empty() ? "(none)" : decision.dmarc_domain, 253));
  }
  auto at = text.find(placeholder);
  if (at == std::string::npos) return header_text(text, max_reply_text);
  std::string why = decision.spf_explanation;
  if (why.empty()) {
    const std::string domain = decision.spf_domain.empty() ? domain_of(spf_identity(request)) : decision.spf_domain;
    why = "SPF " + decision.spf + " for " + request.client_address + " and " + domain;
  }
  replace_placeholder(text, placeholder, header_text(why, max_explanation));
  return header_text(text, max_reply_text);
}

std::string authentication_results_value(const Config& config, const Decision& decision, const Request& request) {
  std::string value = config.authserv_id;
  bool any = false;
  if (!decision.spf_results_method.empty()) {
    value += "; " + decision.spf_results_method;
    any = true;
  } else if (decision.spf != "skipped") {
    value += "; spf=" + decision.spf;
    if (request.sender.empty()) value += " smtp.helo=" + header_property_value(request.helo);
    else value += " smtp.mailfrom=" + header_property_value(request.sender);
    any = true;
  }
  if (decision.callerid != "skipped") {
    value += "; x-kalvora-callerid=" + decision.callerid + " smtp.mailfrom=" +
             header_property_value(request.sender.empty() ? "<>" : request.sender);
    any = true;
  }
  if (!decision.message_results_methods.empty()) {
    value += "; " + decision.message_results_methods;
    any = true;
  }
  if (decision.header_spf != "skipped") {
    value += "; x-kalvora-header-spf=" + decision.header_spf + " header.from=" +
             header_property_value(decision.header_sender.empty() ? "none" : decision.header_sender);
    any = true;
  }
  if (!any) value += "; none";
  return value;
}

}  // namespace kalvora::mta
