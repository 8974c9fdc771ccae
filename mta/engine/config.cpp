/*
 * Turns "key = value" text into a Config and answers later questions about what was read.
 * load_config reads the file and hands its text to parse_config, which looks up the key of each
 * line in one table of setters; the setter checks the value and writes it into the Config. A
 * reader that refuses a value returns false with a message in `error`, and parse_config gathers
 * these messages under their line numbers and goes on to the next line, so one run reports the
 * faults of the whole file. After that, action_for picks the configured action of an outcome,
 * while ClientNetwork::contains and DnsList::counts_as_listed test clients and DNS answers against
 * the stored entries.
 */
#include "engine/config.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "engine/safe_text.h"

namespace kalvora::mta {
namespace {

// The result is a view into `text`, not a copy, and is empty when there is nothing but blanks. The
// carriage return counts as a blank, so a file with CRLF line ends reads like one with LF.
std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Splits at runs of blanks and tabs, so several in a row yield no empty words. The words are views
// into `text`; parse_action relies on this when it works out from a word's address where the reply
// text begins.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const auto end = text.find_first_of(" \t", start);
    result.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    at = end == std::string_view::npos ? text.size() : end;
  }
  return result;
}

// Takes the whole text or nothing: std::from_chars skips no blanks and accepts no plus sign, and
// the test of `end` refuses a tail, so "100ms" fails at the "m". Empty text and a value too large
// for the type come back as error codes. `out` changes only on success, which leaves the earlier
// value of the setting in place after a bad line.
template <typename Number>
bool read_number(std::string_view text, Number minimum, Number maximum, Number& out, std::string& error) {
  Number value{};
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size() || value < minimum || value > maximum) {
    error = "expected a number from " + std::to_string(minimum) + " to " + std::to_string(maximum);
    return false;
  }
  out = value;
  return true;
}

// Reads into a 64-bit integer first and converts after the range check, so the message gives its
// limits as plain milliseconds.
bool read_milliseconds(std::string_view text, std::int64_t minimum, std::int64_t maximum,
                       std::chrono::milliseconds& out, std::string& error) {
  std::int64_t value = 0;
  if (!read_number<std::int64_t>(text, minimum, maximum, value, error)) return false;
  out = std::chrono::milliseconds(value);
  return true;
}

// Checks length and characters only, not the labels between the dots. A dotted IPv4 address
// therefore passes too, which is why read_local_policy tries parse_network before it. Empty text
// is refused, so a caller that allows an empty value must handle it first.
bool is_domain_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (const char c : text) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (!fits) return false;
  }
  return true;
}

// "ZONE ANSWER..." or postscreen's "ZONE=ANSWER": a list zone and the
// answers that count as listed (list_answers.h).
bool read_list(std::string_view text, std::vector<DnsList>& lists, std::string& error) {
  auto parts = words(text);
  std::string_view zone = parts.empty() ? std::string_view() : parts[0];
  if (const auto equals = zone.find('='); equals != std::string_view::npos) {
    parts[0] = zone.substr(equals + 1);
    zone = zone.substr(0, equals);
  } else if (!parts.empty()) {
    parts.erase(parts.begin());
  }
  if (parts.empty() || parts[0].empty()) {
    error = "expected a list zone and at least one answer that counts as listed";
    return false;
  }
  DnsList list{std::string(zone), {}};
  if (!is_domain_name(list.zone)) {
    error = "not a DNS zone name: " + log_value(list.zone);
    return false;
  }
  // The list joins `lists` only after each pattern has parsed, so a line with one bad answer adds
  // nothing. AnswerPattern::parse is relied on to fill `error`.
  for (const auto part : parts) {
    auto pattern = AnswerPattern::parse(part, error);
    if (!pattern) return false;
    list.listed_answers.push_back(std::move(*pattern));
  }
  lists.push_back(std::move(list));
  return true;
}

// "on" or "off".
bool read_switch(std::string_view text, std::string_view key, bool& out, std::string& error) {
  // The comparison is exact: "On", "yes" and an empty value are refused, and `out` keeps its
  // value.
  if (text != "on" && text != "off") {
    error = std::string(key) + " is on or off";
    return false;
  }
  out = text == "on";
  return true;
}

