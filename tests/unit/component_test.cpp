// DNSClass in front of its workers: the strict pool rotation, the
// last-query memos, the rings, and the normalisation of e-mail addresses,
// observed through the datagrams that do (or do not) go out.

#include <gtest/gtest.h>

#include <algorithm>

#include "component/dns_class_state.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/zone_runner.h"
#include "support/fresh_thread.h"
#include "text/text_rules.h"
#include "support/case_name.h"

namespace kalvora {
namespace {

using detail::DNSClassAccess;
using testing::FakeZone;
using testing::with_zone;
using testing::InstalledFakePlatform;
using testing::on_fresh_thread;

// The fake zone counts questions by name and record type together, so these types go with the name
// in each call of asked().
constexpr auto A = FakeZone::type_a;
constexpr auto MX = FakeZone::type_mx;
constexpr auto PTR = FakeZone::type_ptr;

FakeZone demo_zone() {
  FakeZone zone;
  zone.a("host.example.com", "192.0.2.1").a("host.example.com", "192.0.2.2");
  zone.mx("example.com", 10, "mx.example.com");
  zone.a("mx.example.com", "192.0.2.25");
  zone.ptr("1.2.0.192.in-addr.arpa", "host.example.com");
  return zone;
}


// The counter is the index of the worker that the next pooled call draws, not the one used last:
// it reads 1 once worker 0 has been drawn.
std::int16_t worker_counter(DNSClass& object) { return DNSClassAccess::state(object).worker_counter; }

// Gives the worker's own caches, which are separate from the memos and rings of the object. An
// empty key here shows that a drawn worker was never asked, because the object answered first. The
// reference points into the object, so it must not outlive it.
const component::WorkerCaches& worker(DNSClass& object, std::size_t index) {
  return DNSClassAccess::state(object).workers.at(index).caches();
}

TEST(WorkerPool, RotatesThroughTenWorkersOnEveryPooledCallHitsIncluded) {
  FakeZone zone = demo_zone();
  with_zone(zone, [](auto&) {
    DNSClass dns;
    EXPECT_EQ(worker_counter(dns), 0);
    dns.get_a_records("host.example.com");
    EXPECT_EQ(worker(dns, 0).memos.get_a_records.key[0], "host.example.com");
    EXPECT_EQ(worker_counter(dns), 1);

    // From here to the check for 9, eight pooled calls take the counter from 1 to 9. reverse_ip
    // sits among them to show that it does not move it.
    dns.get_a_records("host.example.com");  // a memo hit still draws a worker
    dns.get_rr_a_comma("host.example.com");
    dns.reverse_ip("192.0.2.1");  // not pooled
    // lookup_rbl may write to its host argument, so it needs a variable and not a literal.
    std::string host;
    dns.lookup_rbl(host, "");
    dns.has_mx("example.com");
    dns.PTR_Query("192.0.2.1");
    dns.MX_Query("example.com");
    dns.get_mx_records("example.com");
    dns.get_mxIP_records("example.com");
    EXPECT_EQ(worker_counter(dns), 9);
    // The tenth draw takes worker 9 and wraps the counter from 9 to 0, so the next call lands on
    // worker 0 again.
    dns.GetIPAddress();
    EXPECT_EQ(worker_counter(dns), 0);

    // A name not asked before misses the object's memo, so the question reaches the drawn worker
    // and leaves its key there. A repeated name would not show which worker was drawn.
    dns.get_mx_records("other.example.com");
    EXPECT_EQ(worker(dns, 0).memos.get_mx_records.key[0], "other.example.com");
  });
}

TEST(MovedFrom, ObjectStartsAfreshAndKeepsWorking) {
  FakeZone zone = demo_zone();
  with_zone(zone, [&](auto& machine) {
    DNSClass first;
    first.get_a_records("host.example.com");
    first.has_mx("example.com");
    DNSClass second(std::move(first));
    // Two pooled calls were made before the move, so the rotation goes on at worker 2 in the new
    // object, together with the memos.
    EXPECT_EQ(worker_counter(second), 2);
    EXPECT_EQ(DNSClassAccess::state(second).memos.get_a_records.key[0], "host.example.com");

    // The object moved from is as new: rotation at worker 0, empty caches.
    EXPECT_EQ(worker_counter(first), 0);
    EXPECT_EQ(DNSClassAccess::state(first).has_mx_ring.write_counter(), 0);
    std::size_t sent = machine.sent.size();
    // The same question was answered before the move, but that memo now belongs to second. One new
    // datagram proves that first shares no cache with it.
    EXPECT_EQ(first.get_a_records("host.example.com"),
              (StringArray{"192.0.2.1", "192.0.2.2", "192.0.2.2"}));
    EXPECT_EQ(machine.sent.size(), sent + 1) << "its memo was empty";

    DNSClass third;
    // Move assignment has to follow the same rule as move construction: the target takes over
    // counter 2 and the source is reset to 0 but stays usable.
    third = std::move(second);
    EXPECT_EQ(worker_counter(third), 2);
    EXPECT_EQ(worker_counter(second), 0);
    EXPECT_TRUE(second.has_mx("example.com"));
  });
}

TEST(WorkerPool, EachObjectHasItsOwnRotation) {
  FakeZone zone = demo_zone();
  with_zone(zone, [](auto&) {
    DNSClass first;
    first.MX_Query("example.com");
    DNSClass second;
    // A rotation shared between objects would start second at 1, since first has already drawn a
    // worker.
    EXPECT_EQ(worker_counter(second), 0);
    EXPECT_EQ(worker_counter(first), 1);
  });
}

TEST(Normalisation, AddressLookupAsksForTheDomainOfAnEmailAddress) {
  FakeZone zone = demo_zone();
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    // The spaces around the domain have to go as well as the part before the at sign, or the zone
    // would be asked for a name it does not hold.
    std::string address = "postmaster@ host.example.com ";
    EXPECT_EQ(dns.get_a_records(address), (StringArray{"192.0.2.1", "192.0.2.2", "192.0.2.2"}));
    EXPECT_EQ(address, "postmaster@ host.example.com ") << "the caller's text is not changed";
    EXPECT_EQ(zone.asked("host.example.com", A), 1);
    // The domain alone is the memo's key: answered without a worker.
    EXPECT_EQ(dns.get_a_records("host.example.com"),
              (StringArray{"192.0.2.1", "192.0.2.2", "192.0.2.2"}));
    // The second call still draws worker 1, but the object's memo answers, so that worker's memo
    // stays untouched.
    EXPECT_EQ(worker(dns, 1).memos.get_a_records.key[0], "");
    EXPECT_EQ(machine.sent.size(), 1u);
  });
}

