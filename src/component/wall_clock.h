#pragma once
// The wall-clock time that verdicts are judged at: SPF's %{t} and the
// t= and x= times of DKIM signatures.

#include <chrono>
#include <cstdint>

namespace kalvora::component {

inline std::uint64_t seconds_since_epoch() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace kalvora::component