// "ITEM..." : From domains and client networks of the DMARC local policy.
bool read_local_policy(std::string_view text, Config& config, std::string& error) {
  const auto parts = words(text);
  if (parts.empty()) {
    error = "expected domains or client networks (ADDRESS or ADDRESS/PREFIX)";
    return false;
  }
  for (const auto part : parts) {
    if (auto network = parse_network(part)) {
      config.dmarc_local_networks.push_back(*network);
    } else if (is_domain_name(part) && part.find('.') != std::string_view::npos) {
      std::string domain(part);
      // Domains are stored in lower case, since DNS names do not depend on case. The cast to
      // unsigned char is what std::tolower requires: a negative char would be undefined behaviour.
      for (char& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Items are stored as they are read, so a line that fails at its third item has already
      // added the first two; the error is still reported.
      config.dmarc_local_domains.push_back(domain);
    } else {
      // A single label such as "localhost" ends here as well, since a domain needs at least one
      // dot.
      error = "neither a domain nor a client network: " + log_value(part);
      return false;
    }
  }
  return true;
}

// Policies are SPF or Caller-ID record texts; they reach DNS names through
// their terms, never a shell or a path, but must stay on one line.
bool read_policy(std::string_view text, std::string& out, std::string& error) {
  if (!is_printable(text)) {
    error = "a policy holds only printable characters";
    return false;
  }
  // A copy is needed: the view points into the text given to parse_config, and in load_config that
  // is a temporary string that ends with the call.
  out = std::string(text);
  return true;
}

bool read_header_name(std::string_view text, std::string& out, std::string& error) {
  // RFC 5322 field names: printable characters other than ":" and blank.
  bool fits = !text.empty() && text.size() <= 64;
  // The two bounds also refuse bytes from 0x80 up, whether char is signed (they are negative, so
  // not above the blank) or unsigned (they are above 126).
  for (const char c : text) fits = fits && c > ' ' && c < 127 && c != ':';
  if (!fits) {
    error = "not a header field name: " + log_value(text);
    return false;
  }
  out = std::string(text);
  return true;
}

// `what` only names the setting in the message. Empty text is refused here, so the "receiver"
// setter deals with it before calling.
bool read_host_name(std::string_view text, std::string_view what, std::string& out, std::string& error) {
  if (!is_domain_name(text)) {
    error = "the " + std::string(what) + " is a host name: " + log_value(text);
    return false;
  }
  out = std::string(text);
  return true;
}

bool read_protocol_state(std::string_view text, std::string& out, std::string& error) {
  static const char* const states[] = {"CONNECT", "EHLO", "HELO", "MAIL", "RCPT", "DATA", "VRFY", "ETRN"};
  // Case matters: "RCPT" is accepted, "rcpt" is not.
  for (const char* state : states) {
    if (text == state) {
      out = std::string(text);
      return true;
    }
  }
  error = "protocol_state is one of CONNECT, HELO, EHLO, MAIL, RCPT, DATA, VRFY, ETRN"
          " (at END-OF-MESSAGE the policy service only answers DUNNO)";
  return false;
}

// A user or group name as the system's tools accept it; empty for the
// default.
bool read_account_name(std::string_view text, bool may_be_empty, std::string& out, std::string& error) {
  // The order inside the last condition matters: front() on an empty view is undefined, so
  // emptiness is tested first. A leading "-" is refused because command-line tools would take such
  // a name for an option.
  bool fits = text.size() <= 32 && (may_be_empty || !text.empty()) && (text.empty() || text.front() != '-');
  for (const char c : text) {
    fits = fits && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.');
  }
  if (!fits) {
    error = "not a user or group name: " + log_value(text);
    return false;
  }
  out = std::string(text);
  return true;
}

// Octal permission bits, as chmod(1) takes them: "0660", "660".
bool read_socket_mode(std::string_view text, unsigned& out, std::string& error) {
  unsigned value = 0;
  // Base 8 gives "0660" = 6*64 + 6*8 + 0 = 432. A digit 8 or 9 stops the conversion early, and the
  // test of `end` below then refuses the text.
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value, 8);
  // The limit of 0777 keeps out the set-user-ID, set-group-ID and sticky bits: "1777" has an
  // allowed length, but its value is too large.
  if (text.empty() || text.size() > 4 || code != std::errc() || end != text.data() + text.size() || value > 0777) {
    error = "expected octal permission bits from 0000 to 0777, such as 0660";
    return false;
  }
  out = value;
  return true;
}

