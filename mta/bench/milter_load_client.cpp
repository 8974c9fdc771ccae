// milter-load-client: a closed-loop client of the milter protocol, the load
// side of mta/bench/milter_load.py.
//
//   milter-load-client --cases FILE --connections N [--seconds S] [--passes K]
//                      [--unbound-conf CONF] [--cpu-pid PID]... [--unsigned 1]
//                      [--session-messages M] --connect HOST:PORT
//
// FILE holds one message per line: client address, sender, HELO name,
// separated by spaces (the policy benchmark's cases). Each message comes
// from the sender, with the sender in From, and carries a DKIM signature of
// dkim.example made with the tree's test-only key (--unsigned 1: none).
//
// Each SMTP session gets a milter connection of its own, as Postfix opens
// one per session: the negotiation, the connection step (the client
// address) and HELO; then per message MAIL, RCPT, DATA, the header fields,
// the end of the header, the body and its end, and the answers up to the
// final one; quit at the session's end. A session carries one message (the
// default), or up to M messages in a row from its client. (A "quit, new
// connection" to reuse the milter connection for another client would not
// do: libmilter takes no connection step after it when the message before
// was refused.) N clients do this at once, each message after the one
// before. The latency counted is from MAIL to the final answer at the end
// of the message (or to a refusal before it): the session's set-up is not
// in it, as it is not in an MTA's end-of-message wait.
//
// The cold pass sends every message once, spread over the connections; each
// warm pass then sends messages for S seconds. One JSON line per pass (see
// load_loop.h), and the final answers counted per kind on the standard
// error at the end.

#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "load_loop.h"
#include "support/dkim_test_signer.h"

