/*
 * Feeds small configuration texts to parse_config and checks both parts of its result, the Config
 * and the list of error messages. Plain tests pin the defaults and the valid settings, while
 * tables drive the list-error policies, the refused lines and the DNS list answers. The tests
 * share no state: each parses its own text or builds its own Config. The longer ones assert that
 * errors is empty before they trust a value. The last test goes through load_config instead and
 * depends on the file system.
 */
#include <gtest/gtest.h>

#include "engine/config.h"
#include "support/case_name.h"

namespace kalvora::mta {
namespace {

TEST(MtaConfig, DefaultsWhenEmpty) {
  // A comment and a blank line are neither settings nor errors, so this text must give the same
  // Config as an empty one.
  const auto result = parse_config("# nothing but a comment\n\n");
  ASSERT_TRUE(result.errors.empty());
  EXPECT_EQ(result.config.spf, SpfMode::rfc7208);
  // The count is in milliseconds: further down, decision_budget_ms = 1500 gives a count of 1500.
  EXPECT_EQ(result.config.decision_budget.count(), 10000);
  EXPECT_EQ(result.config.on_timeout.kind, ActionKind::defer);
  EXPECT_EQ(result.config.protocol_state, "RCPT");
  EXPECT_EQ(result.config.shared_cache_entries, 65536u);
  // 32u << 20 is 33554432 bytes, or 32 MiB.
  EXPECT_EQ(result.config.shared_cache_bytes, 32u << 20);
}

TEST(MtaConfig, ReadsListsActionsAndBounds) {
  // The text also varies its layout. The budget line ends in \r\n, so the carriage return must not
  // become part of 1500, and the workers line has blanks before the key and after the value.
  const auto result = parse_config(
      "blocklist = bl.lists.example 127.0.0.2 127.0.0.3\n"
      "allowlist = wl.lists.example 127.0.10.1\n"
      "action_spf_fail = reject 550 5.7.23 SPF says no\n"
      "action_timeout = pass\n"
      "decision_budget_ms = 1500\r\n"
      "shared_cache_entries = 0\n"
      "shared_cache_bytes = 1048576\n"
      "  workers = 3  \n");
  // The message is built only when the assertion fails, so front() is never called on an empty
  // vector.
  ASSERT_TRUE(result.errors.empty()) << result.errors.front();
  const Config& config = result.config;
  // This has to stop the test on failure, because the next lines index element 0.
  ASSERT_EQ(config.blocklists.size(), 1u);
  EXPECT_EQ(config.blocklists[0].zone, "bl.lists.example");
  EXPECT_TRUE(config.blocklists[0].counts_as_listed("127.0.0.3"));
  // Error answers of list operators never count.
  EXPECT_FALSE(config.blocklists[0].counts_as_listed("127.255.255.254"));
  // An empty answer is not a listing either.
  EXPECT_FALSE(config.blocklists[0].counts_as_listed(""));
  // The whole Action is compared: kind, reply code, enhanced status, and the rest of the line as
  // text with its inner blanks kept.
  EXPECT_EQ(config.on_spf_fail, (Action{ActionKind::reject, 550, "5.7.23", "SPF says no"}));
  EXPECT_EQ(config.on_timeout.kind, ActionKind::pass);
  EXPECT_EQ(config.decision_budget.count(), 1500);
  EXPECT_EQ(config.workers, 3u);
  // Zero is a valid value for this key, whereas workers = 0 is refused in the error table below.
  EXPECT_EQ(config.shared_cache_entries, 0u);
  EXPECT_EQ(config.shared_cache_bytes, 1048576u);
  // The text above does not set this key, so 0 is its default; the next line parses a text that
  // does.
  EXPECT_EQ(config.max_pending_connections, 0u);
  EXPECT_EQ(parse_config("max_pending_connections = 64\n").config.max_pending_connections, 64u);
}

// One setting and the policy expected from it. The two flags are the answers wanted from
// ends_decision for an allow list and for a block list, and kind is the action wanted for
// Outcome::list_error.
struct ListErrorCase {
  const char* line;
  bool ends_after_allow_list;
  bool ends_after_block_list;
  ActionKind kind;
};

class ListErrorSetting : public testing::TestWithParam<ListErrorCase> {};

// By default a failed allow list defers (its listing would have skipped the
// other checks) and a failed block list lets them go on.
TEST_P(ListErrorSetting, SaysAfterWhichListsTheDecisionEnds) {
  const auto result = parse_config(GetParam().line);
  ASSERT_TRUE(result.errors.empty()) << result.errors.front();
  // The reference points into result, so result has to stay alive as long as policy is used.
  const ListErrorPolicy& policy = result.config.on_list_error;
  // The argument tells the lists apart: true asks about a failed allow list, false about a failed
  // block list.
  EXPECT_EQ(policy.ends_decision(true), GetParam().ends_after_allow_list);
  EXPECT_EQ(policy.ends_decision(false), GetParam().ends_after_block_list);
  // The action has a kind even where neither list ends the decision: the continue row expects
  // false twice and still defer.
  EXPECT_EQ(result.config.action_for(Outcome::list_error).kind, GetParam().kind);
}

// An empty value must behave like a missing setting. The default and an explicit defer share a
// kind but not a policy: by default a failed block list lets the checks go on, while a written
// defer ends the decision after either list. Test names are made from the line, and GoogleTest
// needs them to be unique, so no line may appear twice.
INSTANTIATE_TEST_SUITE_P(
    Table, ListErrorSetting,
    testing::Values(ListErrorCase{"# default\n", true, false, ActionKind::defer},
                    ListErrorCase{"action_list_error =\n", true, false, ActionKind::defer},
                    ListErrorCase{"action_list_error = continue\n", false, false, ActionKind::defer},
                    ListErrorCase{"action_list_error = header\n", true, true, ActionKind::header},
                    ListErrorCase{"action_list_error = defer 451 4.7.1 later\n", true, true,
                                  ActionKind::defer}),
    kalvora::test::named_by([](const ListErrorCase& c) { return std::string(c.line); }));

// One refused line, written without its newline because the test adds it, and a fragment its error
// message must contain. Matching a fragment leaves the rest of the wording free to change.
struct BadLine {
  const char* text;
  const char* error_part;
};

class MtaConfigErrors : public testing::TestWithParam<BadLine> {};

TEST_P(MtaConfigErrors, NameTheLine) {
  const auto result = parse_config(std::string("spf = legacy\n") + GetParam().text + "\n");
  // Exactly one error is expected: the good line adds none and the bad line is reported once. The
  // check also guards the index below.
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_NE(result.errors[0].find("line 2"), std::string::npos) << result.errors[0];
  EXPECT_NE(result.errors[0].find(GetParam().error_part), std::string::npos) << result.errors[0];
}

// Many rows probe a limit: 65536 pending connections, 2147483648 (2 to the 31st) cache bytes, a
// /33 network, 256 in an address field. In 8x the digits are fine but the trailing letter is not,
// and [11..2] runs backwards. Reply codes must fit the action, so reject with 450 or 451 fails,
// and 451 with 5.7.1 mixes two classes. A list error and a DMARC temperror refuse reject even with
// a well-formed 5xx reply.
INSTANTIATE_TEST_SUITE_P(
    Table, MtaConfigErrors,
    testing::Values(BadLine{"no equals sign here", "key = value"}, BadLine{"colour = blue", "unknown key"},
                    BadLine{"spf = check_host", "off, legacy or rfc7208"}, BadLine{"workers = 0", "number from 1"},
                    BadLine{"workers = 8x", "number from 1"},
                    BadLine{"shared_cache_entries = -1", "number from 0"},
                    BadLine{"shared_cache_bytes = 2147483648", "number from 0"},
                    BadLine{"max_pending_connections = 65536", "number from 0"},
                    BadLine{"blocklist = bl.lists.example", "at least one answer"},
                    BadLine{"blocklist = bl.lists.example listed", "not an IPv4"},
                    BadLine{"blocklist = bad/zone 127.0.0.2", "not a DNS zone"},
                    BadLine{"blocklist = bl.lists.example=", "at least one answer"},
                    BadLine{"blocklist = bl.lists.example 127.0.0.[11..2]", "range"},
                    BadLine{"blocklist = bl.lists.example 127.0.0.[2..256]", "range"},
                    BadLine{"blocklist = bl.lists.example 127.0.0.[2..", "range"},
                    BadLine{"blocklist = bl.lists.example 127.0.0.[]", "range"},
                    BadLine{"blocklist = bl.lists.example 127.0.0.0/33", "network"},
                    BadLine{"blocklist = bl.lists.example 127.0.0.0/-1", "network"},
                    BadLine{"blocklist = bl.lists.example=127.0.0.[2..11]*3", "range"},
                    BadLine{"allowlist = wl.lists.example 127.0.0", "range"},
                    BadLine{"action_pass = maybe", "unknown action"},
                    BadLine{"action_spf_fail = reject 450 4.7.1 wrong class", "5xx"},
                    BadLine{"action_timeout = defer 451 5.7.1 wrong status class", "enhanced status"},
                    BadLine{"action_timeout = defer 451 4.4.3", "needs a reply code"},
                    BadLine{"action_spf_fail = reject 550 5..1 broken", "enhanced status"},
                    BadLine{"verdict_header = X-Bad: name", "header field name"},
                    BadLine{"authserv_id = mx example", "authserv-id"},
                    BadLine{"protocol_state = END-OF-MESSAGE", "DUNNO"},
                    BadLine{"spf_default = v=spf1 \x01 -all", "printable"},
                    BadLine{"received_spf = yes", "on or off"},
                    BadLine{"action_list_error = reject 554 5.7.1 unreachable list", "never reject"},
                    BadLine{"action_list_error = carry on", "unknown action"},
                    BadLine{"action_spf_temperror = reject 451 4.7.24 wrong class", "5xx"},
                    BadLine{"action_spf_permerror = sometimes", "unknown action"},
                    BadLine{"user =", "user or group name"}, BadLine{"user = -root", "user or group name"},
                    BadLine{"group = mail/x", "user or group name"},
                    BadLine{"socket_group = postfix postdrop", "user or group name"},
                    BadLine{"socket_mode = 0999", "octal"}, BadLine{"socket_mode = 1777", "octal"},
                    BadLine{"socket_mode = rw-rw----", "octal"}, BadLine{"dkim = yes", "dkim is on or off"},
                    BadLine{"dmarc = 1", "dmarc is on or off"},
                    BadLine{"dmarc_local_policy =", "domains or client networks"},
                    BadLine{"dmarc_local_policy = 192.0.2.0/33", "neither a domain"},
                    BadLine{"dmarc_local_policy = localhost", "neither a domain"},
                    BadLine{"action_dmarc_temperror = reject 550 5.7.1 no", "never rejected"},
                    BadLine{"action_dmarc_reject = hold", "unknown action"},
                    BadLine{"action_dmarc_quarantine = sometimes", "(or hold)"}),
    kalvora::test::named_by([](const BadLine& c) { return std::string(c.text); }));

TEST(MtaConfig, ReadsDkimDmarcAndTheLocalPolicy) {
  const auto defaults = parse_config("");
  EXPECT_TRUE(defaults.config.dkim);
  EXPECT_TRUE(defaults.config.dmarc);
  EXPECT_EQ(defaults.config.on_dmarc_reject.kind, ActionKind::reject);
  EXPECT_EQ(defaults.config.on_dmarc_quarantine.kind, ActionKind::header);
  EXPECT_EQ(defaults.config.on_dmarc_temperror.kind, ActionKind::defer);
  // dmarc_local_policy appears twice, and the second line must add to the first rather than
  // replace it. Each line may mix domains and networks, in either address family.
  const auto result = parse_config(
      "dkim = off\n"
      "dmarc_local_policy = Lists.Example.ORG 192.0.2.0/24\n"
      "dmarc_local_policy = 2001:db8:1::/48 198.51.100.7\n"
      "action_dmarc_quarantine = hold\n"
      "action_dmarc_temperror = header\n");
  ASSERT_TRUE(result.errors.empty()) << result.errors.front();
  const Config& config = result.config;
  EXPECT_FALSE(config.dkim);
  // Turning dkim off leaves dmarc at its default; the two switches are independent.
  EXPECT_TRUE(config.dmarc);
  // The domain is stored in lower case, and the networks written beside it do not end up in this
  // list.
  EXPECT_EQ(config.dmarc_local_domains, (std::vector<std::string>{"lists.example.org"}));
  // One network comes from the first line and two from the second, kept in file order. The cases
  // below index them by that order.
  ASSERT_EQ(config.dmarc_local_networks.size(), 3u);
  EXPECT_EQ(config.on_dmarc_quarantine.kind, ActionKind::hold);
  // Reading the action through action_for also checks that the outcome is mapped to the right
  // setting.
  EXPECT_EQ(config.action_for(Outcome::dmarc_temperror).kind, ActionKind::header);
  struct Case {
    // Index into dmarc_local_networks: 0 is the /24, 1 the /48 and 2 the single address.
    std::size_t network;
    const char* address;
    bool inside;
  } cases[] = {
      {0, "192.0.2.255", true},    {0, "192.0.3.0", false},       {0, "2001:db8:1::1", false},
      {1, "2001:db8:1:ffff::9", true}, {1, "2001:db8:2::1", false}, {1, "192.0.2.1", false},
      {2, "198.51.100.7", true},   {2, "198.51.100.8", false},    {2, "not an address", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config.dmarc_local_networks[c.network].contains(c.address), c.inside) << c.address;
  }
}

// The answers that count, as postscreen writes them: one row per written
// list, with answers that count and answers that do not.
struct ListAnswersCase {
  const char* line;
  std::vector<const char*> listed;
  std::vector<const char*> not_listed;
};

// GoogleTest finds this overload by argument type and prints the row as its configuration line;
// otherwise it would dump the bytes of the struct.
void PrintTo(const ListAnswersCase& row, std::ostream* out) { *out << row.line; }

class MtaListAnswers : public testing::TestWithParam<ListAnswersCase> {};

TEST_P(MtaListAnswers, CountOnlyTheWrittenAnswers) {
  const auto result = parse_config(GetParam().line);
  ASSERT_TRUE(result.errors.empty()) << result.errors.front();
  ASSERT_EQ(result.config.blocklists.size(), 1u);
  const DnsList& list = result.config.blocklists[0];
  // The rows share one zone, written with either "=" or a blank before the answers, and both must
  // be split off cleanly.
  EXPECT_EQ(list.zone, "zen.example.net");
  // EXPECT rather than ASSERT keeps the loop going, so one run reports each answer that is judged
  // wrongly.
  for (const char* answer : GetParam().listed) EXPECT_TRUE(list.counts_as_listed(answer)) << answer;
  for (const char* answer : GetParam().not_listed) EXPECT_FALSE(list.counts_as_listed(answer)) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MtaListAnswers,
    testing::Values(
        ListAnswersCase{"blocklist = zen.example.net=127.0.0.[2..11]\n",
                        {"127.0.0.2", "127.0.0.4", "127.0.0.11"},
                        {"127.0.0.1", "127.0.0.12", "127.0.1.2", "127.255.255.254", "", "garbage", "127.0.0.2.1"}},
        ListAnswersCase{"blocklist = zen.example.net 127.0.0.[2;4;10..11] 127.0.1.2\n",
                        {"127.0.0.2", "127.0.0.4", "127.0.0.10", "127.0.1.2"},
                        {"127.0.0.3", "127.0.0.9", "127.0.1.3"}},
        ListAnswersCase{"blocklist = zen.example.net 127.0.0.0/24\n",
                        {"127.0.0.0", "127.0.0.2", "127.0.0.255"},
                        {"127.0.1.0", "126.255.255.255", "127.255.255.254"}},
        // A network whose prefix ends inside a field.
        ListAnswersCase{"blocklist = zen.example.net 127.0.16.0/20\n",
                        {"127.0.16.0", "127.0.31.255", "127.0.20.7"},
                        {"127.0.15.255", "127.0.32.0"}},
        // Anything in 127/8 but the 127.255.255.x error answers.
        ListAnswersCase{"blocklist = zen.example.net 127.[0..254].[0..255].[0..255] 127.255.[0..254].[0..255]\n",
                        {"127.0.0.2", "127.1.2.3", "127.255.254.9"},
                        {"127.255.255.254", "127.255.255.252", "128.0.0.1"}},
        ListAnswersCase{"blocklist = zen.example.net 127.0.0.2\n", {"127.0.0.2"}, {"127.0.0.3", "127.0.0.02"}}),
    [](const testing::TestParamInfo<ListAnswersCase>& row) { return "row" + std::to_string(row.index); });

TEST(MtaConfig, ReadsTheRfc7208ModeAndItsActions) {
  const auto result = parse_config(
      "spf = rfc7208\n"
      "received_spf = off\n"
      "action_spf_fail = reject 550 5.7.23 SPF: {explanation}\n"
      "action_spf_softfail = pass\n"
      "action_spf_neutral = accept\n"
      "action_spf_none = header\n"
      "action_spf_temperror = defer 451 4.7.24 Try later\n"
      "action_spf_permerror = reject 550 5.7.24 Broken record\n");
  ASSERT_TRUE(result.errors.empty()) << result.errors.front();
  const Config& config = result.config;
  EXPECT_EQ(config.spf, SpfMode::rfc7208);
  // Received-SPF is on by default, so false shows that the line was read.
  EXPECT_FALSE(config.received_spf);
  // The parser keeps {explanation} as written; it is not replaced at this stage.
  EXPECT_EQ(config.action_for(Outcome::spf_fail), (Action{ActionKind::reject, 550, "5.7.23", "SPF: {explanation}"}));
  EXPECT_EQ(config.action_for(Outcome::spf_softfail).kind, ActionKind::pass);
  EXPECT_EQ(config.action_for(Outcome::spf_neutral).kind, ActionKind::accept);
  EXPECT_EQ(config.action_for(Outcome::spf_none).kind, ActionKind::header);
  EXPECT_EQ(config.action_for(Outcome::spf_temperror), (Action{ActionKind::defer, 451, "4.7.24", "Try later"}));
  EXPECT_EQ(config.action_for(Outcome::spf_permerror), (Action{ActionKind::reject, 550, "5.7.24", "Broken record"}));
}

// A fresh install judges by RFC 7208 (the legacy verdict rejects ~all and
// ?all and lets a silent name server pass); its results default to the
// header, but for temperror, which defers.
TEST(MtaConfig, Rfc7208Defaults) {
  // Built without the parser, so these are the defaults of Config itself.
  const Config config;
  EXPECT_EQ(config.spf, SpfMode::rfc7208);
  EXPECT_EQ(parse_config("spf = legacy\n").config.spf, SpfMode::legacy);
  EXPECT_TRUE(config.received_spf);
  EXPECT_EQ(config.on_spf_temperror.reply_code, 451);
  EXPECT_EQ(config.on_spf_temperror.status_code, "4.7.24");
  EXPECT_EQ(config.on_spf_permerror.kind, ActionKind::header);
  for (const Outcome outcome : {Outcome::spf_softfail, Outcome::spf_neutral, Outcome::spf_none}) {
    EXPECT_EQ(config.action_for(outcome).kind, ActionKind::header) << outcome_name(outcome);
  }
  // The cast assumes outcomes are numbered from 0 without gaps up to outcome_count - 1. An outcome
  // within that count that has no name fails here.
  for (int i = 0; i < outcome_count; ++i) EXPECT_FALSE(outcome_name(static_cast<Outcome>(i)).empty());
}

// Received-SPF names the mail server as receiver: the authserv-id unless
// the receiver is given.
TEST(MtaConfig, TheReceiverOfReceivedSpf) {
  EXPECT_EQ(parse_config("authserv_id = mx.example.net\n").config.received_spf_receiver(), "mx.example.net");
  EXPECT_EQ(parse_config("authserv_id = mx.example.net\nreceiver = relay.example.net\n")
                .config.received_spf_receiver(),
            "relay.example.net");
  // With neither key set, the receiver falls back to localhost.
  EXPECT_EQ(Config().received_spf_receiver(), "localhost");
  const auto bad = parse_config("receiver = two words\n");
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_NE(bad.errors[0].find("the receiver is a host name"), std::string::npos) << bad.errors[0];
}

TEST(MtaConfig, ReadsWhoTheDaemonRunsAsAndItsSocketAccess) {
  const Config defaults;
  EXPECT_EQ(defaults.user, "kalvora");
  EXPECT_EQ(defaults.group, "");
  EXPECT_EQ(defaults.socket_group, "");
  // The literal is octal, like the values in the file: 0660 is read and write for owner and group.
  EXPECT_EQ(defaults.socket_mode, 0660u);
  const auto result = parse_config(
      "user = root\n"
      "group = mail\n"
      "socket_owner = postfix\n"
      "socket_group = kalvora\n"
      "socket_mode = 660\n");
  ASSERT_TRUE(result.errors.empty()) << result.errors.front();
  EXPECT_EQ(result.config.user, "root");
  EXPECT_EQ(result.config.group, "mail");
  EXPECT_EQ(result.config.socket_owner, "postfix");
  EXPECT_EQ(result.config.socket_group, "kalvora");
  // 660 without a leading zero is still octal. Read as decimal it would be 01224, a different
  // mode.
  EXPECT_EQ(result.config.socket_mode, 0660u);
  EXPECT_EQ(parse_config("socket_mode = 0600\n").config.socket_mode, 0600u);
}

// A directory opens as a stream that reads nothing; it must not pass for
// an empty configuration.
TEST(MtaConfig, ADirectoryIsNoConfiguration) {
  // KALVORA_TEST_DATA_DIR must name an existing directory, or the expected message would not fit.
  const auto result = load_config(KALVORA_TEST_DATA_DIR);
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_NE(result.errors[0].find("not a regular file"), std::string::npos) << result.errors[0];
  // A missing file has a message of its own. at(0) throws if there is no error, which GoogleTest
  // reports as a failure, where [0] would be undefined behaviour.
  EXPECT_NE(load_config("/nonexistent/kalvora-mta.conf").errors.at(0).find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace kalvora::mta
