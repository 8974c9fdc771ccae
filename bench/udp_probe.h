#pragma once
// The floor the component's misses are measured against: one A question,
// built as the component builds it, sent over a plain UDP socket, the answer
// awaited with poll. Nothing else: no settings, no caches, no decoding.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kalvora::bench {

class UdpProbe {
 public:
  /// `server` is a loopback address in dotted form; port 53.
  explicit UdpProbe(const std::string& server);
  ~UdpProbe();
  UdpProbe(const UdpProbe&) = delete;
  UdpProbe& operator=(const UdpProbe&) = delete;

  /// One round trip for an A question about `name`; true when an answer
  /// with the question's identifier came back from the server in time.
  /// With `fresh_socket` a socket is opened and closed around the question,
  /// as the component does for a server off the machine; otherwise one
  /// socket serves every question, as for a loopback server.
  bool ask(const std::string& name, bool fresh_socket);

 private:
  bool exchange(int descriptor, const std::string& name);

  sockaddr_in server_{};
  int kept_socket_ = -1;
  std::uint16_t next_id_ = 1;
  std::vector<std::uint8_t> query_;
  std::vector<std::uint8_t> answer_;
};

}  // namespace kalvora::bench
