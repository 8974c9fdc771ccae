// The RFC 7208 verdict for one SMTP session, and the trace field that
// records it in the message.
#include <iostream>
#include <string>

#include "kalvora/kalvora.h"

int main() {
  kalvora::DNSClass dns;  // one per thread, one call at a time
  const std::string ip = "198.51.100.1";
  const std::string mail_from = "a@fail.checkhost.example";  // "" checks the HELO name
  const std::string helo = "mail.example.com";

  kalvora::SpfVerdict verdict = dns.check_mail_from(ip, mail_from, helo);
  std::cout << "result: " << kalvora::spf_result_name(verdict.result) << '\n';
  std::cout << "decided by: " << verdict.mechanism << " of " << verdict.domain << '\n';
  if (verdict.result == kalvora::SpfResult::fail)
    std::cout << "550 5.7.23 " << verdict.explanation << '\n';
  if (verdict.result == kalvora::SpfResult::temperror) std::cout << "451 4.7.24 try again later\n";

  // Folded where a line would pass 78 characters, without a final CR LF;
  // the session's values are made safe inside. received_spf works alike.
  std::cout << dns.authentication_results(verdict, "mx", mail_from, helo) << '\n';
  return 0;
}
