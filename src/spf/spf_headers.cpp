/*
 * Turns an SPF verdict and the facts of its session into the text of two header fields,
 * Received-SPF and Authentication-Results. Outside values pass through printable() first and are
 * then written bare or quoted, whichever the grammar of their place allows. The order matters:
 * quoting and escaping only add characters, so a line break not replaced beforehand would reach
 * the message. The finished pieces are collected as a list of parts, which folded() joins and
 * which it never breaks inside. No state is kept between calls.
 */
#include "spf/spf_headers.h"

#include <vector>

#include "text/text_rules.h"

namespace kalvora::spf {
namespace {

constexpr std::size_t fold_column = 78;
// Escaped, at most twice this: every line stays far below RFC 5322's 998.
constexpr std::size_t max_comment = 400;

// atext of RFC 5322 3.2.3.
bool is_atext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// The first test also makes the look at text[i + 1] sound: the last character is no dot, so a dot
// inside the loop has a successor. "?" is atext, so a value in which printable() replaced bytes
// can still pass as a dot-atom.
bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') return false;
    } else if (!is_atext(text[i])) {
      return false;
    }
  }
  return true;
}

// A domain name as RFC 8601 takes it in a pvalue: letters, digits, hyphens
// and underscores in labels between single dots.
bool is_domain_name(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool label_character = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
    // A dot must not be followed by another dot, and any other character must belong to a label. A
    // single label passes; a trailing dot was refused above.
    if (c == '.' ? text[i + 1] == '.' : !label_character) return false;
  }
  return true;
}

// A token of RFC 2045 5.1: no blank, control character or tspecial.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // Bytes above 0x7f are refused whether char is signed or not: they are negative and fall under
    // the first test, or large and fall under the second.
    if (c <= ' ' || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string dot_atom_or_quoted(std::string_view text) {
  return is_dot_atom(text) ? std::string(text) : quoted(text);
}

// Comment text of RFC 5322 3.2.2: "(", ")" and "\" as quoted pairs.
std::string comment_text(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// The parts joined by blanks, a part that would pass the fold column
// starting a continuation line.
std::string folded(const std::vector<std::string>& parts) {
  std::string field;
  std::size_t column = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      // The 1 is the joining blank. At column 70 a part of 7 characters still fits (78), one of 8
      // starts a new line.
      if (column + 1 + parts[i].size() > fold_column) {
        field += "\r\n\t";
        // The tab counts as one column. A part too long for any line stands alone on its own,
        // unbroken.
        column = 1;
      } else {
        field.push_back(' ');
        ++column;
      }
    }
    field += parts[i];
    column += parts[i].size();
  }
  return field;
}

// A pvalue of RFC 8601 2.2 for an address: local-part "@" domain as
// written when both halves allow it, the local part quoted when it needs
// it, the whole address quoted otherwise.
std::string mailbox_pvalue(std::string_view address) {
  std::size_t at = address.rfind('@');
  if (at != std::string_view::npos && is_domain_name(address.substr(at + 1))) {
    std::string_view local = address.substr(0, at);
    if (local.empty()) return std::string(address);
    return dot_atom_or_quoted(local) + "@" + std::string(address.substr(at + 1));
  }
  return is_domain_name(address) ? std::string(address) : quoted(address);
}

// An empty reverse path selects the HELO identity; received_spf_field and spf_method make the same
// test, so the fields agree on the identity.
std::string sender_of(const HeaderFacts& facts) {
  return facts.mail_from.empty() ? "postmaster@" + facts.helo : facts.mail_from;
}

std::string comment_for(SpfResult result, const std::string& sender, const std::string& ip,
                        const std::string& domain) {
  switch (result) {
    case SpfResult::pass: return "domain of " + sender + " designates " + ip + " as permitted sender";
    case SpfResult::fail:
      return "domain of " + sender + " does not designate " + ip + " as permitted sender";
    case SpfResult::softfail:
      return "domain of " + sender + " discourages use of " + ip + " as sender";
    case SpfResult::neutral:
      return "domain of " + sender + " makes no assertion about " + ip;
    case SpfResult::none: return "domain of " + sender + " publishes no SPF record";
    case SpfResult::temperror: return "transient DNS error while checking " + domain;
    case SpfResult::permerror: return "the SPF record of " + domain + " cannot be used";
  }
  // Reached only by a value outside the enumerators; there is no default case, so a compiler can
  // warn when a new result is not handled.
  return {};
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit) {
  std::string safe;
  for (char c : text.substr(0, limit)) {
    auto code = static_cast<unsigned char>(c);
    safe.push_back(code >= 0x20 && code < 0x7f ? c : '?');
  }
  return safe;
}

