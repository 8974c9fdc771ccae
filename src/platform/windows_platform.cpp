#include "platform/windows_platform.h"

// winsock2.h must come before windows.h, which would bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/component_file.h"
#include "text/text_rules.h"

namespace kalvora::platform {
namespace {

constexpr WORD requested_winsock_version = MAKEWORD(1, 1);
constexpr const char* event_source_name = "Kalvora";

void write_event_log_error(const std::string& message) {
  HANDLE source = ::RegisterEventSourceA(nullptr, event_source_name);
  if (source == nullptr) return;
  const char* strings[] = {message.c_str()};
  // Message 1 of the DLL's message table is the text itself.
  constexpr DWORD text_event = 1;
  ::ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, text_event, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(source);
}

// One start-up of the socket library, released when it ends. The library
// counts start-ups, so every socket and every host lookup holds its own.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA reply{};
    start_error_ = ::WSAStartup(requested_winsock_version, &reply);
  }
  ~WinsockSession() {
    if (started() && ::WSACleanup() != 0) write_event_log_error("Socket error occurred in Cleanup.");
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

  bool started() const { return start_error_ == 0; }
  int start_error() const { return start_error_; }

 private:
  int start_error_ = 0;
};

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

// Owns the socket and the start-up of the library beneath it, so that
// every path out of an exchange closes the one and releases the other.
class WindowsUdpSocket : public UdpSocket {
 public:
  WindowsUdpSocket() {
    if (!session_.started()) return;
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // Like any handle, a socket is inherited by the programs a host starts
    // unless told otherwise; a child must not read the answers.
    if (socket_ != INVALID_SOCKET) {
      ::SetHandleInformation(reinterpret_cast<HANDLE>(socket_), HANDLE_FLAG_INHERIT, 0);
    }
    u_long non_blocking = 1;
    if (socket_ != INVALID_SOCKET && ::ioctlsocket(socket_, FIONBIO, &non_blocking) != 0) {
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }
  ~WindowsUdpSocket() override {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  WindowsUdpSocket(const WindowsUdpSocket&) = delete;
  WindowsUdpSocket& operator=(const WindowsUdpSocket&) = delete;

  bool usable() const { return socket_ != INVALID_SOCKET; }

  bool connect(const Endpoint& peer) override {
    sockaddr_in address = to_sockaddr(peer);
    return succeeded(
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  }

  bool send(std::span<const std::uint8_t> datagram) override {
    int sent = ::send(socket_, reinterpret_cast<const char*>(datagram.data()),
                      static_cast<int>(datagram.size()), 0);
    return succeeded(sent != SOCKET_ERROR) && static_cast<std::size_t>(sent) == datagram.size();
  }

  WaitResult wait_readable(std::chrono::milliseconds timeout) override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval wait{static_cast<long>(timeout.count() / 1000),
                 static_cast<long>(timeout.count() % 1000 * 1000)};
    int ready = ::select(0, &readable, nullptr, nullptr, &wait);
    if (ready > 0) return WaitResult::readable;
    if (ready == 0 || ::WSAGetLastError() == WSAEINTR) return WaitResult::timed_out;
    error_seen_ = true;
    return WaitResult::failed;
  }

  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, Endpoint& from) override {
    sockaddr_in sender{};
    int sender_size = sizeof sender;
    int received = ::recvfrom(socket_, reinterpret_cast<char*>(buffer.data()),
                              static_cast<int>(buffer.size()), 0,
                              reinterpret_cast<sockaddr*>(&sender), &sender_size);
    std::size_t size = static_cast<std::size_t>(received);
    if (received == SOCKET_ERROR) {
      int error = ::WSAGetLastError();
      // Windows reports a datagram longer than the buffer as an error after
      // filling the buffer; elsewhere it is the truncated datagram.
      if (error == WSAEMSGSIZE) {
        size = buffer.size();
      } else {
        // A refused port reported by ICMP arrives as WSAECONNRESET.
        if (error != WSAEWOULDBLOCK && error != WSAEINTR) error_seen_ = true;
        return std::nullopt;
      }
    }
    if (sender.sin_family != AF_INET) return std::nullopt;
    from = from_sockaddr(sender);
    return size;
  }

  bool had_error() const override { return error_seen_; }

 private:
  bool succeeded(bool result) {
    if (!result) error_seen_ = true;
    return result;
  }

  WinsockSession session_;
  SOCKET socket_ = INVALID_SOCKET;
  bool error_seen_ = false;
};

// A function of a system library that may be missing on older systems,
// loaded for the call only when the process has not loaded it already.
class OptionalFunction {
 public:
  OptionalFunction(const char* library, const char* function) {
    module_ = ::GetModuleHandleA(library);
    if (module_ == nullptr) {
      module_ = ::LoadLibraryA(library);
      loaded_here_ = module_ != nullptr;
    }
    if (module_ != nullptr) address_ = ::GetProcAddress(module_, function);
  }
  ~OptionalFunction() {
    if (loaded_here_) ::FreeLibrary(module_);
  }
  OptionalFunction(const OptionalFunction&) = delete;
  OptionalFunction& operator=(const OptionalFunction&) = delete;

