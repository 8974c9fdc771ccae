/*
 * Creates the calling thread's state on first use and returns that same object afterwards.
 */
#include "callerid/callerid_state.h"

namespace kalvora::callerid {

CallerIdState& callerid_state() {
  thread_local CallerIdState state;
  return state;
}

}  // namespace kalvora::callerid
