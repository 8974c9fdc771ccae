// The query exchange: what goes on the wire, which datagrams count as the
// answer, and how the wait ends. Everything runs against the fake machine on
// a fresh thread, so each case discovers its settings anew.

#include <gtest/gtest.h>

#include "kalvora/budget.h"
#include "kalvora/metrics.h"
#include "resolver/exchange.h"
#include "resolver/query_id.h"
#include "resolver/question_budget.h"
#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"
#include "support/case_name.h"

namespace kalvora::resolver {
namespace {

using testing::Arrival;
using testing::Bytes;
using testing::Delivery;
using testing::FakePlatform;
using testing::InstalledFakePlatform;
using testing::PacketBuilder;
using testing::on_fresh_thread;

// Cuts off the 12-byte DNS header and keeps the rest, so queries with different identifiers can be
// compared. Anything that follows the question is kept too. The message must hold at least 12
// bytes, or the iterator range is invalid.
Bytes question_section(const Bytes& query) { return Bytes(query.begin() + 12, query.end()); }

// Takes ints so that characters and values above 127 can stand in one list without narrowing
// errors; the cast keeps the low eight bits.
Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Appends type 1 (A) and class 1 (IN), both high byte first. The name must already end in its zero
// byte, as nothing is added between the two.
Bytes with_type_a(Bytes name) {
  name.insert(name.end(), {0, 1, 0, 1});
  return name;
}

TEST(QueryMessage, HeaderAsksOneQuestionWithRecursionAndNothingElse) {
  auto query = build_query("example.com", QueryType::mx, 0x3c07);
  ASSERT_TRUE(query);
  Bytes header(query->begin(), query->begin() + 12);
  // The identifier goes out high byte first. The flags word 0x0100 has the recursion-desired bit
  // alone, the question count is 1 and the three record counts are 0.
  EXPECT_EQ(header, bytes_of({0x3c, 0x07, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}));
  // 12 bytes of header, 13 of name (1 + 7 for "example", 1 + 3 for "com", 1 for the closing zero)
  // and 4 for type and class.
  EXPECT_EQ(query->size(), 12u + 13u + 4u);
  // MX is type 15, followed by class IN.
  EXPECT_EQ(Bytes(query->end() - 4, query->end()), bytes_of({0, 15, 0, 1}));
}

struct EncodingCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and hold
  // letters, digits and underscores, as gtest demands.
  const char* label;
  std::string name;
  Bytes question;  // name, type A, class IN
};

class NameEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(NameEncoding, WritesEachPieceAsLengthAndCharacters) {
  // The identifier can be any value here because question_section drops the header that holds it.
  auto query = build_query(GetParam().name, QueryType::a, 0);
  ASSERT_TRUE(query);
  EXPECT_EQ(question_section(*query), GetParam().question);
}

// The second case has bytes above 127: 0xe9 must come out as the single byte 0xe9, neither
// re-encoded nor sign-extended, and the length byte in front counts it as one character (3 for the
// whole label).
INSTANTIATE_TEST_SUITE_P(
    Cases, NameEncoding,
    ::testing::Values(
        EncodingCase{"plain", "mx.example",
                     with_type_a(bytes_of({2, 'm', 'x', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}))},
        EncodingCase{"high_bytes_pass_unchanged", "\xe9t\xe9.fr",
                     with_type_a(bytes_of({3, 0xe9, 't', 0xe9, 2, 'f', 'r', 0}))}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct LimitCase {
  const char* label;
  std::string name;
  // True when build_query is expected to return a message, false when it must return an empty
  // optional.
  bool sent;
};

class NameLimits : public ::testing::TestWithParam<LimitCase> {};

// A length byte of 64 or more would be read as a pointer or a reserved label
// type, so such names never reach the wire.
TEST_P(NameLimits, LongLabelsAndNamesAreNotSent) {
  // A refused name gives no message at all, instead of one with the name cut to fit.
  EXPECT_EQ(build_query(GetParam().name, QueryType::txt, 0).has_value(), GetParam().sent);
}

// The cases sit on both sides of the two limits: 63 and 64 characters for a label, 255 and 256
// bytes for the encoded name. A length of 192 is 0xc0, the two top bits that mark a compression
// pointer. For ".abcd" the bytes would start 0, 4, 'a', which reads as the root name followed by a
// type of 0x0461. A single trailing dot is refused at this level too; query_a takes it off before
// it builds the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameLimits,
    ::testing::Values(
        LimitCase{"label_of_63", std::string(63, 'a') + ".example", true},
        // A zero length byte would end the name early, and the server would
        // take the type and class from the bytes after it.
        LimitCase{"leading_dot", ".abcd", false},
        LimitCase{"two_dots_in_a_row", "ab..cd", false},
        LimitCase{"trailing_dot", "ab.cd.", false},
        LimitCase{"empty_label_before_chosen_type", "_ep.a..\x0f",
                  false},
        LimitCase{"label_of_64", std::string(64, 'a') + ".example", false},
        LimitCase{"label_of_192_would_look_like_a_pointer", std::string(192, 'a') + ".com", false},
        // 3 x (1 + 63) + (1 + 61) = 254 bytes plus the zero byte: 255.
        LimitCase{"encoding_of_255", std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                         std::string(63, 'c') + "." + std::string(61, 'd'),
                  true},
        LimitCase{"encoding_of_256", std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                         std::string(63, 'c') + "." + std::string(62, 'd'),
                  false}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// --- Which datagram is the answer -----------------------------------------

struct AcceptanceCase {
  const char* label;
  // Address and port the datagram claims to come from; is_acceptable_answer compares both with the
  // server.
  platform::Endpoint from;
  Bytes datagram;
  bool accepted;
};

// The cases for another address and another port each differ from this endpoint in one part, so a
// check that looked at the other part alone would let them through.
const platform::Endpoint server{{{192, 0, 2, 53}}, 53};

// answer_without_question spells this value out as the bytes 0x42, 0xc3, and two acceptance cases
// change one of those bytes. A new value here has to be carried over to them.
constexpr std::uint16_t sample_id = 0x42c3;

// Dereferences the result unchecked, which holds because the fixed name is within the label and
// name limits. Each call builds the same bytes, so the query in the test and the one inside an
// answer match.
Bytes sample_query() { return *build_query("mail.example.org", QueryType::mx, sample_id); }

// Built from the query itself, so the identifier and question are echoed. The cases that damage an
// answer start from these bytes.
Bytes answer_to_sample() {
  return PacketBuilder::answering(sample_query()).mx("", 10, "mx.example.org").build();
}

// The count must not exceed the size of the input, as the range is not checked.
Bytes first_bytes(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Works on its own copy, and at() throws on an offset past the end, so a wrong offset fails the
// test instead of writing outside the buffer.
Bytes changed(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

// A bare 12-byte header with the sample identifier and flags 0x8180: response, recursion desired,
// recursion available, response code 0. The question count is 0 and answer_count lands in the low
// byte of the answer count, so it must stay below 256.
Bytes answer_without_question(int answer_count) {
  Bytes header = bytes_of({0x42, 0xc3, 0x81, 0x80, 0, 0, 0, answer_count, 0, 0, 0, 0});
  return header;
}

// Overwrites the last two bytes with the class, high byte first. That works because nothing
// follows the question in this packet; with a record added, the same offsets would hit the record
// instead.
Bytes answer_asking(const std::string& name, std::uint16_t type, std::uint16_t klass) {
  Bytes packet = PacketBuilder(sample_id, name, type).build();
  packet.at(packet.size() - 2) = static_cast<std::uint8_t>(klass >> 8);
  packet.at(packet.size() - 1) = static_cast<std::uint8_t>(klass & 0xff);
  return packet;
}

class AnswerAcceptance : public ::testing::TestWithParam<AcceptanceCase> {};

TEST_P(AnswerAcceptance, OnlyTheServersEchoOfTheQuestionIsTheAnswer) {
  // The query and the server stay the same for all the cases; the datagram and its sender are what
  // vary.
  EXPECT_EQ(is_acceptable_answer(sample_query(), GetParam().datagram, GetParam().from, server),
            GetParam().accepted);
}

// Cutting at 11 leaves the header one byte short, and cutting at 20 ends inside "example": 12
// header bytes, 5 for "mail", then the length and two letters. Setting byte 2 to 0x01 keeps
// recursion desired and clears the response bit. Types 15 and 16 are MX and TXT. Names compare
// without regard to letter case. A header that repeats no question is accepted while it claims no
// answers, and refused as soon as it claims one.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerAcceptance,
    ::testing::Values(
        AcceptanceCase{"the_answer", server, answer_to_sample(), true},
        AcceptanceCase{"another_address", {{{192, 0, 2, 54}}, 53}, answer_to_sample(), false},
        AcceptanceCase{"another_port", {{{192, 0, 2, 53}}, 5353}, answer_to_sample(), false},
        AcceptanceCase{"shorter_than_a_header", server,
                       first_bytes(answer_to_sample(), 11), false},
        AcceptanceCase{"another_high_id_byte", server, changed(answer_to_sample(), 0, 0x43), false},
        AcceptanceCase{"another_low_id_byte", server, changed(answer_to_sample(), 1, 0xc2), false},
        // A reflected copy of the query repeats the question and has no
        // answers: taken as the answer, it would say the name has nothing.
        AcceptanceCase{"the_query_itself", server, sample_query(), false},
        AcceptanceCase{"qr_bit_clear", server, changed(answer_to_sample(), 2, 0x01), false},
        AcceptanceCase{"question_name_in_other_case", server,
                       answer_asking("MAIL.Example.ORG", 15, 1), true},
        AcceptanceCase{"another_question_name", server, answer_asking("mail.example.com", 15, 1),
                       false},
        AcceptanceCase{"another_question_type", server, answer_asking("mail.example.org", 16, 1),
                       false},
        AcceptanceCase{"another_question_class", server, answer_asking("mail.example.org", 15, 3),
                       false},
        AcceptanceCase{"question_cut_short", server,
                       first_bytes(answer_to_sample(), 20), false},
        AcceptanceCase{"no_question_and_no_answers", server, answer_without_question(0), true},
        AcceptanceCase{"no_question_but_answers", server, answer_without_question(1), false}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// --- The exchange on the fake machine ----------------------------------------

Bytes a_answer(const Bytes& query) {
  return PacketBuilder::answering(query).a("", "192.0.2.10").build();
}

TEST(Exchange, SendsToPort53OfTheFirstServerOnly) {
  on_fresh_thread([] {
    // The platform is put in place for the thread it is created on, so it is built inside the
    // lambda and not before it.
    InstalledFakePlatform machine;
    machine.dns.server_text = "192.0.2.7 192.0.2.8,";
    // No responder is set, so the question runs into its time-out. The one entry in sent_to then
    // shows that the second server is not tried after the first stays silent.
    query_a("host.example.com");
    ASSERT_EQ(machine.sent_to.size(), 1u);
    EXPECT_EQ(machine.sent_to[0], (platform::Endpoint{{{192, 0, 2, 7}}, 53}));
    EXPECT_EQ(exchange_counters().timeouts, 1u);
  });
}

TEST(Exchange, AsksAServerGivenByHostNameAtItsAddress) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.dns.server_text = "ns.corp,";
    // The name is looked up through the platform and gives the address the fake server answers
    // from, which is why the last check compares with FakePlatform::server().
    machine.hosts["ns.corp"] = {{127, 0, 0, 1}};
    machine.responder = testing::answer_each_query(a_answer);
    EXPECT_EQ(query_a("host.example.com").value, (StringArray{"192.0.2.10", ""}));
    // at() throws if nothing was sent, so an unresolved server name shows as a failed test and not
    // as a read past the end.
    EXPECT_EQ(machine.sent_to.at(0), FakePlatform::server());
  });
}

struct GiveUpCase {
  const char* label;
  std::string server_text;
  std::string name;
  // Decides the expected failed_questions count as well: failed gives 1, while not_askable and
  // unencodable leave it at 0.
  ExchangeStatus status;
  // Applied after the server text is set and before the question is asked. The default does
  // nothing, for cases where the name or the server text is enough to stop the question.
  std::function<void(FakePlatform&)> fault = [](FakePlatform&) {};
  /// No socket could be opened, connected or written to.
  bool unreachable = false;
};

class ExchangeGivesUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(ExchangeGivesUp, WithoutADatagramOnTheWire) {
  const GiveUpCase& c = GetParam();
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.dns.server_text = c.server_text;
    c.fault(machine);
    // A working responder is in place on purpose: if a datagram did get out, it would be answered
    // and the checks for an empty value and the expected status would fail.
    machine.responder = testing::answer_each_query(a_answer);
    Asked<StringArray> asked = query_a(c.name);
    EXPECT_EQ(asked.value, StringArray{});
    EXPECT_EQ(asked.status, c.status);
    EXPECT_TRUE(machine.sent.empty());
    ExchangeCounters expected;
    // Without a server the question is counted as one that could not be asked.
    if (c.server_text.empty()) expected.no_server = 1;
    // Socket, connect and send faults count here in addition to failed_questions. A missing
    // server, a server name that does not resolve and a failed random source do not.
    expected.network_unreachable = c.unreachable ? 1 : 0;
    // A question that could not be asked is no failure; one that DNS could
    // not carry is.
    expected.failed_questions = c.status == ExchangeStatus::failed ? 1 : 0;
    // Compares the whole struct, starting from zeros, so a counter that moves without being
    // expected, such as timeouts, fails the case.
    EXPECT_EQ(exchange_counters(), expected);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeGivesUp,
    ::testing::Values(
        GiveUpCase{"four_characters", "127.0.0.1,", "ab.c", ExchangeStatus::not_askable},
        GiveUpCase{"unencodable_label", "127.0.0.1,", std::string(70, 'x') + ".com",
                   ExchangeStatus::unencodable},
        GiveUpCase{"leading_dot", "127.0.0.1,", ".host.example.com", ExchangeStatus::unencodable},
        GiveUpCase{"two_dots_in_a_row", "127.0.0.1,", "host..example.com",
                   ExchangeStatus::unencodable},
        GiveUpCase{"two_trailing_dots", "127.0.0.1,", "host.example.com..",
                   ExchangeStatus::unencodable},
        GiveUpCase{"lone_dot_left_of_four_characters", "127.0.0.1,", "ab.c.",
                   ExchangeStatus::not_askable},
        GiveUpCase{"no_server", "", "host.example.com", ExchangeStatus::failed},
        GiveUpCase{"first_server_entry_empty", ",127.0.0.1", "host.example.com",
                   ExchangeStatus::failed},
        GiveUpCase{"unresolvable_server_name", "ns.nowhere,", "host.example.com",
                   ExchangeStatus::failed},
        GiveUpCase{"no_random_bytes", "127.0.0.1,", "host.example.com", ExchangeStatus::failed,
                   [](FakePlatform& m) { m.random_fails = true; }},
        GiveUpCase{"no_socket", "127.0.0.1,", "host.example.com", ExchangeStatus::failed,
                   [](FakePlatform& m) { m.sockets_fail = true; }, true},
        GiveUpCase{"connect_fails", "127.0.0.1,", "host.example.com", ExchangeStatus::failed,
                   [](FakePlatform& m) { m.connects_fail = true; }, true},
        GiveUpCase{"send_fails", "127.0.0.1,", "host.example.com", ExchangeStatus::failed,
                   [](FakePlatform& m) { m.sends_fail = true; }, true}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// --- Failed questions ---------------------------------------------------------

struct FailedQuestionCase {
  const char* label;
  // Sets up the fake machine before the one question is asked; doing nothing leaves a server that
  // never answers.
  std::function<void(FakePlatform&)> script;
  // Expected value of failed_questions after that one question.
  std::uint64_t failed;
};

class FailedQuestions : public ::testing::TestWithParam<FailedQuestionCase> {};

// Every way a question can end without its whole answer counts once in
// failed_questions; an answer, a negative one too, counts nothing.
TEST_P(FailedQuestions, EachEndWithoutAWholeAnswerCountsOnce) {
  const FailedQuestionCase& c = GetParam();
  // The counters are read without a reset, so each case depends on its new thread starting them at
  // zero.
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    c.script(machine);
    query_a("host.example.com");
    EXPECT_EQ(exchange_counters().failed_questions, c.failed);
  });
}

// Echoes the question and sets the response code without adding records, so the code alone decides
// how the question ends.
Bytes answer_with_code(const Bytes& query, std::uint8_t code) {
  return PacketBuilder::answering(query).response_code(code).build();
}

// Response code 3 (no such name) is a complete negative answer and counts 0, while code 2 (server
// failure) counts 1. The two truncated cases differ in whether a TCP reply can be had.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedQuestions,
    ::testing::Values(
        FailedQuestionCase{"answered", [](FakePlatform& m) {
                             m.responder = testing::answer_each_query(a_answer);
                           }, 0},
        FailedQuestionCase{"no_such_name", [](FakePlatform& m) {
                             m.responder = testing::answer_each_query(
                                 [](const Bytes& q) { return answer_with_code(q, 3); });
                           }, 0},
        FailedQuestionCase{"silent_server", [](FakePlatform&) {}, 1},
        FailedQuestionCase{"server_failure", [](FakePlatform& m) {
                             m.responder = testing::answer_each_query(
                                 [](const Bytes& q) { return answer_with_code(q, 2); });
                           }, 1},
        FailedQuestionCase{"refused_port", [](FakePlatform& m) { m.port_unreachable = true; }, 1},
        FailedQuestionCase{"unreachable_network", [](FakePlatform& m) { m.sends_fail = true; },
                           1},
        FailedQuestionCase{"no_server", [](FakePlatform& m) { m.dns.server_text = ""; }, 1},
        FailedQuestionCase{"truncated_without_tcp", [](FakePlatform& m) {
                             // The datagram carries a usable address, but with the truncation bit
                             // set and no TCP responder the question still counts as failed.
                             m.responder = testing::answer_each_query([](const Bytes& q) {
                               return PacketBuilder::answering(q).truncated().a("", "192.0.2.1")
                                   .build();
                             });
                           }, 1},
        FailedQuestionCase{"truncated_then_whole_over_tcp", [](FakePlatform& m) {
                             m.responder = testing::answer_each_query([](const Bytes& q) {
                               return PacketBuilder::answering(q).truncated().build();
                             });
                             // The truncated datagram has no records here, so the whole answer can
                             // come from the TCP retry alone, and the question then counts
                             // nothing.
                             m.tcp_responder = [](const Bytes& q) {
                               return testing::stream_reply(a_answer(q));
                             };
                           }, 0}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(FailedQuestions, AQuestionTheBudgetRefusesCountsOnce) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(a_answer);
    // With {1, 0} the first question goes through and the second is refused. Both are asked while
    // the ScopedEvaluation below is alive.
    set_evaluation_budget({1, 0});
    ScopedEvaluation evaluation;
    EXPECT_EQ(query_a("host.example.com").status, ExchangeStatus::answered);
    // The refusal has a status of its own instead of failed, yet it adds one to failed_questions.
    // The answered question before it adds nothing, so the total is 1.
    EXPECT_EQ(query_a("other.example.com").status, ExchangeStatus::budget_exhausted);
    EXPECT_EQ(exchange_counters().failed_questions, 1u);
  });
}

// One trailing dot writes the name from the root: the question is the
// name without it, and so is the name remembered for the walk-up.
TEST(Exchange, TrailingDotAsksTheNameWithoutIt) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(a_answer);
    EXPECT_EQ(query_a("www.example.com.").value, (StringArray{"192.0.2.10", ""}));
    // The remembered name has lost the dot too, not just the question on the wire.
    EXPECT_EQ(current_query_name(), "www.example.com");
    ASSERT_EQ(machine.sent.size(), 1u);
    // The sent message has a drawn identifier and the expected one has 0, so the headers are left
    // out. The payload size is passed because the comparison covers all the bytes after the
    // header, including what build_query adds for it.
    EXPECT_EQ(question_section(machine.sent[0]),
              question_section(
                  *build_query("www.example.com", QueryType::a, 0, edns_udp_payload_size)));
  });
}

