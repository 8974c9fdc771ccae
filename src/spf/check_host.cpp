/*
 * Evaluates a domain's SPF record against a client address and returns a verdict with the
 * mechanism or the problem that decided it. An entry function parses the address and builds one
 * evaluation, which fetches the TXT record, parses it and tries its mechanisms in order until one
 * matches or fails hard. Includes and redirects re-enter the same check on the same object, so the
 * DNS-term and void-lookup counters add up over the whole tree of records. Mechanisms report
 * through a small match value and leave the text of an error in a shared member, which the check
 * reads at once to build its verdict. DNS is reached solely through the questions interface the
 * caller supplies.
 */
#include "spf/check_host.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "spf/spf_headers.h"
#include "spf/spf_macro_language.h"
#include "spf/spf_syntax.h"
#include "text/text_rules.h"

namespace kalvora::spf {
namespace {

using netutil::IpAddress;
using resolver::LookupOutcome;
using resolver::RecordLookup;

constexpr std::size_t max_label_length = 63;
// A name takes at most 255 bytes on the wire; the first length byte and the closing root byte
// leave 253 characters of dotted text.
constexpr std::size_t max_domain_length = 253;

// The two error values end the evaluation. From counted(), `no` means only that the lookup may be
// used, not that the mechanism failed to match.
enum class Match { no, yes, temperror, permerror };

// Accepts bytes up to 0x7e, so DEL is refused along with bytes that have the top bit set.
bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7e) return false;
  }
  return true;
}

// Removes a single dot: "example.org." becomes "example.org", while a name ending in two dots
// keeps one and is later refused for its empty label.
std::string without_trailing_dot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// The name a domain-spec stands for: its macros expanded, cut to 253
// characters from the left, without one trailing dot; nothing when a macro
// is malformed.
std::optional<std::string> name_of_domain_spec(std::string_view spec, const MacroValues& values) {
  auto expanded = expand_macro_string(spec, MacroPlace::domain_spec, values);
  if (!expanded) return std::nullopt;
  return without_trailing_dot(truncate_domain(*expanded));
}

std::string too_many_dns_terms() {
  return "more than " + std::to_string(max_dns_terms) + " DNS-querying terms";
}

// A void lookup was answered, but without a record. A failed lookup is kept apart because
// counted() turns it into a temperror instead of counting it.
bool is_void(const RecordLookup& lookup) {
  return lookup.outcome == LookupOutcome::no_data || lookup.outcome == LookupOutcome::no_such_name;
}

// Whether `name` is `domain` or a name under it, letters compared without
// regard to ASCII case.
bool is_at_or_under(std::string_view name, std::string_view domain) {
  // Keeps the subtraction below from wrapping around when the name is the shorter one.
  if (name.size() < domain.size()) return false;
  std::string_view tail = name.substr(name.size() - domain.size());
  if (!text::equal_ignoring_ascii_case(tail, domain)) return false;
  // The character before the tail must be a dot, so that only whole labels match. For
  // "example.org" (11 characters), "mail.example.org" (16) has its dot at index 4 and matches,
  // while "badexample.org" (14) has "d" at index 2 and does not. Testing for equal sizes first
  // avoids indexing before the start.
  return name.size() == domain.size() || name[name.size() - domain.size() - 1] == '.';
}

SpfResult result_of(Qualifier qualifier) {
  switch (qualifier) {
    case Qualifier::pass: return SpfResult::pass;
    case Qualifier::fail: return SpfResult::fail;
    case Qualifier::softfail: return SpfResult::softfail;
    case Qualifier::neutral: return SpfResult::neutral;
  }
  // Reached only by a value outside the enumerators.
  return SpfResult::neutral;
}

// The problem may quote a term of the record or a name of the session:
// it is handed on without control characters, whoever shows it.
SpfVerdict stopped(SpfResult result, const std::string& domain, const std::string& problem) {
  SpfVerdict verdict;
  verdict.result = result;
  verdict.domain = printable(domain);
  verdict.problem = printable(problem);
  return verdict;
}

// One evaluation: the counters that hold across includes and redirects, and
// the validated client name, found at most once.
class Evaluation {
 public:
  // Keeps references to the questions and the request, so both must outlive the evaluation. The
  // client must arrive already unmapped, since confirms_client() compares it with unmapped
  // addresses.
  Evaluation(CheckHostQuestions& questions, const CheckHostRequest& request, IpAddress client)
      : questions_(questions), request_(request), client_(client) {
    // The domain follows the last "@": a quoted local part may hold one.
    std::size_t at = request.sender.rfind('@');
    std::string local = at == std::string::npos ? std::string() : request.sender.substr(0, at);
    local_part_ = local.empty() ? "postmaster" : local;
    sender_domain_ = at == std::string::npos ? request.sender : request.sender.substr(at + 1);
    sender_ = local_part_ + "@" + sender_domain_;
  }

