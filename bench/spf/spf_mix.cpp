#include "spf_mix.h"

#include <array>
#include <cstddef>

namespace kalvora::bench {
namespace {

struct Shape {
  const char* name;
  int domains;
};

// As published in tests/lab/zones/spfbench.example.zone.
constexpr std::array<Shape, 10> shapes = {{{"ip4", 6}, {"a", 5}, {"mx", 5}, {"amx", 4}, {"inc", 5},
                                           {"red", 4}, {"ex", 3}, {"ptr", 2}, {"none", 3},
                                           {"neutral", 3}}};

// Addresses inside some of the domains' ranges, hosts and lists, and some
// inside none.
constexpr std::array<const char*, 12> addresses = {
    "198.51.100.1",   "198.51.100.17", "198.51.100.33",  "198.51.100.50",
    "198.51.100.101", "198.51.100.102", "203.0.113.101", "203.0.113.102",
    "203.0.113.200",  "203.0.113.60",  "192.0.2.7",      "198.51.100.250"};

}  // namespace

std::vector<SpfCase> spf_mix() {
  std::vector<std::string> domains;
  std::vector<std::string> domain_shapes;
  // Interleaved, so that consecutive cases are of different shapes.
  for (int index = 0; index < 6; ++index) {
    for (const Shape& shape : shapes) {
      if (index >= shape.domains) continue;
      domains.push_back(std::string(shape.name) + "-" + std::to_string(index) + ".spfbench.example");
      domain_shapes.emplace_back(shape.name);
    }
  }
  std::vector<SpfCase> cases;
  for (std::size_t a = 0; a < addresses.size(); ++a) {
    for (std::size_t d = 0; d < domains.size(); ++d) {
      cases.push_back({"user" + std::to_string(a) + "@" + domains[d], addresses[a], domains[d],
                       domain_shapes[d]});
    }
  }
  return cases;
}

}  // namespace kalvora::bench