TEST(Normalisation, MxLookupPassesTheWholeText) {
  FakeZone zone = demo_zone();
  with_zone(zone, [&](auto&) {
    DNSClass dns;
    // Unlike get_a_records, this lookup does not cut the text at the at sign, so the question
    // names a host that the zone does not know and the list comes back empty.
    EXPECT_EQ(dns.get_mx_records("postmaster@example.com"), StringArray{});
    EXPECT_EQ(zone.asked("postmaster@example.com", MX), 1);
    EXPECT_EQ(zone.asked("example.com", MX), 0);
  });
}

TEST(Normalisation, HasMxAsksForTheDomainAlone) {
  FakeZone zone = demo_zone();
  with_zone(zone, [&](auto&) {
    DNSClass dns;
    EXPECT_TRUE(dns.has_mx("postmaster@example.com"));
    // The key is the normalised domain, so a later call with plain example.com matches the same
    // entry.
    EXPECT_EQ(DNSClassAccess::state(dns).memos.has_mx.key[0], "example.com");
  });
}

struct DomainCase {
  std::string text;
  std::string domain;
};

class DomainNormalisation : public ::testing::TestWithParam<DomainCase> {};

TEST_P(DomainNormalisation, TakesTheTextAfterTheFirstAtTrimmed) {
  EXPECT_EQ(text::normalise_domain(GetParam().text), GetParam().domain);
}

INSTANTIATE_TEST_SUITE_P(Cases, DomainNormalisation,
                         ::testing::Values(DomainCase{"example.com", "example.com"},
                                           DomainCase{" example.com ", " example.com "},
                                           DomainCase{"user@example.com", "example.com"},
                                           DomainCase{"user@  example.com  ", "example.com"},
                                           DomainCase{"a@b@example.com", "b@example.com"},
                                           DomainCase{"user@", ""}, DomainCase{"@", ""}),
    kalvora::test::named_by([](const DomainCase& c) { return std::string(c.text); }));

