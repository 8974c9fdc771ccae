// What the exchange does beyond one plain datagram each way: the EDNS0
// record it advertises, the retry of a truncated answer over TCP with its
// bounds against a hostile peer, and a port the server refused. Everything
// runs against the fake machine, in fake time, on a fresh thread.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kalvora/metrics.h"
#include "resolver/exchange.h"
#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"

namespace kalvora::resolver {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using testing::Arrival;
using testing::Bytes;
using testing::FakePlatform;
using testing::InstalledFakePlatform;
using testing::PacketBuilder;
using testing::StreamChunk;
using testing::StreamReply;
using testing::on_fresh_thread;

// --- EDNS0 ----------------------------------------------------------------------

const Bytes opt_record = {0, 0, 41, 0x04, 0xd0, 0, 0, 0, 0, 0, 0};

struct EdnsCase {
  const char* label;
  const char* setting;  // nullptr: no such setting
  bool advertised;
};

class Edns : public ::testing::TestWithParam<EdnsCase> {};

TEST_P(Edns, EveryQueryAdvertises1232BytesUnlessTurnedOff) {
  const EdnsCase& c = GetParam();
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    if (c.setting != nullptr) machine.settings["Veltrane/DNSUseEDNS"] = c.setting;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    query_a("host.example.com");
    ASSERT_EQ(machine.sent.size(), 1u);
    const Bytes& query = machine.sent[0];
    Bytes plain = *build_query("host.example.com", QueryType::a, 0);
    ASSERT_GE(query.size(), plain.size());
    EXPECT_EQ(query[11], c.advertised ? 1 : 0) << "ARCOUNT";
    Bytes after_question(query.begin() + static_cast<std::ptrdiff_t>(plain.size()), query.end());
    EXPECT_EQ(after_question, c.advertised ? opt_record : Bytes{});
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, Edns,
                         ::testing::Values(EdnsCase{"no_setting", nullptr, true},
                                           EdnsCase{"empty", "", true},
                                           EdnsCase{"one", "1", true},
                                           EdnsCase{"zero", "0", false},
                                           EdnsCase{"zero_with_blanks", " 0 ", false},
                                           EdnsCase{"not_a_number", "off", true}),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

// An OPT record in the answer's additional section changes nothing.
TEST(Edns, AnswerWithItsOwnOptRecordIsTaken) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query([](const Bytes& query) {
      Bytes answer = PacketBuilder::answering(query).a("", "192.0.2.10").build();
      answer[11] = 1;
      answer.insert(answer.end(), opt_record.begin(), opt_record.end());
      return answer;
    });
    EXPECT_EQ(query_a("host.example.com").value, (StringArray{"192.0.2.10", ""}));
  });
}

// A server that does not know EDNS0 says FORMERR, without an OPT record:
// the question is asked once more without one. A FORMERR that carries an
// OPT record is the server's answer to the question itself.
TEST(Edns, FormatErrorWithoutOptIsAskedAgainPlainly) {
  for (bool echoes_opt : {false, true}) {
    SCOPED_TRACE(echoes_opt);
    on_fresh_thread([&] {
      InstalledFakePlatform machine;
      machine.responder = testing::answer_each_query([&](const Bytes& query) {
        if (query[11] == 0) return PacketBuilder::answering(query).a("", "192.0.2.10").build();
        Bytes refusal = PacketBuilder::answering(query).response_code(1).build();
        if (echoes_opt) {
          refusal[11] = 1;
          refusal.insert(refusal.end(), opt_record.begin(), opt_record.end());
        }
        return refusal;
      });
      Asked<StringArray> asked = query_a("host.example.com");
      if (echoes_opt) {
        EXPECT_EQ(asked.status, ExchangeStatus::server_failure);
        EXPECT_EQ(machine.sent.size(), 1u);
      } else {
        EXPECT_EQ(asked.value, (StringArray{"192.0.2.10", ""}));
        ASSERT_EQ(machine.sent.size(), 2u);
        EXPECT_EQ(machine.sent[1][11], 0) << "no OPT record the second time";
      }
    });
  }
}

// --- A truncated answer, asked again over TCP ------------------------------------

Bytes truncated_answer(const Bytes& query) {
  return PacketBuilder::answering(query).truncated().build();
}

Bytes full_answer(const Bytes& query) {
  return PacketBuilder::answering(query)
      .a("", "192.0.2.1")
      .a("", "192.0.2.2")
      .a("", "192.0.2.3")
      .build();
}