  /// The function as type F, or null when it is not there. The detour
  /// through void(*)() is the one conversion of function pointers that
  /// compilers accept without a warning.
  template <typename F>
  F as() const {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(address_));
  }

 private:
  HMODULE module_ = nullptr;
  FARPROC address_ = nullptr;
  bool loaded_here_ = false;
};

using GetNetworkParamsFunction = DWORD(WINAPI*)(PFIXED_INFO, PULONG);

// The longest server chain taken from IP Helper; a machine has a handful.
constexpr int max_ip_helper_servers = 64;

ConfiguredDns ip_helper_dns() {
  ConfiguredDns found;
  OptionalFunction function("iphlpapi.dll", "GetNetworkParams");
  auto get_network_params = function.as<GetNetworkParamsFunction>();
  if (get_network_params == nullptr) return found;
  ULONG size = 0;
  if (get_network_params(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size < sizeof(FIXED_INFO)) {
    return found;
  }
  // Whole pointers, so that the structure's links are aligned.
  std::vector<std::uintptr_t> storage(size / sizeof(std::uintptr_t) + 1, 0);
  auto* info = reinterpret_cast<FIXED_INFO*>(storage.data());
  get_network_params(info, &size);
  const IP_ADDR_STRING* entry = &info->DnsServerList;
  for (int taken = 0; entry != nullptr && taken < max_ip_helper_servers;
       entry = entry->Next, ++taken) {
    found.server_text += trim_at_nul({entry->IpAddress.String, sizeof entry->IpAddress.String});
    found.server_text.push_back(',');
  }
  found.domain = trim_at_nul({info->DomainName, sizeof info->DomainName});
  return found;
}

struct RegistryDnsValue {
  const char* subkey;
  const char* value_name;
  bool is_server;
};

// Read in this order; each value found replaces what came before it.
constexpr RegistryDnsValue registry_dns_values[] = {
    {"System\\CurrentControlSet\\Services\\VxD\\MSTCP", "NameServer", true},
    {"System\\CurrentControlSet\\Services\\VxD\\MSTCP", "Domain", false},
    {"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", "NameServer", true},
    {"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", "Domain", false},
    {"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", "DhcpNameServer", true},
    {"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", "DHCPDomain", false},
};

void apply_registry_dns(ConfiguredDns& found) {
  for (const RegistryDnsValue& source : registry_dns_values) {
    std::string value = read_registry_string(source.subkey, source.value_name).value_or("");
    if (value.empty()) continue;
    if (source.is_server) {
      found.server_text = value + ",";
    } else {
      found.domain = value;
    }
  }
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::string trim_at_nul(std::string_view text) {
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::string(text);
  return std::string(text::trim_spaces(text.substr(0, nul)));
}

std::optional<std::string> read_registry_string(const std::string& subkey,
                                                const std::string& value_name) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::string> value;
  DWORD size = 0;
  if (::RegQueryValueExA(key, value_name.c_str(), nullptr, nullptr, nullptr, &size) ==
          ERROR_SUCCESS &&
      size >= 1) {
    std::string data(size, '\0');
    if (::RegQueryValueExA(key, value_name.c_str(), nullptr, nullptr,
                           reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS &&
        size >= 1) {
      data.resize(size - 1);
      value = std::move(data);
    }
  }
  ::RegCloseKey(key);
  return value;
}

std::unique_ptr<UdpSocket> WindowsPlatform::open_udp_socket() {
  auto socket = std::make_unique<WindowsUdpSocket>();
  if (!socket->usable()) return nullptr;
  return socket;
}

HostLookup WindowsPlatform::lookup_host_ipv4(const std::string& host) {
  HostLookup lookup;
  WinsockSession session;
  if (!session.started()) {
    lookup.error_code = session.start_error();
    return lookup;
  }
  if (host.empty()) {
    lookup.error_code = WSAHOST_NOT_FOUND;
    return lookup;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    lookup.error_code = status != 0 ? status : WSAHOST_NOT_FOUND;
    return lookup;
  }
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      lookup.address = from_sockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)).address;
      break;
    }
  }
  ::freeaddrinfo(found);
  if (!lookup.address) lookup.error_code = WSAHOST_NOT_FOUND;
  return lookup;
}

