#include "platform/platform.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/linux_platform.h"

namespace kalvora::platform {
namespace {

thread_local Platform* installed_platform = nullptr;

}  // namespace

Platform& current() {
  if (installed_platform != nullptr) return *installed_platform;
  thread_local LinuxPlatform linux_platform;
  return linux_platform;
}

ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(installed_platform) {
  installed_platform = &replacement;
}

ScopedPlatform::~ScopedPlatform() { installed_platform = previous_; }

std::optional<Ipv4Address> parse_dotted_quad(const std::string& text) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  Ipv4Address address;
  std::memcpy(address.octets.data(), &parsed, 4);
  return address;
}

}  // namespace kalvora::platform
