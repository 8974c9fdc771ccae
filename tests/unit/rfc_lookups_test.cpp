// The lookups under check_host: every TXT record of an answer, and
// the outcome of a lookup told apart (records, no data, no such name, no
// usable answer), all through the exchange on the fake platform.

#include <gtest/gtest.h>

#include "check_host_scenario_zone.h"
#include "netutil/ip_address.h"
#include "resolver/rfc_lookups.h"
#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"

namespace kalvora::resolver {
namespace {

using testing::Bytes;
using testing::InstalledFakePlatform;
using testing::PacketBuilder;
using testing::ScenarioZone;

// Hand-built DNS messages go straight into the record decoders first, which checks what is kept,
// dropped and reordered without any lookup. The later tests script a zone and run whole lookups
// against it, comparing the outcome and sometimes the values. Those tests pass through this
// helper, which installs the fake machine on a fresh thread before the body asks anything. The
// zone must therefore be filled before the call, and it must outlive it, since the responder holds
// it by reference.
template <typename Body>
void with_scenario_zone(ScenarioZone& zone, Body body) {
  testing::on_fresh_thread([&] {
    InstalledFakePlatform machine;
    // Set before the body's first question, because the time-out is read when the name servers are
    // discovered. 100 ms is the lowest value the setting can give.
    machine.settings["Veltrane/DNSTimeout"] = "100";
    machine.responder = [&](const Bytes& query) { return zone.answer(query); };
    body(machine);
  });
}

TEST(TxtRecords, EachRecordsStringsJoinedWithoutSeparator) {
  PacketBuilder answer(0x1234, "split.example.com", 16);
  answer.txt("", {"v=spf1 ip4:", "192.0.2.5 -all"}).txt("", {}).txt("", {"other"});
  Bytes message = answer.build();
  EXPECT_EQ(decode_txt_records(message, 3),
            (std::vector<std::string>{"v=spf1 ip4:192.0.2.5 -all", "", "other"}));
}

// The second record announces nine bytes but holds two. Its partial text is dropped, while "abc"
// from the record before it is kept.
TEST(TxtRecords, AStringRunningPastItsRecordEndsTheWalk) {
  PacketBuilder answer(0x1234, "cut.example.com", 16);
  answer.raw_answer("", 16, Bytes{3, 'a', 'b', 'c'}).raw_answer("", 16, Bytes{9, 'a', 'b'});
  Bytes message = answer.build();
  EXPECT_EQ(decode_txt_records(message, 2), std::vector<std::string>{"abc"});
  // An answer count beyond the records written reads no further.
  EXPECT_EQ(decode_txt_records(message, 60000), std::vector<std::string>{"abc"});
}

// The count of 3 covers the alias, the full address and a record of type 28 with only four bytes.
// Just the second gives a value: bytes 20 01, zeros, then 01 print as 2001::1.
TEST(AddressRecords, AaaaRecordsOfSixteenBytesOnly) {
  PacketBuilder answer(0x1234, "v6.example.com", 28);
  Bytes address(16, 0);
  address[0] = 0x20;
  address[1] = 0x01;
  address[15] = 0x01;
  answer.cname("", "host.example.com")
      .raw_answer("host.example.com", 28, address)
      .raw_answer("host.example.com", 28, Bytes(4, 1));
  EXPECT_EQ(decode_aaaa_records(answer.build(), 3), std::vector<std::string>{"2001::1"});
}

TEST(AddressRecords, ARecordsKeepAnAddressWithZeroFirstOctet) {
  PacketBuilder answer(0x1234, "a.example.com", 1);
  answer.a("", "0.1.2.3").a("", "192.0.2.4");
  EXPECT_EQ(decode_a_records(answer.build(), 2),
            (std::vector<std::string>{"0.1.2.3", "192.0.2.4"}));
}

// Lower preference comes first, so the two at 10 precede the one at 20. Those two come out in the
// order they stand in the answer.
TEST(MxRecords, AllExchangesByPreferenceAfterAnAlias) {
  PacketBuilder answer(0x1234, "mail.example.com", 15);
  answer.cname("", "real.example.com")
      .mx("real.example.com", 20, "b.example.com")
      .mx("real.example.com", 10, "a.example.com")
      .mx("real.example.com", 10, "c.example.com");
  EXPECT_EQ(decode_mx_exchanges(answer.build(), 4),
            (std::vector<std::string>{"a.example.com", "c.example.com", "b.example.com"}));
}

struct OutcomeCase {
  const char* what;
  const char* name;
  LookupOutcome outcome;
};

TEST(LookupOutcomes, RecordsNoDataNoSuchNameAndFailuresApart) {
  ScenarioZone zone;
  // exists() enters a name without records, which is what separates no_data from the no_such_name
  // of a name the zone lacks.
  zone.txt("spf.example.com", {"v=spf1 -all"})
      .a("spf.example.com", "192.0.2.1")
      .exists("empty.example.com")
      .silent("silent.example.com")
      .failing("broken.example.com");
  const OutcomeCase cases[] = {
      {"records", "spf.example.com", LookupOutcome::found},
      {"trailing dot", "spf.example.com.", LookupOutcome::found},
      {"name without TXT", "empty.example.com", LookupOutcome::no_data},
      {"name not in the zone", "gone.example.com", LookupOutcome::no_such_name},
      {"silence", "silent.example.com", LookupOutcome::failed},
      {"SERVFAIL", "broken.example.com", LookupOutcome::failed},
      {"empty label", "a..example.com", LookupOutcome::invalid_name},
      {"label of 64", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example.com",
       LookupOutcome::invalid_name},
  };
  with_scenario_zone(zone, [&](auto& machine) {
    for (const OutcomeCase& c : cases) {
      EXPECT_EQ(find_txt_records(c.name).outcome, c.outcome) << c.what;
    }
    // Nothing is sent for the names that cannot be asked.
    EXPECT_EQ(machine.sent.size(), 6u);
  });
}

TEST(LookupOutcomes, ShortNamesAreAskedToo) {
  ScenarioZone zone;
  zone.a("a.io", "192.0.2.9");
  with_scenario_zone(zone, [&](auto&) {
    RecordLookup found = find_a_records("a.io");
    EXPECT_EQ(found.outcome, LookupOutcome::found);
    EXPECT_EQ(found.values, std::vector<std::string>{"192.0.2.9"});
  });
}

// The address is written out as 32 hex digits, zeros included, and asked lowest digit first: the
// final 1 leads and the 2 of 2001 stands just before ip6.arpa.
TEST(LookupOutcomes, PtrOfAnIpv6AddressAsksTheNibbleName) {
  ScenarioZone zone;
  zone.ptr("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa",
           "host.example.com");
  with_scenario_zone(zone, [&](auto&) {
    RecordLookup found = find_ptr_records(*netutil::parse_ip("2001:db8::1"));
    EXPECT_EQ(found.outcome, LookupOutcome::found);
    EXPECT_EQ(found.values, std::vector<std::string>{"host.example.com"});
  });
}

// The alias itself exists, yet the outcome follows its target, which the zone lacks; no_data would
// be wrong here.
TEST(LookupOutcomes, AnAliasToAMissingNameIsNoSuchName) {
  ScenarioZone zone;
  zone.cname("alias.example.com", "gone.example.com");
  with_scenario_zone(zone, [&](auto&) {
    EXPECT_EQ(find_a_records("alias.example.com").outcome, LookupOutcome::no_such_name);
  });
}

}  // namespace
}  // namespace kalvora::resolver
