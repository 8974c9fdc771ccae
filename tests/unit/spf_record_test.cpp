// SPF records cut out of raw TXT answers, byte for byte, and asked for
// through DNSClass and its workers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "component/dns_class_state.h"
#include "kalvora/dns_class.h"
#include "resolver/exchange.h"
#include "spf/spf_record.h"
#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/zone_runner.h"
#include "support/fresh_thread.h"
#include "text/text_rules.h"

namespace kalvora::spf {
namespace {

using testing::Bytes;
using testing::FakeZone;
using testing::with_zone;
using testing::InstalledFakePlatform;
using testing::PacketBuilder;

constexpr std::uint16_t txt_type = FakeZone::type_txt;

// A TXT answer for example.org holding one record per element, each given
// as its raw record data.
Bytes txt_answer(const std::vector<Bytes>& records) {
  // The low byte of the message id is set to the end marker, so byte 1 of each message built here
  // holds that value. It stands before any record text, and RewritesControlBytesOfTheBufferInPlace
  // relies on finding it there.
  PacketBuilder packet(0x4200 | resolver::answer_end_marker, "example.org", txt_type);
  // Each record goes in with an empty owner name, which puts a two-byte compression pointer in
  // front of it. With type, class, TTL and data length that makes 12 bytes of record header, the
  // figure ReadsAFullMessageToItsLastByte subtracts.
  for (const Bytes& data : records) packet.raw_answer("", txt_type, data);
  return packet.build();
}

Bytes strings(const std::vector<std::string>& pieces) { return testing::txt_data(pieces); }

// Record data whose length bytes are given: a record split over several
// strings, the later length bytes chosen to show how each value is read.
Bytes with_length_bytes(const std::vector<std::pair<std::uint8_t, std::string>>& pieces) {
  Bytes out;
  for (const auto& [length, text] : pieces) {
    out.push_back(length);
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

// A second string of exactly `length` characters beginning with `text`.
std::pair<std::uint8_t, std::string> string_of_length(std::uint8_t length, std::string text) {
  text.resize(length, 'x');
  return {length, text};
}

resolver::AnswerBuffer buffer_holding(const Bytes& message) {
  resolver::AnswerBuffer buffer;
  buffer.hold(message);
  return buffer;
}

// Verification strings of the kind large domains publish beside their SPF
// record: `count` records of 4 strings of 250 characters each.
std::vector<Bytes> verification_records(int count) {
  std::vector<Bytes> records;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> pieces;
    for (char c : std::string("wxyz")) pieces.push_back("site-verification=" + std::string(232, c));
    records.push_back(strings(pieces));
  }
  return records;
}

// Extraction rewrites the buffer it reads, so each call fills a fresh one and the caller's message
// stays usable for another run.
std::string extracted(const Bytes& message) {
  resolver::AnswerBuffer buffer = buffer_holding(message);
  return extract_spf_record(buffer);
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores only. An empty record means that the answer holds no SPF record.
struct ExtractionCase {
  const char* label;
  Bytes answer;
  std::string record;
};

// The instantiation below registers its tests under "Answers/Extraction", so the plain TESTs that
// also use the name Extraction form a separate suite and may have a different fixture class.
class Extraction : public ::testing::TestWithParam<ExtractionCase> {};

TEST_P(Extraction, CutsTheFirstSpfRecordOutOfTheAnswer) {
  EXPECT_EQ(extracted(GetParam().answer), GetParam().record);
}

const std::string plain_record = "v=spf1 a mx -all";

// The tag is matched in its exact case, while the text after it is lower-cased: "V=SPF1" finds
// nothing, "A MX -ALL" is read. Sixteen blanks leave one and seventeen leave two, the counts that
// four rounds of halving give: 17, 9, 5, 3, 2. In the split records the second length byte decides
// what follows: 7 and 224 act as a blank between "a" and "mx", 65 joins the text as "a", and 1,
// 192, 193, 225 and the end marker end the record, after which " -all" is added.
INSTANTIATE_TEST_SUITE_P(
    Answers, Extraction,
    ::testing::Values(
        ExtractionCase{"one_string", txt_answer({strings({plain_record})}), plain_record},
        ExtractionCase{"no_all_term", txt_answer({strings({"v=spf1 a mx"})}), plain_record},
        // The appended "-all" is why a redirect is followed only after the
        // record failed.
        ExtractionCase{"redirect_alone", txt_answer({strings({"v=spf1 redirect=_spf.example.org"})}),
                       "v=spf1 redirect=_spf.example.org -all"},
        ExtractionCase{"softfail_kept", txt_answer({strings({"v=spf1 ip4:192.0.2.0/24 ~all"})}),
                       "v=spf1 ip4:192.0.2.0/24 ~all"},
        ExtractionCase{"text_after_softfail_cut",
                       txt_answer({strings({"v=spf1 ip4:192.0.2.0/24 ~all a:late.example.org"})}),
                       "v=spf1 ip4:192.0.2.0/24 ~all"},
        ExtractionCase{"text_after_fail_cut", txt_answer({strings({"v=spf1 a -all mx ?all"})}),
                       "v=spf1 a -all"},
        ExtractionCase{"pass_all_ends_it", txt_answer({strings({"v=spf1 +all a"})}), "v=spf1 +all"},
        ExtractionCase{"neutral_before_fail", txt_answer({strings({"v=spf1 ?all -all"})}),
                       "v=spf1 ?all"},
        ExtractionCase{"sender_id_pra",
                       txt_answer({strings({"v=spf2.0/pra ip4:192.0.2.1 -all"})}),
                       "v=spf1 ip4:192.0.2.1 -all"},
        ExtractionCase{"sender_id_mfrom_pra", txt_answer({strings({"v=spf2.0/mfrom,pra a -all"})}),
                       "v=spf1/mfrom,pra a -all"},
        ExtractionCase{"sender_id_submitter",
                       txt_answer({strings({"v=spf2/submitter mx -all"})}), "v=spf1 mx -all"},
        ExtractionCase{"other_text_first",
                       txt_answer({strings({"google-site-verification=abc"}), strings({plain_record})}),
                       plain_record},
        // The next record's owner name is a compression pointer: 192, read
        // lower-cased as 224, ends the record.
        ExtractionCase{"ends_at_next_records_pointer",
                       txt_answer({strings({"v=spf1 a mx"}), strings({"site-verification=abc"})}),
                       plain_record},
        ExtractionCase{"upper_case_tag", txt_answer({strings({"V=SPF1 a mx -all"})}), ""},
        ExtractionCase{"upper_case_version_number", txt_answer({strings({"v=SPF1 a -all"})}), ""},
        ExtractionCase{"upper_case_terms", txt_answer({strings({"v=spf1 A MX -ALL"})}), plain_record},
        ExtractionCase{"windows_1252_capitals",
                       txt_answer({strings({"v=spf1 a:\xC9\x8A\xD7\xDE.example -all"})}),
                       "v=spf1 a:\xE9\x9A\xD7\xFE.example -all"},
        ExtractionCase{"long_address_terms",
                       txt_answer({strings({"v=spf1 ipv4:192.0.2.1 ipv6:2001:db8::1 -all"})}),
                       "v=spf1 ip4:192.0.2.1 ip6:2001:db8::1 -all"},
        ExtractionCase{"no_spf_text", txt_answer({strings({"hello world"})}), ""},
        ExtractionCase{"spf_without_version_1", txt_answer({strings({"v=spf3 a -all"})}), ""},
        ExtractionCase{"tabs_become_blanks", txt_answer({strings({"v=spf1\ta\tmx"})}), plain_record},
        ExtractionCase{"sixteen_blanks_become_one",
                       txt_answer({strings({"v=spf1" + std::string(16, ' ') + "a mx -all"})}),
                       plain_record},
        ExtractionCase{"seventeen_blanks_become_two",
                       txt_answer({strings({"v=spf1" + std::string(17, ' ') + "a mx -all"})}),
                       "v=spf1  a mx -all"},
        ExtractionCase{"four_high_last_characters_dropped",
                       txt_answer({strings({"v=spf1 a\xe9\xe9\xe9\xe9\xe9"})}),
                       "v=spf1 a\xe9 -all"},
        // A record split over several strings keeps each further length
        // byte inside the text.
        ExtractionCase{"second_string_after_blank_length",
                       txt_answer({strings({"v=spf1 a", "mx -all"})}), plain_record},
        ExtractionCase{"second_string_of_224",
                       txt_answer({with_length_bytes({{8, "v=spf1 a"}, string_of_length(224, "mx -all ")})}),
                       plain_record},
        ExtractionCase{"second_string_of_1",
                       txt_answer({with_length_bytes({{8, "v=spf1 a"}, {1, "m"}})}), "v=spf1 a -all"},
        ExtractionCase{"second_string_of_192",
                       txt_answer({with_length_bytes({{8, "v=spf1 a"}, string_of_length(192, " mx")})}),
                       "v=spf1 a -all"},
        ExtractionCase{"second_string_of_193",
                       txt_answer({with_length_bytes({{8, "v=spf1 a"}, string_of_length(193, " mx")})}),
                       "v=spf1 a -all"},
        ExtractionCase{"second_string_of_225",
                       txt_answer({with_length_bytes({{8, "v=spf1 a"}, string_of_length(225, " mx")})}),
                       "v=spf1 a -all"},
        ExtractionCase{"second_string_of_the_end_marker",
                       txt_answer({with_length_bytes({{8, "v=spf1 a"},
                                                      string_of_length(resolver::answer_end_marker, " mx")})}),
                       "v=spf1 a -all"},
        // 65 is "A", lower-cased into the text like any character.
        ExtractionCase{"second_string_of_65",
                       txt_answer({with_length_bytes({{9, "v=spf1 a "}, string_of_length(65, "mx -all ")})}),
                       "v=spf1 a amx -all"}),
    [](const ::testing::TestParamInfo<ExtractionCase>& answer) { return std::string(answer.param.label); });

TEST(Extraction, LowerCasesAsWindows1252Does) {
  // The pairs cover both ends of each range and the gaps in it. 192 to 222 move up by 32, except
  // 215, which is no letter; 138, 140 and 142 move up by 16; 159 goes to 255. The end marker must
  // map to itself, or lower-casing would hide the end of a record.
  const std::pair<unsigned char, unsigned char> cases[] = {
      {'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'@', '@'}, {'[', '['}, {192, 224}, {214, 246},
      {215, 215}, {216, 248}, {222, 254}, {223, 223}, {138, 154}, {140, 156}, {142, 158},
      {159, 255}, {154, 154}, {255, 255}, {0, 0}, {resolver::answer_end_marker, resolver::answer_end_marker}};
  for (const auto& [upper, lower] : cases) {
    // The result is compared as unsigned char because plain char may be signed, and 224 would then
    // come back as -32.
    EXPECT_EQ(static_cast<unsigned char>(text::lower_cp1252(static_cast<char>(upper))), lower)
        << static_cast<int>(upper);
  }
}

TEST(Extraction, AnEmptyBufferHoldsNoRecord) {
  resolver::AnswerBuffer buffer;
  EXPECT_EQ(extract_spf_record(buffer), "");
}

TEST(Extraction, RewritesControlBytesOfTheBufferInPlace) {
  Bytes message = txt_answer({strings({"v=spf1\ta -all"})});
  resolver::AnswerBuffer buffer = buffer_holding(message);
  extract_spf_record(buffer);
  // The position is looked up in the message, which extraction has not touched. It serves for the
  // buffer as well because the buffer holds the message from its first byte.
  auto tab = std::find(message.begin(), message.end(), '\t') - message.begin();
  EXPECT_EQ(buffer.bytes[static_cast<std::size_t>(tab)], ' ');
  EXPECT_EQ(buffer.bytes[1], resolver::answer_end_marker) << "the end marker itself stays";
}

TEST(Extraction, ReadsAFullMessageToItsLastByte) {
  // A record that runs to byte 2047 ends there, with nothing after it.
  Bytes message = txt_answer({});
  // What the record header and the string's length byte leave of 2048.
  std::size_t room = resolver::max_answer_size - message.size() - 12 - 1;
  // Header and question take 29 bytes, so room is 2048 - 29 - 12 - 1 = 2006: seven characters of
  // "v=spf1 " and 1999 of "a". No real string is that long, so the length byte of 255 understates
  // it, and the text is still read to the end of the message.
  std::string record = "v=spf1 " + std::string(room - 7, 'a');
  message = txt_answer({with_length_bytes({{255, record}})});
  ASSERT_EQ(message.size(), resolver::max_answer_size);
  EXPECT_EQ(extracted(message), record + " -all");
}

// An answer over TCP may be far longer than a datagram; the record is found
// wherever it stands, and ends where it ends.
TEST(Extraction, ReadsTheWholeOfALongMessage) {
  const std::string record = "v=spf1 ip4:192.0.2.0/24 -all";
  // Two records before the SPF record make it start at byte 2061, just past the size of a datagram
  // answer. Four put its start at 4093, so that its header crosses byte 4096, and sixty put it
  // near 61000, still within the 65535 bytes a TCP message can have.
  for (int before : {2, 4, 60}) {
    SCOPED_TRACE(before);
    std::vector<Bytes> records = verification_records(before);
    records.push_back(strings({record}));
    Bytes message = txt_answer(records);
    ASSERT_GT(message.size(), resolver::max_answer_size);
    EXPECT_EQ(extracted(message), record);
    // A record without an "all" term last in the message: the zero padding
    // after the message ends it.
    records.back() = strings({"v=spf1 a mx"});
    EXPECT_EQ(extracted(txt_answer(records)), "v=spf1 a mx -all");
  }
}

TEST(QuerySpfTxt, AsksTheTxtQuestionAndExtracts) {
  FakeZone zone;
  zone.txt("example.org", {"v=spf1 mx"});
  zone.silent("silent.example.org", txt_type);
  with_zone(zone, [&](InstalledFakePlatform& machine) {
    EXPECT_EQ(query_spf_txt("example.org"), "v=spf1 mx -all");
    EXPECT_EQ(query_spf_txt("none.example.org"), "") << "an answer without records";
    EXPECT_EQ(query_spf_txt("silent.example.org"), "") << "no answer at all";
    EXPECT_EQ(query_spf_txt("a.io"), "") << "too short to be asked";
    EXPECT_EQ(zone.asked("example.org", txt_type), 1);
    // Three of the four names were sent, one datagram each: the silent name is not asked a second
    // time, and "a.io" never leaves the machine.
    EXPECT_EQ(machine.sent.size(), 3u);
  });
}

TEST(GetSpfRecords, AnEmailAddressAsksForItsDomainAndExpandsTheSenderMacros) {
  FakeZone zone;
  zone.txt("example.org", {"v=spf1 exists:%{l}.%{d}.example.net exists:%{ir}.%{v}.example.net -all"});
  with_zone(zone, [&](InstalledFakePlatform& machine) {
    DNSClass dns;
    // The blanks around the "@" are trimmed before the question is asked. The sender supplies
    // "user" and "example.org" for the first term; "%{v}" needs no value, while "%{ir}" stays in
    // the text because this call has no address to reverse.
    EXPECT_EQ(dns.get_spf_records("user @ example.org"),
              "v=spf1 exists:user.example.org.example.net exists:%{ir}.in-addr.example.net -all");
    EXPECT_EQ(zone.asked("example.org", txt_type), 1);
    // The memo's key is the text as passed.
    dns.get_spf_records("user @ example.org");
    // The repeated call sends nothing, so the count stays at the one datagram of the first call.
    EXPECT_EQ(machine.sent.size(), 1u);
    // The second worker's memo has taken no question, so the repeat was answered before it reached
    // that worker.
    EXPECT_EQ(detail::DNSClassAccess::state(dns).workers[1].caches().memos.get_spf_records.key[0], "");
  });
}

TEST(GetSpfRecords, TheWorkerReturnsTheRecordUnexpanded) {
  FakeZone zone;
  zone.txt("example.org", {"v=spf1 exists:%{d}.example.net -all"});
  with_zone(zone, [&](InstalledFakePlatform&) {
    DNSClass dns;
    EXPECT_EQ(dns.get_spf_records("example.org"), "v=spf1 exists:example.org.example.net -all");
    // The first worker remembers the record with its macro still in it. Expansion happens in the
    // object after the worker has answered, so a change that moves it into the worker would break
    // this expectation.
    EXPECT_EQ(detail::DNSClassAccess::state(dns).workers[0].caches().memos.get_spf_records.answer,
              "v=spf1 exists:%{d}.example.net -all");
  });
}

TEST(GetSpfRecords, AMissingRecordIsRememberedLikeAFoundOne) {
  FakeZone zone;
  with_zone(zone, [&](InstalledFakePlatform& machine) {
    DNSClass dns;
    EXPECT_EQ(dns.get_spf_records("none.example.org"), "");
    EXPECT_EQ(dns.get_spf_records("none.example.org"), "");
    EXPECT_EQ(dns.get_spf_records(""), "");
    // Only the first call sends a datagram. The repeat shows that an empty answer counts as
    // remembered and is not taken for a memo without an answer, and an empty domain is answered
    // without a question.
    EXPECT_EQ(machine.sent.size(), 1u);
  });
}

}  // namespace
}  // namespace kalvora::spf
