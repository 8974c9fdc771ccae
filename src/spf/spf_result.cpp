#include "kalvora/spf_result.h"

#include "netutil/ip_address.h"
#include "spf/spf_headers.h"

namespace kalvora {

std::string_view spf_result_name(SpfResult result) {
  switch (result) {
    case SpfResult::none: return "none";
    case SpfResult::neutral: return "neutral";
    case SpfResult::pass: return "pass";
    case SpfResult::fail: return "fail";
    case SpfResult::softfail: return "softfail";
    case SpfResult::temperror: return "temperror";
    case SpfResult::permerror: return "permerror";
  }
  return "none";
}

bool is_ip_address(std::string_view text) { return netutil::parse_ip(text).has_value(); }

std::string printable_header_text(std::string_view text, std::size_t limit) {
  return spf::printable(text, limit);
}

}  // namespace kalvora