Bytes length_prefix(std::size_t length) {
  return {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xff)};
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A machine whose server truncates every UDP answer and whose TCP peer
// answers as `reply` says.
template <typename Reply>
void with_truncating_server(FakePlatform& machine, Reply reply) {
  machine.settings["Veltrane/DNSTimeout"] = "100";
  machine.responder = testing::answer_each_query(truncated_answer);
  machine.tcp_responder = reply;
}

TEST(TcpRetry, TruncatedAnswerIsAskedAgainOverTcpToTheSameServer) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    with_truncating_server(machine, [](const Bytes& q) { return testing::stream_reply(full_answer(q)); });
    Asked<StringArray> asked = query_a("host.example.com");
    EXPECT_EQ(asked.status, ExchangeStatus::answered);
    EXPECT_EQ(asked.value, (StringArray{"192.0.2.1", "192.0.2.2", "192.0.2.3", ""}));
    ASSERT_EQ(machine.streams_connected_to.size(), 1u);
    EXPECT_EQ(machine.streams_connected_to[0], FakePlatform::server());
    ASSERT_EQ(machine.sent.size(), 1u);
    EXPECT_EQ(machine.stream_written[0], joined(length_prefix(machine.sent[0].size()), machine.sent[0]))
        << "the same query, with its identifier, after its length";
    ExchangeCounters counters = exchange_counters();
    EXPECT_EQ(counters.tcp_retries, 1u);
    EXPECT_EQ(counters.answers_accepted, 2u);
    EXPECT_EQ(counters.server_failures, 0u);
  });
}

TEST(TcpRetry, AnswerThatIsNotTruncatedOpensNoStream) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(full_answer);
    machine.tcp_responder = [](const Bytes& q) { return testing::stream_reply(full_answer(q)); };
    query_a("host.example.com");
    EXPECT_EQ(machine.streams_opened, 0);
    EXPECT_EQ(exchange_counters().tcp_retries, 0u);
  });
}

// A TCP answer far beyond one datagram: every record of it is read.
TEST(TcpRetry, AnswerOfManyKilobytesIsReadWhole) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    with_truncating_server(machine, [](const Bytes& q) {
      PacketBuilder answer = PacketBuilder::answering(q);
      for (int i = 1; i <= 250; ++i) answer.a("", "192.0.2." + std::to_string(i));
      return testing::stream_reply(answer.build());
    });
    Asked<StringArray> asked = query_a("host.example.com");
    ASSERT_EQ(asked.value.size(), 251u);
    EXPECT_EQ(asked.value[249], "192.0.2.250");
    EXPECT_GT(machine.stream_bytes_read, 4000u);
  });
}

struct HostilePeerCase {
  const char* label;
  std::function<StreamReply(const Bytes& query)> reply;
  // The most the exchange may read off the stream.
  std::size_t most_read;
  milliseconds waited;
};

class HostileTcpPeer : public ::testing::TestWithParam<HostilePeerCase> {};

// Whatever the peer does, the exchange ends by its deadline, reads no more
// than the length prefix allows, takes nothing that fails the checks of a
// datagram, and falls back on the truncated answer it has: a server
// failure, as a truncated answer without records always was.
TEST_P(HostileTcpPeer, EndsByTheDeadlineWithTheTruncatedAnswer) {
  const HostilePeerCase& c = GetParam();
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    with_truncating_server(machine, c.reply);
    auto start = machine.clock;
    Asked<StringArray> asked = query_a("host.example.com");
    EXPECT_EQ(asked.status, ExchangeStatus::server_failure);
    EXPECT_EQ(asked.value, StringArray{});
    EXPECT_LE(machine.stream_bytes_read, c.most_read);
    EXPECT_EQ(machine.clock - start, c.waited);
    EXPECT_EQ(exchange_counters().tcp_retries, 1u);
    EXPECT_EQ(exchange_counters().answers_accepted, 1u);
  });
}

