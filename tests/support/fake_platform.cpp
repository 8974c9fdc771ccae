/*
 * Runs the network and the machine on one fake clock. Sockets and streams hold a reference to the
 * FakePlatform that opened them, which must outlive them, and read its script fields when called.
 * Sending a whole query runs the responder at once and gives its reply arrival times. A wait then
 * moves the clock to the next arrival or to the end of the time-out, and a read gives out only
 * what has arrived by then. Once set, error_seen_ is not cleared.
 */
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

  // The query is in `sent` before a responder runs. An unreachable port only raises the pending
  // error; a responder that is set still runs.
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

  // Time moves only when nothing is ready yet. With a time-out of 100 ms, a datagram due in 30 ms
  // moves the clock by 30 ms and is readable; one due in 130 ms moves it by 100 ms and the wait
  // times out. An arrival exactly at the end still counts.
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
    // The pending error is reported once, ahead of any datagram, while refused_ stays set. The
    // other empty returns below do not set error_seen_: they mean there is nothing to read.
    if (error_pending_) {
      error_pending_ = false;
      refused_ = true;
      failed();
      return std::nullopt;
    }
    if (received_ >= machine_.receive_limit) return std::nullopt;
    std::optional<Delivery> taken = take_arrived();
    if (!taken) return std::nullopt;
    ++received_;
    // Goes straight to the clock and not through pass_waiting_time(), so `waited` does not include
    // it.
    machine_.clock += machine_.receive_cost;
    // A datagram longer than the buffer is cut to fit; the rest is lost, as the datagram is
    // already taken.
    std::size_t size = std::min(buffer.size(), taken->datagram.size());
    std::copy_n(taken->datagram.begin(), size, buffer.begin());
    from = taken->from;
    return size;
  }

  bool had_error() const override { return error_seen_; }
  bool refused() const override { return refused_; }

 private:
  bool failed() {
    error_seen_ = true;
    return false;
  }

  void schedule(Clock::time_point at, Delivery delivery) {
    if (peer_ && delivery.from != *peer_) return;  // the kernel drops it
    // Placed after datagrams due at the same time, so ties keep the responder's order and the
    // front of the inbox is its next arrival.
    auto later = std::upper_bound(inbox_.begin(), inbox_.end(), at,
                                  [](Clock::time_point t, const Pending& p) { return t < p.at; });
    inbox_.insert(later, Pending{at, std::move(delivery)});
  }

  // peer_ is set whenever flood_next_ is, because send() fails without a peer before it starts the
  // flood.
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
    // A flood copy wins a tie with the inbox. With `every` at zero flood_next_ never moves on, so
    // replies due at or after the flood's start stay behind it while the flood is scripted.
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
  bool refused_ = false;
};

// A stream to the scripted TCP peer. The peer reads the query once its
// length prefix and all its bytes are written, and answers as scripted.
class FakeStream : public platform::TcpStream {
 public:
  explicit FakeStream(FakePlatform& machine) : machine_(machine) {}

  bool connect(const platform::Endpoint& peer) override {
    if (machine_.connects_fail) return failed();
    machine_.streams_connected_to.push_back(peer);
    // An index and not a reference, since another stream's connect may grow stream_written and
    // move its elements.
    index_ = machine_.stream_written.size();
    machine_.stream_written.emplace_back();
    connected_ = true;
    return true;
  }

  platform::WaitResult wait_writable(std::chrono::milliseconds) override {
    return platform::WaitResult::readable;
  }

  platform::WaitResult wait_readable(std::chrono::milliseconds timeout) override {
    auto next = next_arrival();
    if (next && *next <= machine_.clock) return platform::WaitResult::readable;
    auto end = machine_.clock + timeout;
    bool arrives = next && *next <= end;
    machine_.pass_waiting_time((arrives ? *next : end) - machine_.clock);
    return arrives ? platform::WaitResult::readable : platform::WaitResult::timed_out;
  }