std::optional<std::string> WindowsPlatform::local_host_name(int& error_code) {
  WinsockSession session;
  if (!session.started()) {
    error_code = session.start_error();
    return std::nullopt;
  }
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    error_code = ::WSAGetLastError();
    return std::nullopt;
  }
  return std::string(name);
}

void WindowsPlatform::log_error(const std::string& message) { write_event_log_error(message); }

bool WindowsPlatform::start_socket_library(std::string& message) {
  WSADATA reply{};
  if (::WSAStartup(requested_winsock_version, &reply) != 0) {
    message = "The 32-bit Windows Socket is not responding.";
    return false;
  }
  int major = LOBYTE(reply.wVersion);
  int minor = HIBYTE(reply.wVersion);
  if (reply.iMaxSockets < 1) {
    message = "This application requires a minimum of 1 supported sockets.";
  } else if (major < 1 || (major == 1 && minor < 1)) {
    message = "Sockets version " + std::to_string(major) + "." + std::to_string(minor) +
              " is not supported by 32-bit Windows Sockets.";
  } else {
    return true;
  }
  // A start-up that is not usable is released at once rather than left
  // counted for the rest of the process.
  ::WSACleanup();
  return false;
}

void WindowsPlatform::release_socket_library() {
  if (::WSACleanup() != 0) write_event_log_error("Socket error occurred in Cleanup.");
}

std::string WindowsPlatform::configured_dns_source() {
  return "GetNetworkParams, then HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\"
         "Parameters";
}

std::string WindowsPlatform::machine_settings_source(const std::string& root) {
  // The root name comes from a file an administrator wrote; a name that
  // could reach another key than one right under SOFTWARE is not a root.
  if (root.empty() || root.find_first_of("\\/") != std::string::npos || root == "." ||
      root == "..") {
    return {};
  }
  return "HKEY_LOCAL_MACHINE\\SOFTWARE\\" + root;
}

ConfiguredDns WindowsPlatform::configured_dns() {
  ConfiguredDns found = ip_helper_dns();
  // The registry is asked also when only the domain is missing, and then a
  // server value found there replaces IP Helper's servers.
  if (found.server_text.empty() || found.domain.empty()) apply_registry_dns(found);
  return found;
}

std::optional<std::string> WindowsPlatform::read_machine_setting(const std::string& root,
                                                                 const std::string& name) {
  if (machine_settings_source(root).empty()) return std::nullopt;
  return read_registry_string("SOFTWARE\\" + root, name);
}

std::optional<std::string> WindowsPlatform::read_file_beside_component(
    const std::string& file_name) {
  auto component_file = component_file_path();
  if (!component_file) return std::nullopt;
  std::string folder = component_file->substr(0, component_file->find_last_of("\\/") + 1);
  return read_whole_file(folder + file_name);
}

std::chrono::steady_clock::time_point WindowsPlatform::now() {
  return std::chrono::steady_clock::now();
}

bool WindowsPlatform::fill_random(std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (::BCryptGenRandom(nullptr, bytes.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return false;
    }
    bytes = bytes.subspan(chunk);
  }
  return true;
}

std::uint64_t WindowsPlatform::process_generation() { return 0; }

}  // namespace kalvora::platform