  SpfVerdict check(const std::string& domain);

 private:
  MacroValues values_for(const std::string& domain);
  std::optional<std::string> target_of(const Mechanism& mechanism, const std::string& domain);
  std::string validated_name(const std::string& domain);
  bool confirms_client(const RecordLookup& found) const;
  RecordLookup addresses(const std::string& name);
  void addresses_of_each(std::span<const std::string> names,
                         const std::function<bool(const RecordLookup&)>& take);
  Match counted(const RecordLookup& lookup);
  Match evaluate(const Mechanism& mechanism, const std::string& domain, SpfVerdict& inner);
  Match match_addresses(const RecordLookup& lookup, const Mechanism& mechanism);
  Match match_mx(const std::string& target, const Mechanism& mechanism);
  Match match_ptr(const std::string& target);
  std::string explanation(const std::string& exp_domain_spec, const std::string& domain);

  CheckHostQuestions& questions_;
  const CheckHostRequest& request_;
  IpAddress client_;
  std::string sender_;
  std::string local_part_;
  std::string sender_domain_;
  int dns_terms_ = 0;
  int void_lookups_ = 0;
  // Set before a mechanism returns an error and read by check() straight afterwards; it means
  // nothing after `no` or `yes`.
  std::string problem_;
  std::optional<std::string> validated_;
  // The domain `validated_` was chosen for; the preference depends on the domain, so the two are
  // set together.
  std::string validated_for_;
};

MacroValues Evaluation::values_for(const std::string& domain) {
  MacroValues values;
  values.client = client_;
  values.sender = sender_;
  values.local_part = local_part_;
  values.sender_domain = sender_domain_;
  values.domain = domain;
  values.helo = request_.helo;
  values.receiver = request_.receiver;
  values.timestamp = request_.timestamp;
  // A callback, so the PTR and address lookups wait until an expansion calls it. It holds `this`
  // and its own copy of the domain, so the values must not outlive the evaluation.
  values.validated_name = [this, domain] { return validated_name(domain); };
  return values;
}

// The name a mechanism asks about: its domain-spec expanded, or the
// current domain.
std::optional<std::string> Evaluation::target_of(const Mechanism& mechanism,
                                                 const std::string& domain) {
  if (mechanism.domain_spec.empty()) return domain;
  return name_of_domain_spec(mechanism.domain_spec, values_for(domain));
}

RecordLookup Evaluation::addresses(const std::string& name) {
  // The record type follows the client's family, since only addresses of that family can match it.
  // A client given as an IPv4-mapped address was unmapped earlier and so asks for A records.
  return client_.v6 ? questions_.aaaa(name) : questions_.a(name);
}

// `take` returns false to stop. validated_name() pairs answers with names by counting calls, so it
// relies on one call per name, in the order given.
void Evaluation::addresses_of_each(std::span<const std::string> names,
                                   const std::function<bool(const RecordLookup&)>& take) {
  questions_.addresses_of_each(names, client_.v6, take);
}

// Whether the client's address is among the addresses found for a name.
bool Evaluation::confirms_client(const RecordLookup& found) const {
  if (found.outcome != LookupOutcome::found) return false;
  for (const std::string& text : found.values) {
    auto address = netutil::parse_ip(text);
    if (address && netutil::unmapped(*address) == client_) return true;
  }
  return false;
}

// RFC 7208 7.3: a name of the client that its own address records confirm,
// preferring the current domain, then a name under it.
std::string Evaluation::validated_name(const std::string& domain) {
  // One slot holds the latest choice. A call for another domain, as from inside an include, looks
  // the names up again and replaces it.
  if (validated_ && validated_for_ == domain) return *validated_;
  RecordLookup names = questions_.ptr(client_);
  // The span points into `names`, which has to stay alive until the lookups below are done.
  std::span<const std::string> candidates(names.values);
  candidates = candidates.first(std::min(candidates.size(), max_ptr_names));
  std::string chosen;
  std::string under;
  std::string any;
  std::size_t next = 0;
  addresses_of_each(candidates, [&](const RecordLookup& found) {
    const std::string& name = candidates[next++];
    if (!confirms_client(found)) return true;
    // An exact match ends the search; the weaker candidates are only remembered, as a later name
    // may still be exact. For "example.org", confirmed names "host.example.net" and then
    // "mail.example.org" give the second, because a name under the domain beats an unrelated one.
    if (text::equal_ignoring_ascii_case(name, domain)) {
      chosen = name;
      return false;
    }
    if (under.empty() && is_at_or_under(name, domain)) under = name;
    if (any.empty()) any = name;
    return true;
  });
  if (chosen.empty()) chosen = !under.empty() ? under : !any.empty() ? any : "unknown";
  validated_ = chosen;
  validated_for_ = domain;
  return chosen;
}