// The shortest length that is asked; "ab.c", one character less, is in the cases that give up as
// not_askable.
TEST(Exchange, FiveCharacterNameIsAsked) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(a_answer);
    EXPECT_EQ(query_a("ab.cd").value, (StringArray{"192.0.2.10", ""}));
    EXPECT_EQ(machine.sent.size(), 1u);
  });
}

TEST(Exchange, WithoutServersEveryQuestionRediscovers) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.dns.server_text = "";
    query_a("host.example.com");
    query_a("host.example.com");
    // Finding no server is not remembered: each of the two questions reads the configuration
    // again, so servers that appear later are picked up without a restart.
    EXPECT_EQ(machine.configured_dns_reads, 2);
    machine.dns.server_text = "127.0.0.1";
    machine.responder = testing::answer_each_query(a_answer);
    EXPECT_EQ(query_a("host.example.com").value, (StringArray{"192.0.2.10", ""}));
    // The third question makes the third read and finds a server; this fourth one uses what was
    // kept, so the count stays at 3.
    query_a("other.example.com");
    EXPECT_EQ(machine.configured_dns_reads, 3) << "found servers are kept";
  });
}

struct TimeoutCase {
  const char* setting;
  // Fake milliseconds spent waiting, not real time, so the long cases run as fast as the short
  // ones.
  int waited_ms;
};

