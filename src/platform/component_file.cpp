#include "platform/component_file.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <charconv>
#include <climits>

#include "platform/linux_platform.h"
#include "text/text_rules.h"

namespace kalvora::platform {
namespace {

// The kernel marks a path whose file was replaced or removed since it was
// opened; the folder is still the one the file came from.
std::string without_deleted_mark(std::string path) {
  constexpr std::string_view mark = " (deleted)";
  if (path.ends_with(mark)) path.resize(path.size() - mark.size());
  return path;
}

std::optional<std::string> program_path() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::nullopt;
  return without_deleted_mark(std::string(path, static_cast<std::size_t>(length)));
}

std::optional<std::uintptr_t> hex_value(std::string_view text) {
  std::uintptr_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The part of a line after its first `count` fields and the blanks behind
// them.
std::string_view after_fields(std::string_view line, int count) {
  for (int i = 0; i < count; ++i) {
    line = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    line = line.substr(std::min(line.find(' '), line.size()));
  }
  return line.substr(std::min(line.find_first_not_of(' '), line.size()));
}

}  // namespace

std::optional<std::string> file_mapped_at(std::string_view maps_text, std::uintptr_t address) {
  for (std::string_view line : text::split_at(maps_text, '\n')) {
    std::string_view range = line.substr(0, line.find(' '));
    std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) continue;
    auto start = hex_value(range.substr(0, dash));
    auto end = hex_value(range.substr(dash + 1));
    if (!start || !end || address < *start || address >= *end) continue;
    // Fields: range, permissions, offset, device, inode, then the path,
    // which may hold spaces; anonymous mappings and [heap] have none.
    std::string_view path = after_fields(line, 5);
    if (!path.starts_with('/')) return std::nullopt;
    return without_deleted_mark(std::string(path));
  }
  return std::nullopt;
}

std::optional<std::string> component_file_path() {
  static const char here = 0;
  const void* address = &here;
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return std::nullopt;
  }
  // The program's own link map has an empty name; dladdr would name its
  // argv[0], which for a program started through PATH names no folder.
  if (map->l_name == nullptr || map->l_name[0] == '\0') return program_path();
  // A shared object's name is the one it was loaded by, which may be
  // relative to a directory the process has left since; the kernel's list
  // of mappings holds its real path.
  auto maps = read_whole_file("/proc/self/maps");
  if (!maps) return std::nullopt;
  return file_mapped_at(*maps, reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace kalvora::platform
