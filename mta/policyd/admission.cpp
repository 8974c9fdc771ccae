/*
 * Decides from counts and idle times whether a new connection fits and which held one makes way,
 * and works out the limits for that decision. The limits build on each other: the open-file limit
 * bounds the capacity, and the capacity bounds the per-client share. Admission only returns a
 * verdict; closing the named connection is left to the caller.
 */
#include "policyd/admission.h"

#include <sys/resource.h>

#include <algorithm>

namespace kalvora::mta {
namespace {

// The longest-idle connection that is not deciding among those `counts`
// picks; nothing when there is none.
template <typename Picks>
std::optional<std::uint64_t> longest_idle(std::span<const HeldConnection> held, Picks counts) {
  const HeldConnection* oldest = nullptr;
  for (const auto& connection : held) {
    if (connection.deciding || !counts(connection)) continue;
    // The strict comparison lets the earlier entry win a tie.
    if (oldest == nullptr || connection.idle_since < oldest->idle_since) oldest = &connection;
  }
  if (oldest == nullptr) return std::nullopt;
  return oldest->id;
}

}  // namespace

Admission admit_client(std::span<const HeldConnection> held, std::string_view client,
                       const AdmissionLimits& limits) {
  if (!client.empty()) {
    const auto same_client = [client](const HeldConnection& connection) { return connection.client == client; };
    const auto own = static_cast<std::size_t>(std::count_if(held.begin(), held.end(), same_client));
    // This bound comes first and applies even while the table has room. Swapping one of the
    // client's own connections for the new one leaves the total unchanged, so capacity needs no
    // check here.
    if (own >= limits.per_client) {
      const auto victim = longest_idle(held, same_client);
      return Admission{victim.has_value(), victim};
    }
  }
  if (held.size() < limits.capacity) return Admission{true, std::nullopt};
  const auto victim = longest_idle(held, [](const HeldConnection&) { return true; });
  return Admission{victim.has_value(), victim};
}

std::size_t reserved_descriptors(unsigned workers) { return 16 + 4 * static_cast<std::size_t>(workers); }

std::size_t connection_capacity(unsigned max_connections, unsigned workers, std::uint64_t open_file_limit) {
  const std::uint64_t reserve = reserved_descriptors(workers);
  // The comparison keeps the unsigned subtraction from wrapping. With 4 workers the reserve is 32,
  // so a limit of 1024 leaves room for 992 connections.
  const std::uint64_t room = open_file_limit > reserve ? open_file_limit - reserve : 1;
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(max_connections, room)));
}

std::size_t per_client_limit(unsigned configured, std::size_t capacity) {
  const std::size_t wanted = configured == 0 ? capacity / 2 : configured;
  // The inner max keeps the upper bound at 1 or more, since std::clamp is undefined when it lies
  // below the lower one.
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(capacity, 1));
}

std::uint64_t raise_open_file_limit(std::uint64_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(needed, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited setting is reported as `needed`, so a caller comparing the two sees enough.
  return limit.rlim_cur == RLIM_INFINITY ? needed : limit.rlim_cur;
}

std::optional<std::string> ThrottledWarning::occurred(AdmissionClock::time_point now, std::string_view text) {
  // The interval runs from the last written line, not the last occurrence: with 60 s and events at
  // 0, 10, 20 and 70 s, the line at 70 reports 2 more.
  if (last_ && now < *last_ + interval_) {
    ++held_back_;
    return std::nullopt;
  }
  std::string line(text);
  if (held_back_ > 0) line += " (" + std::to_string(held_back_) + " more since the last such line)";
  held_back_ = 0;
  last_ = now;
  return line;
}

}  // namespace kalvora::mta
