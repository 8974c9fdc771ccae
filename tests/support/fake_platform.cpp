#include "support/fake_platform.h"

#include <algorithm>

namespace kalvora::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  Clock::time_point at;
  Delivery delivery;
};

// A socket whose datagrams arrive at scripted points of the fake clock. Like
// a connected socket in the kernel, it delivers only what the connected peer
// sends; the scripts may still send from elsewhere, as forgers do.
class FakeSocket : public platform::UdpSocket {
 public:
  explicit FakeSocket(FakePlatform& machine) : machine_(machine) {}

  bool connect(const platform::Endpoint& peer) override {
    if (machine_.connects_fail) return failed();
    peer_ = peer;
    return true;
  }

  bool send(std::span<const std::uint8_t> datagram) override {
    if (machine_.sends_fail || !peer_) return failed();
    Bytes copy(datagram.begin(), datagram.end());
    machine_.sent.push_back(copy);
    machine_.sent_to.push_back(*peer_);
    if (machine_.port_unreachable) error_pending_ = true;
    if (machine_.flood && !flood_next_) flood_next_ = machine_.clock;
    if (machine_.timed_responder) {
      for (auto& arrival : machine_.timed_responder(copy)) {
        schedule(machine_.clock + arrival.after, std::move(arrival.delivery));
      }
    } else if (machine_.responder) {
      for (auto& delivery : machine_.responder(copy)) schedule(machine_.clock, std::move(delivery));
    }
    return true;
  }

  platform::WaitResult wait_readable(std::chrono::milliseconds timeout) override {
    if (machine_.waits_fail) {
      failed();
      return platform::WaitResult::failed;
    }
    auto next = next_arrival();
    if (error_pending_ || (next && *next <= machine_.clock)) return platform::WaitResult::readable;
    auto end = machine_.clock + timeout;
    bool arrives = next && *next <= end;
    machine_.pass_waiting_time((arrives ? *next : end) - machine_.clock);
    return arrives ? platform::WaitResult::readable : platform::WaitResult::timed_out;
  }

  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer,
                                     platform::Endpoint& from) override {
    if (error_pending_) {
      error_pending_ = false;
      failed();
      return std::nullopt;
    }
    if (received_ >= machine_.receive_limit) return std::nullopt;
    std::optional<Delivery> taken = take_arrived();
    if (!taken) return std::nullopt;
    ++received_;
    machine_.clock += machine_.receive_cost;
    std::size_t size = std::min(buffer.size(), taken->datagram.size());
    std::copy_n(taken->datagram.begin(), size, buffer.begin());
    from = taken->from;
    return size;
  }

  bool had_error() const override { return error_seen_; }

 private:
  bool failed() {
    error_seen_ = true;
    return false;
  }

  void schedule(Clock::time_point at, Delivery delivery) {
    if (peer_ && delivery.from != *peer_) return;  // the kernel drops it
    auto later = std::upper_bound(inbox_.begin(), inbox_.end(), at,
                                  [](Clock::time_point t, const Pending& p) { return t < p.at; });
    inbox_.insert(later, Pending{at, std::move(delivery)});
  }

  bool flood_reaches_us() const {
    return machine_.flood && flood_next_ && machine_.flood->delivery.from == *peer_;
  }

  std::optional<Clock::time_point> next_arrival() const {
    std::optional<Clock::time_point> next;
    if (!inbox_.empty()) next = inbox_.front().at;
    if (flood_reaches_us() && (!next || *flood_next_ < *next)) next = *flood_next_;
    return next;
  }

  // The earliest datagram that has arrived by now, in arrival order.
  std::optional<Delivery> take_arrived() {
    bool flood_first = flood_reaches_us() && *flood_next_ <= machine_.clock &&
                       (inbox_.empty() || *flood_next_ <= inbox_.front().at);
    if (flood_first) {
      *flood_next_ += machine_.flood->every;
      return machine_.flood->delivery;
    }
    if (inbox_.empty() || inbox_.front().at > machine_.clock) return std::nullopt;
    Delivery delivery = std::move(inbox_.front().delivery);
    inbox_.erase(inbox_.begin());
    return delivery;
  }

  FakePlatform& machine_;
  std::optional<platform::Endpoint> peer_;
  std::vector<Pending> inbox_;
  std::optional<Clock::time_point> flood_next_;
  std::size_t received_ = 0;
  bool error_pending_ = false;
  bool error_seen_ = false;
};

}  // namespace

std::unique_ptr<platform::UdpSocket> FakePlatform::open_udp_socket() {
  if (sockets_fail) return nullptr;
  ++sockets_opened;
  return std::make_unique<FakeSocket>(*this);
}

platform::HostLookup FakePlatform::lookup_host_ipv4(const std::string& host) {
  auto found = hosts.find(host);
  if (found == hosts.end()) return {std::nullopt, host_lookup_error};
  return {found->second, 0};
}

std::optional<std::string> FakePlatform::local_host_name(int& error_code) {
  if (!host_name) error_code = host_name_error;
  return host_name;
}

platform::ConfiguredDns FakePlatform::configured_dns() {
  ++configured_dns_reads;
  return dns;
}

std::optional<std::string> FakePlatform::read_machine_setting(const std::string& root,
                                                              const std::string& name) {
  auto found = settings.find(root + "/" + name);
  if (found == settings.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> FakePlatform::read_file_beside_component(const std::string& file_name) {
  if (file_name != "proxy.ini") return std::nullopt;
  return proxy_ini;
}

void FakePlatform::pass_waiting_time(std::chrono::steady_clock::duration span) {
  clock += span;
  waited_exactly_ += span;
  waited = std::chrono::duration_cast<std::chrono::milliseconds>(waited_exactly_);
}

bool FakePlatform::fill_random(std::span<std::uint8_t> bytes) {
  if (random_fails) return false;
  ++random_draws;
  for (std::uint8_t& byte : bytes) byte = next_random++;
  return true;
}

}  // namespace kalvora::testing