class SilentServer : public ::testing::TestWithParam<TimeoutCase> {};

// The wait is bounded by the time-out rounded down to 10 ms, measured on
// the platform's clock from the send.
TEST_P(SilentServer, WaitEndsAtTheTimeOut) {
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = GetParam().setting;
    Asked<StringArray> asked = query_a("host.example.com");
    EXPECT_EQ(asked.status, ExchangeStatus::failed);
    EXPECT_EQ(asked.value, StringArray{});
    // The exact total matters: a wait split into several polls must still add up to the time-out.
    EXPECT_EQ(machine.waited.count(), GetParam().waited_ms);
    EXPECT_EQ(exchange_counters().timeouts, 1u);
    EXPECT_EQ(exchange_counters().datagrams_sent, 1u);
  });
}

// "109" is rounded down to 100, "50" is raised to 100, and "3000" is used as it stands.
INSTANTIATE_TEST_SUITE_P(Cases, SilentServer,
                         ::testing::Values(TimeoutCase{"100", 100}, TimeoutCase{"50", 100},
                                           TimeoutCase{"109", 100}, TimeoutCase{"3000", 3000},
                                           TimeoutCase{"", 10000}),
    kalvora::test::named_by([](const TimeoutCase& c) { return std::string(std::string("setting ") + c.setting); }));

