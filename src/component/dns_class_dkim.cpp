// The DKIM method of DNSClass.

#include "kalvora/dns_class.h"

namespace kalvora {

DkimVerification DNSClass::verify_dkim(const std::string& message, const DkimOptions& options) {
  (void)message;
  (void)options;
  return {};
}

}  // namespace kalvora
