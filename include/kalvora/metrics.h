#pragma once
// Counters of the DNS exchanges made on the calling thread, for a host's
// metrics. Every thread that uses the component has its own counters.

#include <cstdint>

#include "kalvora/export.h"

namespace kalvora {

/// What the DNS exchanges of this thread have done since it started.
struct ExchangeCounters {
  /// Query datagrams handed to the network.
  std::uint64_t datagrams_sent = 0;
  /// Datagrams taken as the answer to a query.
  std::uint64_t answers_accepted = 0;
  /// Datagrams received while waiting and thrown away: wrong identifier,
  /// wrong question, a query rather than an answer, or too short to be a
  /// DNS message. Datagrams from another address or port never arrive: the
  /// socket is connected to the server, and the kernel drops them.
  std::uint64_t datagrams_dropped = 0;
  /// Queries that got no acceptable answer within the time-out. A thread
  /// that shares answers (kalvora/answer_sharing.h) and waited for another
  /// thread asking the same question counts one here, without a datagram,
  /// when that answer did not come within its own time-out.
  std::uint64_t timeouts = 0;
  /// Answers whose response code says the server could not answer
  /// (SERVFAIL, REFUSED, FORMERR, NOTIMP, an OPT record's BADVERS: any code
  /// but NOERROR and NXDOMAIN), truncated answers that the TCP retry could
  /// not make whole, and answers without a question section.
  std::uint64_t server_failures = 0;
  /// Questions not asked because no IPv4 name server is configured.
  std::uint64_t no_server = 0;
  /// Questions that could not be sent: no socket could be opened, connected
  /// or written to (network unreachable, no route).
  std::uint64_t network_unreachable = 0;
  /// Questions whose server refused the port at once (ICMP port
  /// unreachable on the connected socket).
  std::uint64_t connection_refused = 0;
  /// Questions not asked because the evaluation that wanted them had spent
  /// its question budget or its time budget (kalvora/budget.h).
  std::uint64_t budget_exhausted = 0;
  /// Truncated answers asked again over TCP.
  std::uint64_t tcp_retries = 0;
  /// Questions answered from the thread's answer cache, without a datagram.
  std::uint64_t cache_hits = 0;
  /// Questions that ended without a whole answer, each counted once
  /// whatever the cause: a time-out, a failing server, a refused port, an
  /// unreachable network, no name server, a truncated answer that could not
  /// be had whole, a question a budget refused. It only grows: a host reads
  /// it before and after a call, and a verdict made while it grew was made
  /// without some of the answers it depends on (a legacy Boolean keeps its
  /// value, but is no finding about the sender). Nothing is remembered from
  /// such a call beyond it.
  std::uint64_t failed_questions = 0;
  /// Of the budget_exhausted questions, those refused because time ran out:
  /// the evaluation's time budget, or a QuestionDeadline, had passed. The
  /// others were refused because the evaluation had sent its budget of
  /// questions.
  std::uint64_t time_budget_exhausted = 0;

  friend bool operator==(const ExchangeCounters&, const ExchangeCounters&) = default;
};

/// The counters of the calling thread.
KALVORA_API ExchangeCounters exchange_counters();

}  // namespace kalvora
