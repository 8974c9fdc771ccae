#pragma once
// A fresh thread whose scripted machine answers from a FakeZone, and a count
// of the TXT questions it was asked.

#include <algorithm>

#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"

namespace kalvora::testing {

/// Runs `body` on a fresh thread whose fake machine answers from `zone`,
/// with the shortest DNS time-out.
template <typename Body>
void with_zone(FakeZone& zone, Body body) {
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    machine.responder = zone.responder();
    body(machine);
  });
}

/// How many TXT questions the machine sent.
inline int txt_questions(const FakePlatform& machine) {
  return static_cast<int>(
      std::count_if(machine.sent.begin(), machine.sent.end(),
                    [](const Bytes& query) { return question_type(query) == FakeZone::type_txt; }));
}

}  // namespace kalvora::testing
