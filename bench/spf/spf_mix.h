#pragma once
// The mix of the SPF benchmark: every sender domain of the lab zone
// spfbench.example (forty, in the record shapes mail sees most) with each
// of twelve connecting addresses, some allowed by the domain and most not.

#include <string>
#include <vector>

namespace kalvora::bench {

struct SpfCase {
  /// The MAIL FROM address: a local part and the domain.
  std::string sender;
  std::string address;
  /// The sender's domain, also given to the peers as the HELO name.
  std::string domain;
  /// The record shape of the domain ("ip4", "include", "none", ...).
  std::string shape;
};

/// 480 distinct cases, in a fixed order that mixes the shapes.
std::vector<SpfCase> spf_mix();

}  // namespace kalvora::bench