// A time-out or failing server ends the evaluation; a lookup that finds
// nothing counts towards the void limit.
Match Evaluation::counted(const RecordLookup& lookup) {
  if (lookup.outcome == LookupOutcome::failed) {
    problem_ = "DNS lookup failed";
    return Match::temperror;
  }
  // The counter moves only for void lookups, and reaching the limit is still allowed: the first
  // one beyond it stops the evaluation.
  if (is_void(lookup) && ++void_lookups_ > max_void_lookups) {
    problem_ = "more than " + std::to_string(max_void_lookups) + " void lookups";
    return Match::permerror;
  }
  return Match::no;
}

Match Evaluation::match_addresses(const RecordLookup& lookup, const Mechanism& mechanism) {
  unsigned prefix = client_.v6 ? mechanism.cidr6 : mechanism.cidr4;
  for (const std::string& text : lookup.values) {
    auto address = netutil::parse_ip(text);
    if (address && netutil::same_prefix(*address, client_, prefix)) return Match::yes;
  }
  return Match::no;
}

Match Evaluation::match_mx(const std::string& target, const Mechanism& mechanism) {
  RecordLookup exchanges = questions_.mx(target);
  if (Match counted_lookup = counted(exchanges); counted_lookup != Match::no) return counted_lookup;
  // Too many names is an error rather than a reason to cut the list, and it is found before any
  // host address is asked for.
  if (exchanges.values.size() > max_mx_names) {
    problem_ = "more than " + std::to_string(max_mx_names) + " MX names";
    return Match::permerror;
  }
  // A null MX (RFC 7505) names no host.
  std::vector<std::string> hosts;
  for (const std::string& exchange : exchanges.values) {
    if (!exchange.empty()) hosts.push_back(exchange);
  }
  // The hosts are asked together but judged in order: the first failure
  // or match before any other decides, as when asked one by one.
  Match match = Match::no;
  // These answers do not go through counted(): a failure is handled here, and a host without
  // addresses just leaves the match at `no`.
  addresses_of_each(hosts, [&](const RecordLookup& found) {
    if (found.outcome == LookupOutcome::failed) {
      problem_ = "DNS lookup failed";
      match = Match::temperror;
    } else {
      match = match_addresses(found, mechanism);
    }
    return match == Match::no;
  });
  return match;
}

// RFC 7208 5.5: a name of the client, confirmed by its address records, at
// or under the target. A failing PTR lookup matches nothing; a failing
// address lookup passes over that name.
Match Evaluation::match_ptr(const std::string& target) {
  RecordLookup names = questions_.ptr(client_);
  // Must come before counted(), which would turn the failure into a temperror and end the whole
  // evaluation.
  if (names.outcome == LookupOutcome::failed) return Match::no;
  if (Match counted_lookup = counted(names); counted_lookup != Match::no) return counted_lookup;
  // Of the first names, those at or under the target are confirmed.
  std::vector<std::string> candidates;
  std::size_t asked = 0;
  for (const std::string& name : names.values) {
    // The limit applies to the names as received, before filtering, and the excess is ignored,
    // unlike the MX limit. Filtering first saves address lookups for names that could not match
    // anyway.
    if (asked++ == max_ptr_names) break;
    if (is_at_or_under(name, target)) candidates.push_back(name);
  }
  bool confirmed = false;
  addresses_of_each(candidates, [&](const RecordLookup& found) {
    // Overwritten by each answer, yet a success stays because returning false stops the walk.
    confirmed = confirms_client(found);
    return !confirmed;
  });
  return confirmed ? Match::yes : Match::no;
}