StreamReply chunks(std::vector<Bytes> parts, bool stays_open = false) {
  StreamReply reply;
  for (Bytes& part : parts) reply.chunks.push_back({microseconds(0), std::move(part)});
  reply.stays_open = stays_open;
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTcpPeer,
    ::testing::Values(
        HostilePeerCase{"length_beyond_what_it_sends",
                        [](const Bytes& q) {
                          Bytes answer = full_answer(q);
                          return chunks({joined(length_prefix(answer.size() + 500), answer)});
                        },
                        65537, milliseconds(0)},
        HostilePeerCase{"length_shorter_than_a_header",
                        [](const Bytes& q) { return chunks({joined(length_prefix(11), full_answer(q))}); },
                        2, milliseconds(0)},
        HostilePeerCase{"length_that_cuts_the_question",
                        [](const Bytes& q) { return chunks({joined(length_prefix(20), full_answer(q))}); },
                        22, milliseconds(0)},
        HostilePeerCase{"half_a_length_then_closed",
                        [](const Bytes&) { return chunks({Bytes{0}}); }, 1, milliseconds(0)},
        HostilePeerCase{"closed_at_once", [](const Bytes&) { return chunks({}); }, 0,
                        milliseconds(0)},
        HostilePeerCase{"another_identifier",
                        [](const Bytes& q) {
                          Bytes answer = full_answer(q);
                          answer[0] ^= 0xff;
                          return testing::stream_reply(answer);
                        },
                        65537, milliseconds(0)},
        HostilePeerCase{"silent_until_the_deadline",
                        [](const Bytes&) { return chunks({}, true); }, 0, milliseconds(100)},
        HostilePeerCase{"message_dripping_past_the_deadline",
                        [](const Bytes& q) {
                          Bytes answer = full_answer(q);
                          StreamReply reply;
                          reply.chunks.push_back({microseconds(0), joined(length_prefix(answer.size()),
                                                                          Bytes(answer.begin(), answer.begin() + 20))});
                          reply.chunks.push_back({milliseconds(150), Bytes(answer.begin() + 20, answer.end())});
                          return reply;
                        },
                        22, milliseconds(100)},
        // A flood of the largest length and bytes without end: the exchange
        // reads the one message the prefix announces and no more.
        HostilePeerCase{"flood_without_end",
                        [](const Bytes&) {
                          StreamReply reply = chunks({length_prefix(65535)});
                          reply.filler = 0x81;
                          return reply;
                        },
                        65537, milliseconds(0)},
        HostilePeerCase{"no_tcp_at_all", nullptr, 0, milliseconds(0)}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// One deadline holds for the datagram and the stream: a peer silent on TCP
// gets what the UDP wait left of the time-out, not a wait of its own.
TEST(TcpRetry, StreamGetsWhatTheDatagramWaitLeft) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    with_truncating_server(machine, [](const Bytes&) {
      StreamReply reply;
      reply.stays_open = true;
      return reply;
    });
    machine.responder = nullptr;
    machine.timed_responder = [](const Bytes& q) {
      return std::vector<Arrival>{{milliseconds(60), {FakePlatform::server(), truncated_answer(q)}}};
    };
    auto start = machine.clock;
    query_a("host.example.com");
    EXPECT_EQ(machine.clock - start, milliseconds(100));
  });
}

// A flood that keeps sending after a good message leaves the rest unread.
TEST(TcpRetry, BytesAfterTheAnnouncedMessageAreLeftUnread) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    Bytes sent_answer;
    with_truncating_server(machine, [&](const Bytes& q) {
      sent_answer = full_answer(q);
      StreamReply reply = testing::stream_reply(sent_answer);
      reply.filler = 0x41;
      return reply;
    });
    EXPECT_EQ(query_a("host.example.com").value,
              (StringArray{"192.0.2.1", "192.0.2.2", "192.0.2.3", ""}));
    EXPECT_EQ(machine.stream_bytes_read, 2 + sent_answer.size());
  });
}

// --- A refused port ------------------------------------------------------------

// An ICMP port-unreachable says that no answer will come: the exchange ends
// at once, as dig does, rather than waiting out the time-out.
TEST(RefusedPort, ExchangeEndsAtOnceAndCountsTheRefusal) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.port_unreachable = true;
    Asked<StringArray> asked = query_a("host.example.com");
    EXPECT_EQ(asked.status, ExchangeStatus::failed);
    EXPECT_EQ(machine.waited, milliseconds(0));
    ExchangeCounters counters = exchange_counters();
    EXPECT_EQ(counters.connection_refused, 1u);
    EXPECT_EQ(counters.timeouts, 0u);
    EXPECT_EQ(counters.datagrams_sent, 1u);
  });
}

// A name server given by host name is looked up within the time-out too;
// a lookup left unanswered is a question left unanswered.
TEST(ServerByName, LookupOfTheServerEndsAtTheTimeOut) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.dns.server_text = "ns.corp,";
    machine.hosts["ns.corp"] = {{127, 0, 0, 1}};
    machine.settings["Veltrane/DNSTimeout"] = "100";
    machine.host_lookup_delay = milliseconds(30000);
    EXPECT_EQ(query_a("host.example.com").status, ExchangeStatus::failed);
    EXPECT_TRUE(machine.sent.empty());
    EXPECT_EQ(machine.host_lookup_timeouts, std::vector<milliseconds>{milliseconds(100)});
    EXPECT_EQ(machine.waited, milliseconds(100));
    EXPECT_EQ(exchange_counters().timeouts, 1u);
  });
}

}  // namespace
}  // namespace kalvora::resolver
