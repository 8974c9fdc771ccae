#include "support/fake_platform.h"

#include <algorithm>

namespace kalvora::testing {
namespace {

class FakeSocket : public platform::UdpSocket {
 public:
  explicit FakeSocket(FakePlatform& machine) : machine_(machine) {}

  bool send_to(const platform::Endpoint& to, std::span<const std::uint8_t> datagram) override {
    if (machine_.sends_fail) return false;
    Bytes copy(datagram.begin(), datagram.end());
    machine_.sent.push_back(copy);
    machine_.sent_to.push_back(to);
    if (machine_.responder) {
      for (auto& delivery : machine_.responder(copy)) inbox_.push_back(std::move(delivery));
    }
    return true;
  }

  bool wait_readable(std::chrono::milliseconds timeout) override {
    if (!inbox_.empty()) return true;
    machine_.clock += timeout;
    machine_.waited += timeout;
    return false;
  }

  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer,
                                     platform::Endpoint& from) override {
    if (inbox_.empty()) return std::nullopt;
    Delivery delivery = std::move(inbox_.front());
    inbox_.pop_front();
    std::size_t size = std::min(buffer.size(), delivery.datagram.size());
    std::copy_n(delivery.datagram.begin(), size, buffer.begin());
    from = delivery.from;
    return size;
  }

 private:
  FakePlatform& machine_;
  std::deque<Delivery> inbox_;
};

}  // namespace

std::unique_ptr<platform::UdpSocket> FakePlatform::open_udp_socket() {
  if (sockets_fail) return nullptr;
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

}  // namespace kalvora::testing
