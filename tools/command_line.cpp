/*
 * Parses the tool's arguments, chooses one way to run and turns the outcome into an exit status.
 * run_command_line() reads options up to the first word that is none and passes the rest to spf,
 * dkim, dmarc, analyze or a single method call, while --batch reads its calls from the input
 * stream. The parsing helpers share an ArgumentCursor and report errors as texts, which
 * usage_failure() prints before any work starts. A time-out given on the command line is put in
 * force before the chosen command runs. Batch, analyze and single calls share the warning, the
 * verbose summary and the exit status at the end.
 */
#include "command_line.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>

#include "analyze.h"
#include "batch.h"
#include "cli_core.h"
#include "diagnosis.h"
#include "kalvora/diagnostics.h"
#include "kalvora/version.h"
#include "output.h"
#include "dkim_command.h"
#include "dmarc_command.h"
#include "spf_command.h"

namespace kalvora::cli {
namespace {

// Printed after each message of usage_failure() and at the head of the help text. A new command
// needs a line here as well as a branch in run_command_line().
constexpr std::string_view kUsage =
    "usage: kalvora [--json] [--timeout MS] [-v] METHOD ARG...\n"
    "       kalvora [--timeout MS] [-v] --batch\n"
    "       kalvora [--timeout MS] [-v] analyze [ANALYZE-OPTION...] [FILE...]\n"
    "       kalvora [--json] [--timeout MS] spf IP SENDER [HELO]\n"
    "       kalvora [--json] [--timeout MS] dkim [FILE]\n"
    "       kalvora [--json] [--timeout MS] dmarc FILE --client-ip IP --mail-from ADDR --helo NAME\n"
    "       kalvora --help | --version\n";

// Starts with a newline because help_text() appends it directly to kUsage. The option names and
// limits in it are plain text and must be kept in step with the parsing code below.
constexpr std::string_view kOptions =
    "\n"
    "Options (before METHOD, in any order):\n"
    "  --json        print the call, its result and its arguments afterwards as one JSON\n"
    "                object; each byte of a text is the code point of the same number\n"
    "  --batch       read one JSON array [\"METHOD\", \"arg1\", ...] per line on standard input\n"
    "                and write exactly one line for each: the call's object, an empty line\n"
    "                for a blank line, {\"line\": N, \"error\": ...} for a line that is no call\n"
    "  --timeout MS  wait MS milliseconds (100 or more) for each answer, in place of the\n"
    "                \"DNSTimeout\" setting\n"
    "  -v, --verbose after the run, print on standard error the name server asked, the\n"
    "                time-out and where it came from (--timeout, the settings file or the\n"
    "                default), the exchange counters and the time taken\n"
    "  --help        this text;  --version  the version\n"
    "\n"
    "analyze reads each FILE (standard input when none is given, or for \"-\") as one raw\n"
    "message or header block, or, when its first line begins with \"From \", as an mbox\n"
    "file: each \"From \" line starts the next message, and the messages are numbered\n"
    "within their file. Line ends of a bare LF become CR LF first, so Maildir files and\n"
    "mbox exports work as they are. One object serves the whole run, so repeated senders\n"
    "and addresses come from its caches; a problem met by a question travels with its\n"
    "answer to later messages. For each message it reports the responsible sender and\n"
    "its domain, the first outside address and its reverse name, the SPF and Caller-ID\n"
    "records and verdicts, the sender domain's mail exchangers, and the answer of every\n"
    "list for the address.\n"
    "  The sender is the first address from the first of the fields \"From:\", \"Sender:\",\n"
    "\"Return-Path:\", \"from:\", \"sender:\", \"return-path:\" (letter case counts) that\n"
    "gives one; when none does, the first address of the whole header stands in (it may\n"
    "be a Message-ID or a recipient) and the report says so.\n"
    "  A verdict is \"accept\" or \"reject\" when a policy was evaluated; otherwise it says\n"
    "why not: \"no SPF record\" (or Caller-ID), \"not evaluated: no sender\", \"not\n"
    "evaluated: no outside address\", \"unknown: no reply\", \"unknown: server failure\",\n"
    "\"unknown: question budget exhausted\" or \"unknown: time budget exhausted\". The\n"
    "\"spf\" and \"caller_id\" Booleans of --json are the library's (True also when nothing\n"
    "was evaluated); \"spf_result\" and \"caller_id_result\" say which case it is.\n"
    "Caller-ID is evaluated for the sender's domain. Its options, in any order among the\n"
    "files (\"--\" ends them):\n"
    "  --json              one JSON object per message, in the byte encoding of --batch\n"
    "  --default-spf REC   the SPF policy for a sender domain without a usable record\n"
    "  --alt-spf REC       the SPF policy tried when nothing else allowed the address\n"
    "  --default-cid REC   the Caller-ID record for a domain without one\n"
    "  --alt-cid REC       the Caller-ID record tried when the first gave False\n"
    "  --dnsbl ZONE        a DNS block list to ask (repeatable)\n"
    "  --dnswl ZONE        a DNS allow list to ask (repeatable)\n"
    "  --message-budget MS no question of one message is sent after MS milliseconds\n"
    "                      (default 15000), and no wait lasts beyond; the report says\n"
    "                      which answers it cut short\n"
    "  --rfc               also RFC 7208's verdict (check_host, as \"spf\" gives it) for\n"
    "                      the envelope, beside the legacy one: the result, the\n"
    "                      directive that decided, the explanation and the Received-SPF\n"
    "                      and Authentication-Results fields it would add (\"rfc\" in\n"
    "                      --json). MAIL FROM is the Return-Path (<> checks the HELO\n"
    "                      identity); the HELO is the name of the Received field that\n"
    "                      holds the first outside address (Exim's helo=NAME, else the\n"
    "                      name after \"from\"), when printable and at most 255 bytes\n"
    "  --timeout MS, -v    as above\n"
    "\n"
    "Trailing policy and action arguments of check_spf, check_cid, eval_spf, eval_cid and\n"
    "eval_header_for_spf may be left out and count as \"\"; action is handed through and\n"
    "never used.\n";

// Comes last in the help, after the method list and the texts of the subcommands; its leading
// newline separates it from them.
constexpr std::string_view kEnvironment =
    "\n"
    "Why an answer is empty: the methods answer alike for no record, no reply and no\n"
    "server; after each call the tool says on standard error what went wrong, e.g.\n"
    "\"no reply from 127.0.0.1 within 10000 ms\".\n"
    "\n"
    "Files and environment:\n"
    "  /etc/resolv.conf      the name servers (only the first IPv4 one is asked) and the\n"
    "                        domain; KALVORA_RESOLV_CONF names another file\n"
    "  /etc/kalvora/ROOT.conf  \"Name=Value\" settings: \"DNSTimeout\" is the answer time-out\n"
    "                        in ms (default 10000, at least 100); KALVORA_SETTINGS_DIR names\n"
    "                        another folder; ROOT is \"Veltrane\" unless the text after the\n"
    "                        last \"=\" of \"proxy.ini\" beside the program names another.\n"
    "                        A value that cannot be read is reported once to syslog, and\n"
    "                        by the tool on standard error.\n"
    "                        \"DNSQuestionBudget\" and \"DNSTimeBudget\" bound one verdict's\n"
    "                        questions (default 150) and ms (default 3 time-outs).\n"
    "\n"
    "Exit status:\n"
    "  0  every question was answered (no data and NXDOMAIN are answers)\n"
    "  9  a question got no reply, could not be sent (network unreachable), was refused\n"
    "     (connection refused), was not asked for a spent budget, or there was no name\n"
    "     server to ask\n"
    "  2  a usage error (also a --batch line that is no call)\n"
    "  1  any other error: a server failure, an input that cannot be read, output that\n"
    "     cannot be written\n"
    "  When several apply, 2 wins over 1, and 1 over 9. When the reader of the output\n"
    "  goes away (a closed pipe, as with | head), the tool ends quietly by SIGPIPE, as\n"
    "  grep does; a full disk stays an error (1).\n";

// The smallest value --timeout accepts. The number is also spelled out in the error text of
// take_global_option() and in kOptions, so all of them change together.
constexpr std::int32_t kMinimumTimeoutMs = 100;

// What the options before METHOD said. parse_analyze_arguments() may still change verbose and
// timeout_ms, so they are final only after it has run. An empty timeout_ms means that no --timeout
// was given.
struct GlobalOptions {
  bool json = false;
  bool batch = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
  std::optional<std::int32_t> timeout_ms;
};

// Why a command line cannot run, or nothing.
using UsageError = std::optional<std::string>;

std::string method_lines() {
  std::string lines;
  // Two lines for each method, signature and indented description, built from the table so that a
  // method added there appears in the help by itself.
  for (const MethodInfo& method : method_table())
    lines += signature(method) + "\n    " + std::string(method.description) + "\n";
  return lines;
}

// Returns the exit status so that a caller can report and leave in one statement.
int usage_failure(std::ostream& err, std::string_view message) {
  err << "kalvora: " << message << "\n" << kUsage;
  return kExitUsage;
}

std::optional<std::int32_t> parse_milliseconds(std::string_view text, std::int32_t minimum) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  // The whole text must be the number: "250ms" stops before the end, and 2147483648 gives a range
  // error because it does not fit in 32 bits. A value equal to the minimum is accepted.
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < minimum) return std::nullopt;
  return value;
}

