/*
 * Gives the fixed lower-case words for results and policies that dmarc_headers.cpp writes. The
 * views point to string literals, so they stay valid; a value outside the enumerators gives
 * "none".
 */
#include "kalvora/dmarc.h"

namespace kalvora {

std::string_view dmarc_result_name(DmarcResult result) {
  switch (result) {
    case DmarcResult::none: return "none";
    case DmarcResult::pass: return "pass";
    case DmarcResult::fail: return "fail";
    case DmarcResult::temperror: return "temperror";
    case DmarcResult::permerror: return "permerror";
  }
  return "none";
}

std::string_view dmarc_policy_name(DmarcPolicy policy) {
  switch (policy) {
    case DmarcPolicy::none: return "none";
    case DmarcPolicy::quarantine: return "quarantine";
    case DmarcPolicy::reject: return "reject";
  }
  return "none";
}

}  // namespace kalvora
