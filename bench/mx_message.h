#pragma once
// A 2048-byte MX answer built in memory: the question example.com MX and
// as many MX records as fit, every owner and exchange compressed against the
// question name, preferences with ties.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalvora::bench {

struct MxMessage {
  std::vector<std::uint8_t> bytes;
  std::uint16_t answer_count = 0;
};

MxMessage make_mx_message(std::size_t size = 2048);

}  // namespace kalvora::bench