TEST(Exchange, StrayDatagramsAreDroppedAndTheRealAnswerTaken) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = [](const Bytes& query) {
      Bytes answer = a_answer(query);
      Bytes wrong_id = answer;
      // Flipping all bits of the first byte makes the identifier differ whatever value was drawn;
      // a fixed replacement could match by chance.
      wrong_id[0] ^= 0xff;
      // Rebuilds the identifier from its two bytes, high byte first, so this datagram has the
      // right identifier and is refused for its question alone.
      Bytes wrong_question = PacketBuilder(static_cast<std::uint16_t>(query[0] << 8 | query[1]),
                                           "other.example.com", 1)
                                 .a("", "192.0.2.66")
                                 .build();
      // Order matters: the real answer is last, so the others must be passed over first. The two
      // from another port and another address never reach the exchange. The wrong identifier, the
      // wrong question and the reflected query do, which makes the three counted as dropped.
      return std::vector<Delivery>{{{{{127, 0, 0, 1}}, 5353}, answer},
                                   {{{{127, 0, 0, 2}}, 53}, answer},
                                   {FakePlatform::server(), wrong_id},
                                   {FakePlatform::server(), wrong_question},
                                   {FakePlatform::server(), query},
                                   {FakePlatform::server(), answer}};
    };
    EXPECT_EQ(query_a("host.example.com").value, (StringArray{"192.0.2.10", ""}));
    ExchangeCounters counters = exchange_counters();
    // The socket is connected to the server: the kernel never hands over
    // what other addresses and ports send.
    EXPECT_EQ(counters.datagrams_dropped, 3u);
    EXPECT_EQ(counters.answers_accepted, 1u);
    EXPECT_EQ(counters.timeouts, 0u);
  });
}

