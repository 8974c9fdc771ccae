#include "platform/linux_platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/component_file.h"
#include "platform/resolv_conf.h"
#include "platform/settings_file.h"

namespace kalvora::platform {
namespace {

std::string environment_or(const char* variable, const char* fallback) {
  const char* value = secure_getenv(variable);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

sockaddr_in to_sockaddr(const Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  std::memcpy(&address.sin_addr, endpoint.address.octets.data(), 4);
  return address;
}

Endpoint from_sockaddr(const sockaddr_in& address) {
  Endpoint endpoint;
  std::memcpy(endpoint.address.octets.data(), &address.sin_addr, 4);
  endpoint.port = ntohs(address.sin_port);
  return endpoint;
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
    pollfd watched{descriptor_, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
    if (ready > 0) {
      // An invalid descriptor would report itself ready at once, for ever.
      if ((watched.revents & POLLNVAL) == 0) return WaitResult::readable;
    } else if (ready == 0 || errno == EINTR) {
      return WaitResult::timed_out;
    }
    error_seen_ = true;
    return WaitResult::failed;
  }

  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, Endpoint& from) override {
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    ssize_t received = ::recvfrom(descriptor_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0) {
      // A refused port reported by ICMP, for one, arrives here as an error.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) error_seen_ = true;
      return std::nullopt;
    }
    if (sender.sin_family != AF_INET) return std::nullopt;
    from = from_sockaddr(sender);
    return static_cast<std::size_t>(received);
  }

  bool had_error() const override { return error_seen_; }

 private:
  bool succeeded(bool result) {
    if (!result) error_seen_ = true;
    return result;
  }

  int descriptor_;
  bool error_seen_ = false;
};

// Counts the forks this process came through; the handler runs in the
// child, in its only thread.
std::atomic<std::uint64_t> forks_seen{0};

void count_fork() { forks_seen.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

std::unique_ptr<UdpSocket> LinuxPlatform::open_udp_socket() {
  int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return nullptr;
  return std::make_unique<LinuxUdpSocket>(descriptor);
}

HostLookup LinuxPlatform::lookup_host_ipv4(const std::string& host) {
  HostLookup lookup;
  if (host.empty()) {
    lookup.error_code = EAI_NONAME;
    return lookup;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    lookup.error_code = status == EAI_SYSTEM ? errno : status;
    if (lookup.error_code == 0) lookup.error_code = EAI_NONAME;
    return lookup;
  }
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      lookup.address = from_sockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).address;
      break;
    }
  }
  ::freeaddrinfo(found);
  if (!lookup.address) lookup.error_code = EAI_NONAME;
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