namespace {

using kalvora::bench::Clock;

struct Options : kalvora::bench::ClientOptions {
  bool sign = true;
  unsigned session_messages = 1;
};

std::optional<Options> parse_options(int argc, char** argv) {
  int rest = argc;
  const auto pairs = kalvora::bench::option_pairs(argc, argv, rest);
  if (!pairs || rest != argc) return std::nullopt;
  Options options;
  for (const auto& [name, value] : *pairs) {
    if (kalvora::bench::take_client_option(name, value, options)) continue;
    if (name == "unsigned") options.sign = value != "1";
    else if (name == "session-messages") options.session_messages = static_cast<unsigned>(std::stoul(value));
    else return std::nullopt;
  }
  if (options.cases_path.empty() || options.connections == 0 || options.connect.empty() ||
      options.session_messages == 0) {
    return std::nullopt;
  }
  return options;
}

// --- The milter protocol, as an MTA speaks it -------------------------------

constexpr std::uint32_t protocol_version = 6;
// Every action and every protocol step an MTA of version 6 offers.
constexpr std::uint32_t offered_actions = 0x1FF;
constexpr std::uint32_t offered_steps = 0x1FFFFF;
// A packet longer than this from the milter is broken or hostile: header
// changes and reply texts are far shorter, and libmilter sends body
// replacements in chunks of 64 KiB.
constexpr std::uint32_t max_packet_bytes = 1024 * 1024;
// Changes before the final answer at the end of a message: a milter that
// sends more is looping.
constexpr std::size_t max_changes = 10000;
// Progress packets before one answer: a milter that sends more is stalling.
constexpr int max_progress = 1000;
// libmilter takes body chunks of up to 64 KiB.
constexpr std::size_t body_chunk_bytes = 65535;
constexpr std::uint32_t header_leading_space = 0x100000;

struct Step {
  char command;
  std::uint32_t not_sent;     // the flag by which the milter asks to be spared the step
  std::uint32_t not_answered; // the flag by which it gives no answer to it
};
constexpr Step connect_step{'C', 0x1, 0x1000};
constexpr Step helo_step{'H', 0x2, 0x2000};
constexpr Step mail_step{'M', 0x4, 0x4000};
constexpr Step rcpt_step{'R', 0x8, 0x8000};
constexpr Step data_step{'T', 0x200, 0x10000};
constexpr Step header_step{'L', 0x20, 0x80};
constexpr Step end_of_header_step{'N', 0x40, 0x40000};
constexpr Step body_step{'B', 0x10, 0x80000};

struct Packet {
  char command = 0;
  std::string data;
};

void append_u32(std::string& out, std::uint32_t value) {
  const std::uint32_t net = htonl(value);
  out.append(reinterpret_cast<const char*>(&net), 4);
}

std::uint32_t read_u32(const char* data) {
  std::uint32_t net = 0;
  std::memcpy(&net, data, 4);
  return ntohl(net);
}

bool send_packet(int fd, char command, std::string_view data) {
  std::string packet;
  packet.reserve(5 + data.size());
  append_u32(packet, static_cast<std::uint32_t>(data.size() + 1));
  packet += command;
  packet += data;
  return kalvora::bench::write_all(fd, packet.data(), packet.size());
}

std::optional<Packet> receive_packet(int fd) {
  // Milters answer the end of a message in several small packets; the
  // acknowledgement of each goes at once, so that a milter that leaves
  // Nagle's algorithm on does not wait for our delayed one (some 40 ms).
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
  char length[4];
  if (!kalvora::bench::read_exactly(fd, length, sizeof(length))) return std::nullopt;
  const std::uint32_t size = read_u32(length);
  if (size == 0 || size > max_packet_bytes) return std::nullopt;
  Packet packet;
  packet.data.resize(size);
  if (!kalvora::bench::read_exactly(fd, packet.data.data(), size)) return std::nullopt;
  packet.command = packet.data[0];
  packet.data.erase(0, 1);
  return packet;
}

// An answer other than "progress"; progress only asks the MTA to wait on,
// and a milter that sends nothing else is given up after a while.
std::optional<Packet> receive_answer(int fd) {
  for (int progress = 0; progress <= max_progress; ++progress) {
    auto packet = receive_packet(fd);
    if (!packet || packet->command != 'p') return packet;
  }
  return std::nullopt;
}

// The texts, each ending in a NUL, after `prefix` (the stage of a macro packet).
std::string c_strings(std::initializer_list<std::string_view> texts, std::string_view prefix = {}) {
  std::string out(prefix);
  for (const auto text : texts) {
    out += text;
    out += '\0';
  }
  return out;
}

// The macros milters commonly read at the connection: the MTA's name.
const std::string connect_macros = c_strings({"j", "mx.inbox.test", "{daemon_name}", "bench"}, "C");
const std::string recipient = c_strings({"<user@inbox.test>"});

// One message as the client sends it: the envelope and the header fields,
// each value as the MTA hands it (folds as line feeds).
struct Message {
  std::string client;   // the client address
  std::string connect;  // the connection step's data
  std::string helo;
  std::string sender;
  std::string mail;         // the MAIL step's data
  std::string mail_macros;  // the macros of the MAIL stage
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
};

constexpr std::string_view body_text =
    "Hello,\r\n\r\nthis is a message of the milter benchmark, a few lines of plain text as\r\n"
    "most mail is, long enough that the body hash has some work to do.\r\n\r\n";

std::string message_text(const std::string& sender, std::size_t number) {
  const auto at = sender.rfind('@');
  const std::string domain = at == std::string::npos ? sender : sender.substr(at + 1);
  std::string body;
  for (int i = 0; i < 8; ++i) body += body_text;
  return "From: Load Test <" + sender + ">\r\nTo: <user@inbox.test>\r\nSubject: Benchmark message " +
         std::to_string(number) + "\r\nDate: Sun, 03 Jan 2027 09:00:00 +0000\r\nMessage-ID: <bench-" +
         std::to_string(number) + "@" + domain + ">\r\nMIME-Version: 1.0\r\n" +
         "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
}

// The fields of a message's header as (name, value) with the value's CR LF
// folds made line feeds, and its body.
Message split_for_milter(const std::string& text) {
  Message message;
  const auto end = text.find("\r\n\r\n");
  const std::string head = text.substr(0, end + 2);
  message.body = text.substr(end + 4);
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t line_end = head.find("\r\n", start);
    // A field runs on over its continuation lines.
    while (line_end + 2 < head.size() && (head[line_end + 2] == ' ' || head[line_end + 2] == '\t')) {
      line_end = head.find("\r\n", line_end + 2);
    }
    const std::string field = head.substr(start, line_end - start);
    const auto colon = field.find(':');
    std::string value = field.substr(colon + 1);
    for (std::size_t fold = value.find("\r\n"); fold != std::string::npos; fold = value.find("\r\n", fold)) {
      value.erase(fold, 1);
    }
    message.fields.emplace_back(field.substr(0, colon), value);
    start = line_end + 2;
  }
  return message;
}