TEST(CheckSpf, NormalisesTheCallersDomainAndKeysTheMemoByIt) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    DNSClass dns;
    std::string domain = "user@example.com";
    dns.check_spf("v=spf1 -all", "192.0.2.1", domain, "");
    // The domain is an in-and-out argument: the caller's variable holds the normalised text
    // afterwards. That is why each further call in this test starts from a fresh variable.
    EXPECT_EQ(domain, "example.com");

    // A fresh variable with the address misses the memo and reaches worker 1.
    std::string again = "user@example.com";
    dns.check_spf("v=spf1 -all", "192.0.2.1", again, "");
    EXPECT_EQ(worker(dns, 1).memos.check_spf.key[0], "example.com");

    // The same keys with another action are answered from the memo.
    std::string same = "example.com";
    dns.check_spf("v=spf1 -all", "192.0.2.1", same, "log");
    // The third call drew worker 2 without asking it, which shows that the action is not part of
    // the memo's key.
    EXPECT_EQ(worker(dns, 2).memos.check_spf.key[0], "");
  });
}

TEST(CheckSpf, DomainWithTwoAtSignsIsNormalisedTwice) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    DNSClass dns;
    std::string domain = "a@b@example.com";
    dns.check_spf("v=spf1 -all", "192.0.2.1", domain, "");
    EXPECT_EQ(domain, "example.com");
    EXPECT_EQ(DNSClassAccess::state(dns).memos.check_spf.key[0], "example.com");
  });
}

TEST(FreshMemo, FirstCallWithAnEmptyKeyIsAnsweredWithoutAWorker) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    DNSClass dns;
    // A memo that was never filled has an empty key, which equals the empty question, so its empty
    // answer counts as a hit.
    EXPECT_EQ(dns.PTR_Query(""), "");
    EXPECT_EQ(worker(dns, 0).ptr_ring.write_counter(), 0);
    // The memo's answer is written into the ring all the same.
    EXPECT_EQ(DNSClassAccess::state(dns).ptr_ring.write_counter(), 1);
    EXPECT_TRUE(dns.get_a_records("").empty());
    EXPECT_TRUE(machine.sent.empty());
  });
}

TEST(ListQuestions, EmptyHostIsAnsweredEmptyAndStillRemembered) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    DNSClass dns;
    std::string host = "192.0.2.1";
    dns.lookup_rbl(host, "bl.example.org");  // fills the memo with another key
    std::string empty;
    // The first call replaced the memo's empty key, so this empty host cannot be a hit on a fresh
    // memo. It is answered by a rule of its own, before any worker is asked.
    EXPECT_EQ(dns.lookup_rbl(empty, "bl.example.org"), "");
    const auto& state = DNSClassAccess::state(dns);
    EXPECT_EQ(state.memos.lookup_rbl.key[0], "");
    EXPECT_EQ(state.memos.lookup_rbl.key[1], "bl.example.org");
    EXPECT_EQ(state.list_ring.write_counter(), 2);
    // The first lookup took slot 0 of the ring, so the entry for the empty host is in slot 1, with
    // its zone.
    EXPECT_EQ(state.list_ring.slot(1).zone, "bl.example.org");
    EXPECT_EQ(worker(dns, 1).list_ring.write_counter(), 0) << "no worker is asked";
  });
}

TEST(PtrQuery, EmptyAnswerIsAskedTwiceThenRememberedInMemoAndRing) {
  FakeZone zone = demo_zone();
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    EXPECT_EQ(dns.PTR_Query("192.0.2.99"), "");
    // An empty answer makes the lookup ask once more before it is accepted, hence two datagrams
    // for 192.0.2.99. The name carries the four parts of the address in reverse order.
    EXPECT_EQ(zone.asked("99.2.0.192.in-addr.arpa", PTR), 2);
    EXPECT_EQ(dns.PTR_Query("192.0.2.99"), "");  // memo
    EXPECT_EQ(dns.PTR_Query("192.0.2.1"), "host.example.com");
    EXPECT_EQ(dns.PTR_Query("192.0.2.99"), "");  // ptr_ring
    EXPECT_EQ(dns.PTR_Query("192.0.2.1"), "host.example.com");
    EXPECT_EQ(machine.sent.size(), 3u);
  });
}