using Setter = std::function<bool(Config&, std::string_view, std::string&)>;

// Makes the setter for one Action member of Config. The member pointer is captured by value, so
// the setter can live in the static table and work on whichever Config it is given. A value that
// does not parse leaves the member as it was.
Setter action_setter(Action Config::*member) {
  return [member](Config& config, std::string_view value, std::string& error) {
    auto action = parse_action(value, error);
    if (!action) return false;
    config.*member = *action;
    return true;
  };
}

// An action that can hold a message; only the quarantine of DMARC takes it.
Setter quarantine_setter(Action Config::*member) {
  return [member](Config& config, std::string_view value, std::string& error) {
    // "hold" is recognised before parse_action sees the value, because parse_action does not know
    // the word and would report an unknown action. That is also how the other action keys refuse
    // it.
    if (trim_blanks(value) == "hold") {
      config.*member = Action{ActionKind::hold};
      return true;
    }
    auto action = parse_action(value, error);
    if (!action) {
      // The message of parse_action lists only the actions it knows, so the extra choice of this
      // key is appended.
      error += " (or hold)";
      return false;
    }
    config.*member = *action;
    return true;
  };
}

// A temporary error is never a reason to refuse a message for good.
Setter temperror_setter(Action Config::*member) {
  return [member](Config& config, std::string_view value, std::string& error) {
    auto action = parse_action(value, error);
    if (!action) return false;
    // The check follows parsing, so a malformed reject gets the message about its syntax and a
    // well-formed one gets this message.
    if (action->kind == ActionKind::reject) {
      error = "a temporary error is never rejected: pass, accept, header or defer";
      return false;
    }
    config.*member = *action;
    return true;
  };
}

// "" (the default), "continue", or an action other than reject: a list
// that could not be asked is no evidence against the client.
bool read_list_error_policy(Config& config, std::string_view value, std::string& error) {
  ListErrorPolicy policy;
  // An empty value stores a freshly made policy, which also undoes what an earlier line for the
  // same key had set.
  if (value.empty()) {
    config.on_list_error = policy;
    return true;
  }
  if (value == "continue") {
    policy.mode = ListErrorPolicy::Mode::continue_checks;
    config.on_list_error = policy;
    return true;
  }
  auto action = parse_action(value, error);
  if (!action) return false;
  if (action->kind == ActionKind::reject) {
    error = "a list that could not be asked proves nothing: action_list_error is continue, pass, "
            "accept, header or defer, never reject";
    return false;
  }
  // `action` is filled in only together with Mode::act; under the other modes it keeps its initial
  // value, so a reader of the policy has to look at `mode` first.
  policy.mode = ListErrorPolicy::Mode::act;
  policy.action = *action;
  config.on_list_error = policy;
  return true;
}

