/*
 * Builds and destroys the per-thread header state where RE2 is a complete type.
 */
#include "headers/headers_state.h"

#include <re2/re2.h>

namespace kalvora::headers {

HeadersState::HeadersState() = default;
HeadersState::~HeadersState() = default;

HeadersState& headers_state() {
  thread_local HeadersState state;
  return state;
}

}  // namespace kalvora::headers
