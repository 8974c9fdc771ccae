#pragma once
// The same A question asked through c-ares, the resolver library mail
// software most often embeds, for a figure beside the component's: by
// default (a socket per serial question, closed when none is pending) and
// with ARES_FLAG_STAYOPEN (one socket kept open). The server is set
// explicitly before any question, so nothing reaches the machine's own
// resolver; search lists and retries are off.

#include <string>

struct ares_channeldata;

namespace kalvora::bench {

class CaresProbe {
 public:
  /// `server` is a loopback address in dotted form; port 53.
  CaresProbe(const std::string& server, bool keep_socket_open);
  ~CaresProbe();
  CaresProbe(const CaresProbe&) = delete;
  CaresProbe& operator=(const CaresProbe&) = delete;

  /// One A question about `name`, answered and its addresses parsed; true
  /// when an address came back.
  bool ask(const std::string& name);

 private:
  ares_channeldata* channel_ = nullptr;
};

}  // namespace kalvora::bench
