#pragma once
// The last-query memo of one method: the key of its previous call, the
// answer it gave, and how long that answer may be used (resolver/
// answer_lifetime.h). Keys are compared as exact, case-sensitive text; a
// fresh memo holds empty keys and an empty answer that no DNS answer
// bounds, so a first call with empty keys is answered from it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "resolver/answer_lifetime.h"

namespace kalvora::component {

template <std::size_t KeyFields, typename Answer>
struct LastQueryMemo {
  using Key = std::array<std::string_view, KeyFields>;

  std::array<std::string, KeyFields> key{};
  Answer answer{};
  resolver::Freshness freshness{};

  /// Whether the stored key is `asked`, fresh or not.
  bool holds(const Key& asked) const {
    return std::equal(key.begin(), key.end(), asked.begin(),
                      [](const std::string& stored, std::string_view wanted) { return stored == wanted; });
  }

  /// Whether the memo answers `asked`: it holds that key and its answer may
  /// still be used. A hit is reported to the watches under way.
  bool recalls(const Key& asked) const {
    if (!holds(asked) || !freshness.usable()) return false;
    resolver::note_used(freshness);
    return true;
  }

  void store(const Key& asked, const Answer& given, const resolver::Freshness& fresh) {
    for (std::size_t i = 0; i < KeyFields; ++i) key[i].assign(asked[i]);
    answer = given;
    freshness = fresh;
  }
};

}  // namespace kalvora::component