// Splits "--name=value" into its parts; a plain argument has no value.
std::pair<std::string_view, std::optional<std::string_view>> split_option(std::string_view arg) {
  // The first "=" splits, so a value may hold more of them: "--default-spf=v=spf1 -all" gives
  // "--default-spf" and "v=spf1 -all". Both parts are views into arg, which must outlive them.
  std::size_t equals = arg.find('=');
  if (!arg.starts_with("--") || equals == std::string_view::npos) return {arg, std::nullopt};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

// Walks the arguments of a command line, handing out option values.
class ArgumentCursor {
 public:
  // Keeps a view, not a copy: the strings must outlive the cursor. The index only moves forward.
  explicit ArgumentCursor(std::span<const std::string> args) : args_(args) {}
  bool done() const { return index_ >= args_.size(); }
  // Neither peek() nor take() checks the bounds, so done() must be false before either is called.
  const std::string& peek() const { return args_[index_]; }
  const std::string& take() { return args_[index_++]; }
  std::span<const std::string> rest() const { return args_.subspan(index_); }

  // The value of an option: its "=value" part, or the next argument.
  std::optional<std::string> value_of(std::optional<std::string_view> inline_value) {
    // An inline value wins even when it is empty: "--alt-spf=" gives "". Without one the next
    // argument is used whatever it looks like, so in "--timeout --json" the value is "--json",
    // which then fails as a number.
    if (inline_value) return std::string(*inline_value);
    if (done()) return std::nullopt;
    return take();
  }

 private:
  std::span<const std::string> args_;
  std::size_t index_ = 0;
};

std::string needs_value(std::string_view name, std::string_view what) {
  return std::string(name) + " needs " + std::string(what);
}

// Takes the option at the cursor when it is one of those allowed anywhere
// (-v, --timeout); false when it is another. `error` tells why its value
// cannot be used.
bool take_global_option(ArgumentCursor& cursor, GlobalOptions& options, UsageError& error) {
  // The name is a view into the caller's argument, not into the cursor, so it stays valid after
  // take().
  auto [name, inline_value] = split_option(cursor.peek());
  if (name == "-v" || name == "--verbose") {
    cursor.take();
    options.verbose = true;
    return true;
  }
  // Leaves the cursor where it was, so the caller can try the same argument against its own
  // options.
  if (name != "--timeout") return false;
  cursor.take();
  auto value = cursor.value_of(inline_value);
  if (!value) {
    // Returns true although the value is missing, because the option was recognised. A caller must
    // therefore look at error whenever the result is true.
    error = needs_value(name, "a number of milliseconds");
    return true;
  }
  // A repeated --timeout replaces the earlier one, and an unusable value leaves the field empty
  // and sets the error.
  options.timeout_ms = parse_milliseconds(*value, kMinimumTimeoutMs);
  if (!options.timeout_ms) {
    error = "--timeout takes a whole number of milliseconds from 100 to 2147483647, not \"" +
            *value + "\"";
  }
  return true;
}

// A lone "-" is not an option, which lets analyze take it as the name for standard input.
bool is_option(const std::string& arg) { return arg.size() > 1 && arg.front() == '-'; }

UsageError parse_analyze_arguments(ArgumentCursor& cursor, GlobalOptions& global,
                                   AnalyzeOptions& options) {
  bool options_ended = false;
  while (!cursor.done()) {
    // Options and files may be mixed. After "--" everything is a file, so "-- -v" names a file
    // called "-v".
    if (options_ended || !is_option(cursor.peek())) {
      options.inputs.push_back(cursor.take());
      continue;
    }
    UsageError error;
    if (take_global_option(cursor, global, error)) {
      if (error) return error;
      continue;
    }
    // A copy that has to live to the end of the pass: name and inline_value point into it, and the
    // unknown-option message quotes it whole.
    std::string arg = cursor.take();
    auto [name, inline_value] = split_option(arg);
    if (name == "--") {
      options_ended = true;
      continue;
    }
    // A flag with a value, such as "--json=yes", does not match here, falls through the tests
    // below and is reported as an unknown option.
    if (name == "--json" && !inline_value) {
      options.json = true;
      continue;
    }
    if (name == "--rfc" && !inline_value) {
      options.rfc = true;
      continue;
    }
    if (name == "--message-budget") {
      auto value = cursor.value_of(inline_value);
      if (!value) return needs_value(name, "a number of milliseconds");
      // The minimum is 1 ms here, not the 100 ms of --timeout.
      auto budget = parse_milliseconds(*value, 1);
      if (!budget)
        return "--message-budget takes a whole number of milliseconds from 1 to 2147483647, "
               "not \"" +
               *value + "\"";
      options.message_budget = std::chrono::milliseconds(*budget);
      continue;
    }
    // The remaining options differ only in where their value goes, so the target is looked up
    // first and the value is read in one place. At most one of policy and zones is set. A repeated
    // policy option overwrites the earlier record, while zones add up in the order given.
    std::string* policy = name == "--default-spf"   ? &options.default_spf
                          : name == "--alt-spf"     ? &options.alt_spf
                          : name == "--default-cid" ? &options.default_cid
                          : name == "--alt-cid"     ? &options.alt_cid
                                                    : nullptr;
    std::vector<std::string>* zones = name == "--dnsbl"   ? &options.block_lists
                                      : name == "--dnswl" ? &options.allow_lists
                                                          : nullptr;
    // Tested before the value is read, so an unknown option is named as such instead of being
    // reported for a missing value.
    if (policy == nullptr && zones == nullptr) return "analyze: unknown option \"" + arg + "\"";
    auto value = cursor.value_of(inline_value);
    if (!value) return needs_value(name, policy ? "a record" : "a zone");
    // An empty record is accepted and stored as "", but an empty zone is refused below with the
    // same message as a missing one.
    if (policy) {
      *policy = *value;
    } else if (value->empty()) {
      return needs_value(name, "a zone");
    } else {
      zones->push_back(*value);
    }
  }
  return std::nullopt;
}

// Makes one method call and prints its result. args must hold at least the method name, which
// run_command_line() ensures by refusing an empty command.
Outcome run_one_call(std::span<const std::string> args, bool as_json, std::ostream& out,
                     std::ostream& err) {
  ParsedCall parsed = call_from_texts(args.front(), args.subspan(1));
  // A bad call is reported before the DNSClass object exists. The message names the cause and no
  // general usage text follows.
  if (!parsed.call) {
    err << "kalvora: " << parsed.error << "\n";
    return Outcome::usage;
  }
  DNSClass dns;
  // The watch starts before the call and is finished right after it, so that its diagnosis belongs
  // to this call.
  ExchangeWatch watch;
  Result result = perform(dns, *parsed.call);
  Diagnosis diagnosis = watch.finish();
  // Rendered after perform() so that "args" shows the values the method wrote. In plain form the
  // problems appear only on err; in JSON they are in the object as well.
  std::string written = as_json
                            ? call_to_json(*parsed.call, result, diagnosis.problems).dump() + "\n"
                            : render_plain(result, parsed.call->method->address_list);
  CheckedOutput output(out, err);
  bool written_out = output.write(written);
  // Problems are reported even when the result could not be written. The exit outcome then comes
  // from the failed write, not from the diagnosis.
  for (const std::string& problem : diagnosis.problems) err << "kalvora: " << problem << "\n";
  return written_out ? diagnosis.outcome : output.failure_outcome();
}

}  // namespace

