// Caller-ID record retrieval: the record cut out of raw TXT answers byte by
// byte, the query names, and the memos of DNSClass and its workers in front
// of the TXT question.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "callerid/cid_records.h"
#include "support/zone_runner.h"
#include "component/dns_class_state.h"
#include "kalvora/dns_class.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"

namespace kalvora {
namespace {

using detail::DNSClassAccess;
using testing::Bytes;
using testing::FakeZone;
using testing::InstalledFakePlatform;
using testing::on_fresh_thread;
using testing::PacketBuilder;
using testing::txt_data;
using testing::with_zone;

constexpr auto type_txt = FakeZone::type_txt;

// The identifier's low byte is the end marker of every accepted answer.
constexpr std::uint16_t answer_id = 0x4200 | resolver::answer_end_marker;

const std::string published =
    R"(<ep xmlns="http://ms.net/1"><out><m><a>192.0.2.1</a></m></out></ep>)";
const std::string extracted = "<ep xmlns=http://ms.net/1><out><m><a>192.0.2.1</a></m></out></ep>";

resolver::AnswerBuffer buffer_of(const Bytes& message) {
  resolver::AnswerBuffer buffer;
  buffer.hold(message);
  return buffer;
}

// An answer holding one TXT record per entry of `records`.
resolver::AnswerBuffer txt_answer(const std::vector<std::vector<std::string>>& records) {
  PacketBuilder answer(answer_id, "_ep.example.com", type_txt);
  for (const auto& strings : records) answer.raw_answer("", type_txt, txt_data(strings));
  return buffer_of(answer.build());
}

struct ExtractCase {
  const char* label;
  std::vector<std::vector<std::string>> records;
  std::string record;
};

class CidExtraction : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(CidExtraction, CutsTheRecordOutOfTheAnswer) {
  EXPECT_EQ(callerid::extract_cid_record(txt_answer(GetParam().records)), GetParam().record);
}

const std::string head = R"(<ep xmlns="http://ms.net/1"><out><a>192.0.2.1</a>)";
const std::string head_extracted = "<ep xmlns=http://ms.net/1><out><a>192.0.2.1</a>";

// A second string of exactly `length` characters, blanks before the tags.
std::string string_of_length(std::size_t length) {
  std::string tail = length >= 11 ? "</out></ep>" : "</ep>";
  return std::string(length - std::min(length, tail.size()), ' ') + tail.substr(0, length);
}

ExtractCase second_string(const char* label, std::size_t length, const std::string& record) {
  return {label, {{head, string_of_length(length)}}, record};
}

std::string kept_length_byte(std::size_t length) {
  return head_extracted + static_cast<char>(length) + string_of_length(length);
}

INSTANTIATE_TEST_SUITE_P(
    RawAnswers, CidExtraction,
    ::testing::Values(
        ExtractCase{"OneStringLosesItsQuotesAndLengthByte", {{published}}, extracted},
        ExtractCase{"MixedCaseIsLowered",
                    {{R"(<EP XMLNS="HTTP://MS.NET/1"><Out><M><A>192.0.2.1</A></M></Out></EP>)"}},
                    extracted},
        ExtractCase{"NamespaceMissing",
                    {{R"(<ep xmlns="urn:example"><out><a>192.0.2.1</a></out></ep>)"}}, ""},
        ExtractCase{"NoRecordStart", {{R"(<ep><x xmlns="http://ms.net/1"/></ep>)"}}, ""},
        ExtractCase{"NotARecord", {{"v=spf1 -all"}}, ""},
        ExtractCase{"TabsAndLineBreaksVanish",
                    {{"<ep xmlns=\"http://ms.net/1\">\r\n\t<out>\n<a>192.0.2.1</a></out></ep>"}},
                    "<ep xmlns=http://ms.net/1><out><a>192.0.2.1</a></out></ep>"},
        ExtractCase{"BracketsAnd168AndByte15Vanish",
                    {{"<ep xmlns=\"http://ms.net/1\">[\xA8\x0F<out></out></ep>"}},
                    "<ep xmlns=http://ms.net/1><out></out></ep>"},
        ExtractCase{"HighCapitalsAreLowered",
                    {{"<ep xmlns=\"http://ms.net/1\"><out>\xC9\xD6</out></ep>"}},
                    "<ep xmlns=http://ms.net/1><out>\xE9\xF6</out></ep>"},
        ExtractCase{"Byte192InsideEndsTheRecord",
                    {{"<ep xmlns=\"http://ms.net/1\"><out>\xC0<a>192.0.2.1</a></out></ep>"}},
                    "<ep xmlns=http://ms.net/1><out>"},
        ExtractCase{"TheEndMarkerInsideEndsTheRecord",
                    {{"<ep xmlns=\"http://ms.net/1\"><out>\x81<a>192.0.2.1</a></out></ep>"}},
                    "<ep xmlns=http://ms.net/1><out>"},
        ExtractCase{"TextBeforeTheStartIsCutOff",
                    {{"spf and more <ep xmlns=\"http://ms.net/1\"><out></out></ep>"}},
                    "<ep xmlns=http://ms.net/1><out></out></ep>"},
        ExtractCase{"OnlyTheFirstStartCounts",
                    {{"<ep xmlns=\"http://ms.net/1\"><out></out></ep><ep xmlns=\"x\"></ep>"}},
                    "<ep xmlns=http://ms.net/1><out></out></ep><ep xmlns=x></ep>"},
        // Behind the first record, the compression pointer that starts the
        // next record's name ends the text.
        ExtractCase{"AFurtherRecordIsNotRead",
                    {{published}, {R"(<ep xmlns="http://ms.net/1"><out>x</out></ep>)"}},
                    extracted},
        // The namespace name may stand anywhere in the answer.
        ExtractCase{"NamespaceInAnotherRecord",
                    {{R"(<ep xmlns="urn:x"><out></out></ep>)"}, {"http://MS.net/1"}},
                    "<ep xmlns=urn:x><out></out></ep>"},
        // The length byte of every further string is a character of the
        // record, unless it is one of the dropped or the ending values.
        second_string("LengthByteKept", 26, kept_length_byte(26)),
        second_string("LengthByte11Kept", 11, kept_length_byte(11)),
        second_string("LengthByte9Dropped", 9, head_extracted + string_of_length(9)),
        second_string("LengthByte10Dropped", 10, head_extracted + string_of_length(10)),
        second_string("LengthByte13Dropped", 13, head_extracted + string_of_length(13)),
        second_string("LengthByte15Dropped", 15, head_extracted + string_of_length(15)),
        second_string("LengthByte34Dropped", 34, head_extracted + string_of_length(34)),
        second_string("LengthByte91Dropped", 91, head_extracted + string_of_length(91)),
        second_string("LengthByte168Dropped", 168, head_extracted + string_of_length(168)),
        second_string("LengthByte1Ends", 1, head_extracted),
        second_string("LengthByte192Ends", 192, head_extracted),
        second_string("LengthByteOfTheEndMarkerEnds", resolver::answer_end_marker,
                      head_extracted),
        second_string("EmptyStringEnds", 0, head_extracted)),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(CidExtraction, RecordRunningToTheLastByteOfAFullAnswerIsKeptWhole) {
  // Strings of 120 "x", whose length bytes are "x" too, fill the answer to
  // its last byte; blanks in the first string make them fit exactly.
  const std::size_t filler_bytes = 121;
  const std::size_t fixed = PacketBuilder(answer_id, "_ep.example.com", type_txt).build().size() +
                            12;  // the record's owner pointer, type, class, TTL and length
  auto room_after = [&](std::size_t padding) {
    return resolver::max_answer_size - fixed - (head.size() + padding + 1);
  };
  std::size_t padding = 0;
  while (room_after(padding) % filler_bytes != 0) ++padding;
  std::size_t fillers = room_after(padding) / filler_bytes;
  std::vector<std::string> strings{head + std::string(padding, ' ')};
  strings.insert(strings.end(), fillers, std::string(filler_bytes - 1, 'x'));
  Bytes message = PacketBuilder(answer_id, "_ep.example.com", type_txt)
                      .raw_answer("", type_txt, txt_data(strings))
                      .build();
  ASSERT_EQ(message.size(), resolver::max_answer_size);
  EXPECT_EQ(callerid::extract_cid_record(buffer_of(message)),
            head_extracted + std::string(padding, ' ') + std::string(fillers * filler_bytes, 'x'));
}

// An answer over TCP may be far longer than a datagram: the record is
// found behind kilobytes of other TXT records, and the padding after the
// message ends it.
TEST(CidExtraction, ReadsTheWholeOfALongMessage) {
  for (int before : {3, 50}) {
    SCOPED_TRACE(before);
    PacketBuilder answer(answer_id, "_ep.example.com", type_txt);
    for (int i = 0; i < before; ++i) {
      answer.raw_answer("", type_txt, txt_data({std::string(250, 'v'), std::string(250, 'w'),
                                                std::string(250, 'x'), std::string(250, 'y')}));
    }
    answer.raw_answer("", type_txt, txt_data({published}));
    Bytes message = answer.build();
    ASSERT_GT(message.size(), resolver::max_answer_size);
    EXPECT_EQ(callerid::extract_cid_record(buffer_of(message)), extracted);
  }
}

struct NameCase {
  std::string argument;
  std::string query_name;
};

TEST(QueryName, AnAddressAndItsDomainReachTheSameName) {
  const NameCase cases[] = {
      {"example.com", "_ep.example.com"},
      {"user@example.com", "_ep.example.com"},
      {"user@  example.com  ", "_ep.example.com"},
      {"_ep.example.com", "_ep.example.com"},
      // The prefix test is case-sensitive.
      {"_EP.example.com", "_ep._EP.example.com"},
      {"_epsilon.example.com", "_epsilon.example.com"},
      {"a@b@example.com", "_ep.b@example.com"},
      {"", "_ep."},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(callerid::cid_query_name(c.argument), c.query_name) << c.argument;
  }
}

TEST(QueryCidTxt, AsksTheTxtQuestionAndExtracts) {
  FakeZone zone;
  zone.txt("_ep.example.com", {published});
  with_zone(zone, [&](auto& machine) {
    EXPECT_EQ(callerid::query_cid_txt("_ep.example.com"), extracted);
    ASSERT_EQ(machine.sent.size(), 1u);
    EXPECT_EQ(testing::question_type(machine.sent[0]), type_txt);
  });
}

TEST(QueryCidTxt, EmptyWithoutAnswerRecordsOrAnswer) {
  FakeZone zone;
  zone.silent("_ep.silent.example", type_txt);
  with_zone(zone, [&](auto& machine) {
    EXPECT_EQ(callerid::query_cid_txt("_ep.none.example"), "");
    EXPECT_EQ(callerid::query_cid_txt("_ep.silent.example"), "");
    EXPECT_EQ(machine.sent.size(), 2u);
    // "_ep." alone, the name of an empty domain, is too short to ask.
    EXPECT_EQ(callerid::query_cid_txt("_ep."), "");
    EXPECT_EQ(machine.sent.size(), 2u);
  });
}

TEST(GetCidRecords, ObjectAndWorkerAnswerFromTheirMemos) {
  FakeZone zone;
  zone.txt("_ep.example.com", {published});
  with_zone(zone, [&](auto&) {
    DNSClass dns;
    EXPECT_EQ(dns.get_cid_records("example.com"), extracted);
    EXPECT_EQ(dns.get_cid_records("example.com"), extracted);  // the object's memo
    EXPECT_EQ(dns.get_cid_records("_ep.example.com"), extracted);  // same key
    EXPECT_EQ(zone.asked("_ep.example.com", type_txt), 1);
    EXPECT_EQ(dns.get_cid_records("none.example.com"), "");
    EXPECT_EQ(dns.get_cid_records("none.example.com"), "") << "an empty record is remembered";
    EXPECT_EQ(zone.asked("_ep.none.example.com", type_txt), 1);
  });
}

TEST(GetCidRecords, TwoAddressesOfOneDomainAreTwoQuestionsOfTheObject) {
  FakeZone zone;
  zone.txt("_ep.example.com", {published});
  with_zone(zone, [&](auto&) {
    DNSClass dns;
    EXPECT_EQ(dns.get_cid_records("a@example.com"), extracted);
    // Not the object's memo (keyed by "_ep.b@example.com" now) but the next
    // worker, which asks the domain's name once more.
    EXPECT_EQ(dns.get_cid_records("b@example.com"), extracted);
    EXPECT_EQ(zone.asked("_ep.example.com", type_txt), 2);
    const auto& state = DNSClassAccess::state(dns);
    EXPECT_EQ(state.memos.get_cid_records.key[0], "_ep.b@example.com");
    EXPECT_EQ(state.workers[1].caches().memos.get_cid_records.key[0], "_ep.example.com");
  });
}

}  // namespace
}  // namespace kalvora
