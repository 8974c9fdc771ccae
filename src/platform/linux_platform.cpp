#include "platform/linux_platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/component_file.h"
#include "platform/resolv_conf.h"
#include "platform/settings_file.h"
#include "platform/socket_address.h"

namespace kalvora::platform {
namespace {

std::string environment_or(const char* variable, const char* fallback) {
  const char* value = secure_getenv(variable);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// A new descriptor of 0, 1 or 2 means that the host runs with a standard
// stream closed; its writes to that stream would go into the socket, and
// so to the name server. The socket moves to the lowest free descriptor
// from 3 up.
int above_standard_streams(int descriptor) {
  if (descriptor < 0 || descriptor > 2) return descriptor;
  int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  ::close(descriptor);
  return moved;
}

int open_socket(int type) {
  return above_standard_streams(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// One poll(2) on one descriptor. An invalid descriptor would report itself
// ready at once, for ever, so that counts as a failed wait.
WaitResult wait_for(int descriptor, short events, std::chrono::milliseconds timeout,
                    bool& error_seen) {
  pollfd watched{descriptor, events, 0};
  int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  if (ready > 0) {
    if ((watched.revents & POLLNVAL) == 0) return WaitResult::readable;
  } else if (ready == 0 || errno == EINTR) {
    return WaitResult::timed_out;
  }
  error_seen = true;
  return WaitResult::failed;
}

// Owns the descriptor, so that every path out of an exchange closes it.
class LinuxUdpSocket : public UdpSocket {
 public:
  explicit LinuxUdpSocket(int descriptor) : descriptor_(descriptor) {}
  ~LinuxUdpSocket() override { ::close(descriptor_); }
  LinuxUdpSocket(const LinuxUdpSocket&) = delete;
  LinuxUdpSocket& operator=(const LinuxUdpSocket&) = delete;

  bool connect(const Endpoint& peer) override {
    sockaddr_in address = to_sockaddr(peer);
    int result;
    do {
      result = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    return succeeded(result == 0);
  }

  bool send(std::span<const std::uint8_t> datagram) override {
    ssize_t sent;
    do {
      sent = ::send(descriptor_, datagram.data(), datagram.size(), 0);
    } while (sent < 0 && errno == EINTR);
    return succeeded(sent >= 0) && static_cast<std::size_t>(sent) == datagram.size();
  }

  WaitResult wait_readable(std::chrono::milliseconds timeout) override {
    return wait_for(descriptor_, POLLIN, timeout, error_seen_);
  }

  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, Endpoint& from) override {
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    ssize_t received = ::recvfrom(descriptor_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0) {
      // A refused port reported by ICMP arrives here as an error.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error_seen_ = true;
      refused_ = errno == ECONNREFUSED;
      return std::nullopt;
    }
    if (sender.sin_family != AF_INET) return std::nullopt;
    from = from_sockaddr(sender);
    return static_cast<std::size_t>(received);
  }

  bool had_error() const override { return error_seen_; }
  bool refused() const override { return refused_; }

 private:
  bool succeeded(bool result) {
    if (!result) error_seen_ = true;
    return result;
  }

  int descriptor_;
  bool error_seen_ = false;
  bool refused_ = false;
};

class LinuxTcpStream : public TcpStream {
 public:
  explicit LinuxTcpStream(int descriptor) : descriptor_(descriptor) {}
  ~LinuxTcpStream() override { ::close(descriptor_); }
  LinuxTcpStream(const LinuxTcpStream&) = delete;
  LinuxTcpStream& operator=(const LinuxTcpStream&) = delete;

  bool connect(const Endpoint& peer) override {
    sockaddr_in address = to_sockaddr(peer);
    int result = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A non-blocking connect goes on in the background; an interrupted one
    // too.
    if (result == 0 || errno == EINPROGRESS || errno == EINTR) return true;
    error_seen_ = true;
    return false;
  }

  WaitResult wait_writable(std::chrono::milliseconds timeout) override {
    return wait_for(descriptor_, POLLOUT, timeout, error_seen_);
  }

  WaitResult wait_readable(std::chrono::milliseconds timeout) override {
    return wait_for(descriptor_, POLLIN, timeout, error_seen_);
  }

  std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    // No SIGPIPE for a peer that has closed: the host may not ignore it.
    ssize_t written = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    error_seen_ = true;
    return std::nullopt;
  }

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    ssize_t received = ::recv(descriptor_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error_seen_ = true;
    return std::nullopt;
  }

  bool had_error() const override { return error_seen_; }

 private:
  int descriptor_;
  bool error_seen_ = false;
};

// One lookup handed to glibc's resolver threads, which write into it until
// the request has ended.
struct PendingLookup {
  std::string host;
  addrinfo hints{};
  gaicb request{};
};

// Lookups that outlived their time-out and could not be cancelled: they are
// released once they have ended, never before. At most a few may wait so;
// beyond that a lookup is not started at all, and fails as timed out.
constexpr std::size_t max_abandoned_lookups = 16;

class AbandonedLookups {
 public:
  AbandonedLookups() = default;
  AbandonedLookups(const AbandonedLookups&) = delete;
  AbandonedLookups& operator=(const AbandonedLookups&) = delete;
  // A request still running when its thread ends is cancelled if it can
  // be; otherwise its memory is left to the resolver thread that still
  // writes into it.
  ~AbandonedLookups() {
    release_ended();
    for (auto& lookup : pending_) {
      int cancelled = ::gai_cancel(&lookup->request);
      if (cancelled == EAI_NOTCANCELED) {
        (void)lookup.release();
      } else if (cancelled == EAI_ALLDONE && lookup->request.ar_result != nullptr) {
        ::freeaddrinfo(lookup->request.ar_result);
      }
    }
  }

  void keep(std::unique_ptr<PendingLookup> lookup) { pending_.push_back(std::move(lookup)); }
  bool full() const { return pending_.size() >= max_abandoned_lookups; }

  void release_ended() {
    std::erase_if(pending_, [](const std::unique_ptr<PendingLookup>& lookup) {
      int status = ::gai_error(&lookup->request);
      if (status == EAI_INPROGRESS) return false;
      if (status == 0 && lookup->request.ar_result != nullptr) {
        ::freeaddrinfo(lookup->request.ar_result);
      }
      return true;
    });
  }

 private:
  std::vector<std::unique_ptr<PendingLookup>> pending_;
};

AbandonedLookups& abandoned_lookups() {
  thread_local AbandonedLookups lookups;
  return lookups;
}

// Waits for the request until the deadline. True when it has ended.
bool wait_for_lookup(gaicb& request, std::chrono::steady_clock::time_point deadline) {
  const gaicb* waited[1] = {&request};
  while (::gai_error(&request) == EAI_INPROGRESS) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
    ::gai_suspend(waited, 1, &timeout);
  }
  return true;
}

HostLookup first_ipv4_address(addrinfo* found) {
  HostLookup lookup;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      lookup.address = from_sockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).address;
      break;
    }
  }
  if (!lookup.address) lookup.error_code = EAI_NONAME;
  return lookup;
}