// Tries one mechanism. `inner` is filled only by an include, so that check() can name the domain
// where the trouble arose.
Match Evaluation::evaluate(const Mechanism& mechanism, const std::string& domain,
                           SpfVerdict& inner) {
  // Counted before any lookup is made, so the term that exceeds the limit costs no query.
  if (mechanism.asks_dns() && ++dns_terms_ > max_dns_terms) {
    problem_ = too_many_dns_terms();
    return Match::permerror;
  }
  switch (mechanism.kind) {
    case MechanismKind::all:
      return Match::yes;
    case MechanismKind::ip4:
    case MechanismKind::ip6: {
      // The prefix goes with the network written in the mechanism, so its kind chooses it here,
      // not the client's family.
      unsigned prefix = mechanism.kind == MechanismKind::ip4 ? mechanism.cidr4 : mechanism.cidr6;
      return netutil::same_prefix(mechanism.network, client_, prefix) ? Match::yes : Match::no;
    }
    default:
      break;
  }
  // The remaining kinds need a target name. A malformed macro in it is a permerror, so a broken
  // term cannot pass as one that merely did not match.
  auto target = target_of(mechanism, domain);
  if (!target) {
    problem_ = "bad macro in " + mechanism.text;
    return Match::permerror;
  }
  switch (mechanism.kind) {
    case MechanismKind::a: {
      RecordLookup found = addresses(*target);
      if (Match counted_lookup = counted(found); counted_lookup != Match::no) return counted_lookup;
      return match_addresses(found, mechanism);
    }
    case MechanismKind::mx:
      return match_mx(*target, mechanism);
    case MechanismKind::ptr:
      return match_ptr(*target);
    case MechanismKind::exists: {
      // exists asks for A records whatever the client's family.
      RecordLookup found = questions_.a(*target);
      if (Match counted_lookup = counted(found); counted_lookup != Match::no) return counted_lookup;
      return found.outcome == LookupOutcome::found ? Match::yes : Match::no;
    }
    case MechanismKind::include: {
      // The nested check keeps the counters running but yields a verdict of its own, of which only
      // the result decides the match. A fail inside means no match here, and the outer record goes
      // on to its next mechanism.
      inner = check(*target);
      switch (inner.result) {
        case SpfResult::pass:
          return Match::yes;
        case SpfResult::fail:
        case SpfResult::softfail:
        case SpfResult::neutral:
          return Match::no;
        case SpfResult::temperror:
          // The nested check may have stopped with a text held only in its verdict, so it is
          // copied to where the outer check() looks for it.
          problem_ = inner.problem;
          return Match::temperror;
        case SpfResult::none:
          problem_ = "included domain " + *target + " has no SPF record";
          return Match::permerror;
        case SpfResult::permerror:
          problem_ = inner.problem;
          return Match::permerror;
      }
      return Match::permerror;
    }
    default:
      return Match::no;
  }
}

// The domain's explanation of a fail: the one TXT record of the exp name,
// its macros expanded. Any trouble gives no explanation, never an error.
std::string Evaluation::explanation(const std::string& exp_domain_spec, const std::string& domain) {
  MacroValues values = values_for(domain);
  auto asked = name_of_domain_spec(exp_domain_spec, values);
  // The expanded name comes from the record and the session, so it is tested before it is asked
  // for. The lookup touches neither counter, and by now the fail is already decided.
  if (!asked || !is_checkable_domain(*asked)) return {};
  RecordLookup found = questions_.txt(*asked);
  if (found.outcome != LookupOutcome::found || found.values.size() != 1) return {};
  const std::string& text = found.values.front();
  if (!is_ascii(text)) return {};
  // The same values serve the name and the text; only the place differs, which tells the expansion
  // which rules apply.
  auto expanded = expand_macro_string(text, MacroPlace::explanation, values);
  return expanded ? *expanded : std::string();
}

