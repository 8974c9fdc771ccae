// Where the component's own file is on Windows: the module (the DLL, or the
// program it is linked into) that holds this code.

#include <windows.h>

#include "platform/component_file.h"

namespace kalvora::platform {

std::optional<std::string> component_file_path() {
  static const char here = 0;
  HMODULE module = nullptr;
  if (!::GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          &here, &module)) {
    return std::nullopt;
  }
  // A path may be longer than MAX_PATH; the buffer grows until it fits.
  for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
    std::string path(capacity, '\0');
    DWORD length = ::GetModuleFileNameA(module, path.data(), capacity);
    if (length == 0) return std::nullopt;
    if (length < capacity) {
      path.resize(length);
      return path;
    }
  }
  return std::nullopt;
}

}  // namespace kalvora::platform
