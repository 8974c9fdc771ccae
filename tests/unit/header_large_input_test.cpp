// Headers far larger than any real one, and long runs of word characters:
// every extraction function gives complete, correct results on them. How
// long they take is measured by bench/header_bench.cpp.

#include <gtest/gtest.h>

#include <string>

#include "headers/header_fields.h"
#include "kalvora/dns_class.h"
#include "support/fresh_thread.h"

namespace kalvora {
namespace {

constexpr std::size_t ten_megabytes = 10u << 20;
constexpr std::size_t one_megabyte = 1u << 20;

// One hop of a message that looped through a private relay: two quads,
// one of them private, and two e-mail addresses; no "From:".
const std::string hop =
    "Received: from relay.example.net (relay.example.net [198.51.100.42])\r\n"
    "\tby 10.1.2.3 with ESMTP id 4Wf2Q6 for <sales@corp.example.com>;\r\n"
    "\t(envelope-from bounce-7@lists.example.org)\r\n";

struct LargeHeader {
  std::string text;
  std::size_t hops = 0;
};

// Hops up to 10 MB, a last field that names the end, then the body.
LargeHeader ten_megabyte_header() {
  LargeHeader header;
  header.text.reserve(ten_megabytes + 256);
  while (header.text.size() < ten_megabytes) {
    header.text += hop;
    ++header.hops;
  }
  header.text += "X-Last: Last One <last.one@example.info> 203.0.113.250\r\n\r\n192.0.2.1 a@b.cd";
  return header;
}

TEST(LargeHeaders, TenMegabytesThroughEveryExtraction) {
  testing::on_fresh_thread([] {
    const LargeHeader header = ten_megabyte_header();
    DNSClass dns;

    Variant addresses = dns.return_IP_array(header.text);
    ASSERT_TRUE(addresses.is_array());
    const StringArray& quads = addresses.as_array();
    ASSERT_EQ(quads.size(), 2 * header.hops + 1);
    EXPECT_EQ(quads.front(), "198.51.100.42");
    EXPECT_EQ(quads[2 * header.hops - 1], "10.1.2.3");
    EXPECT_EQ(quads.back(), "203.0.113.250");

    Variant mail = dns.return_mail_array(header.text);
    ASSERT_TRUE(mail.is_array());
    const StringArray& addresses_found = mail.as_array();
    ASSERT_EQ(addresses_found.size(), 2 * header.hops + 1);
    EXPECT_EQ(addresses_found[1], "bounce-7@lists.example.org");
    EXPECT_EQ(addresses_found.back(), "last.one@example.info");

    std::string joined = dns.return_IP_array_as_string(header.text);
    EXPECT_EQ(joined.size(), header.hops * (13 + 1 + 8 + 1) + 13);
    EXPECT_TRUE(joined.ends_with(",10.1.2.3,203.0.113.250"));
    EXPECT_TRUE(dns.return_mail_array_as_string(header.text).ends_with(",last.one@example.info"));

    // A field on the last line of the header.
    EXPECT_EQ(dns.get_headermail(header.text, "X-Last:"), "last.one@example.info");
    EXPECT_EQ(dns.get_headerdomain(header.text, "X-Last:"), Variant(std::string("example.info")));
    EXPECT_EQ(headers::get_header_value(header.text, "x-last:"),
              "Last One <last.one@example.info> 203.0.113.250");

    // No "From:": the first address of the whole text.
    EXPECT_EQ(dns.get_responsible_sender(header.text), "sales@corp.example.com");
    EXPECT_EQ(dns.find_first_ip(header.text), "198.51.100.42");
  });
}

TEST(LargeHeaders, TheOnlyOutsideAddressAtTheEndOfTenMegabytes) {
  std::string text;
  text.reserve(ten_megabytes + 64);
  while (text.size() < ten_megabytes) text += "Received: from [10.0.0.1] by 127.0.0.1\r\n";
  text += "Received: from [192.0.2.77]\r\n\r\n";
  DNSClass dns;
  EXPECT_EQ(dns.find_first_ip(text), "192.0.2.77");
}

struct RunCase {
  const char* label;
  std::string text;
};

TEST(LongRuns, AMegabyteOfLettersWithoutAnAtSign) {
  const RunCase cases[] = {
      {"letters", std::string(one_megabyte, 'a')},
      {"word characters",
       [] {
         std::string run(one_megabyte, '_');
         for (std::size_t i = 0; i < run.size(); i += 3) run[i] = static_cast<char>('0' + i % 10);
         return run;
       }()},
      {"letters and dots",
       [] {
         std::string run;
         while (run.size() < one_megabyte) run += "ab.cd-ef.";
         return run;
       }()},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.label);
    testing::on_fresh_thread([&] {
      DNSClass dns;
      const Variant nothing(StringArray{""});
      EXPECT_EQ(dns.return_mail_array(c.text), nothing);
      EXPECT_EQ(dns.return_mail_array_as_string(c.text), "");
      EXPECT_EQ(dns.get_headermail(c.text, "From:"), "");
      EXPECT_EQ(dns.get_headerdomain(c.text, "From:"), Variant(std::string()));
      EXPECT_EQ(dns.get_responsible_sender(c.text), "");
      EXPECT_EQ(dns.find_first_ip(c.text), "");
      EXPECT_EQ(headers::get_header_value(c.text, "From:"), "");
    });
  }
}

TEST(LongRuns, AMegabyteLocalPartIsKeptWhole) {
  const std::string local(one_megabyte, 'a');
  const std::string header = "From: " + local + "@example.com\r\n";
  DNSClass dns;
  EXPECT_EQ(dns.return_mail_array(header), Variant(StringArray{local + "@example.com"}));
  EXPECT_EQ(dns.get_responsible_sender(header), local + "@example.com");
  // And an "@" after a megabyte with no domain behind it matches nothing.
  EXPECT_EQ(dns.return_mail_array(local + "@"), Variant(StringArray{""}));
}

TEST(LongRuns, AMegabyteOfDottedNumbers) {
  std::string run;
  while (run.size() < one_megabyte) run += "1.";
  const std::size_t ones = run.size() / 2;
  DNSClass dns;
  Variant quads = dns.return_IP_array(run);
  ASSERT_TRUE(quads.is_array());
  // Four fields make a match; the next search starts at the dot after it.
  EXPECT_EQ(quads.as_array().size(), ones / 4);
  EXPECT_EQ(quads.as_array().back(), "1.1.1.1");
  EXPECT_EQ(dns.find_first_ip(run), "1.1.1.1");
}

TEST(LongRuns, AMegabyteFoldedValue) {
  const std::string value(one_megabyte, 'v');
  const std::string header = "To: a\r\nSubject:   \r\n    " + value + "  \r\nX: y\r\n";
  testing::on_fresh_thread(
      [&] { EXPECT_EQ(headers::get_header_value(header, "subject:"), value); });
}

}  // namespace
}  // namespace kalvora
