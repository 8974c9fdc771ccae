#include "engine/decision.h"

#include <arpa/inet.h>

#include "engine/safe_text.h"
#include "kalvora/budget.h"

namespace kalvora::mta {
namespace {

using Clock = std::chrono::steady_clock;

bool is_ipv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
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

class Budget {
 public:
  explicit Budget(std::chrono::milliseconds budget) : start_(Clock::now()), end_(start_ + budget) {}
  bool spent() const { return Clock::now() >= end_; }
  std::chrono::milliseconds left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now());
  }
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  }

 private:
  Clock::time_point start_;
  Clock::time_point end_;
};

// The zone that lists the client with an answer that counts, or "".
std::string first_listing(DNSClass& dns, const std::vector<DnsList>& lists, const std::string& client,
                          bool allow, std::string& answer, const Budget& budget) {
  for (const auto& list : lists) {
    if (budget.spent()) return {};
    std::string host = client;
    answer = allow ? dns.lookup_rwl(host, list.zone) : dns.lookup_rbl(host, list.zone);
    if (list.counts_as_listed(answer)) return list.zone;
  }
  answer.clear();
  return {};
}

std::string legacy_spf(DNSClass& dns, const Config& config, const std::string& identity,
                       const std::string& client) {
  if (identity.empty()) return "none";
  // The legacy verdict accepts a domain without a record; without a default
  // policy that is "none", not a pass.
  if (config.spf_default.empty() && dns.get_spf_records(domain_of(identity)).empty()) return "none";
  return dns.eval_spf(identity, client, config.spf_default, config.spf_alternative, "") ? "pass" : "fail";
}

std::string legacy_callerid(DNSClass& dns, const Config& config, const std::string& sender,
                            const std::string& client) {
  if (sender.empty()) return "none";
  const std::string domain = domain_of(sender);
  if (config.callerid_default.empty() && dns.get_cid_records(domain).empty()) return "none";
  return dns.eval_cid(domain, client, config.callerid_default, config.callerid_alternative, "") ? "pass" : "fail";
}

Decision finish(Decision decision, const Budget& budget) {
  decision.elapsed = budget.elapsed();
  return decision;
}

Decision cut(Decision decision, const Budget& budget) {
  decision.outcome = Outcome::timeout;
  decision.cut_short = "budget";
  return finish(std::move(decision), budget);
}

}  // namespace

Decision decide(DNSClass& dns, const Config& config, const Request& request, std::chrono::milliseconds budget) {
  const Budget clock(budget);
  const QuestionDeadline deadline(budget);
  Decision decision;
  if (!is_ipv4(request.client_address)) {
    // The checks of the legacy verdict know IPv4 only.
    return finish(decision, clock);
  }
  const std::string& client = request.client_address;

  if (!config.allowlists.empty()) {
    const auto zone = first_listing(dns, config.allowlists, client, true, decision.list_answer, clock);
    if (clock.spent()) return cut(decision, clock);
    decision.allowlist = zone.empty() ? "unlisted" : zone;
    if (!zone.empty()) {
      decision.outcome = Outcome::allowlisted;
      return finish(decision, clock);
    }
  }
  if (!config.blocklists.empty()) {
    const auto zone = first_listing(dns, config.blocklists, client, false, decision.list_answer, clock);
    if (clock.spent()) return cut(decision, clock);
    decision.blocklist = zone.empty() ? "unlisted" : zone;
    if (!zone.empty()) {
      decision.outcome = Outcome::blocklisted;
      return finish(decision, clock);
    }
  }
  if (config.spf == SpfMode::legacy) {
    decision.spf = legacy_spf(dns, config, spf_identity(request), client);
    if (clock.spent()) return cut(decision, clock);
  }
  if (config.callerid == CallerIdMode::legacy) {
    decision.callerid = legacy_callerid(dns, config, request.sender, client);
    if (clock.spent()) return cut(decision, clock);
  }
  if (request.has_header && config.header_spf && config.spf != SpfMode::off) {
    decision.header_sender = dns.get_responsible_sender(request.header);
    decision.header_client = dns.find_first_ip(request.header);
    decision.header_spf =
        dns.eval_header_for_spf(request.header, config.spf_default, config.spf_alternative, "") ? "pass" : "fail";
    if (clock.spent()) return cut(decision, clock);
  }
  if (decision.spf == "fail") decision.outcome = Outcome::spf_fail;
  else if (decision.callerid == "fail") decision.outcome = Outcome::callerid_fail;
  else if (decision.header_spf == "fail") decision.outcome = Outcome::header_spf_fail;
  return finish(decision, clock);
}

Decision timed_out(std::string reason, std::chrono::milliseconds elapsed) {
  Decision decision;
  decision.outcome = Outcome::timeout;
  decision.cut_short = std::move(reason);
  decision.elapsed = elapsed;
  return decision;
}

std::string checks_summary(const Decision& decision) {
  std::string text = "allow=" + decision.allowlist + " block=" + decision.blocklist;
  if (!decision.list_answer.empty()) text += " answer=" + decision.list_answer;
  text += " spf=" + decision.spf + " callerid=" + decision.callerid + " header_spf=" + decision.header_spf;
  if (!decision.cut_short.empty()) text += " cut_short=" + decision.cut_short;
  return text;
}

std::string verdict_header_value(const Decision& decision, const Request& request) {
  std::string value = std::string(outcome_name(decision.outcome));
  value += "; spf=" + decision.spf + "; callerid=" + decision.callerid;
  if (decision.header_spf != "skipped") value += "; header-spf=" + decision.header_spf;
  if (decision.allowlist != "skipped") value += "; allowlist=" + header_text(decision.allowlist);
  if (decision.blocklist != "skipped") value += "; blocklist=" + header_text(decision.blocklist);
  value += "; client=" + header_property_value(request.client_address);
  value += "; sender=" + header_property_value(request.sender.empty() ? "<>" : request.sender);
  return value;
}

std::string authentication_results_value(const Config& config, const Decision& decision, const Request& request) {
  std::string value = config.authserv_id;
  bool any = false;
  if (decision.spf != "skipped") {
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
  if (decision.header_spf != "skipped") {
    value += "; x-kalvora-header-spf=" + decision.header_spf + " header.from=" +
             header_property_value(decision.header_sender.empty() ? "none" : decision.header_sender);
    any = true;
  }
  if (!any) value += "; none";
  return value;
}

}  // namespace kalvora::mta
