/*
 * Works out from a raw header which sender and address to put to SPF, then asks the calling object
 * for the verdict. The header is also read through HeaderQuestions, so these functions keep no
 * state of their own.
 */
#include "headers/sender_analysis.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "netutil/ipv4.h"

namespace kalvora::headers {
namespace {

struct PrivateRange {
  std::string_view base;
  std::int16_t prefix;
};

// The private blocks a message passes through inside a mail system. Only
// the exact text 127.0.0.1 stands for loopback; the filters built on this
// have always treated the rest of 127.0.0.0/8 as outside addresses.
constexpr std::array<PrivateRange, 3> private_ranges = {
    {{"192.168.0.0", 16}, {"172.16.0.0", 12}, {"10.0.0.0", 8}}};

// Listed in order of preference. extract_header_mail looks a name up with letter case significant,
// hence the second, lower-case set.
constexpr std::array<std::string_view, 6> sender_fields = {
    "From:", "Sender:", "Return-Path:", "from:", "sender:", "return-path:"};

bool is_outside_address(const std::string& candidate) {
  if (candidate == "127.0.0.1") return false;
  if (!netutil::is_valid_ip(candidate)) return false;
  for (const PrivateRange& range : private_ranges) {
    if (netutil::is_in_range(candidate, range.base, range.prefix)) return false;
  }
  return true;
}

}  // namespace

std::string find_first_ip(HeaderQuestions& object, const std::string& headerstring) {
  Variant candidates = object.return_IP_array(headerstring);
  // The answer need not be an array: regex_matches, for one, gives Empty for an empty text.
  if (!candidates.is_array()) return "";
  for (const std::string& candidate : candidates.as_array()) {
    if (is_outside_address(candidate)) return candidate;
  }
  return "";
}

std::string get_responsible_sender(HeaderQuestions& object, const std::string& headerstring) {
  std::string sender;
  for (std::string_view field : sender_fields) {
    sender = object.get_headermail(headerstring, std::string(field));
    if (!sender.empty()) break;
  }
  // Still empty here when no field gave an address.
  return sender;
}

bool eval_header_for_spf(HeaderQuestions& object, const std::string& headerstring,
                         const std::string& default_spf, const std::string& alt_spf,
                         const std::string& action) {
  const std::string sender = get_responsible_sender(object, headerstring);
  const std::string address = find_first_ip(object, headerstring);
  return object.eval_spf(sender, address, default_spf, alt_spf, action);
}

}  // namespace kalvora::headers
