#include "resolver/exchange_socket.h"

#include <utility>

namespace kalvora::resolver {
namespace {

struct KeptSocket {
  std::unique_ptr<platform::UdpSocket> socket;
  platform::Endpoint peer;
  std::uint64_t generation = 0;
  // The platform in place when it was kept: a socket is used only through
  // the platform that made it.
  std::uint64_t platform_epoch = 0;
};

KeptSocket& kept_socket() {
  thread_local KeptSocket kept;
  return kept;
}

std::unique_ptr<platform::UdpSocket> open_connected(const platform::Endpoint& server) {
  auto socket = platform::current().open_udp_socket();
  if (socket && !socket->connect(server)) socket.reset();
  return socket;
}

}  // namespace

ExchangeSocket::ExchangeSocket(const platform::Endpoint& server) : server_(server) {
  if (server.address.is_loopback()) {
    KeptSocket& kept = kept_socket();
    // A forked child shares the descriptor with its parent, which would
    // read the child's answers; the child opens its own.
    if (kept.socket && kept.peer == server && kept.platform_epoch == platform::platform_epoch() &&
        kept.generation == platform::current().process_generation()) {
      socket_ = std::move(kept.socket);
      reused_ = true;
      return;
    }
    // A socket of another platform is let go without being used: that
    // platform may be gone.
    kept.socket.reset();
  }
  socket_ = open_connected(server);
}

ExchangeSocket::~ExchangeSocket() {
  if (!socket_ || !kept_ || !server_.address.is_loopback() || socket_->had_error()) return;
  KeptSocket& kept = kept_socket();
  kept.socket = std::move(socket_);
  kept.peer = server_;
  kept.platform_epoch = platform::platform_epoch();
  kept.generation = platform::current().process_generation();
}

bool ExchangeSocket::send(std::span<const std::uint8_t> query) {
  if (socket_->send(query)) return true;
  if (!reused_) return false;
  reused_ = false;
  socket_ = open_connected(server_);
  return socket_ && socket_->send(query);
}

}  // namespace kalvora::resolver