// The table of accepted keys, built on the first call and shared by later ones; C++ makes that
// first initialisation safe between threads. std::less<> lets parse_config search with a
// string_view without building a std::string. When a key appears twice the later line replaces the
// earlier value, except for allowlist, blocklist and dmarc_local_policy, which append.
const std::map<std::string, Setter, std::less<>>& setters() {
  static const std::map<std::string, Setter, std::less<>> table = {
      {"spf",
       [](Config& c, std::string_view v, std::string& e) {
         // The names are compared exactly, and an unknown one leaves the mode unchanged.
         if (v == "off") c.spf = SpfMode::off;
         else if (v == "legacy") c.spf = SpfMode::legacy;
         else if (v == "rfc7208") c.spf = SpfMode::rfc7208;
         else {
           e = "spf is off, legacy or rfc7208";
           return false;
         }
         return true;
       }},
      {"spf_default", [](Config& c, std::string_view v, std::string& e) { return read_policy(v, c.spf_default, e); }},
      {"spf_alternative",
       [](Config& c, std::string_view v, std::string& e) { return read_policy(v, c.spf_alternative, e); }},
      {"callerid",
       [](Config& c, std::string_view v, std::string& e) {
         if (v == "off") c.callerid = CallerIdMode::off;
         else if (v == "legacy") c.callerid = CallerIdMode::legacy;
         else {
           e = "callerid is off or legacy";
           return false;
         }
         return true;
       }},
      {"callerid_default",
       [](Config& c, std::string_view v, std::string& e) { return read_policy(v, c.callerid_default, e); }},
      {"callerid_alternative",
       [](Config& c, std::string_view v, std::string& e) { return read_policy(v, c.callerid_alternative, e); }},
      {"header_spf",
       [](Config& c, std::string_view v, std::string& e) {
         if (v != "on" && v != "off") {
           e = "header_spf is on or off";
           return false;
         }
         c.header_spf = v == "on";
         return true;
       }},
      {"allowlist", [](Config& c, std::string_view v, std::string& e) { return read_list(v, c.allowlists, e); }},
      {"blocklist", [](Config& c, std::string_view v, std::string& e) { return read_list(v, c.blocklists, e); }},
      {"action_pass", action_setter(&Config::on_pass)},
      {"action_allowlisted", action_setter(&Config::on_allowlisted)},
      {"action_blocklisted", action_setter(&Config::on_blocklisted)},
      {"action_spf_fail", action_setter(&Config::on_spf_fail)},
      {"action_callerid_fail", action_setter(&Config::on_callerid_fail)},
      {"action_header_spf_fail", action_setter(&Config::on_header_spf_fail)},
      {"action_timeout", action_setter(&Config::on_timeout)},
      {"action_spf_softfail", action_setter(&Config::on_spf_softfail)},
      {"action_spf_neutral", action_setter(&Config::on_spf_neutral)},
      {"action_spf_none", action_setter(&Config::on_spf_none)},
      {"action_spf_temperror", action_setter(&Config::on_spf_temperror)},
      {"action_spf_permerror", action_setter(&Config::on_spf_permerror)},
      {"dkim", [](Config& c, std::string_view v, std::string& e) { return read_switch(v, "dkim", c.dkim, e); }},
      {"dmarc", [](Config& c, std::string_view v, std::string& e) { return read_switch(v, "dmarc", c.dmarc, e); }},
      {"dmarc_local_policy",
       [](Config& c, std::string_view v, std::string& e) { return read_local_policy(v, c, e); }},
      {"action_dmarc_reject", action_setter(&Config::on_dmarc_reject)},
      {"action_dmarc_quarantine", quarantine_setter(&Config::on_dmarc_quarantine)},
      {"action_dmarc_temperror", temperror_setter(&Config::on_dmarc_temperror)},
      {"action_list_error", read_list_error_policy},
      {"received_spf",
       [](Config& c, std::string_view v, std::string& e) {
         if (v != "on" && v != "off") {
           e = "received_spf is on or off";
           return false;
         }
         c.received_spf = v == "on";
         return true;
       }},
      {"authserv_id", [](Config& c, std::string_view v, std::string& e) { return read_host_name(v, "authserv-id", c.authserv_id, e); }},
      {"receiver",
       [](Config& c, std::string_view v, std::string& e) {
         // An empty value is allowed here and clears the name; read_host_name would refuse it.
         if (v.empty()) {
           c.receiver.clear();
           return true;
         }
         return read_host_name(v, "receiver", c.receiver, e);
       }},
      {"verdict_header",
       [](Config& c, std::string_view v, std::string& e) { return read_header_name(v, c.verdict_header, e); }},
      {"protocol_state",
       [](Config& c, std::string_view v, std::string& e) { return read_protocol_state(v, c.protocol_state, e); }},
      {"decision_budget_ms",
       [](Config& c, std::string_view v, std::string& e) {
         // From a tenth of a second to one hour: 3600000 ms = 3600 s.
         return read_milliseconds(v, 100, 3600000, c.decision_budget, e);
       }},
      {"dns_timeout_ms",
       [](Config& c, std::string_view v, std::string& e) {
         return read_number<std::int32_t>(v, 100, 60000, c.dns_timeout_ms, e);
       }},
      {"dns_question_budget",
       [](Config& c, std::string_view v, std::string& e) {
         return read_number<std::uint32_t>(v, 0, 10000, c.dns_question_budget, e);
       }},
      {"workers",
       [](Config& c, std::string_view v, std::string& e) { return read_number<unsigned>(v, 1, 1024, c.workers, e); }},
      {"shared_cache_entries",
       [](Config& c, std::string_view v, std::string& e) {
         // The upper limit is 2^24 entries, and zero is accepted.
         return read_number<std::size_t>(v, 0, 16777216, c.shared_cache_entries, e);
       }},
      {"shared_cache_bytes",
       [](Config& c, std::string_view v, std::string& e) {
         // The upper limit is 2^30 bytes, 1 GiB, and zero is accepted.
         return read_number<std::size_t>(v, 0, 1073741824, c.shared_cache_bytes, e);
       }},
      {"queue_limit",
       [](Config& c, std::string_view v, std::string& e) {
         return read_number<unsigned>(v, 1, 100000, c.queue_limit, e);
       }},
      {"max_connections",
       [](Config& c, std::string_view v, std::string& e) {
         return read_number<unsigned>(v, 1, 100000, c.max_connections, e);
       }},
      {"max_connections_per_client",
       [](Config& c, std::string_view v, std::string& e) {
         return read_number<unsigned>(v, 0, 100000, c.max_connections_per_client, e);
       }},
      {"max_pending_connections",
       [](Config& c, std::string_view v, std::string& e) {
         return read_number<unsigned>(v, 0, 65535, c.max_pending_connections, e);
       }},
      {"max_line_bytes",
       [](Config& c, std::string_view v, std::string& e) {
         return read_number<std::size_t>(v, 64, 65536, c.max_line_bytes, e);
       }},
      {"max_attributes",
       [](Config& c, std::string_view v, std::string& e) {
         return read_number<unsigned>(v, 1, 10000, c.max_attributes, e);
       }},
      {"request_timeout_ms",
       [](Config& c, std::string_view v, std::string& e) {
         return read_milliseconds(v, 100, 3600000, c.request_timeout, e);
       }},
      {"idle_timeout_ms",
       [](Config& c, std::string_view v, std::string& e) {
         // The upper limit is one day (86400000 ms = 24 h), where request_timeout_ms stops at one
         // hour.
         return read_milliseconds(v, 100, 86400000, c.idle_timeout, e);
       }},
      {"user", [](Config& c, std::string_view v, std::string& e) { return read_account_name(v, false, c.user, e); }},
      {"group", [](Config& c, std::string_view v, std::string& e) { return read_account_name(v, true, c.group, e); }},
      {"socket_owner",
       [](Config& c, std::string_view v, std::string& e) { return read_account_name(v, true, c.socket_owner, e); }},
      {"socket_group",
       [](Config& c, std::string_view v, std::string& e) { return read_account_name(v, true, c.socket_group, e); }},
      {"socket_mode", [](Config& c, std::string_view v, std::string& e) { return read_socket_mode(v, c.socket_mode, e); }},
  };
  return table;
}

}  // namespace

