// Fuzz target for the Caller-ID record check: the first byte chooses the
// connecting address, the rest is the record text. The machine is scripted:
// every TXT question is answered with the same record text (so an
// "<indirect>" element may lead back to the record itself), every other
// question with an empty answer, and the clock only moves when a wait would
// have to. However hostile the record, one evaluation follows at most nine
// references and asks at most one mail-exchanger question per "<mx" in it.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "callerid/callerid_state.h"
#include "callerid/cid_check.h"
#include "fuzz_input.h"
#include "platform/platform.h"
#include "resolver/exchange.h"
#include "text/text_rules.h"

using kalvora::fuzz::require;
namespace platform = kalvora::platform;

namespace {

constexpr std::uint16_t type_txt = 16;
constexpr std::uint16_t type_mx = 15;

struct Script {
  std::string record;
  int txt_questions = 0;
  int mx_questions = 0;
  std::chrono::steady_clock::time_point clock{};
};

Script script;

// The EDNS0 record every query ends with, after its question.
constexpr std::array<std::uint8_t, 11> edns_record = {0, 0, 41, 0x04, 0xd0, 0, 0, 0, 0, 0, 0};

// The end of the question of a query the component built. Whatever the
// record text, the name is written as labels of 1 to 63 bytes and one zero
// byte, and the type, the class and the EDNS0 record end the datagram: a
// server reads the question the component meant to ask.
std::size_t question_end(const std::vector<std::uint8_t>& query) {
  std::size_t at = 12;
  while (at < query.size() && query[at] != 0) {
    require(query[at] <= 63, "labels of at most 63 bytes");
    at += 1 + query[at];
  }
  std::size_t end = at + 5;
  require(at > 12 && end + edns_record.size() == query.size(),
          "a name of non-empty labels, then type, class and the EDNS0 record");
  require(std::equal(edns_record.begin(), edns_record.end(), query.begin() + static_cast<std::ptrdiff_t>(end)),
          "the EDNS0 record advertises 1232 bytes");
  return end;
}

std::vector<std::uint8_t> answer_to(const std::vector<std::uint8_t>& query) {
  std::size_t end = question_end(query);
  auto type = static_cast<std::uint16_t>(query[end - 4] << 8 | query[end - 3]);
  std::vector<std::uint8_t> answer(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(end));
  answer[2] = 0x81;
  answer[3] = 0x80;
  answer[11] = 0;
  if (type == type_mx) ++script.mx_questions;
  if (type != type_txt || script.record.empty()) return answer;
  ++script.txt_questions;
  // One TXT record of strings of at most 255 bytes, cut to fit the answer.
  std::vector<std::uint8_t> data;
  std::size_t room = kalvora::resolver::max_answer_size - answer.size() - 12;
  for (std::size_t at = 0; at < script.record.size() && data.size() + 2 <= room; at += 255) {
    std::size_t length =
        std::min({std::size_t{255}, script.record.size() - at, room - data.size() - 1});
    data.push_back(static_cast<std::uint8_t>(length));
    data.insert(data.end(), script.record.begin() + static_cast<std::ptrdiff_t>(at),
                script.record.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  answer[7] = 1;
  answer.insert(answer.end(),
                {0xC0, 0x0C, 0, 16, 0, 1, 0, 0, 0, 60, static_cast<std::uint8_t>(data.size() >> 8),
                 static_cast<std::uint8_t>(data.size() & 0xff)});
  answer.insert(answer.end(), data.begin(), data.end());
  return answer;
}

class ScriptedSocket : public platform::UdpSocket {
 public:
  bool connect(const platform::Endpoint& peer) override {
    server_ = peer;
    return true;
  }
  bool send(std::span<const std::uint8_t> datagram) override {
    pending_ = answer_to(std::vector<std::uint8_t>(datagram.begin(), datagram.end()));
    return true;
  }
  platform::WaitResult wait_readable(std::chrono::milliseconds timeout) override {
    if (pending_) return platform::WaitResult::readable;
    script.clock += timeout;
    return platform::WaitResult::timed_out;
  }
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer,
                                     platform::Endpoint& from) override {
    if (!pending_) return std::nullopt;
    std::size_t size = std::min(buffer.size(), pending_->size());
    std::copy_n(pending_->begin(), size, buffer.begin());
    pending_.reset();
    from = server_;
    return size;
  }
  bool had_error() const override { return false; }
  bool refused() const override { return false; }

 private:
  platform::Endpoint server_;
  std::optional<std::vector<std::uint8_t>> pending_;
};

class ScriptedMachine : public platform::Platform {
 public:
  std::unique_ptr<platform::UdpSocket> open_udp_socket() override {
    return std::make_unique<ScriptedSocket>();
  }
  // Answers always fit one datagram here: no stream is ever needed.
  std::unique_ptr<platform::TcpStream> open_tcp_stream() override { return nullptr; }
  platform::HostLookup lookup_host_ipv4(const std::string&, std::chrono::milliseconds) override {
    return {std::nullopt, -2};
  }
  std::optional<std::string> local_host_name(int& error_code) override {
    error_code = 1;
    return std::nullopt;
  }
  void log_error(const std::string&) override {}
  platform::ConfiguredDns configured_dns() override { return {"127.0.0.1,", "example.com"}; }
  std::optional<std::string> read_machine_setting(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> read_file_beside_component(const std::string&) override {
    return std::nullopt;
  }
  std::chrono::steady_clock::time_point now() override { return script.clock; }
  bool fill_random(std::span<std::uint8_t> bytes) override {
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0x42});
    return true;
  }
  std::uint64_t process_generation() override { return 0; }
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

constexpr std::array<const char*, 4> addresses = {"192.0.2.1", "", "192.0.2.77", "10.0.0.1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static ScriptedMachine machine;
  platform::ScopedPlatform scope(machine);
  const std::string ipnumber = addresses[data[0] % addresses.size()];
  auto bytes = kalvora::fuzz::exact_copy(data + 1, size - 1);
  script.record.assign(bytes.begin(), bytes.end());
  script.txt_questions = 0;
  script.mx_questions = 0;

  kalvora::callerid::callerid_state().cid_indirection_count = 0;
  bool allowed = kalvora::callerid::check_cid(script.record, ipnumber, "example.com", "");

  const std::string lowered = kalvora::text::lower_cp1252(script.record);
  require(script.txt_questions <= kalvora::callerid::cid_indirection_limit - 1,
          "at most nine references are followed");
  if (lowered.find("nomailservers") != std::string::npos || script.record.empty()) {
    require(!allowed, "a record without mail servers allows nothing");
    require(script.txt_questions == 0 && script.mx_questions == 0, "and asks nothing");
  }
  // Each followed reference brings the same record back once more. Every
  // line break removed gives an upper bound on the elements that carriage
  // return line feed pairs may join.
  std::string joined = lowered;
  std::erase_if(joined, [](char c) { return c == '\r' || c == '\n'; });
  std::size_t mx_elements = occurrences(joined, "x>") + occurrences(joined, "x/>");
  require(static_cast<std::size_t>(script.mx_questions) <= mx_elements * (script.txt_questions + 1),
          "one mail-exchanger question per element at most");
  return 0;
}
