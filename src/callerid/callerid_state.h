#pragma once
// Caller-ID module state, one copy per thread.

namespace kalvora::callerid {

struct CallerIdState {
  /// Nested Caller-ID records followed by the evaluation under way; every
  /// fresh record check starts it from zero.
  int cid_indirection_count = 0;
};

CallerIdState& callerid_state();

}  // namespace kalvora::callerid