// Reads ADDRESS or ADDRESS/PREFIX; a colon in the address decides for IPv6. Failure is a bare
// nullopt without a message, because read_local_policy goes on to try the same text as a domain.
std::optional<ClientNetwork> parse_network(std::string_view text) {
  ClientNetwork network;
  const auto slash = text.find('/');
  // inet_pton needs a terminated string, which a view does not promise. Without a slash, substr
  // takes the whole text.
  const std::string address(text.substr(0, slash));
  network.ipv6 = address.find(':') != std::string::npos;
  if (inet_pton(network.ipv6 ? AF_INET6 : AF_INET, address.c_str(), network.bytes) != 1) return std::nullopt;
  const unsigned longest = network.ipv6 ? 128 : 32;
  // An address without a prefix stands for that single host: 32 bits for IPv4, 128 for IPv6.
  network.prefix = longest;
  if (slash != std::string_view::npos) {
    const auto digits = text.substr(slash + 1);
    const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), network.prefix);
    if (digits.empty() || code != std::errc() || end != digits.data() + digits.size() || network.prefix > longest) {
      return std::nullopt;
    }
  }
  return network;
}

// The client address is read in the family of the network, so an IPv4 client is never inside an
// IPv6 network or the reverse, and text that is no address is inside none.
bool ClientNetwork::contains(std::string_view address) const {
  unsigned char other[16] = {};
  if (inet_pton(ipv6 ? AF_INET6 : AF_INET, std::string(address).c_str(), other) != 1) return false;
  for (unsigned bit = 0; bit < prefix; ++bit) {
    const unsigned mask = 0x80u >> (bit % 8);
    if ((bytes[bit / 8] & mask) != (other[bit / 8] & mask)) return false;
  }
  return true;
}

// One matching pattern is enough; with no patterns nothing counts as listed.
bool DnsList::counts_as_listed(std::string_view answer) const {
  for (const auto& listed : listed_answers) {
    if (listed.matches(answer)) return true;
  }
  return false;
}