// The longest key that any memo or ring of the object or its workers holds.
std::size_t longest_kept_key(DNSClass& dns) {
  const auto& state = DNSClassAccess::state(dns);
  std::size_t longest = std::max(state.memos.PTR_Query.key[0].size(), state.memos.has_mx.key[0].size());
  // The lambda is generic because the two rings are of different types but both have slots with a
  // key.
  auto scan = [&](const auto& ring) {
    for (std::size_t i = 0; i < component::ring_slots; ++i)
      longest = std::max(longest, ring.slot(i).key.size());
  };
  scan(state.ptr_ring);
  scan(state.has_mx_ring);
  const auto& workers = state.workers;
  // The workers keep caches of their own, so a long key could stay in one of them even if the
  // object itself refused it.
  for (std::size_t index = 0; index < detail::worker_pool_size; ++index) {
    const auto& caches = workers[index].caches();
    longest = std::max({longest, caches.memos.PTR_Query.key[0].size(), caches.memos.has_mx.key[0].size()});
    scan(caches.ptr_ring);
    scan(caches.has_mx_ring);
  }
  return longest;
}

struct LongKeyCase {
  const char* label;
  std::string key;
  const char* answer;
};

// Texts of any length reach PTR_Query and has_mx from outside; the caches
// keep none longer than a name, and the answers stay what they were.
TEST(LongKeys, AreAnsweredAsBeforeButNeverKept) {
  const std::string tail(300000, 'x');
  // The address prefix "192.0.2.1." has 10 characters, so 246 more make 256, one past the 255 that
  // may be kept. PTR_Query uses the first four pieces, so the long fifth one does not change the
  // answer.
  const LongKeyCase cases[] = {
      {"no address at all", tail, ""},
      {"an address with a long fifth piece", "192.0.2.1." + tail, "host.example.com"},
      {"just past the limit", "192.0.2.1." + std::string(246, 'x'), "host.example.com"},
  };
  FakeZone zone = demo_zone();
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    for (const LongKeyCase& c : cases) {
      SCOPED_TRACE(c.label);
      // The second call must give the same answer without help from a cache, since the key was too
      // long to be kept.
      EXPECT_EQ(dns.PTR_Query(c.key), c.answer);
      EXPECT_EQ(dns.PTR_Query(c.key), c.answer) << "asked again";
      EXPECT_FALSE(dns.has_mx(c.key));
    }
    EXPECT_LE(longest_kept_key(dns), 255u);
    // An address text of 255 bytes is still kept and answered from memo.
    std::string longest_kept = "192.0.2.1." + std::string(245, 'x');
    EXPECT_EQ(dns.PTR_Query(longest_kept), "host.example.com");
    std::size_t sent = machine.sent.size();
    EXPECT_EQ(dns.PTR_Query(longest_kept), "host.example.com");
    EXPECT_EQ(machine.sent.size(), sent);
  });
}

// The longest host or zone that the list memos and list rings of the object
// and its workers hold.
std::size_t longest_kept_list_key(DNSClass& dns) {
  std::size_t longest = 0;
  // Both parts of the key are measured, because an overlong zone can fill a cache just as an
  // overlong host can.
  auto scan = [&](const component::QuestionMemos& memos, const component::ListRing& ring) {
    for (const auto* memo : {&memos.lookup_rbl, &memos.lookup_rwl})
      longest = std::max({longest, memo->key[0].size(), memo->key[1].size()});
    for (std::size_t i = 0; i < component::ring_slots; ++i)
      longest = std::max({longest, ring.slot(i).host.size(), ring.slot(i).zone.size()});
  };
  const auto& state = DNSClassAccess::state(dns);
  scan(state.memos, state.list_ring);
  for (std::size_t index = 0; index < detail::worker_pool_size; ++index)
    scan(state.workers[index].caches().memos, state.workers[index].caches().list_ring);
  return longest;
}

struct LongListKeyCase {
  const char* label;
  std::string host;
  std::string zone;
  const char* answer;
  // Null means that the host variable keeps its text, while an empty string means that the lookup
  // clears it. The two must not be swapped.
  const char* host_after;
};

