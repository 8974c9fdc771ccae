#pragma once
// Machine-wide settings kept as "Name=Value" lines.

#include <optional>
#include <string>
#include <string_view>

namespace kalvora::platform {

/// The value of `name` in settings text: what follows the first "=" of the
/// first line whose name (the text before that "=") equals `name` without
/// regard to case, without its line end. Nothing when no line names it.
std::optional<std::string> find_setting(std::string_view text, std::string_view name);

}  // namespace kalvora::platform