HostLookup lookup_timed_out() {
  HostLookup lookup;
  lookup.error_code = EAI_AGAIN;
  lookup.timed_out = true;
  return lookup;
}

// Counts the forks this process came through; the handler runs in the
// child, in its only thread.
std::atomic<std::uint64_t> forks_seen{0};

void count_fork() { forks_seen.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::unique_ptr<UdpSocket> LinuxPlatform::open_udp_socket() {
  int descriptor = open_socket(SOCK_DGRAM);
  if (descriptor < 0) return nullptr;
  return std::make_unique<LinuxUdpSocket>(descriptor);
}

std::unique_ptr<TcpStream> LinuxPlatform::open_tcp_stream() {
  int descriptor = open_socket(SOCK_STREAM);
  if (descriptor < 0) return nullptr;
  return std::make_unique<LinuxTcpStream>(descriptor);
}

// getaddrinfo itself would wait as long as the system resolver likes (its
// own time-outs and attempts, every configured server); the asynchronous
// form lets the wait end at the component's time-out.
HostLookup LinuxPlatform::lookup_host_ipv4(const std::string& host,
                                           std::chrono::milliseconds timeout) {
  HostLookup lookup;
  if (host.empty()) {
    lookup.error_code = EAI_NONAME;
    return lookup;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  AbandonedLookups& abandoned = abandoned_lookups();
  abandoned.release_ended();
  if (abandoned.full()) return lookup_timed_out();

  auto pending = std::make_unique<PendingLookup>();
  pending->host = host;
  pending->hints.ai_family = AF_INET;
  pending->hints.ai_socktype = SOCK_DGRAM;
  pending->request.ar_name = pending->host.c_str();
  pending->request.ar_request = &pending->hints;
  gaicb* requests[1] = {&pending->request};
  int status = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr);
  if (status != 0) {
    lookup.error_code = status == EAI_SYSTEM ? errno : status;
    return lookup;
  }
  if (!wait_for_lookup(pending->request, deadline)) {
    if (::gai_cancel(&pending->request) != EAI_CANCELED) abandoned.keep(std::move(pending));
    return lookup_timed_out();
  }
  status = ::gai_error(&pending->request);
  addrinfo* found = pending->request.ar_result;
  if (status != 0 || found == nullptr) {
    lookup.error_code = status == EAI_SYSTEM ? errno : status;
    if (lookup.error_code == 0) lookup.error_code = EAI_NONAME;
    return lookup;
  }
  lookup = first_ipv4_address(found);
  ::freeaddrinfo(found);
  return lookup;
}

std::optional<std::string> LinuxPlatform::local_host_name(int& error_code) {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    error_code = errno;
    return std::nullopt;
  }
  return std::string(name);
}

