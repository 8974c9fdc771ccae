/*
 * Sends a DNS A question over UDP to a loopback server and waits for the matching reply. The
 * caller picks a temporary socket or the kept one, and one shared routine builds, sends and
 * matches on either. Both ways share the buffers and the identifier counter, so calls on one
 * object must not overlap.
 */
#include "udp_probe.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/platform.h"
#include "resolver/exchange.h"

namespace kalvora::bench {
namespace {

constexpr int wait_ms = 2000;

int open_socket() {
  // Non-blocking, so recvfrom fails instead of hanging if the datagram poll reported is gone.
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

}  // namespace

UdpProbe::UdpProbe(const std::string& server) {
  auto address = netutil::parse_dotted_quad(server);
  if (!address || !address->is_loopback()) {
    throw std::runtime_error("the probe only asks loopback servers");
  }
  server_.sin_family = AF_INET;
  server_.sin_port = htons(53);
  std::memcpy(&server_.sin_addr, address->octets.data(), 4);
  // recvfrom gets size() as its limit, so reserved capacity alone would not do.
  answer_.resize(4096);
}

UdpProbe::~UdpProbe() {
  if (kept_socket_ >= 0) ::close(kept_socket_);
}

bool UdpProbe::ask(const std::string& name, bool fresh_socket) {
  if (fresh_socket) {
    int descriptor = open_socket();
    if (descriptor < 0) return false;
    bool answered = exchange(descriptor, name);
    ::close(descriptor);
    return answered;
  }
  // A failed open leaves -1 here, so the next call tries again.
  if (kept_socket_ < 0) kept_socket_ = open_socket();
  return kept_socket_ >= 0 && exchange(kept_socket_, name);
}

bool UdpProbe::exchange(int descriptor, const std::string& name) {
  auto query = resolver::build_query(name, resolver::QueryType::a, next_id_++);
  if (!query) return false;
  query_ = std::move(*query);

  if (::sendto(descriptor, query_.data(), query_.size(), 0,
               reinterpret_cast<const sockaddr*>(&server_), sizeof server_) !=
      static_cast<ssize_t>(query_.size())) {
    return false;
  }
  pollfd waiting{descriptor, POLLIN, 0};
  while (::poll(&waiting, 1, wait_ms) > 0) {
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    ssize_t size = ::recvfrom(descriptor, answer_.data(), answer_.size(), 0,
                              reinterpret_cast<sockaddr*>(&from), &from_size);
    if (size < 0) continue;
    // Twelve bytes is a full DNS header. If question 5 timed out, its late reply may reach the
    // kept socket during question 6; the identifiers differ, so it is dropped.
    if (size >= 12 && from.sin_addr.s_addr == server_.sin_addr.s_addr &&
        from.sin_port == server_.sin_port && answer_[0] == query_[0] && answer_[1] == query_[1]) {
      return true;
    }
  }
  return false;
}

}  // namespace kalvora::bench
