// Sender and origin analysis: the first outside address of a header, the
// responsible sender, and what the SPF verdict of a header asks eval_spf,
// on small tables, on real-world-looking headers (tests/fixtures/headers)
// and against a fake of the object's own methods.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "headers/sender_analysis.h"
#include "kalvora/dns_class.h"
#include "support/fresh_thread.h"

namespace kalvora {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KALVORA_TEST_DATA_DIR) + "/../fixtures/headers/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FixtureCase {
  const char* file;
  const char* first_outside_address;
  const char* sender;
  const char* addresses;
};

TEST(RealWorldHeaders, FirstOutsideAddressAndResponsibleSender) {
  const FixtureCase cases[] = {
      // Our own content filter's 127.0.0.1 first, then the provider's relay.
      {"provider_relay.eml", "198.51.100.42", "anna.berg@mail.example.net",
       "127.0.0.1,198.51.100.42,10.40.2.17"},
      // Loopback and private hops inside both mail systems are passed over;
      // the From field is folded and its domain has a four-letter label.
      {"internal_hops.eml", "203.0.113.45", "joerg.mueller@example.info",
       "127.0.0.1,172.16.5.9,203.0.113.45,192.168.1.5,192.168.1.5"},
      // An IPv6 hop has no dotted quad; an IPv4-mapped one has. A version
      // number in the subject counts too, but stands later.
      {"ipv6_mixed.eml", "198.51.100.77", "sam.oneil@example.org", "198.51.100.77,4.2.0.1"},
      // Empty Return-Path: the From field of the bounce names the sender.
      {"bounce.eml", "192.0.2.25", "MAILER-DAEMON@mx.example.com", "192.0.2.25"},
      // Only private hops; and without a "From:" in that letter case the
      // whole header is searched, so the recipient of the first Received
      // line is what the analysis hands on.
      {"lower_case_from.eml", "", "ops@corp.example.com", "10.1.1.9"},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    testing::on_fresh_thread([&] {
      const std::string header = fixture(c.file);
      ASSERT_FALSE(header.empty());
      DNSClass dns;
      EXPECT_EQ(dns.find_first_ip(header), c.first_outside_address);
      EXPECT_EQ(dns.get_responsible_sender(header), c.sender);
      EXPECT_EQ(dns.return_IP_array_as_string(header), c.addresses);
    });
  }
}

struct OriginCase {
  const char* header;
  const char* first_outside_address;
};

TEST(FirstOutsideAddress, SkipsLoopbackAndPrivateBlocksInOrder) {
  const OriginCase cases[] = {
      {"Received: from a ([10.0.0.5])\r\nReceived: from b ([127.0.0.1])\r\n"
       "Received: from c ([192.0.2.7])\r\nReceived: from d ([198.51.100.9])\r\n",
       "192.0.2.7"},
      {"X: 172.31.255.255 172.32.0.1\r\n", "172.32.0.1"},
      {"X: 172.15.255.255\r\n", "172.15.255.255"},
      {"X: 192.168.255.255 192.169.0.1\r\n", "192.169.0.1"},
      {"X: 10.255.255.255 11.0.0.1\r\n", "11.0.0.1"},
      // Only the exact text 127.0.0.1 is loopback here.
      {"X: 127.0.0.1 127.0.0.2\r\n", "127.0.0.2"},
      {"X: 127.000.000.001\r\n", "127.000.000.001"},
      {"X: 10.0.0.1\r\n\r\nbody from 192.0.2.1\r\n", ""},
      {"X: 10.0.0.1 192.168.0.1 172.16.0.1 127.0.0.1\r\n", ""},
      {"Subject: no addresses\r\n", ""},
      {"", ""},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.header);
    DNSClass dns;
    EXPECT_EQ(dns.find_first_ip(c.header), c.first_outside_address);
  }
}

struct SenderCase {
  const char* header;
  const char* sender;
};