void LinuxPlatform::log_error(const std::string& message) {
  ::syslog(LOG_ERR, "kalvora: %s", message.c_str());
}

std::string LinuxPlatform::configured_dns_source() {
  return environment_or("KALVORA_RESOLV_CONF", "/etc/resolv.conf");
}

std::string LinuxPlatform::machine_settings_source(const std::string& root) {
  // The root name comes from a file an administrator wrote; a name that could
  // leave the settings folder is not a settings root.
  if (root.empty() || root.find('/') != std::string::npos || root == "." || root == "..") {
    return {};
  }
  return environment_or("KALVORA_SETTINGS_DIR", "/etc/kalvora") + "/" + root + ".conf";
}

ConfiguredDns LinuxPlatform::configured_dns() {
  auto text = read_whole_file(configured_dns_source());
  int error_code = 0;
  return parse_resolv_conf(text.value_or(""), local_host_name(error_code).value_or(""));
}

std::optional<std::string> LinuxPlatform::read_machine_setting(const std::string& root,
                                                               const std::string& name) {
  std::string path = machine_settings_source(root);
  if (path.empty()) return std::nullopt;
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  return find_setting(*text, name);
}

std::optional<std::string> LinuxPlatform::read_file_beside_component(const std::string& file_name) {
  auto component_file = component_file_path();
  if (!component_file) return std::nullopt;
  std::string folder = component_file->substr(0, component_file->rfind('/') + 1);
  return read_whole_file(folder + file_name);
}

std::chrono::steady_clock::time_point LinuxPlatform::now() {
  return std::chrono::steady_clock::now();
}

// steady_clock is CLOCK_MONOTONIC; its coarse reading comes from the time
// the kernel keeps at each tick, without reading the clock source (on some
// virtual machines a system call each time).
std::chrono::steady_clock::time_point LinuxPlatform::coarse_now() {
  timespec coarse{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) != 0) return now();
  auto since_start = std::chrono::seconds(coarse.tv_sec) + std::chrono::nanoseconds(coarse.tv_nsec);
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(since_start));
}

bool LinuxPlatform::fill_random(std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t drawn = ::getrandom(bytes.data(), bytes.size(), 0);
    if (drawn < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(drawn));
  }
  return true;
}

std::uint64_t LinuxPlatform::process_generation() {
  // Registered at first use. Registration can fail only for want of
  // memory; forks then go unseen.
  [[maybe_unused]] static const int registered = ::pthread_atfork(nullptr, nullptr, count_fork);
  return forks_seen.load(std::memory_order_relaxed);
}

}  // namespace kalvora::platform
