#include "platform/platform.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/linux_platform.h"

namespace kalvora::platform {
namespace {

thread_local Platform* installed_platform = nullptr;
thread_local std::uint64_t platform_changes = 0;

}  // namespace

Platform& current() {
  if (installed_platform != nullptr) return *installed_platform;
  thread_local LinuxPlatform linux_platform;
  return linux_platform;
}

std::uint64_t platform_epoch() { return platform_changes; }

ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(installed_platform) {
  installed_platform = &replacement;
  ++platform_changes;
}

ScopedPlatform::~ScopedPlatform() {
  installed_platform = previous_;
  ++platform_changes;
}

std::optional<Ipv4Address> parse_dotted_quad(const std::string& text) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  Ipv4Address address;
  std::memcpy(address.octets.data(), &parsed, 4);
  return address;
}

std::string format_dotted_quad(const Ipv4Address& address) {
  std::string text;
  for (std::uint8_t octet : address.octets) {
    if (!text.empty()) text.push_back('.');
    text += std::to_string(octet);
  }
  return text;
}

}  // namespace kalvora::platform