// --- The wait's bound, in fake time ------------------------------------------

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A correct answer except for its identifier. XOR with a nonzero value always changes the byte, so
// it cannot match the query it was made from.
Bytes stray_for(const Bytes& query) {
  Bytes stray = a_answer(query);
  stray[0] ^= 0x5a;
  return stray;
}

// The delay runs in fake time and shows in the length of the call: an answer after 99 ms ends the
// call at 99 ms.
Arrival answer_after(milliseconds after, const Bytes& query) {
  return {after, {FakePlatform::server(), a_answer(query)}};
}

Arrival stray_after(milliseconds after, const Bytes& query) {
  return {after, {FakePlatform::server(), stray_for(query)}};
}

struct ArrivalCase {
  const char* label;
  // Called with the query that was sent, because the identifier to echo is not known before then.
  std::function<std::vector<Arrival>(const Bytes&)> script;
  bool answered;
  // Strays taken from the socket and refused before the call ended; those due later are not
  // counted.
  std::uint64_t dropped;
  // Fake time from just before the question until it returns. The test checks it exactly, so
  // ending early fails as well as ending late.
  milliseconds call_time;
};

class ScriptedArrivals : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(ScriptedArrivals, AnAnswerWithinTheTimeOutIsTakenAndNothingElse) {
  const ArrivalCase& c = GetParam();
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    machine.timed_responder = c.script;
    auto start = machine.clock;
    Asked<StringArray> asked = query_a("host.example.com");
    EXPECT_EQ(asked.status, c.answered ? ExchangeStatus::answered : ExchangeStatus::failed);
    EXPECT_EQ(asked.value, c.answered ? (StringArray{"192.0.2.10", ""}) : StringArray{});
    EXPECT_EQ(exchange_counters().datagrams_dropped, c.dropped);
    EXPECT_EQ(exchange_counters().timeouts, c.answered ? 0u : 1u);
    EXPECT_EQ(machine.clock - start, c.call_time);
  });
}

