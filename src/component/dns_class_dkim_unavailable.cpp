// The DKIM method of DNSClass where the library is built without OpenSSL
// (the Windows COM server): no signature can be checked, and the answer
// says so rather than pretending the message is unsigned.

#include "kalvora/dns_class.h"

namespace kalvora {

DkimVerification DNSClass::verify_dkim(const std::string& message, const DkimOptions& options) {
  (void)message;
  (void)options;
  DkimVerification verification;
  verification.problem = "DKIM verification is not part of this build";
  return verification;
}

}  // namespace kalvora
