#pragma once
// The component's module state is per thread; a test that needs it fresh
// (settings not yet discovered, empty no-answer lists) runs its body on a
// thread of its own.

#include <thread>
#include <utility>

namespace kalvora::testing {

template <typename Body>
void on_fresh_thread(Body&& body) {
  std::thread worker(std::forward<Body>(body));
  worker.join();
}

}  // namespace kalvora::testing