SpfVerdict Evaluation::check(const std::string& domain) {
  if (!is_checkable_domain(domain)) return stopped(SpfResult::none, domain, "not a domain name");
  // The query drops a trailing dot, while the verdict and the macros keep the domain as it was
  // passed in.
  RecordLookup found = questions_.txt(without_trailing_dot(domain));
  if (found.outcome == LookupOutcome::failed) {
    return stopped(SpfResult::temperror, domain, "DNS lookup of the SPF record failed");
  }
  const std::string* selected = nullptr;
  for (const std::string& text : found.values) {
    // Other TXT records at the name are skipped, and since the ASCII test comes after the
    // selection, their contents cannot spoil the result.
    if (!is_spf_record(text)) continue;
    if (selected) return stopped(SpfResult::permerror, domain, "more than one SPF record");
    // Points into `found.values`, so `found` must stay unchanged while the record is read.
    selected = &text;
  }
  if (!selected) return stopped(SpfResult::none, domain, "no SPF record");
  if (!is_ascii(*selected)) return stopped(SpfResult::permerror, domain, "non-ASCII record");
  ParsedRecord parsed = parse_spf_record(*selected);
  // A syntax problem ends the check before any mechanism is tried, even if an earlier term would
  // have matched.
  if (!parsed.record) return stopped(SpfResult::permerror, domain, parsed.problem);
  const SpfRecord& record = *parsed.record;

  for (const Mechanism& mechanism : record.mechanisms) {
    SpfVerdict inner;
    switch (evaluate(mechanism, domain, inner)) {
      case Match::no:
        // Goes on to the next mechanism, whereas the `break` under `yes` leaves only the switch
        // and reaches the verdict below.
        continue;
      case Match::temperror:
        // An include that went wrong names its own domain in `inner`; for the other mechanisms
        // that is empty and the current domain is named.
        return stopped(SpfResult::temperror, inner.domain.empty() ? domain : inner.domain, problem_);
      case Match::permerror:
        return stopped(SpfResult::permerror, inner.domain.empty() ? domain : inner.domain, problem_);
      case Match::yes:
        break;
    }
    SpfVerdict verdict;
    // The qualifier of this record's mechanism decides, also for an include:
    // "-include:example.net" gives fail when example.net passes the client.
    verdict.result = result_of(mechanism.qualifier);
    verdict.mechanism = mechanism.text;
    verdict.domain = domain;
    // Only a fail is explained, which spares the other results the extra TXT query.
    if (verdict.result == SpfResult::fail && record.explanation) {
      verdict.explanation = explanation(*record.explanation, domain);
    }
    return verdict;
  }

  // Reached only when no mechanism matched, so a record with an "all" term does not get here.
  if (record.redirect) {
    // A redirect is not a mechanism and bypasses evaluate(), so it is counted here. This also ends
    // redirect loops: a record that redirects to itself stops with a permerror once the limit is
    // passed.
    if (++dns_terms_ > max_dns_terms) {
      return stopped(SpfResult::permerror, domain, too_many_dns_terms());
    }
    auto name = name_of_domain_spec(*record.redirect, values_for(domain));
    if (!name) return stopped(SpfResult::permerror, domain, "bad macro in redirect");
    SpfVerdict redirected = check(*name);
    if (redirected.result == SpfResult::none) {
      return stopped(SpfResult::permerror, *name, "redirect to a domain without SPF record");
    }
    // Unlike an include, a redirect hands over the target's verdict whole, with its mechanism,
    // domain and explanation.
    return redirected;
  }
  SpfVerdict verdict;
  verdict.result = SpfResult::neutral;
  verdict.domain = domain;
  return verdict;
}

}  // namespace

// Tells whether a name is worth a query: at least two labels of 1 to 63 characters, 253 in all,
// after one trailing dot is dropped. "example.org." passes; "localhost" has one label and "a..org"
// an empty one, so both are refused.
bool is_checkable_domain(const std::string& domain) {
  std::string_view body(domain);
  if (!body.empty() && body.back() == '.') body.remove_suffix(1);
  if (body.empty() || body.size() > max_domain_length) return false;
  // A domain literal ("[192.0.2.1]") names no domain.
  if (body.front() == '[') return false;
  std::size_t labels = 0;
  for (std::string_view label : text::split_at(body, '.')) {
    if (label.empty() || label.size() > max_label_length) return false;
    ++labels;
  }
  return labels >= 2;
}

CheckHostRequest mail_from_request(const std::string& ip, const std::string& mail_from,
                                   const std::string& helo) {
  CheckHostRequest request;
  request.ip = ip;
  request.helo = helo;
  if (mail_from.empty()) {
    request.domain = helo;
    request.sender = "postmaster@" + helo;
    return request;
  }
  std::size_t at = mail_from.rfind('@');
  request.domain = at == std::string::npos ? mail_from : mail_from.substr(at + 1);
  request.sender = at == std::string::npos ? "postmaster@" + mail_from : mail_from;
  return request;
}

SpfVerdict check_host(CheckHostQuestions& questions, const CheckHostRequest& request) {
  auto client = netutil::parse_ip(request.ip);
  if (!client) return stopped(SpfResult::permerror, request.domain, "not an IP address");
  Evaluation evaluation(questions, request, netutil::unmapped(*client));
  return evaluation.check(request.domain);
}

}  // namespace kalvora::spf
