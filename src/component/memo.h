#pragma once
// The last-query memo of one method: the key of its previous call and the
// answer it gave. Keys are compared as exact, case-sensitive text; a fresh
// memo holds empty keys and an empty answer, so a first call with empty keys
// is answered from it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kalvora::component {

template <std::size_t KeyFields, typename Answer>
struct LastQueryMemo {
  using Key = std::array<std::string_view, KeyFields>;

  std::array<std::string, KeyFields> key{};
  Answer answer{};

  bool holds(const Key& asked) const {
    return std::equal(key.begin(), key.end(), asked.begin(),
                      [](const std::string& stored, std::string_view wanted) { return stored == wanted; });
  }

  void store(const Key& asked, const Answer& given) {
    for (std::size_t i = 0; i < KeyFields; ++i) key[i].assign(asked[i]);
    answer = given;
  }
};

}  // namespace kalvora::component