  std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    if (!connected_ || !machine_.tcp_responder || machine_.sends_fail) return failed_write();
    Bytes& written = machine_.stream_written[index_];
    written.insert(written.end(), bytes.begin(), bytes.end());
    // The query may come in several writes. A prefix of 00 1d announces 29 bytes, so the reply is
    // made when exactly 31 are written. With reply_ set, the stream answers no second query.
    if (!reply_ && written.size() >= 2 && written.size() == 2u + (written[0] << 8 | written[1])) {
      reply_ = machine_.tcp_responder(Bytes(written.begin() + 2, written.end()));
      written_at_ = machine_.clock;
    }
    return bytes.size();
  }

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (!reply_) return std::nullopt;
    std::size_t taken = 0;
    // Copies across chunk borders but stops at the first chunk not yet due, even if a later one
    // has an earlier time. With chunks of 2 and 5 bytes due and a buffer of 4, it takes 2 bytes of
    // each and leaves offset_ at 2 for the next read.
    while (taken < buffer.size() && chunk_ < reply_->chunks.size() && arrived(chunk_)) {
      const Bytes& bytes = reply_->chunks[chunk_].bytes;
      std::size_t count = std::min(buffer.size() - taken, bytes.size() - offset_);
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset_), count,
                  buffer.begin() + static_cast<std::ptrdiff_t>(taken));
      taken += count;
      offset_ += count;
      if (offset_ == bytes.size()) {
        ++chunk_;
        offset_ = 0;
      }
    }
    // Filler waits for a read that finds the chunks used up, so one read does not mix the two.
    if (taken == 0 && chunk_ == reply_->chunks.size() && reply_->filler) {
      std::fill(buffer.begin(), buffer.end(), *reply_->filler);
      taken = buffer.size();
    }
    machine_.stream_bytes_read += taken;
    if (taken != 0) return taken;
    // Zero reports the end of the stream; nullopt means nothing to read yet.
    if (chunk_ == reply_->chunks.size() && !reply_->stays_open && !reply_->filler) return 0;
    return std::nullopt;
  }

  bool had_error() const override { return error_seen_; }

 private:
  bool failed() {
    error_seen_ = true;
    return false;
  }
  std::optional<std::size_t> failed_write() {
    error_seen_ = true;
    return std::nullopt;
  }

  bool arrived(std::size_t chunk) const {
    return written_at_ + reply_->chunks[chunk].after <= machine_.clock;
  }

  // When something may be read next: a chunk's arrival, or at once for the
  // end of the stream and for a filler.
  std::optional<Clock::time_point> next_arrival() const {
    if (!reply_) return std::nullopt;
    if (chunk_ < reply_->chunks.size()) return written_at_ + reply_->chunks[chunk_].after;
    if (reply_->stays_open && !reply_->filler) return std::nullopt;
    return machine_.clock;
  }

  FakePlatform& machine_;
  bool connected_ = false;
  std::size_t index_ = 0;
  std::optional<StreamReply> reply_;
  Clock::time_point written_at_{};
  std::size_t chunk_ = 0;
  std::size_t offset_ = 0;
  bool error_seen_ = false;
};

}  // namespace

// The length goes high byte first: 300 bytes are announced as 01 2c. Two bytes hold sizes up to
// 65535.
StreamReply stream_reply(const Bytes& message) {
  Bytes framed = {static_cast<std::uint8_t>(message.size() >> 8),
                  static_cast<std::uint8_t>(message.size() & 0xff)};
  framed.insert(framed.end(), message.begin(), message.end());
  StreamReply reply;
  reply.chunks.push_back({std::chrono::microseconds(0), framed});
  return reply;
}

std::unique_ptr<platform::UdpSocket> FakePlatform::open_udp_socket() {
  if (sockets_fail) return nullptr;
  ++sockets_opened;
  return std::make_unique<FakeSocket>(*this);
}

std::unique_ptr<platform::TcpStream> FakePlatform::open_tcp_stream() {
  if (sockets_fail) return nullptr;
  ++streams_opened;
  return std::make_unique<FakeStream>(*this);
}

// A delay of 500 ms against a time-out of 200 moves the clock by 200 ms and gives -3; a delay
// equal to the time-out still answers. Host names must match exactly, letter case included.
platform::HostLookup FakePlatform::lookup_host_ipv4(const std::string& host,
                                                    std::chrono::milliseconds timeout) {
  host_lookup_timeouts.push_back(timeout);
  if (host_lookup_delay > timeout) {
    pass_waiting_time(timeout);
    return {std::nullopt, -3, true};
  }
  pass_waiting_time(host_lookup_delay);
  auto found = hosts.find(host);
  if (found == hosts.end()) return {std::nullopt, host_lookup_error};
  return {found->second, 0};
}

std::optional<std::string> FakePlatform::local_host_name(int& error_code) {
  ++host_name_reads;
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

// The sum is kept at the clock's precision and cut to milliseconds only for `waited`: ten waits of
// 300 us give 3 ms, where cutting each one would give 0.
void FakePlatform::pass_waiting_time(std::chrono::steady_clock::duration span) {
  clock += span;
  waited_exactly_ += span;
  waited = std::chrono::duration_cast<std::chrono::milliseconds>(waited_exactly_);
}

// The counter runs on between draws: from 0x5a, two bytes are 5a 5b and the next draw starts at
// 5c, wrapping to 00 after ff. A failure leaves buffer and counter untouched.
bool FakePlatform::fill_random(std::span<std::uint8_t> bytes) {
  if (random_fails) return false;
  ++random_draws;
  for (std::uint8_t& byte : bytes) byte = next_random++;
  return true;
}

}  // namespace kalvora::testing