TEST(ResponsibleSender, FromThenSenderThenReturnPath) {
  const SenderCase cases[] = {
      {"Sender: list@lists.example.org\r\nFrom: \"Jo Doe\" <jo@example.org>\r\n", "jo@example.org"},
      // "From:" without an address: the search runs on to a later line.
      {"Return-Path: <rp@example.net>\r\nFrom: undisclosed\r\nReply-To: jo@example.org\r\n",
       "jo@example.org"},
      // The search runs from "From:" to the end, so a later Sender line
      // gives the address when the From field has none the pattern takes...
      {"From: <root@localhost>\r\nSender: list@lists.example.org\r\n", "list@lists.example.org"},
      // ...and only when nothing after "From:" matches is its value taken.
      {"Sender: list@lists.example.org\r\nFrom: <root@localhost>\r\n", "root@localhost"},
      {"Return-Path: <rp@example.net>\r\n", "rp@example.net"},
      {"From: a\r\nSender: b\r\nReturn-Path: <>\r\n", ""},
      {"", ""},
  };
  for (const SenderCase& c : cases) {
    SCOPED_TRACE(c.header);
    testing::on_fresh_thread([&] {
      DNSClass dns;
      EXPECT_EQ(dns.get_responsible_sender(c.header), c.sender);
    });
  }
}

// The object's methods as the analysis sees them, scripted and recorded.
class FakeObject final : public headers::HeaderQuestions {
 public:
  Variant addresses;
  std::vector<std::pair<std::string, std::string>> mail_by_field;
  bool verdict = true;

  std::vector<std::string> fields_asked;
  std::vector<std::vector<std::string>> eval_spf_calls;

  Variant return_IP_array(const std::string&) override { return addresses; }
  std::string get_headermail(const std::string&, const std::string& ValueName) override {
    fields_asked.push_back(ValueName);
    for (const auto& [field, mail] : mail_by_field) {
      if (field == ValueName) return mail;
    }
    return "";
  }
  bool eval_spf(const std::string& domain, const std::string& ipnumber,
                const std::string& default_spf, const std::string& alt_spf,
                const std::string& action) override {
    eval_spf_calls.push_back({domain, ipnumber, default_spf, alt_spf, action});
    return verdict;
  }
};

TEST(ResponsibleSender, AsksTheSixFieldNamesInOrderUntilOneGivesAnAddress) {
  FakeObject object;
  EXPECT_EQ(headers::get_responsible_sender(object, "header"), "");
  EXPECT_EQ(object.fields_asked, (std::vector<std::string>{"From:", "Sender:", "Return-Path:",
                                                           "from:", "sender:", "return-path:"}));

  FakeObject found;
  found.mail_by_field = {{"return-path:", "late@example.org"}, {"Return-Path:", "rp@example.org"}};
  EXPECT_EQ(headers::get_responsible_sender(found, "header"), "rp@example.org");
  EXPECT_EQ(found.fields_asked, (std::vector<std::string>{"From:", "Sender:", "Return-Path:"}));
}

TEST(FirstOutsideAddress, ChecksEveryCandidateItIsGiven) {
  FakeObject object;
  object.addresses = Variant(StringArray{"", "x192.0.2.1", "256.0.0.1", "10.0.0.1", "192.0.2.9"});
  EXPECT_EQ(headers::find_first_ip(object, "header"), "192.0.2.9");
  object.addresses = Variant();
  EXPECT_EQ(headers::find_first_ip(object, "header"), "");
  object.addresses = Variant(std::string("192.0.2.9"));
  EXPECT_EQ(headers::find_first_ip(object, "header"), "");
}

TEST(HeaderSpfVerdict, AsksEvalSpfForTheSenderAndTheFirstOutsideAddress) {
  FakeObject object;
  object.addresses = Variant(StringArray{"10.0.0.1", "198.51.100.25"});
  object.mail_by_field = {{"From:", "jo@example.info"}};
  object.verdict = false;
  EXPECT_FALSE(headers::eval_header_for_spf(object, "header", "v=spf1 a -all",
                                            "v=spf1 ip4:192.0.2.0/24 -all", "reject"));
  ASSERT_EQ(object.eval_spf_calls.size(), 1u);
  EXPECT_EQ(object.eval_spf_calls[0],
            (std::vector<std::string>{"jo@example.info", "198.51.100.25", "v=spf1 a -all",
                                      "v=spf1 ip4:192.0.2.0/24 -all", "reject"}));
}

TEST(HeaderSpfVerdict, AsksEvalSpfEvenWithoutSenderOrOutsideAddress) {
  FakeObject object;
  object.addresses = Variant(StringArray{"192.168.1.1", "127.0.0.1"});
  object.verdict = true;
  EXPECT_TRUE(headers::eval_header_for_spf(object, "header", "", "", ""));
  ASSERT_EQ(object.eval_spf_calls.size(), 1u);
  EXPECT_EQ(object.eval_spf_calls[0], (std::vector<std::string>{"", "", "", "", ""}));
}

}  // namespace
}  // namespace kalvora
