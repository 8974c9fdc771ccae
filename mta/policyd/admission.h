#pragma once
// Who the policy service serves when clients want more than it has: the
// connection table's limits, which connection gives way to a new client,
// when the listening socket rests because descriptors ran out, and how much
// of a client's unread answers it holds. Plain functions and small classes
// over the facts of a connection, apart from sockets, so that any event
// loop can use them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kalvora::mta {

using AdmissionClock = std::chrono::steady_clock;

/// What admission needs to know of a connection the service holds.
struct HeldConnection {
  std::uint64_t id = 0;
  /// The client's address without its port; "" for a unix socket peer,
  /// which the per-client bound leaves alone (the socket's owner and mode
  /// decide who may connect).
  std::string_view client;
  /// A decision is under way: the connection is working, never idle.
  bool deciding = false;
  /// Since when the connection has done nothing useful: its last answer or
  /// its accept, or the start of a request that has not ended.
  AdmissionClock::time_point idle_since;
};

/// How many connections the service holds at once, in all and per client.
struct AdmissionLimits {
  std::size_t capacity = 0;
  std::size_t per_client = 0;
};

/// What to do with a new client.
struct Admission {
  bool admit = false;
  /// The connection to close first, to make room.
  std::optional<std::uint64_t> evict;
};

/// A new client from `client` among `held`: admitted as it is while there
/// is room; when its address holds its share already, its own longest-idle
/// connection gives way; when the table is full, the longest-idle of all
/// does. Only when every candidate is deciding is the new client refused.
Admission admit_client(std::span<const HeldConnection> held, std::string_view client,
                       const AdmissionLimits& limits);

/// Descriptors the service needs beside its clients: standard streams,
/// listener, signal and wake descriptors, the log, and each worker's DNS
/// sockets.
std::size_t reserved_descriptors(unsigned workers);

/// The connections the service can hold: `max_connections`, or fewer when
/// the open-file limit leaves no descriptor for more.
std::size_t connection_capacity(unsigned max_connections, unsigned workers, std::uint64_t open_file_limit);

/// The per-client bound in force: the configured one, 0 meaning half of
/// the capacity; never more than the capacity, never less than one.
std::size_t per_client_limit(unsigned configured, std::size_t capacity);

/// Raises the soft open-file limit as far as the hard one allows towards
/// `needed`; returns the soft limit in force afterwards.
std::uint64_t raise_open_file_limit(std::uint64_t needed);

/// A warning that happens in floods: written at most once per interval,
/// with the number of times it was held back in between.
class ThrottledWarning {
 public:
  explicit ThrottledWarning(std::chrono::milliseconds interval) : interval_(interval) {}

  /// Counts one occurrence; the text to log (with the held-back count),
  /// or nothing while the interval since the last line runs.
  std::optional<std::string> occurred(AdmissionClock::time_point now, std::string_view text);

 private:
  std::chrono::milliseconds interval_;
  std::optional<AdmissionClock::time_point> last_;
  std::uint64_t held_back_ = 0;
};

/// The listening socket rests while accept finds no descriptor: a level-
/// triggered poll would report it ready again at once and spin. It is
/// polled again once a connection closes, or after the retry interval
/// (descriptors held elsewhere in the process may free too).
class ListenerRest {
 public:
  explicit ListenerRest(std::chrono::milliseconds retry) : retry_(retry) {}

  void out_of_descriptors(AdmissionClock::time_point now) { until_ = now + retry_; }
  void descriptor_freed() { until_.reset(); }
  bool resting(AdmissionClock::time_point now) const { return until_ && now < *until_; }
  /// When polling resumes by itself, while resting.
  std::optional<AdmissionClock::time_point> until() const { return until_; }

 private:
  std::chrono::milliseconds retry_;
  std::optional<AdmissionClock::time_point> until_;
};

/// Answers a client has not read yet beyond which the service reads
/// nothing more from it: a client that sends and never reads costs this
/// much, not all it sends.
inline constexpr std::size_t max_unsent_answer_bytes = 16 * 1024;

/// Whether a connection with `unsent` bytes of answers may be read from.
inline bool may_read_more(std::size_t unsent) { return unsent < max_unsent_answer_bytes; }

}  // namespace kalvora::mta
