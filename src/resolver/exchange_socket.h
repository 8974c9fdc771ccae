#pragma once
// The socket of one exchange, connected to the server so that the kernel
// drops datagrams from any other address or port.
//
// A name server on a loopback address gets one socket per thread, kept and
// lent to every exchange: nothing off the machine can send to a loopback
// port, so a fresh port per query buys no safety there, and a local caching
// resolver is how mail servers are run. Any other server gets a fresh
// socket, and so a fresh source port, for every query (RFC 5452, 9.2).

#include <cstdint>
#include <memory>
#include <span>

#include "platform/platform.h"

namespace kalvora::resolver {

class ExchangeSocket {
 public:
  /// Borrows the thread's kept socket for a loopback `server`, or opens and
  /// connects a new one; empty when no socket could be had.
  explicit ExchangeSocket(const platform::Endpoint& server);
  /// Gives a socket for a loopback server back to the thread unless it has
  /// seen an error; any other socket is closed.
  ~ExchangeSocket();
  ExchangeSocket(const ExchangeSocket&) = delete;
  ExchangeSocket& operator=(const ExchangeSocket&) = delete;

  explicit operator bool() const { return socket_ != nullptr; }
  platform::UdpSocket& socket() { return *socket_; }

  /// Sends the query. When a kept socket fails to send (an error left over
  /// from an earlier exchange is reported by the next call), it is replaced
  /// by a new socket and the query is sent once more.
  bool send(std::span<const std::uint8_t> query);

  /// Closes the socket when the exchange ends instead of keeping it: an
  /// answer may still be on its way to it.
  void let_go() { kept_ = false; }

 private:
  platform::Endpoint server_;
  std::unique_ptr<platform::UdpSocket> socket_;
  bool reused_ = false;
  bool kept_ = true;
};

}  // namespace kalvora::resolver