// Reads a word alone (pass, accept, header), or reject or defer with reply code, status code and
// text, such as "reject 550 5.7.1 Not allowed". On failure it returns nullopt with `error` set;
// the setters that add rules of their own apply them to the result.
std::optional<Action> parse_action(std::string_view text, std::string& error) {
  const auto parts = words(text);
  if (parts.empty()) {
    error = "expected an action: pass, accept, header, reject CODE X.Y.Z TEXT or defer CODE X.Y.Z TEXT";
    return std::nullopt;
  }
  Action action;
  // These actions stand alone: "pass now" matches none of the three lines and is reported below as
  // an unknown action.
  if (parts.size() == 1 && parts[0] == "pass") return Action{ActionKind::pass};
  if (parts.size() == 1 && parts[0] == "accept") return Action{ActionKind::accept};
  if (parts.size() == 1 && parts[0] == "header") return Action{ActionKind::header};
  const bool reject = parts[0] == "reject";
  if (!reject && parts[0] != "defer") {
    error = "unknown action " + log_value(parts[0]) + " (pass, accept, header, reject or defer)";
    return std::nullopt;
  }
  // SMTP replies starting with 5 are permanent failures and those starting with 4 temporary ones,
  // so both codes must begin with the digit that fits the action.
  const char klass = reject ? '5' : '4';
  // Four words at least, so the reply text is never empty.
  if (parts.size() < 4) {
    error = std::string(parts[0]) + " needs a reply code, an enhanced status code and a text";
    return std::nullopt;
  }
  const auto code = parts[1];
  // The second digit goes from 0 to 5 and the third from 0 to 9: for reject, "550" fits while
  // "450" and "560" do not.
  if (code.size() != 3 || code[0] != klass || code[1] < '0' || code[1] > '5' || code[2] < '0' || code[2] > '9') {
    error = std::string(parts[0]) + " needs a " + klass + "xx reply code, not " + log_value(code);
    return std::nullopt;
  }
  // RFC 3463: class "." subject "." detail, the class matching the reply.
  const auto status = parts[2];
  bool status_fits = status.size() >= 5 && status.size() <= 11 && status[0] == klass && status[1] == '.';
  int dots = 0;
  // Starts after the class and its dot, which are already checked. In "5.7.1" it sees "7", then a
  // dot with a digit before it and something after it, then "1". The look back at i - 1 refuses
  // "5..1", and the look ahead refuses a dot at the end.
  for (std::size_t i = 2; status_fits && i < status.size(); ++i) {
    if (status[i] == '.') {
      status_fits = status[i - 1] != '.' && i + 1 < status.size();
      ++dots;
    } else {
      status_fits = status[i] >= '0' && status[i] <= '9';
    }
  }
  if (!status_fits || dots != 1) {
    error = "not an enhanced status code of class " + std::string(1, klass) + ": " + log_value(status);
    return std::nullopt;
  }
  // The reply text is cut from the original rather than joined from the words, which keeps its
  // inner spacing. In "reject 550 5.7.1 Not  allowed" the status starts at offset 11 and is 5
  // long, so the text starts at 16 and keeps both blanks after "Not".
  const auto text_start = static_cast<std::size_t>(status.data() - text.data()) + status.size();
  const auto reply_text = trim_blanks(text.substr(text_start));
  // A control character such as a line break inside the text could end the SMTP reply early, hence
  // the test for printable characters.
  if (!is_printable(reply_text) || reply_text.size() > 400) {
    error = "the reply text holds printable characters only, at most 400";
    return std::nullopt;
  }
  action.kind = reject ? ActionKind::reject : ActionKind::defer;
  // The digits were checked above, so the sum is exact: "550" gives 5*100 + 5*10 + 0.
  action.reply_code = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  action.status_code = std::string(status);
  action.text = std::string(reply_text);
  return action;
}

