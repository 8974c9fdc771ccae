// Decoding of names, address answers and mail-exchanger answers, on packets
// built by PacketBuilder and on hand-written malformed ones. Every packet is
// decoded from a buffer of exactly its size, so an overrun shows under the
// sanitizers.

#include "resolver/answer_decode.h"

#include <gtest/gtest.h>

#include "support/dns_packet.h"

namespace kalvora::resolver {
namespace {

using testing::Bytes;
using testing::PacketBuilder;

constexpr std::uint16_t type_a = 1;
constexpr std::uint16_t type_mx = 15;

// Joins bytes 6 and 7 of the header, high byte first: 0 and 3 give 3. The packet must have at
// least eight bytes, so the prefix tests pass their count directly instead.
std::uint16_t answer_count_of(const Bytes& packet) {
  return static_cast<std::uint16_t>(packet[6] << 8 | packet[7]);
}

// Offset 12 is where the question starts, directly after the header; the decoder passes over the
// question itself.
StringArray decode_a(const Bytes& packet) {
  return decode_a_answers(packet, 12, answer_count_of(packet));
}

std::string decode_mx(const Bytes& packet) {
  return decode_mx_answers(packet, 12, answer_count_of(packet));
}

// Header (12 bytes) followed by the given body.
Bytes message_with_body(const Bytes& body) {
  // The header stays zero and body byte i lands at message offset 12 + i, which is what the
  // pointer values in the cases count on.
  Bytes packet(12 + body.size(), 0);
  std::copy(body.begin(), body.end(), packet.begin() + 12);
  return packet;
}

struct NameCase {
  // Becomes the test's name after cleaning; the cases that decode have one as well.
  const char* fault;
  Bytes body;             // the bytes after a 12-byte header
  std::size_t start;      // where the name starts
  bool decodes;
  std::string name;
  // Compared for decoding cases alone; the failing ones leave it at 0.
  std::size_t end;        // position after the name, when it decodes
};

// A pointer may lead only to an earlier place. "pointer forward" aims from 12 at the well-formed
// name at 14 and still fails. In the loop case the name at 16 leads back to 12, whose own pointer
// aims forward at 16 again, so decoding must stop with a failure instead of going round.
class NameDecoding : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameDecoding, DecodesOrFailsCleanly) {
  const NameCase& c = GetParam();
  Bytes packet = message_with_body(c.body);
  // Goes in as the start of the name and comes out as the offset after it. With a pointer that is
  // the byte after the pointer, not after its target: "mail" at 25 takes five bytes and the
  // pointer two, so the end is 32.
  std::size_t position = c.start;
  std::string name;
  EXPECT_EQ(decode_dns_name(packet, position, name), c.decodes);
  // After a failure neither the name nor the position is checked, so callers should not count on
  // either.
  if (c.decodes) {
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(position, c.end);
  }
}

// Body offsets below count from byte 12 of the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameDecoding,
    ::testing::Values(
        NameCase{"plain labels", {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'o', 'r', 'g', 0}, 12,
                 true, "example.org", 25},
        NameCase{"root name", {0}, 12, true, "", 13},
        NameCase{"label then pointer back to the question",
                 {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'o', 'r', 'g', 0,  //
                  4, 'm', 'a', 'i', 'l', 0xC0, 12},
                 25, true, "mail.example.org", 32},
        NameCase{"pointer chain ends", {3, 'o', 'r', 'g', 0, 1, 'b', 0xC0, 12, 1, 'a', 0xC0, 17},
                 21, true, "a.b.org", 25},
        NameCase{"a dot inside a label is copied", {3, 'a', '.', 'b', 0}, 12, true, "a.b", 17},
        NameCase{"pointer to itself", {0xC0, 12}, 12, false, "", 0},
        NameCase{"pointer forward", {0xC0, 14, 1, 'a', 0}, 12, false, "", 0},
        NameCase{"loop through two pointers",
                 {1, 'a', 0xC0, 16, 1, 'b', 0xC0, 12}, 16, false, "", 0},
        NameCase{"pointer past the message", {1, 'a', 0xC0, 0xFF}, 12, false, "", 0},
        NameCase{"label runs past the message", {5, 'a', 'b'}, 12, false, "", 0},
        NameCase{"no terminating zero", {1, 'a'}, 12, false, "", 0},
        NameCase{"half a pointer", {1, 'a', 0xC0}, 12, false, "", 0},
        NameCase{"start past the message", {}, 40, false, "", 0}),
    [](const auto& param_info) {
      // Test names may hold letters, digits and underscores, so the blanks in the descriptions are
      // replaced. The cast is needed because std::isalnum is undefined for negative char values.
      std::string name = param_info.param.fault;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(NameDecoding, FollowsPointersBeyondByte255) {
  Bytes packet(300, 0);
  const Bytes far = testing::wire_name("far.example");
  std::copy(far.begin(), far.end(), packet.begin() + 280);
  // 0xC1 carries the pointer mark and the offset's high bit: 256 + 24 = 280. A decoder that used
  // just the second byte would land on the zero at offset 24 and return "host".
  packet.insert(packet.end(), {4, 'h', 'o', 's', 't', 0xC1, 280 - 256});
  std::size_t position = 300;
  std::string name;
  ASSERT_TRUE(decode_dns_name(packet, position, name));
  EXPECT_EQ(name, "host.far.example");
  // The seven bytes appended at 300 end the packet at 307, so the position is again the one after
  // the pointer.
  EXPECT_EQ(position, packet.size());
}

TEST(NameDecoding, LongLabelsDecodeWhole) {
  // Forty characters is well within the 63 a DNS label may have, so nothing may be cut off.
  const std::string label(40, 'x');
  Bytes packet = message_with_body(testing::wire_name(label + ".example.net"));
  std::size_t position = 12;
  std::string name;
  ASSERT_TRUE(decode_dns_name(packet, position, name));
  EXPECT_EQ(name, label + ".example.net");
}

// The alias record is passed over, the addresses keep the order of the answer, and an empty string
// closes the array.
TEST(AddressAnswers, CnameBeforeTwoAddresses) {
  Bytes packet = PacketBuilder(0x1281, "www.example.com", type_a)
                     .cname("", "host.example.com")
                     .a("host.example.com", "192.0.2.1")
                     .a("host.example.com", "192.0.2.2")
                     .build();
  EXPECT_EQ(decode_a(packet), (StringArray{"192.0.2.1", "192.0.2.2", ""}));
}

TEST(AddressAnswers, RecordsThatAreNotAddresses) {
  // The first record has four bytes but starts with a zero octet, and the second has five bytes
  // instead of four. Both are skipped, and the walk must go on to the third.
  Bytes zero_first = PacketBuilder(1, "example.com", type_a)
                         .raw_answer("", type_a, {0, 2, 3, 4})
                         .raw_answer("", type_a, {192, 0, 2, 9, 9})
                         .a("", "198.51.100.7")
                         .build();
  EXPECT_EQ(decode_a(zero_first), (StringArray{"198.51.100.7", ""}));
  Bytes only_cname = PacketBuilder(1, "www.example.com", type_a).cname("", "a.example.com").build();
  // With no address found the array still has its closing empty string.
  EXPECT_EQ(decode_a(only_cname), (StringArray{""}));
}

TEST(AddressAnswers, AnswerCountBeyondTheRecordsKeepsWhatIsThere) {
  Bytes packet = PacketBuilder(1, "example.com", type_a).a("", "192.0.2.1").build();
  // The count claims five records where there is one; the end of the packet stops the walk, and
  // the address already read is kept.
  EXPECT_EQ(decode_a_answers(packet, 12, 5), (StringArray{"192.0.2.1", ""}));
}

TEST(AddressAnswers, EveryPrefixOfAGoodAnswerDecodesCleanly) {
  Bytes packet = PacketBuilder(1, "www.example.com", type_a)
                     .cname("", "host.example.com")
                     .a("host.example.com", "192.0.2.1")
                     .a("host.example.com", "192.0.2.2")
                     .build();
  // The full size is left out, so the last address is always cut. At most the first one can be
  // whole, which with the closing empty string gives the limit of two.
  for (std::size_t size = 0; size < packet.size(); ++size) {
    Bytes prefix(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
    StringArray addresses = decode_a_answers(prefix, 12, 3);
    // back() on an empty vector is undefined, so this check has to end the test first.
    ASSERT_FALSE(addresses.empty());
    EXPECT_LE(addresses.size(), 2u) << "prefix of " << size << " bytes";
    EXPECT_EQ(addresses.back(), "");
  }
}

// The sort has to be stable: a and c share preference 10 and keep their order, with b at 20 after
// them. decode_mx returns the first host, and the whole list is left in mx_scratch() for the
// caller.
TEST(MxAnswers, SortedByPreferenceTiesInAnswerOrder) {
  Bytes packet = PacketBuilder(1, "example.com", type_mx)
                     .mx("", 20, "b.example.net")
                     .mx("", 10, "a.example.net")
                     .mx("", 10, "c.example.net")
                     .build();
  EXPECT_EQ(decode_mx(packet), "a.example.net");
  EXPECT_EQ(mx_scratch().sorted_mx_hosts,
            (StringArray{"a.example.net", "c.example.net", "b.example.net", ""}));
}

// Read as a signed 16-bit number, 65535 would be -1 and would sort ahead of 10.
TEST(MxAnswers, PreferenceIsUnsigned) {
  Bytes packet =
      PacketBuilder(1, "example.com", type_mx).mx("", 65535, "last.example.net").mx("", 10, "first.example.net").build();
  EXPECT_EQ(decode_mx(packet), "first.example.net");
  EXPECT_EQ(mx_scratch().sorted_mx_hosts,
            (StringArray{"first.example.net", "last.example.net", ""}));
}

TEST(MxAnswers, ExchangeCompressedAgainstTheQuestion) {
  // MX 10 "mail" + pointer to the question name at offset 12.
  Bytes packet = PacketBuilder(1, "example.org", type_mx)
                     .raw_answer("", type_mx, {0, 10, 4, 'm', 'a', 'i', 'l', 0xC0, 12})
                     .build();
  EXPECT_EQ(decode_mx(packet), "mail.example.org");
}

// Unlike the address decoder, which passes over an alias, this one stops there, so the usable MX
// record behind it is not reached. The host list is then truly empty, without a closing empty
// string.
TEST(MxAnswers, WalkStopsAtTheFirstRecordThatIsNotMx) {
  Bytes packet = PacketBuilder(1, "alias.example.com", type_mx)
                     .cname("", "example.com")
                     .mx("example.com", 10, "mx.example.com")
                     .build();
  EXPECT_EQ(decode_mx(packet), "");
  EXPECT_TRUE(mx_scratch().sorted_mx_hosts.empty());
}

TEST(MxAnswers, RootExchangeIsNoHost) {
  Bytes only_root = PacketBuilder(1, "example.com", type_mx).mx("", 0, "").build();
  EXPECT_EQ(decode_mx(only_root), "");
  EXPECT_TRUE(mx_scratch().sorted_mx_hosts.empty());

  // The root name has the best preference, 0, yet is left out, so the host at 50 comes first.
  Bytes root_first =
      PacketBuilder(1, "example.com", type_mx).mx("", 0, "").mx("", 50, "mx.example.com").build();
  EXPECT_EQ(decode_mx(root_first), "mx.example.com");
  EXPECT_EQ(mx_scratch().sorted_mx_hosts, (StringArray{"mx.example.com", ""}));
}

TEST(MxAnswers, EachAnswerRebuildsTheScratch) {
  decode_mx(PacketBuilder(1, "example.com", type_mx)
                .mx("", 10, "a.example.net")
                .mx("", 20, "b.example.net")
                .mx("", 30, "c.example.net")
                .build());
  decode_mx(PacketBuilder(1, "example.com", type_mx).mx("", 40, "d.example.net").build());
  EXPECT_EQ(mx_scratch().sorted_mx_hosts, (StringArray{"d.example.net", ""}));
  // The records of the three-host answer must be gone as well; leftovers would put a.example.net
  // ahead of d.example.net.
  EXPECT_EQ(mx_scratch().mx_records.size(), 1u);
}

TEST(MxAnswers, ExchangeNameMayNotRunPastItsRecord) {
  // RDLENGTH 4 covers the preference and "\x02mx" but not the rest of the
  // name; the record is malformed and the walk ends before it.
  Bytes packet = PacketBuilder(1, "example.com", type_mx)
                     .mx("", 10, "good.example.net")
                     .raw_answer("", type_mx, {0, 5, 2, 'm'})
                     .build();
  // These bytes complete the name as "mx" within the message but past the four bytes that the
  // record declares. A check against the message size alone would accept it, and preference 5
  // would put it ahead of good.example.net.
  packet.insert(packet.end(), {'x', 0});
  EXPECT_EQ(decode_mx(packet), "good.example.net");
  EXPECT_EQ(mx_scratch().sorted_mx_hosts, (StringArray{"good.example.net", ""}));
}

TEST(MxAnswers, EveryPrefixOfAGoodAnswerDecodesCleanly) {
  Bytes packet = PacketBuilder(1, "example.org", type_mx)
                     .mx("", 20, "b.example.net")
                     .raw_answer("", type_mx, {0, 10, 4, 'm', 'a', 'i', 'l', 0xC0, 12})
                     .build();
  // The packet ends with the second byte of a pointer, so each shorter prefix breaks the second
  // record and at most one can remain.
  for (std::size_t size = 0; size < packet.size(); ++size) {
    Bytes prefix(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
    decode_mx_answers(prefix, 12, 2);
    EXPECT_LE(mx_scratch().mx_records.size(), 1u) << "prefix of " << size << " bytes";
  }
}

}  // namespace
}  // namespace kalvora::resolver