// Runs on to 195 ms, well past the 100 ms time-out, so the strays do not stop before the wait
// should. Those at 5, 10 and so on up to 100 ms are taken, which gives the 20 the case expects.
std::vector<Arrival> strays_every_5_ms(const Bytes& query) {
  std::vector<Arrival> script;
  for (int at = 5; at < 200; at += 5) script.push_back(stray_after(milliseconds(at), query));
  return script;
}

// Strays must not restart the wait: with one every 5 ms, a wait that began anew after each would
// run past 100 ms. The answer at 101 ms is not waited for, and the call ends at 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedArrivals,
    ::testing::Values(
        ArrivalCase{"answer_just_in_time",
                    [](const Bytes& q) { return std::vector{answer_after(milliseconds(99), q)}; },
                    true, 0, milliseconds(99)},
        ArrivalCase{"answer_too_late",
                    [](const Bytes& q) { return std::vector{answer_after(milliseconds(101), q)}; },
                    false, 0, milliseconds(100)},
        ArrivalCase{"strays_then_the_answer",
                    [](const Bytes& q) {
                      return std::vector{stray_after(milliseconds(10), q),
                                         stray_after(milliseconds(20), q),
                                         stray_after(milliseconds(30), q),
                                         answer_after(milliseconds(40), q)};
                    },
                    true, 3, milliseconds(40)},
        ArrivalCase{"strays_until_the_end", strays_every_5_ms, false, 20, milliseconds(100)}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct FloodCase {
  const char* label;
  // Gap between flood datagrams; 0 means the queue never runs empty.
  microseconds every;
  bool answer_at_50_ms;
  // Whether the answer is reached in time. It can be false even when an answer was sent, if strays
  // keep it from being taken.
  bool answered;
};

class Flooded : public ::testing::TestWithParam<FloodCase> {};

// A sender that keeps the port busy faster than datagrams can be taken
// would hold a wait that drains the queue before it looks at the clock.
TEST_P(Flooded, WaitEndsByTheTimeOut) {
  const FloodCase& c = GetParam();
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    // Made before the real query exists, so it cannot be derived from the drawn identifier as
    // other strays are. Its own identifier is 0 with 0x5a mixed into the high byte, 0x5a00; the
    // question is the right one, so the identifier alone gets it refused.
    Bytes stray = stray_for(*build_query("host.example.com", QueryType::a, 0));
    machine.flood = testing::Flood{{FakePlatform::server(), stray}, c.every};
    // Taking a datagram moves the fake clock by 5 microseconds. Without a cost, time would stand
    // still while an endless queue is drained and the time-out could not come.
    machine.receive_cost = microseconds(5);
    if (c.answer_at_50_ms) {
      machine.timed_responder = [](const Bytes& q) {
        return std::vector{answer_after(milliseconds(50), q)};
      };
    }
    auto start = machine.clock;
    Asked<StringArray> asked = query_a("host.example.com");
    EXPECT_EQ(asked.status, c.answered ? ExchangeStatus::answered : ExchangeStatus::failed);
    // One receive may begin just before the time-out and end after it, so the limit is 100 ms plus
    // one receive cost.
    EXPECT_LE(machine.clock - start, milliseconds(100) + machine.receive_cost);
    // Every stray taken was counted, and no more than time allowed.
    EXPECT_GT(exchange_counters().datagrams_dropped, 0u);
    // 100,000 microseconds at 5 per datagram allow 20,000 strays, plus the one that may straddle
    // the end.
    EXPECT_LE(exchange_counters().datagrams_dropped, 100'000u / 5u + 1u);
  });
}

