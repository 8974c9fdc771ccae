#include "kalvora/dkim.h"

#include <array>

namespace kalvora {

std::string_view dkim_result_name(DkimResult result) {
  switch (result) {
    case DkimResult::none: return "none";
    case DkimResult::pass: return "pass";
    case DkimResult::fail: return "fail";
    case DkimResult::neutral: return "neutral";
    case DkimResult::policy: return "policy";
    case DkimResult::temperror: return "temperror";
    case DkimResult::permerror: return "permerror";
  }
  return "none";
}

DkimResult overall_dkim_result(const DkimVerification& verification) {
  // A pass is enough for the message; a temporary error must not be hidden
  // behind a failure of another signature, since the verdict may still pass.
  constexpr std::array precedence{DkimResult::pass,      DkimResult::temperror,
                                  DkimResult::fail,      DkimResult::permerror,
                                  DkimResult::policy,    DkimResult::neutral};
  for (DkimResult wanted : precedence) {
    for (const DkimSignatureResult& signature : verification.signatures) {
      if (signature.result == wanted) return wanted;
    }
  }
  return DkimResult::none;
}

}  // namespace kalvora