// Hosts and zones of any length reach lookup_rbl and lookup_rwl from
// outside; the list caches keep none longer than a name, and the answers
// (and what the host variable holds afterwards) stay what they were.
TEST(LongKeys, OfTheListLookupsAreAnsweredAsBeforeButNeverKept) {
  const std::string tail(300000, 'x');
  // The first case points into this string through c_str(), so it has to live as long as the table
  // and must not be changed.
  const std::string address_tail = "192.0.2.10." + tail;
  const LongListKeyCase cases[] = {
      // The list question takes the first four pieces of the text.
      {"an address with a long fifth piece", address_tail, "bl.example", "127.0.0.2",
       address_tail.c_str()},
      {"just past the limit", "192.0.2.10." + std::string(245, 'x'), "bl.example", "127.0.0.2",
       nullptr},
      {"a host name that cannot be asked", tail, "bl.example", "", ""},
      {"a zone that cannot be asked", "192.0.2.10", tail, "", "192.0.2.10"},
      {"a long host without a zone", tail, "", "", nullptr},
  };
  FakeZone zone = demo_zone();
  zone.a("10.2.0.192.bl.example", "127.0.0.2");
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    for (const LongListKeyCase& c : cases) {
      SCOPED_TRACE(c.label);
      std::string expected_after = c.host_after ? std::string(c.host_after) : c.host;
      for (int round = 0; round < 2; ++round) {
        // Each call gets its own copy of the host, since a lookup that clears the variable would
        // otherwise change the question of the next one.
        std::string block = c.host;
        EXPECT_EQ(dns.lookup_rbl(block, c.zone), c.answer) << "round " << round;
        EXPECT_EQ(block, expected_after);
        std::string allow = c.host;
        EXPECT_EQ(dns.lookup_rwl(allow, c.zone), c.answer) << "round " << round;
        EXPECT_EQ(allow, expected_after);
      }
    }
    EXPECT_LE(longest_kept_list_key(dns), 255u);
    // A host of 255 bytes is still kept: asked again, it comes from the memo.
    std::string longest_kept = "192.0.2.10." + std::string(244, 'x');
    EXPECT_EQ(dns.lookup_rbl(longest_kept, "bl.example"), "127.0.0.2");
    std::size_t sent = machine.sent.size();
    EXPECT_EQ(dns.lookup_rbl(longest_kept, "bl.example"), "127.0.0.2");
    // lookup_rwl was never asked for this host, so its own memo cannot answer. That nothing is
    // sent shows that the two lookups share a cache.
    EXPECT_EQ(dns.lookup_rwl(longest_kept, "bl.example"), "127.0.0.2");
    EXPECT_EQ(machine.sent.size(), sent);
  });
}

TEST(HasMx, FalseIsRememberedInMemoAndRing) {
  FakeZone zone = demo_zone();
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    EXPECT_FALSE(dns.has_mx("nomx"));
    // The count starts after the first question, so the two datagrams expected below belong to the
    // one lookup of example.com.
    std::size_t sent = machine.sent.size();
    EXPECT_FALSE(dns.has_mx("nomx"));
    EXPECT_TRUE(dns.has_mx("example.com"));
    // example.com has taken over the memo by now, so this false comes from the ring. A remembered
    // false has to count as a hit and not as a missing entry.
    EXPECT_FALSE(dns.has_mx("nomx"));
    EXPECT_EQ(machine.sent.size(), sent + 2) << "only example.com was asked";
    const auto& ring = DNSClassAccess::state(dns).has_mx_ring;
    EXPECT_EQ(ring.slot(0).key, "nomx");
    EXPECT_FALSE(ring.slot(0).answer);
  });
}

// A memo keeps nothing that a failed question made: the same question
// right after a time-out is asked again, and answered once the server is.
TEST(Memo, FailedLookupIsAskedAgain) {
  FakeZone zone;
  // The record exists but the zone does not reply for it, so the question times out. This differs
  // from an empty answer, which is remembered.
  zone.silent("slow.example.com", MX);
  zone.mx("slow.example.com", 10, "mx.slow.example.com");
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    EXPECT_EQ(dns.MX_Query("slow.example.com"), "");
    EXPECT_EQ(dns.MX_Query("slow.example.com"), "");
    EXPECT_EQ(machine.sent.size(), 2u);
    EXPECT_EQ(exchange_counters().timeouts, 2u);
    // The zone changes while the object lives on. Had the empty result of the time-out been kept,
    // the next call would still return it.
    zone.answering("slow.example.com", MX);
    EXPECT_EQ(dns.MX_Query("slow.example.com"), "mx.slow.example.com");
    EXPECT_EQ(dns.MX_Query("slow.example.com"), "mx.slow.example.com");
    EXPECT_EQ(machine.sent.size(), 3u) << "the answer is remembered";
  });
}

