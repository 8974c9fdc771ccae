#pragma once
// A list of names that gave no answer, so that they are not asked again.
// It holds at most 999 names: recording the 1000th empties it and starts
// it again with that name. Nothing else ever removes a name.

#include <cstddef>
#include <string>
#include <unordered_set>

namespace kalvora::resolver {

class NoAnswerList {
 public:
  /// Whether `name` was recorded, compared without regard to letter case
  /// (Windows-1252); the empty name never is, though it may be recorded.
  bool holds(const std::string& name) const;
  /// Records `name`; the 1000th name recorded since the list was last
  /// emptied empties it first.
  void record(const std::string& name);

 private:
  static constexpr std::size_t most_names = 999;

  std::unordered_set<std::string> folded_names_;
  /// Names recorded since the list was last emptied, repeats and the
  /// empty name included: each took a slot of its own.
  std::size_t recorded_ = 0;
};

}  // namespace kalvora::resolver