// At one stray every 20 microseconds and 5 to take each, the queue runs empty between strays and
// the answer at 50 ms is reached. With a gap of 0 it never does, and the question fails although
// an answer was sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, Flooded,
    ::testing::Values(FloodCase{"endless_queue", microseconds(0), false, false},
                      FloodCase{"endless_queue_hides_the_answer", microseconds(0), true, false},
                      FloodCase{"flood_slower_than_the_drain", microseconds(20), true, true}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(Exchange, FailedPollEndsTheExchangeAtOnce) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    // The responder below would answer, so the failed status comes from the poll alone. No time
    // passes and no time-out is counted, which keeps a broken wait apart from a silent server.
    machine.waits_fail = true;
    machine.responder = testing::answer_each_query(a_answer);
    Asked<StringArray> asked = query_a("host.example.com");
    EXPECT_EQ(asked.status, ExchangeStatus::failed);
    EXPECT_EQ(machine.waited, milliseconds(0));
    EXPECT_EQ(exchange_counters().timeouts, 0u);
  });
}

// --- Identifiers and the answer buffer ---------------------------------------

TEST(QueryIdentifier, AllSixteenBitsComeFromTheRandomSource) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    // The fake's random bytes count up from here, so the four bytes 0x5a to 0x5d must appear in
    // order across the two queries. A byte that was fixed, skipped or used twice would break the
    // sequence.
    machine.next_random = 0x5a;
    machine.responder = testing::answer_each_query(a_answer);
    query_a("one.example.com");
    query_a("two.example.com");
    ASSERT_EQ(machine.sent.size(), 2u);
    EXPECT_EQ(Bytes(machine.sent[0].begin(), machine.sent[0].begin() + 2), bytes_of({0x5a, 0x5b}));
    EXPECT_EQ(Bytes(machine.sent[1].begin(), machine.sent[1].begin() + 2), bytes_of({0x5c, 0x5d}));
  });
}

TEST(QueryIdentifier, OneDrawFromTheRandomSourceServesManyQueries) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(a_answer);
    // Uses up exactly one draw, so the next question is the first to need a second. The loop
    // follows query_ids_per_draw and holds if that constant changes.
    for (std::size_t i = 0; i < query_ids_per_draw; ++i) query_a("host.example.com");
    EXPECT_EQ(machine.random_draws, 1);
    query_a("host.example.com");
    EXPECT_EQ(machine.random_draws, 2);
  });
}

TEST(AnswerBuffer, ByteOneIsTheEndMarkerWhateverTheIdentifier) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    // Gives the identifier 0x10, 0x11. The decoder must see 0x10 still in byte 0 but the end
    // marker in byte 1, where 0x11 was received.
    machine.next_random = 0x10;
    machine.responder = testing::answer_each_query(a_answer);
    Bytes first_bytes_seen;
    // The callback sees the buffer as decoders get it, after the marker is written, and the 1 it
    // returns comes back as asked.value. That check proves the callback ran and the bytes were
    // really captured.
    auto asked = ask_and_decode<int>("host.example.com", QueryType::a, 16, [&](AnswerBuffer& answer) {
      first_bytes_seen = {answer.bytes[0], answer.bytes[1]};
      return 1;
    });
    EXPECT_EQ(asked.value, 1);
    EXPECT_EQ(first_bytes_seen, bytes_of({0x10, answer_end_marker}));
  });
}

// --- Sockets -------------------------------------------------------------------

TEST(Sockets, LoopbackServerKeepsOneConnectedSocketPerThread) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(a_answer);
    // Three questions open one socket but still send three datagrams, so the saving is in sockets
    // and not in questions.
    for (int i = 0; i < 3; ++i) query_a("host.example.com");
    EXPECT_EQ(machine.sockets_opened, 1);
    EXPECT_EQ(machine.sent_to, std::vector<platform::Endpoint>(3, FakePlatform::server()));
  });
}