std::string help_text() {
  // The order is usage, options, methods, the three subcommand texts and then the environment. The
  // first operand is made a std::string because string views cannot be joined with +.
  return std::string(kUsage) + std::string(kOptions) +
         "\nMethods and their arguments in order ([optional]; :integer a whole number from "
         "-32768 to 32767;\n:inout written by the call, its new value shown in \"args\" of "
         "--json and --batch):\n" +
         method_lines() + std::string(spf_help_text()) + std::string(dkim_help_text()) +
         std::string(dmarc_help_text()) +
         std::string(kEnvironment);
}

// KALVORA_VERSION_STRING has to be a string literal, since it is joined to its neighbours at
// compile time.
std::string version_text() { return "kalvora " KALVORA_VERSION_STRING "\n"; }

int run_command_line(std::span<const std::string> args, std::istream& in, std::ostream& out,
                     std::ostream& err) {
  // Taken before the parsing, so the time shown by -v covers the whole run.
  const auto started = std::chrono::steady_clock::now();
  GlobalOptions global;
  ArgumentCursor cursor(args);
  // Stops at the first word that is no option, so everything after METHOD is left alone and an
  // argument such as "-5" reaches the method as a value.
  while (!cursor.done() && is_option(cursor.peek())) {
    UsageError error;
    if (take_global_option(cursor, global, error)) {
      if (error) return usage_failure(err, *error);
      continue;
    }
    const std::string& arg = cursor.take();
    // "--" is consumed, so the word after it is the command even when it begins with a dash.
    if (arg == "--") break;
    if (arg == "--json") {
      // The flags are only recorded in this loop. Conflicts between them are judged after it,
      // which is why their order does not matter.
      global.json = true;
    } else if (arg == "--batch") {
      global.batch = true;
    } else if (arg == "--help" || arg == "-h") {
      global.help = true;
    } else if (arg == "--version") {
      global.version = true;
    } else {
      return usage_failure(err, "unknown option \"" + arg + "\"");
    }
  }
  std::span<const std::string> command = cursor.rest();

  if (global.help || global.version) {
    // args counts every argument, so "--json --help" is refused too. With both --help and
    // --version the message names --help.
    if (args.size() != 1)
      return usage_failure(
          err, std::string(global.help ? "--help" : "--version") + " takes no other arguments");
    return write_result(out, err, global.help ? help_text() : version_text(), kExitSuccess);
  }
  if (global.batch && !command.empty())
    return usage_failure(err, "--batch takes no method or arguments");
  // From here on a run without --batch has at least one word in command, which the front() calls
  // below rely on.
  if (!global.batch && command.empty()) return usage_failure(err, "no method given");

  // spf, dkim and dmarc return their own exit status from here and do not reach the shared steps
  // further down, so each branch sets the time-out itself.
  if (!global.batch && command.front() == "spf") {
    if (global.timeout_ms) set_dns_timeout_ms(*global.timeout_ms);
    return run_spf_command(command.subspan(1), global.json, out, err);
  }
  if (!global.batch && command.front() == "dkim") {
    if (global.timeout_ms) set_dns_timeout_ms(*global.timeout_ms);
    return run_dkim_command(command.subspan(1), global.json, in, out, err);
  }
  if (!global.batch && command.front() == "dmarc") {
    if (global.timeout_ms) set_dns_timeout_ms(*global.timeout_ms);
    return run_dmarc_command(command.subspan(1), global.json, in, out, err);
  }

  // In batch mode command is empty, so the test of global.batch must come first to keep front()
  // from being called.
  bool analyze = !global.batch && command.front() == "analyze";
  AnalyzeOptions analyze_options;
  if (analyze) {
    // Carries over a --json given before "analyze"; the same option after it sets the same field,
    // so both places work.
    analyze_options.json = global.json;
    ArgumentCursor analyze_cursor(command.subspan(1));
    // Also updates global, so in "--timeout 500 analyze --timeout 900" the time-out is 900. That
    // is why it is applied only after this step.
    if (auto error = parse_analyze_arguments(analyze_cursor, global, analyze_options))
      return usage_failure(err, *error);
  }

  if (global.timeout_ms) set_dns_timeout_ms(*global.timeout_ms);
  // Read before the run, so a warning about the setting appears ahead of the messages of the
  // command itself.
  TimeoutSetting timeout = read_timeout_setting(global.timeout_ms);
  if (!timeout.warning.empty()) err << "kalvora: " << timeout.warning << "\n";
  RunStatus status;
  if (global.batch) {
    status.note(run_batch(in, out, err));
  } else if (analyze) {
    status.note(run_analyze(analyze_options, in, out, err));
  } else {
    status.note(run_one_call(command, global.json, out, err));
    // A call that could not be built never ran, so there is nothing for -v to sum up. A batch run
    // with bad lines still gets its summary.
    if (status.worst() == Outcome::usage) return status.exit_code();
  }
  if (global.verbose) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    ResolverFacts facts = resolver_facts();
    // A zero in the facts falls back to the time-out read before the run.
    std::int32_t timeout_ms = facts.dns_timeout_ms != 0 ? facts.dns_timeout_ms : timeout.timeout_ms;
    err << "kalvora: " << facts_summary(facts, timeout_ms, timeout.source) << "\n";
    // The counters are read after the command has finished, so they include its exchanges.
    err << "kalvora: " << run_summary(exchange_counters(), elapsed) << "\n";
  }
  err.flush();
  return status.exit_code();
}

}  // namespace kalvora::cli