// Each name is the configuration key of that outcome without its "action_" prefix, so the two have
// to change together.
std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::pass: return "pass";
    case Outcome::allowlisted: return "allowlisted";
    case Outcome::blocklisted: return "blocklisted";
    case Outcome::spf_fail: return "spf_fail";
    case Outcome::callerid_fail: return "callerid_fail";
    case Outcome::header_spf_fail: return "header_spf_fail";
    case Outcome::timeout: return "timeout";
    case Outcome::spf_softfail: return "spf_softfail";
    case Outcome::spf_neutral: return "spf_neutral";
    case Outcome::spf_none: return "spf_none";
    case Outcome::spf_temperror: return "spf_temperror";
    case Outcome::spf_permerror: return "spf_permerror";
    case Outcome::dmarc_reject: return "dmarc_reject";
    case Outcome::dmarc_quarantine: return "dmarc_quarantine";
    case Outcome::dmarc_temperror: return "dmarc_temperror";
    case Outcome::list_error: return "list_error";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default label, so
  // compilers can warn when a new outcome is not handled.
  return "pass";
}

// The reference points into this Config and is valid only as long as the Config is. A new outcome
// needs a case here, in outcome_name, and a key in setters().
const Action& Config::action_for(Outcome outcome) const {
  switch (outcome) {
    case Outcome::pass: return on_pass;
    case Outcome::allowlisted: return on_allowlisted;
    case Outcome::blocklisted: return on_blocklisted;
    case Outcome::spf_fail: return on_spf_fail;
    case Outcome::callerid_fail: return on_callerid_fail;
    case Outcome::header_spf_fail: return on_header_spf_fail;
    case Outcome::timeout: return on_timeout;
    case Outcome::spf_softfail: return on_spf_softfail;
    case Outcome::spf_neutral: return on_spf_neutral;
    case Outcome::spf_none: return on_spf_none;
    case Outcome::spf_temperror: return on_spf_temperror;
    case Outcome::spf_permerror: return on_spf_permerror;
    case Outcome::dmarc_reject: return on_dmarc_reject;
    case Outcome::dmarc_quarantine: return on_dmarc_quarantine;
    case Outcome::dmarc_temperror: return on_dmarc_temperror;
    // Only the action is returned, not the mode: unless the mode is Mode::act, this is the
    // action's initial value and not a configured choice.
    case Outcome::list_error: return on_list_error.action;
  }
  return on_pass;
}

// Returns the Config together with the errors. A bad line does not stop the reading, and the
// settings of the other lines are still in the result, so a caller has to look at `errors` before
// using it.
ConfigResult parse_config(std::string_view text) {
  ConfigResult result;
  std::size_t line_number = 0;
  std::size_t at = 0;
  // The comparison is "<=" so that a last line without a line break is read; `at` then becomes
  // size + 1 and ends the loop. Text that ends in a line break gives one more, empty line, which
  // is skipped.
  while (at <= text.size()) {
    const auto end = text.find('\n', at);
    const auto raw = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    // Counted before blank lines and comments are skipped, so that the numbers in messages match
    // those of an editor.
    ++line_number;
    const auto line = trim_blanks(raw);
    // "#" starts a comment only at the beginning of a line; after a value it is part of that
    // value.
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "line " + std::to_string(line_number) + ": ";
    // Only the first "=" separates, so "spf_default = v=spf1 mx" gives the key "spf_default" and
    // the value "v=spf1 mx".
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      result.errors.push_back(where + "expected key = value, found " + log_value(line));
      continue;
    }
    const auto key = trim_blanks(line.substr(0, equals));
    const auto value = trim_blanks(line.substr(equals + 1));
    const auto setter = setters().find(key);
    if (setter == setters().end()) {
      result.errors.push_back(where + "unknown key " + log_value(key));
      continue;
    }
    std::string error;
    // An empty value is passed on too, since some keys accept one. The key can be printed as it is
    // because it has matched a name in the table.
    if (!setter->second(result.config, value, error)) result.errors.push_back(where + std::string(key) + ": " + error);
  }
  return result;
}

ConfigResult load_config(const std::string& path) {
  // A directory opens as a stream that reads nothing, which would pass for
  // an empty configuration: only a regular file (or a link to one) counts.
  struct stat status {};
  // When stat fails, for instance because the file is missing, the code goes on to the open below,
  // which reports the error.
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    ConfigResult result;
    result.errors.push_back("the configuration " + log_value(path) + " is not a regular file");
    return result;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ConfigResult result;
    result.errors.push_back("cannot read the configuration file " + log_value(path));
    return result;
  }
  std::ostringstream text;
  // An empty file sets the fail bit of `text`, but str() still returns an empty string, so the
  // result is the default Config without errors.
  text << file.rdbuf();
  return parse_config(text.str());
}

}  // namespace kalvora::mta
