/*
 * Maps each result to its lower-case word; the switch has no default, and a value that matches no
 * case ends as "none".
 */
#include "kalvora/spf_result.h"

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

}  // namespace kalvora