TEST(Memo, KeysAreCaseSensitive) {
  FakeZone zone = demo_zone();
  with_zone(zone, [&](auto&) {
    DNSClass dns;
    dns.MX_Query("example.com");
    dns.MX_Query("EXAMPLE.com");
    // The memo takes the two spellings as different keys and asks twice, while the zone counts
    // both under one name.
    EXPECT_EQ(zone.asked("example.com", MX), 2);
  });
}

TEST(CommaText, AddressesAreJoinedWithTheRepeatedLastOne) {
  FakeZone zone = demo_zone();
  with_zone(zone, [](auto&) {
    DNSClass dns;
    EXPECT_EQ(dns.get_rr_a_comma("host.example.com"), "192.0.2.1,192.0.2.2,192.0.2.2");
    // The single exchanger appears twice because the last entry is repeated here too.
    EXPECT_EQ(dns.get_rr_mx_comma("example.com"), "mx.example.com,mx.example.com");
    EXPECT_EQ(dns.get_rr_a_comma("none.example.com"), "") << "empty array";
    // Puts another key into the memo of get_a_records, so that the next question for
    // none.example.com is not simply a memo hit.
    dns.get_rr_a_comma("host.example.com");
    // Asked again through another worker, the no-answer list gives one
    // empty entry.
    EXPECT_EQ(dns.get_rr_a_comma("none.example.com"), "");
    // An empty list and a list with one empty entry give the same comma text, so only the memo
    // shows which of them was returned.
    EXPECT_EQ(DNSClassAccess::state(dns).memos.get_a_records.answer, StringArray{""});
  });
}

struct CommaCase {
  StringArray elements;
  std::string text;
};

class CommaRule : public ::testing::TestWithParam<CommaCase> {};

// The elements are joined first and then one comma is dropped from the end: "a", "b", "" joins to
// "a,b," and becomes "a,b", while "a", "", "" joins to "a,," and keeps one comma.
TEST_P(CommaRule, DropsOneTrailingCommaOnly) {
  EXPECT_EQ(text::comma_list_text(GetParam().elements), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommaRule,
                         ::testing::Values(CommaCase{{}, ""}, CommaCase{{""}, ""},
                                           CommaCase{{"a", "b", ""}, "a,b"},
                                           CommaCase{{"a", "", ""}, "a,"},
                                           CommaCase{{"a", "b"}, "a,b"}),
    kalvora::test::named_by([](const CommaCase& c) { return std::string(c.text); }));

TEST(CallerIdRecords, ObjectKeysByTheNameAsWrittenAndTheWorkerByTheQueryName) {
  struct {
    std::string domain;
    std::string object_key;
    std::string worker_key;
  } cases[] = {{"user@example.com", "_ep.user@example.com", "_ep.example.com"},
               {"_ep.example.com", "_ep.example.com", "_ep.example.com"},
               {"_EP.example.com", "_ep._EP.example.com", "_ep._EP.example.com"}};
  for (const auto& c : cases) {
    // Each case needs a new object, so that its question goes to worker 0 and finds empty memos.
    on_fresh_thread([&] {
      InstalledFakePlatform machine;
      DNSClass dns;
      dns.get_cid_records(c.domain);
      EXPECT_EQ(DNSClassAccess::state(dns).memos.get_cid_records.key[0], c.object_key) << c.domain;
      EXPECT_EQ(worker(dns, 0).memos.get_cid_records.key[0], c.worker_key) << c.domain;
    });
  }
}

TEST(SpfRecords, MemoIsKeyedByTheTextAsPassed) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    FakeZone zone;
    // The zone holds no records, but its responder is still there to receive the questions.
    machine.responder = zone.responder();
    DNSClass dns;
    dns.get_spf_records("user@example.com");
    dns.get_spf_records("user@example.com");
    // The key keeps the part before the at sign, unlike that of has_mx, so a call with plain
    // example.com would not match this entry.
    EXPECT_EQ(DNSClassAccess::state(dns).memos.get_spf_records.key[0], "user@example.com");
    EXPECT_EQ(worker(dns, 1).memos.get_spf_records.key[0], "") << "second call from the memo";
  });
}

}  // namespace
}  // namespace kalvora
