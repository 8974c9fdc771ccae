#pragma once
// Where the component's own file is: the folder that holds it is where
// "proxy.ini" is read. The path never depends on the current directory or
// on how the program was started.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::platform {

/// The absolute path of the file that holds this code: the program itself
/// (/proc/self/exe) when the component is linked into it, the shared object
/// otherwise; on Windows the module (DLL or program) that holds it.
/// Nothing when neither can be found.
std::optional<std::string> component_file_path();

/// Linux only: the file mapped at `address` according to the text of
/// /proc/PID/maps, with the kernel's " (deleted)" mark removed; nothing for
/// an address in no mapping or in one without a file.
std::optional<std::string> file_mapped_at(std::string_view maps_text, std::uintptr_t address);

}  // namespace kalvora::platform
