#pragma once
// A list of names that gave no answer, so that they are not asked again
// while the answer that said so holds (its negative TTL, RFC 2308; for ever
// for a name too short to be asked). It holds at most 999 names: recording
// the 1000th empties it and starts it again with that name. Nothing else
// ever removes a name; one whose time is up is no longer held, and asking
// it again records it anew.

#include <cstddef>
#include <string>
#include <unordered_map>

#include "resolver/answer_lifetime.h"

namespace kalvora::resolver {

class NoAnswerList {
 public:
  /// Whether `name` was recorded and its time is not up, compared without
  /// regard to letter case (Windows-1252); the empty name never is, though
  /// it may be recorded. A hit is reported to the watches under way.
  bool holds(const std::string& name) const;
  /// Records `name` for as long as `freshness` allows; the 1000th name
  /// recorded since the list was last emptied empties it first.
  void record(const std::string& name, const Freshness& freshness = {});

 private:
  static constexpr std::size_t most_names = 999;

  std::unordered_map<std::string, Freshness> folded_names_;
  /// Names recorded since the list was last emptied, repeats and the
  /// empty name included: each took a slot of its own.
  std::size_t recorded_ = 0;
};

}  // namespace kalvora::resolver