// A host (or a test) that puts another platform in place on the thread
// gets sockets of that platform; the kept socket of the one before, which
// may be gone by then, is let go unused.
TEST(Sockets, KeptSocketIsNotUsedThroughAnotherPlatform) {
  on_fresh_thread([] {
    // The platform is destroyed at the end of each round while the thread lives on, so whatever
    // the thread keeps outlasts it. A kept socket used again would leave sockets_opened at 0 in
    // the later rounds.
    for (int round = 0; round < 3; ++round) {
      InstalledFakePlatform machine;
      machine.responder = testing::answer_each_query(a_answer);
      EXPECT_EQ(query_a("host.example.com").value, (StringArray{"192.0.2.10", ""}));
      EXPECT_EQ(machine.sockets_opened, 1);
      EXPECT_EQ(machine.sent.size(), 1u);
    }
  });
}

TEST(Sockets, OtherServersGetAFreshSocketPerQuery) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.dns.server_text = "192.0.2.7,";
    // Nobody answers at this address, so each question waits out its time-out; the setting keeps
    // that to 100 ms of fake time.
    machine.settings["Veltrane/DNSTimeout"] = "100";
    for (int i = 0; i < 3; ++i) query_a("host.example.com");
    EXPECT_EQ(machine.sockets_opened, 3);
  });
}

TEST(Sockets, KeptSocketIsReopenedAfterAnError) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    // The refused port is an error on the kept socket, which is then given up. The second question
    // opens a new one and the third uses it again, hence two opened in all.
    machine.port_unreachable = true;
    EXPECT_EQ(query_a("host.example.com").status, ExchangeStatus::failed);
    machine.port_unreachable = false;
    machine.responder = testing::answer_each_query(a_answer);
    EXPECT_EQ(query_a("host.example.com").value, (StringArray{"192.0.2.10", ""}));
    query_a("host.example.com");
    EXPECT_EQ(machine.sockets_opened, 2);
  });
}

TEST(Sockets, FailedSendOnTheKeptSocketIsTriedOnceOnANewOne) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(a_answer);
    query_a("host.example.com");
    // The kept socket from the first question fails to send, one new socket is opened and fails as
    // well, and the exchange stops there: two opened, not more.
    machine.sends_fail = true;
    EXPECT_EQ(query_a("host.example.com").status, ExchangeStatus::failed);
    EXPECT_EQ(machine.sockets_opened, 2);
    machine.sends_fail = false;
    EXPECT_EQ(query_a("host.example.com").value, (StringArray{"192.0.2.10", ""}));
    // The socket whose send failed was not kept, so the next question opens a third even though
    // sending works again.
    EXPECT_EQ(machine.sockets_opened, 3);
  });
}

// A forked child shares the parent's descriptor and random bytes: the
// parent would read the child's answers and use the same identifiers.
TEST(Sockets, ForkedChildOpensItsOwnAndDrawsItsOwnIdentifiers) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(a_answer);
    query_a("host.example.com");
    // Stands in for a fork: the change of generation makes the thread drop both its kept socket
    // and its unused random bytes, so each count goes from 1 to 2.
    ++machine.generation;
    query_a("host.example.com");
    EXPECT_EQ(machine.sockets_opened, 2);
    EXPECT_EQ(machine.random_draws, 2);
  });
}

TEST(Exchange, AnswerCountZeroIsAnAnswerWithoutAddresses) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(
        [](const Bytes& query) { return PacketBuilder::answering(query).build(); });
    Asked<StringArray> asked = query_a("gone.example.com");
    EXPECT_EQ(asked.status, ExchangeStatus::answered);
    // The list has no entries at all here, not even the trailing empty one that follows found
    // values.
    EXPECT_EQ(asked.value, StringArray{});
  });
}

TEST(Exchange, RemembersTheNameAsked) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query(a_answer);
    // The name is remembered with its letter case as the caller gave it.
    query_a("Host.Example.com");
    EXPECT_EQ(current_query_name(), "Host.Example.com");
  });
}

TEST(Exchange, MxHostsComeSortedWithATrailingEmptyEntry) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query([](const Bytes& query) {
      // Added with the worst preference first, so the order of the answer cannot pass for the
      // sorted one: both hosts of preference 10 must come before the one of 20. The two equal ones
      // arrive in alphabetical order, so this test does not tell a sort by name from one that
      // keeps the order of arrival.
      return PacketBuilder::answering(query)
          .mx("", 20, "b.example.net")
          .mx("", 10, "a.example.net")
          .mx("", 10, "c.example.net")
          .build();
    });
    EXPECT_EQ(query_mx_hosts("example.net").value,
              (StringArray{"a.example.net", "c.example.net", "b.example.net", ""}));
  });
}

}  // namespace
}  // namespace kalvora::resolver
