// get_mx_records, get_rr_mx_comma, get_mxIP_records, has_mx and MX_Query
// against the lab's servers. The lab machine's domain is corp.example.com,
// so the best-mail-exchanger walk-up climbs up to example.com.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lab.h"

namespace kalvora::lab {
namespace {

class MailExchangers : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { KALVORA_NEEDS_LAB(); }
};

struct HostsCase {
  const char* asked;
  StringArray hosts;
};

TEST_P(MailExchangers, HostsComeInOrderOfPreference) {
  const HostsCase cases[] = {
      // The zone lists the worse exchanger first.
      {"example.net", {"mx1.example.net", "mx2.example.net", "mx2.example.net"}},
      // Equal preferences keep their answer order.
      {"ties.example.net", {"a.example.net", "c.example.net", "b.example.net", "b.example.net"}},
      // The preference is unsigned: 0 first, 65535 last.
      {"extremes.example.net",
       {"first.example.net", "middle.example.net", "last.example.net", "last.example.net"}},
      // A root exchange is no host.
      {"mixed.example.net", {"mx1.example.net", "mx1.example.net"}},
      {"nullmx.example.org", {}},
      {"www.example.org", {}},
      // An answer that opens with a CNAME yields no host.
      {"mxalias.example.net", {}},
      // Asked as it is: the e-mail address is not cut to its domain.
      {"postmaster@example.net", {}},
  };
  for (const HostsCase& c : cases) {
    on_thread_using(resolver_named(GetParam()), [&] {
      SCOPED_TRACE(c.asked);
      DNSClass dns;
      EXPECT_EQ(dns.get_mx_records(c.asked), c.hosts);
    });
  }
}

struct CommaCase {
  const char* asked;
  const char* text;
};

TEST_P(MailExchangers, CommaTextJoinsTheHostList) {
  const CommaCase cases[] = {
      {"ties.example.net", "a.example.net,c.example.net,b.example.net,b.example.net"},
      {"mixed.example.net", "mx1.example.net,mx1.example.net"},
      {"www.example.org", ""},
  };
  for (const CommaCase& c : cases) {
    on_thread_using(resolver_named(GetParam()), [&] {
      SCOPED_TRACE(c.asked);
      DNSClass dns;
      EXPECT_EQ(dns.get_rr_mx_comma(c.asked), c.text);
    });
  }
}

struct AddressCase {
  const char* asked;
  StringArray addresses;
  std::uint64_t datagrams;
};

TEST_P(MailExchangers, AddressesOfTheExchangersAreMergedInOrder) {
  const AddressCase cases[] = {
      // mx1 has 192.0.2.1; mx2 has it too, and 192.0.2.2. The repeated last
      // host, whose addresses are in hand, is not asked again: one MX and
      // two A questions.
      {"example.net", {"192.0.2.1", "192.0.2.2", "192.0.2.2"}, 3},
      {"sub.example.com", {"192.0.2.41", "192.0.2.42", "192.0.2.42"}, 3},
      {"lone.example.org", {"192.0.2.1", "192.0.2.1"}, 2},
      // No mail exchanger: the single entry "".
      {"www.example.org", {""}, 1},
      {"nullmx.example.org", {""}, 1},
  };
  for (const AddressCase& c : cases) {
    on_thread_using(resolver_named(GetParam()), [&] {
      SCOPED_TRACE(c.asked);
      DNSClass dns;
      StringArray addresses;
      ExchangeCounters made = counted([&] { addresses = dns.get_mxIP_records(c.asked); });
      EXPECT_EQ(addresses, c.addresses);
      EXPECT_EQ(questions_asked(made), c.datagrams);
    });
  }
}

TEST_P(MailExchangers, BestExchangerWithoutAddressHidesTheOthers) {
  // noaddr.example.org: the best exchanger (ghost) has no address, the
  // second (mx1.example.net) has one.
  on_thread_using(resolver_named(GetParam()), [] {
    DNSClass first;
    EXPECT_EQ(first.get_mxIP_records("noaddr.example.org"), StringArray{});
    // ghost is in the thread's no-answer list now, which answers with "".
    DNSClass second;
    EXPECT_EQ(second.get_mxIP_records("noaddr.example.org"), StringArray{""});
  });
}

TEST_P(MailExchangers, DomainWithoutHostsIsRememberedForTheThread) {
  on_thread_using(resolver_named(GetParam()), [] {
    DNSClass first;
    EXPECT_EQ(first.get_mx_records("www.example.org"), StringArray{});
    DNSClass second;
    ExchangeCounters made = counted([&] {
      // From the no-answer list: an empty list here, where the address
      // lookups answer from theirs with the single entry "".
      EXPECT_EQ(second.get_mx_records("WWW.example.org"), StringArray{});
      EXPECT_EQ(second.get_mxIP_records("www.example.org"), StringArray{""});
    });
    EXPECT_EQ(questions_asked(made), 0u);
  });
}

struct BestCase {
  const char* asked;
  const char* best;
  std::uint64_t datagrams;
};

TEST_P(MailExchangers, BestExchangerWalksUpTheMachinesParentDomain) {
  const BestCase cases[] = {
      {"example.net", "mx1.example.net", 1},
      {"ties.example.net", "a.example.net", 1},
      {"extremes.example.net", "first.example.net", 1},
      {"mixed.example.net", "mx1.example.net", 1},
      {"nullmx.example.org", "", 1},
      // Records in the answer, but none of them an MX: no walk-up.
      {"mxalias.example.net", "", 1},
      // Outside example.com there is no walk-up.
      {"www.example.org", "", 1},
      {"postmaster@example.net", "", 1},
      // No records: drop the first label while example.com is still inside
      // the name, after its first character.
      {"host.sub.example.com", "mx1.sub.example.com", 2},
      {"www.sub.example.com", "mx1.sub.example.com", 2},
      {"a.b.sub.example.com", "mx1.sub.example.com", 3},
      {"nothing.corp.example.com", "mail.example.com", 3},
      {"www.example.com", "mail.example.com", 2},
      {"example.com", "mail.example.com", 1},
  };
  for (const BestCase& c : cases) {
    on_thread_using(resolver_named(GetParam()), [&] {
      SCOPED_TRACE(c.asked);
      DNSClass dns;
      std::string best;
      ExchangeCounters made = counted([&] { best = dns.MX_Query(c.asked); });
      EXPECT_EQ(best, c.best);
      EXPECT_EQ(questions_asked(made), c.datagrams);
    });
  }
}

TEST_P(MailExchangers, WalkUpFollowsTheMachinesOwnDomain) {
  const struct {
    const char* machine_domain;
    const char* asked;
    const char* best;
    std::uint64_t datagrams;
  } cases[] = {
      {"elsewhere.example.org", "host.sub.example.com", "", 1},
      {"corp.example.net", "host.sub.example.com", "", 1},
      {"corp.example.net", "www.example.net", "mx1.example.net", 2},
      // A single-label domain is its own parent.
      {"localnet", "www.example.net", "", 1},
  };
  for (const auto& c : cases) {
    on_thread_using(unbound_in_domain(c.machine_domain), [&] {
      SCOPED_TRACE(std::string(c.machine_domain) + ": " + c.asked);
      DNSClass dns;
      std::string best;
      ExchangeCounters made = counted([&] { best = dns.MX_Query(c.asked); });
      EXPECT_EQ(best, c.best);
      EXPECT_EQ(questions_asked(made), c.datagrams);
    });
  }
}

struct HasMxCase {
  const char* asked;
  bool has;
};

TEST_P(MailExchangers, HasMxAsksTheNameThenItsLastTwoLabels) {
  const HasMxCase cases[] = {
      {"example.net", true},
      {"sub.example.com", true},
      // No MX of its own; example.net has some.
      {"www.example.net", true},
      {"user@www.example.net", true},
      // The walk-up finds example.com's host, but the second question, for
      // the name itself, finds none.
      {"www.example.com", false},
      {"host.sub.example.com", false},
      // Neither the name nor example.org has a usable host.
      {"nullmx.example.org", false},
      {"www.example.org", false},
      {"intranet", false},
  };
  for (const HasMxCase& c : cases) {
    on_thread_using(resolver_named(GetParam()), [&] {
      SCOPED_TRACE(c.asked);
      DNSClass dns;
      EXPECT_EQ(dns.has_mx(c.asked), c.has);
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, MailExchangers, ::testing::Values("unbound", "nsd"),
                         server_label);

}  // namespace
}  // namespace kalvora::lab
