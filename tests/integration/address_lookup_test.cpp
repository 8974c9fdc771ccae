// get_a_records and get_rr_a_comma against the lab's servers: Unbound as a
// mail server would use it, and NSD asked directly.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lab.h"
#include "resolver/settings.h"

namespace kalvora::lab {
namespace {

class AddressLookup : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { KALVORA_NEEDS_LAB(); }
};

struct AddressCase {
  std::string asked;
  StringArray addresses;
  std::uint64_t datagrams;
};

std::string label_of(std::size_t length) { return std::string(length, 'a'); }

TEST_P(AddressLookup, AnswersInTheListShapeOfTheLookups) {
  const AddressCase cases[] = {
      // N addresses come back as N + 1 entries, the last repeating the N-th.
      {"www.example.com", {"192.0.2.1", "192.0.2.2", "192.0.2.2"}, 1},
      {"mail.example.com", {"192.0.2.25", "192.0.2.25"}, 1},
      // The CNAME records in front of the addresses are passed over.
      {"alias.example.com", {"192.0.2.1", "192.0.2.2", "192.0.2.2"}, 1},
      // An e-mail address asks for its domain.
      {"postmaster@www.example.com", {"192.0.2.1", "192.0.2.2", "192.0.2.2"}, 1},
      {"WWW.Example.COM", {"192.0.2.1", "192.0.2.2", "192.0.2.2"}, 1},
      // One trailing dot names the same host from the root; any other empty
      // label makes a name that cannot be asked.
      {"www.example.com.", {"192.0.2.1", "192.0.2.2", "192.0.2.2"}, 1},
      {"www.example.com..", {}, 0},
      {".www.example.com", {}, 0},
      {"www..example.com", {}, 0},
      {"fresh-name-1.bench.example.com", {"192.0.2.1", "192.0.2.1"}, 1},
      // Nothing found by a question just asked: an empty list.
      {"gone.example.com", {}, 1},
      {"mailonly.example.com", {}, 1},
      {"dangling.example.com", {}, 1},
      // Too short to ask, a label over 63 characters, an encoding over 255
      // bytes: no datagram.
      {"ab.c", {}, 0},
      {label_of(63) + ".example.com", {}, 1},
      {label_of(64) + ".example.com", {}, 0},
      {label_of(63) + "." + label_of(63) + "." + label_of(63) + "." + label_of(61), {}, 1},
      {label_of(63) + "." + label_of(63) + "." + label_of(63) + "." + label_of(62), {}, 0},
  };
  for (const AddressCase& c : cases) {
    on_thread_using(resolver_named(GetParam()), [&] {
      SCOPED_TRACE(c.asked);
      DNSClass dns;
      StringArray addresses;
      ExchangeCounters made = counted([&] { addresses = dns.get_a_records(c.asked); });
      EXPECT_EQ(addresses, c.addresses);
      EXPECT_EQ(questions_asked(made), c.datagrams);
      EXPECT_EQ(made.timeouts, 0u);
    });
  }
}

struct CommaCase {
  const char* asked;
  const char* text;
};

TEST_P(AddressLookup, CommaTextJoinsTheListAsItIs) {
  const CommaCase cases[] = {
      {"www.example.com", "192.0.2.1,192.0.2.2,192.0.2.2"},
      {"alias.example.com", "192.0.2.1,192.0.2.2,192.0.2.2"},
      {"mail.example.com", "192.0.2.25,192.0.2.25"},
      {"gone.example.com", ""},
  };
  for (const CommaCase& c : cases) {
    on_thread_using(resolver_named(GetParam()), [&] {
      SCOPED_TRACE(c.asked);
      DNSClass dns;
      EXPECT_EQ(dns.get_rr_a_comma(c.asked), c.text);
    });
  }
}

TEST_P(AddressLookup, AnswerOfTtlZeroIsAskedAgainAndOneOfTtlSixtyIsNot) {
  on_thread_using(resolver_named(GetParam()), [] {
    DNSClass dns;
    auto ask = [&](const char* name) {
      ExchangeCounters made = counted([&] { dns.get_a_records(name); });
      return made;
    };
    // Each question differs from the one before it, so no memo of the
    // object or its workers answers: every one reaches the resolver.
    EXPECT_EQ(ask("ttl0.example.com").datagrams_sent, 1u);
    EXPECT_EQ(ask("ttl60.example.com").datagrams_sent, 1u);
    ExchangeCounters zero_again = ask("ttl0.example.com");
    ExchangeCounters sixty_again = ask("ttl60.example.com");
    EXPECT_EQ(zero_again.datagrams_sent, 1u);
    EXPECT_EQ(zero_again.cache_hits, 0u);
    EXPECT_EQ(questions_asked(sixty_again), 1u);
    if (resolver::answer_cache_limits().entries == 0) {
      EXPECT_EQ(sixty_again.datagrams_sent, 1u);
    } else {
      EXPECT_EQ(sixty_again.datagrams_sent, 0u);
      EXPECT_EQ(sixty_again.cache_hits, 1u);
    }
    EXPECT_EQ(dns.get_rr_a_comma("ttl60.example.com"), "192.0.2.71,192.0.2.71");
  });
}

TEST_P(AddressLookup, NameWithoutAddressIsRememberedForTheThread) {
  on_thread_using(resolver_named(GetParam()), [] {
    DNSClass first;
    EXPECT_EQ(counted([&] {
                EXPECT_EQ(first.get_a_records("gone.example.com"), StringArray{});
              }).datagrams_sent,
              1u);
    // Another object on the same thread shares the no-answer list: the
    // answer comes from it, in its own shape, in any letter case.
    DNSClass second;
    for (const char* asked : {"gone.example.com", "GONE.example.COM"}) {
      SCOPED_TRACE(asked);
      ExchangeCounters made =
          counted([&] { EXPECT_EQ(second.get_a_records(asked), StringArray{""}); });
      EXPECT_EQ(questions_asked(made), 0u);
      EXPECT_EQ(second.get_rr_a_comma(asked), "");
    }
  });
  // A new thread has a list of its own and asks again.
  on_thread_using(resolver_named(GetParam()), [] {
    DNSClass dns;
    EXPECT_EQ(counted([&] {
                EXPECT_EQ(dns.get_a_records("gone.example.com"), StringArray{});
              }).datagrams_sent,
              1u);
  });
}

INSTANTIATE_TEST_SUITE_P(Servers, AddressLookup, ::testing::Values("unbound", "nsd"), server_label);

}  // namespace
}  // namespace kalvora::lab