// Expects text that printable() has already treated, as control characters are copied unchanged.
// The result is at most twice the input plus two: 320 characters give at most 642.
std::string quoted(std::string_view printable_text) {
  std::string text = "\"";
  for (char c : printable_text) {
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  text.push_back('"');
  return text;
}

// The values are made printable once here, and the comment and the key-value parts share them.
std::string received_spf_field(const SpfVerdict& verdict, const HeaderFacts& facts) {
  std::string ip = printable(facts.ip, 64);
  std::string sender = printable(sender_of(facts));
  std::string helo = printable(facts.helo);
  std::string receiver = printable(facts.receiver.empty() ? "unknown" : facts.receiver);
  std::string domain = printable(verdict.domain);
  std::vector<std::string> parts = {
      "Received-SPF:", std::string(spf_result_name(verdict.result)),
  };
  // The comment may fold at its blanks. It is cut before escaping, so that
  // no quoted pair is cut in half.
  std::string comment = "(" + comment_text(printable(
      receiver + ": " + comment_for(verdict.result, sender, ip, domain), max_comment)) + ")";
  // Each word becomes a part of its own, so folded() can break the comment between words. The
  // parentheses were added after the cut, so a shortened comment is still closed.
  for (std::string_view word : text::words(comment, " ")) parts.emplace_back(word);
  parts.insert(parts.end(), {
      "client-ip=" + dot_atom_or_quoted(ip) + ";",
      "envelope-from=" + quoted(sender) + ";",
  });
  // Left out when empty, where dot_atom_or_quoted would write an empty quoted-string.
  if (!helo.empty()) parts.push_back("helo=" + dot_atom_or_quoted(helo) + ";");
  parts.push_back("receiver=" + dot_atom_or_quoted(receiver) + ";");
  parts.push_back(std::string("identity=") + (facts.mail_from.empty() ? "helo" : "mailfrom") + ";");
  if (!verdict.mechanism.empty()) {
    parts.push_back("mechanism=" + quoted(printable(verdict.mechanism)) + ";");
  }
  if (!verdict.problem.empty()) parts.push_back("problem=" + quoted(printable(verdict.problem)) + ";");
  return folded(parts);
}

std::string domain_pvalue(std::string_view text) {
  std::string safe = printable(text);
  return is_domain_name(safe) ? safe : quoted(safe);
}

std::string token_pvalue(std::string_view text) {
  std::string safe = printable(text);
  return is_token(safe) ? safe : quoted(safe);
}

// The words carry no ";", because authentication_results_of adds it between methods.
std::vector<std::string> spf_method(const SpfVerdict& verdict, const HeaderFacts& facts) {
  std::vector<std::string> words = {"spf=" + std::string(spf_result_name(verdict.result))};
  if (facts.mail_from.empty()) {
    words.push_back("smtp.helo=" + domain_pvalue(facts.helo));
  } else {
    // mailbox_pvalue does not clean its input, unlike domain_pvalue above, hence the call to
    // printable() here.
    words.push_back("smtp.mailfrom=" + mailbox_pvalue(printable(facts.mail_from)));
  }
  return words;
}

std::string authentication_results_of(std::string_view authserv_id,
                                      const std::vector<std::vector<std::string>>& methods) {
  std::string id = printable(authserv_id.empty() ? std::string_view("unknown") : authserv_id);
  std::vector<std::string> parts = {"Authentication-Results:", (is_token(id) ? id : quoted(id)) + ";"};
  for (std::size_t i = 0; i < methods.size(); ++i) {
    // The words are taken as they are: callers must already have made them printable and quoted
    // them.
    parts.insert(parts.end(), methods[i].begin(), methods[i].end());
    // The ";" is attached to the method's last word, so folding cannot separate them. An empty
    // method is skipped, as its ";" would land on the part before it.
    if (i + 1 < methods.size() && !methods[i].empty()) parts.back() += ";";
  }
  return folded(parts);
}

std::string authentication_results_field(const SpfVerdict& verdict, std::string_view authserv_id,
                                         const HeaderFacts& facts) {
  return authentication_results_of(authserv_id, {spf_method(verdict, facts)});
}

}  // namespace kalvora::spf
