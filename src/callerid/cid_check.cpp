#include "callerid/cid_check.h"

#include <algorithm>
#include <string_view>

#include "callerid/callerid_state.h"
#include "callerid/cid_records.h"
#include "netutil/ipv4.h"
#include "resolver/lookups.h"
#include "text/text_rules.h"

namespace kalvora::callerid {
namespace {

constexpr std::string_view address_tag = "<a>";
constexpr std::string_view range_tag = "<r>";
constexpr std::string_view indirect_tag = "<indirect>";

// "<r>" holds a base address and, after a "/", a prefix length (up to a
// second "/"); without one it is the single address written. The prefix is
// read as SPF terms read theirs; one that is no prefix length allows nothing.
bool range_allows(std::string_view range, const std::string& ipnumber) {
  std::size_t slash = range.find('/');
  std::int16_t prefix = 32;
  if (slash != std::string_view::npos) {
    std::string_view length = range.substr(slash + 1);
    auto value = netutil::read_prefix_length(length.substr(0, length.find('/')));
    if (!value) return false;
    prefix = *value;
  }
  return netutil::is_in_range(ipnumber, range.substr(0, slash), prefix);
}

// The mail exchangers' addresses are asked afresh for every such element.
// The list repeats its last address, so the last entry is not compared.
bool mail_exchangers_allow(const std::string& domain, const std::string& ipnumber) {
  StringArray addresses = resolver::lookup_mx_addresses(domain);
  return addresses.size() > 1 &&
         std::find(addresses.begin(), addresses.end() - 1, ipnumber) != addresses.end() - 1;
}

bool reference_allows(std::string_view referenced, const std::string& ipnumber,
                      const std::string& domain, const std::string& action) {
  int& count = callerid_state().cid_indirection_count;
  // The count stops at the limit, so no number of elements can wrap it.
  count = std::min(count + 1, cid_indirection_limit);
  if (count >= cid_indirection_limit) return false;
  // The referenced record is checked for the top-level domain's mail
  // exchangers, not the referenced domain's.
  return check_cid(query_cid_txt(with_ep_prefix(referenced)), ipnumber, domain, action);
}

bool element_allows(std::string_view element, const std::string& ipnumber,
                    const std::string& domain, const std::string& action) {
  if (element.starts_with(address_tag)) {
    return text::trim_spaces(element.substr(address_tag.size())) == ipnumber;
  }
  if (element.starts_with(range_tag)) {
    return range_allows(text::trim_spaces(element.substr(range_tag.size())), ipnumber);
  }
  // "<mx />" is neither form and counts for nothing.
  if (element.starts_with("<mx>") || element.starts_with("<mx/>")) {
    return mail_exchangers_allow(domain, ipnumber);
  }
  if (element.starts_with(indirect_tag)) {
    return reference_allows(element.substr(indirect_tag.size()), ipnumber, domain, action);
  }
  return false;
}

}  // namespace

bool check_cid(const std::string& cidstring, const std::string& ipnumber, const std::string& domain,
               const std::string& action) {
  if (cidstring.empty() ||
      text::lower_cp1252(cidstring).find("nomailservers") != std::string::npos) {
    return false;
  }
  // Each carriage-return line-feed pair goes, left to right, so "\r\r\n\n"
  // leaves "\r\n"; a lone line feed or tab stays.
  std::string record = cidstring;
  text::replace_all(record, "\r\n", "");
  bool outbound = false;
  std::size_t start = 0;
  // Every piece but the one after the last "<" (in a well-formed record the
  // record's closing tag) is examined, until one allows the address.
  for (std::size_t next = record.find('<'); next != std::string::npos;
       start = next + 1, next = record.find('<', start)) {
    std::string_view piece = std::string_view(record).substr(start, next - start);
    std::string element(1, '<');
    element += text::lower_cp1252(text::trim_spaces(piece));
    if (element.find('>') == std::string::npos) continue;
    if (element.find("<out>") != std::string::npos) outbound = true;
    if (element.find("</out>") != std::string::npos) outbound = false;
    if (outbound && element_allows(element, ipnumber, domain, action)) return true;
  }
  return false;
}

}  // namespace kalvora::callerid
