#include "platform/platform.h"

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

}  // namespace kalvora::platform
