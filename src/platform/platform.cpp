/*
 * Chooses the platform object the calling thread works with, and holds the dotted-quad and file
 * helpers. A ScopedPlatform puts a replacement in front of the machine's own platform while it
 * lives, and current() returns whichever is in force. The replacement and the change count are
 * thread-local, so other threads keep their own.
 */
#include "platform/platform.h"

#include <charconv>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include "platform/windows_platform.h"
#else
#include "platform/linux_platform.h"
#endif

namespace kalvora::platform {
namespace {

thread_local Platform* installed_platform = nullptr;
thread_local std::uint64_t platform_changes = 0;

#ifdef _WIN32
using MachinePlatform = WindowsPlatform;
#else
using MachinePlatform = LinuxPlatform;
#endif

// One field of a dotted quad as inet_pton reads it: one to three digits,
// no leading zero, at most 255.
std::optional<std::uint8_t> dotted_quad_field(std::string_view field) {
  if (field.empty() || field.size() > 3 || (field.size() > 1 && field.front() == '0')) {
    return std::nullopt;
  }
  unsigned value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end check refuses "1a", where from_chars succeeds after one digit.
  if (error != std::errc() || end != field.data() + field.size() || value > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

Platform& current() {
  if (installed_platform != nullptr) return *installed_platform;
  thread_local MachinePlatform machine_platform;
  return machine_platform;
}

std::uint64_t platform_epoch() { return platform_changes; }

// Only the address is kept, so the replacement must outlive the scope; nested scopes must end in
// reverse order, on the same thread.
ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(installed_platform) {
  installed_platform = &replacement;
  ++platform_changes;
}

ScopedPlatform::~ScopedPlatform() {
  installed_platform = previous_;
  // Counted up again, not back: epochs run 0, 1, 2, so a value remembered inside the scope no
  // longer matches.
  ++platform_changes;
}

std::optional<Ipv4Address> parse_dotted_quad(std::string_view text) {
  Ipv4Address address;
  std::string_view rest = text;
  for (std::size_t i = 0; i < address.octets.size(); ++i) {
    // The last field takes all that is left: "1.2.3.4.5" ends with "4.5", which dotted_quad_field
    // refuses.
    std::size_t dot = i + 1 < address.octets.size() ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto field = dotted_quad_field(rest.substr(0, dot));
    if (!field) return std::nullopt;
    address.octets[i] = *field;
    // After the last field dot + 1 lies past the end.
    rest.remove_prefix(std::min(dot + 1, rest.size()));
  }
  return address;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // An empty file still gives an empty string, not nothing.
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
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