std::vector<Message> read_messages(const std::string& path, bool sign) {
  std::ifstream file(path);
  std::vector<Message> messages;
  std::string address;
  std::string sender;
  std::string helo;
  kalvora::dkim::testing::SigningRequest signing;
  signing.signed_fields = "from:to:subject:date:message-id:mime-version:content-type";
  while (file >> address >> sender >> helo) {
    std::string text = message_text(sender, messages.size());
    if (sign) text = kalvora::dkim::testing::signed_message(text, signing);
    Message message = split_for_milter(text);
    std::string port;
    append_u32(port, 25);
    message.connect = "[" + address + "]" + std::string(1, '\0') + "4" + port.substr(2, 2) + address + '\0';
    message.client = address;
    message.helo = c_strings({helo});
    message.sender = sender;
    message.mail = c_strings({"<" + sender + ">"});
    // The queue id, as milters log it.
    message.mail_macros = c_strings({"i", "B" + std::to_string(messages.size()), "{mail_addr}", sender}, "M");
    messages.push_back(std::move(message));
  }
  return messages;
}

// The kinds of final answers, counted over the run.
class Outcomes {
 public:
  void count(char command) {
    const std::lock_guard lock(mutex_);
    ++counts_[command];
  }
  /// The changes of the first message that had some, to show what the
  /// milter did.
  void keep_example(const std::vector<Packet>& changes) {
    const std::lock_guard lock(mutex_);
    if (example_.empty()) example_ = changes;
  }
  void print() const {
    const std::lock_guard lock(mutex_);
    std::fprintf(stderr, "final answers:");
    for (const auto& [command, count] : counts_) std::fprintf(stderr, " %c=%llu", command, count);
    std::fprintf(stderr, "\n");
    for (const auto& change : example_) {
      std::string shown;
      for (const char c : change.data) {
        if (c == '\0') shown += " | ";
        else if (c >= 32 && c < 127) shown += c;
      }
      std::fprintf(stderr, "  a change (%c): %.300s\n", change.command, shown.c_str());
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<char, unsigned long long> counts_;
  std::vector<Packet> example_;
};

// One milter connection, for one SMTP session, and the steps the milter
// asked for on it.
class MilterSession {
 public:
  explicit MilterSession(int fd) : fd_(fd) {}
  ~MilterSession() {
    send_packet(fd_, 'Q', {});
    close(fd_);
  }
  MilterSession(const MilterSession&) = delete;
  MilterSession& operator=(const MilterSession&) = delete;

  bool negotiate() {
    std::string data;
    append_u32(data, protocol_version);
    append_u32(data, offered_actions);
    append_u32(data, offered_steps);
    if (!send_packet(fd_, 'O', data)) return false;
    const auto answer = receive_packet(fd_);
    if (!answer || answer->command != 'O' || answer->data.size() < 12) return false;
    steps_ = read_u32(answer->data.data() + 8);
    return true;
  }

  /// The latency of one message from MAIL on, or nothing on a broken exchange.
  /// The connection and HELO steps of the session, for its client.
  bool open(const Message& message) {
    if (!send_packet(fd_, 'D', connect_macros)) return false;
    client_ = message.client;
    return step(connect_step, message.connect) == 'c' && step(helo_step, message.helo) == 'c';
  }

  /// Whether the message may come in this session: one from the session's
  /// client while the session has had fewer than `limit`.
  bool takes(const Message& message, unsigned limit) const {
    return message.client == client_ && messages_ < limit;
  }

  /// The latency of one message from MAIL on, or nothing on a broken exchange.
  std::optional<Clock::duration> send_message(const Message& message, Outcomes& outcomes) {
    ++messages_;
    const auto start = Clock::now();
    const auto final_answer = envelope_and_content(message, outcomes);
    if (!final_answer) return std::nullopt;
    const auto latency = Clock::now() - start;
    outcomes.count(*final_answer);
    return latency;
  }

 private:
  // Sends a step unless the milter asked to be spared it, and reads its
  // answer unless it gives none: the answer, 'c' (continue) for none, or
  // nothing when the exchange broke.
  std::optional<char> step(const Step& kind, std::string_view data) {
    if ((steps_ & kind.not_sent) != 0) return 'c';
    if (!send_packet(fd_, kind.command, data)) return std::nullopt;
    if ((steps_ & kind.not_answered) != 0) return 'c';
    const auto answer = receive_answer(fd_);
    if (!answer) return std::nullopt;
    return answer->command;
  }

  // The steps from MAIL to the end of the body: the answer that ended the
  // message early (a refusal or an acceptance), 'c' when all went on, or
  // nothing when the exchange broke.
  std::optional<char> envelope_and_body(const Message& message) {
    if (!send_packet(fd_, 'D', message.mail_macros)) return std::nullopt;
    std::vector<std::pair<const Step*, std::string_view>> steps{
        {&mail_step, message.mail}, {&rcpt_step, recipient}, {&data_step, {}}};
    for (const auto& [kind, data] : steps) {
      const auto answer = step(*kind, data);
      if (!answer || *answer != 'c') return answer;
    }
    const bool leading_space = (steps_ & header_leading_space) != 0;
    for (const auto& [name, value] : message.fields) {
      std::string_view handed = value;
      if (!leading_space && !handed.empty() && handed.front() == ' ') handed.remove_prefix(1);
      const auto answer = step(header_step, c_strings({name, handed}));
      if (!answer || *answer != 'c') return answer;
    }
    const auto answer = step(end_of_header_step, {});
    if (!answer || *answer != 'c') return answer;
    for (std::size_t at = 0; at < message.body.size(); at += body_chunk_bytes) {
      const auto body_answer = step(body_step, std::string_view(message.body).substr(at, body_chunk_bytes));
      // "Skip": the milter has seen enough of the body.
      if (body_answer == 's') break;
      if (!body_answer || *body_answer != 'c') return body_answer;
    }
    return 'c';
  }

  // The final answer of a message, or nothing when the exchange broke.
  std::optional<char> envelope_and_content(const Message& message, Outcomes& outcomes) {
    const auto early = envelope_and_body(message);
    if (!early) return std::nullopt;
    // Refused or accepted before the end: the MTA drops the message from
    // the milter's view and goes on.
    if (*early != 'c') {
      if (!send_packet(fd_, 'A', {})) return std::nullopt;
      return early;
    }
    if (!send_packet(fd_, 'E', {})) return std::nullopt;
    std::vector<Packet> changes;
    while (changes.size() <= max_changes) {
      auto answer = receive_answer(fd_);
      if (!answer) return std::nullopt;
      // Header changes, recipients, a new body, a quarantine: modifications
      // before the final answer.
      if (std::string_view("hmi+-2bqe").find(answer->command) == std::string_view::npos) {
        outcomes.keep_example(changes);
        return answer->command;
      }
      changes.push_back(std::move(*answer));
    }
    return std::nullopt;
  }

  int fd_;
  std::uint32_t steps_ = 0;
  std::string client_;
  unsigned messages_ = 0;
};

// The session of one connection of the loop: a message goes in the one
// open when that takes it, else in a new one.
class Sessions {
 public:
  Sessions(std::string where, unsigned messages_per_session)
      : where_(std::move(where)), limit_(messages_per_session) {}

  /// The latency of the message from MAIL on, or nothing when the
  /// connection or the exchange failed.
  std::optional<Clock::duration> send(const Message& message, Outcomes& outcomes) {
    if (!session_ || !session_->takes(message, limit_)) {
      session_.reset();
      const int fd = kalvora::bench::connect_tcp(where_);
      if (fd < 0) return std::nullopt;
      session_ = std::make_unique<MilterSession>(fd);
      if (!session_->negotiate() || !session_->open(message)) {
        session_.reset();
        return std::nullopt;
      }
    }
    auto latency = session_->send_message(message, outcomes);
    if (!latency) session_.reset();
    return latency;
  }

 private:
  std::string where_;
  unsigned limit_;
  std::unique_ptr<MilterSession> session_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: milter-load-client --cases FILE --connections N [--seconds S] [--passes K] "
                 "[--unbound-conf CONF] [--cpu-pid PID]... [--unsigned 1] [--session-messages M] --connect HOST:PORT\n");
    return 2;
  }
  const auto messages = read_messages(options->cases_path, options->sign);
  if (messages.empty()) {
    std::fprintf(stderr, "milter-load-client: no messages in %s\n", options->cases_path.c_str());
    return 1;
  }
  Outcomes outcomes;
  std::vector<Sessions> sessions;
  for (unsigned c = 0; c < options->connections; ++c) sessions.emplace_back(options->connect, options->session_messages);
  kalvora::bench::run_passes(kalvora::bench::loop_settings(*options, messages.size()), [&](std::size_t c, std::size_t index) {
    return sessions[c].send(messages[index], outcomes);
  });
  outcomes.print();
  return 0;
}
