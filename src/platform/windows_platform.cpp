#include "platform/windows_platform.h"

// winsock2.h must come before windows.h, which would bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/component_file.h"
#include "platform/socket_address.h"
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

timeval to_timeval(std::chrono::milliseconds timeout) {
  auto milliseconds = std::max<std::chrono::milliseconds::rep>(timeout.count(), 0);
  return {static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000 * 1000)};
}

// An error that only says "not now": the operation is tried again after a
// wait.
bool is_transient(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }

// An IPv4 socket in non-blocking mode with the start-up of the library
// beneath it, so that every path out of an exchange closes the one and
// releases the other. Sockets are handles, not descriptors: there is no
// standard stream among them that a socket could take the place of.
class OwnedSocket {
 public:
  OwnedSocket(int type, int protocol) {
    if (!session_.started()) return;
    socket_ = ::socket(AF_INET, type, protocol);
    if (socket_ == INVALID_SOCKET) return;
    // Like any handle, a socket is inherited by the programs a host starts
    // unless told otherwise; a child must not read the answers.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socket_), HANDLE_FLAG_INHERIT, 0);
    u_long non_blocking = 1;
    if (::ioctlsocket(socket_, FIONBIO, &non_blocking) != 0) {
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }
  ~OwnedSocket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;

  bool usable() const { return socket_ != INVALID_SOCKET; }
  SOCKET get() const { return socket_; }

 private:
  WinsockSession session_;
  SOCKET socket_ = INVALID_SOCKET;
};

// One select on one socket: for reading, or for writing with the
// exception set beside it, where a connection that failed shows.
// `failed_seen` tells whether the socket showed in the exception set.
WaitResult wait_on(SOCKET socket, bool for_writing, std::chrono::milliseconds timeout,
                   bool& error_seen, bool* failed_seen = nullptr) {
  fd_set ready_set;
  fd_set exception_set;
  FD_ZERO(&ready_set);
  FD_ZERO(&exception_set);
  FD_SET(socket, &ready_set);
  FD_SET(socket, &exception_set);
  timeval wait = to_timeval(timeout);
  int ready = for_writing ? ::select(0, nullptr, &ready_set, &exception_set, &wait)
                          : ::select(0, &ready_set, nullptr, nullptr, &wait);
  if (ready > 0) {
    if (failed_seen != nullptr) *failed_seen = FD_ISSET(socket, &exception_set) != 0;
    return WaitResult::readable;
  }
  if (ready == 0 || ::WSAGetLastError() == WSAEINTR) return WaitResult::timed_out;
  error_seen = true;
  return WaitResult::failed;
}

class WindowsUdpSocket : public UdpSocket {
 public:
  WindowsUdpSocket() : socket_(SOCK_DGRAM, IPPROTO_UDP) {}

  bool usable() const { return socket_.usable(); }

  bool connect(const Endpoint& peer) override {
    sockaddr_in address = to_sockaddr(peer);
    return succeeded(::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address),
                               sizeof address) == 0);
  }

  bool send(std::span<const std::uint8_t> datagram) override {
    int sent = ::send(socket_.get(), reinterpret_cast<const char*>(datagram.data()),
                      static_cast<int>(datagram.size()), 0);
    return succeeded(sent != SOCKET_ERROR) && static_cast<std::size_t>(sent) == datagram.size();
  }

  // Windows marks the socket readable when an ICMP refusal arrives, and
  // the receive reports it. Wine (8) does neither: the refusal shows only
  // in SO_ERROR. So the wait looks there between short slices, and a
  // receive that finds nothing takes the error found there. Wine keeps
  // that error after it has been read; it is taken once, so that it
  // cannot turn every later wait into a spin.
  WaitResult wait_readable(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
      auto slice = socket_error_taken_ ? left : std::min(left, refusal_look_interval);
      WaitResult waited = wait_on(socket_.get(), false, slice, error_seen_);
      if (waited != WaitResult::timed_out) return waited;
      if (!socket_error_taken_) {
        pending_error_ = socket_error();
        if (pending_error_ != 0) return WaitResult::readable;
      }
      if (left <= slice) return WaitResult::timed_out;
    }
  }

  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, Endpoint& from) override {
    sockaddr_in sender{};
    int sender_size = sizeof sender;
    int received = ::recvfrom(socket_.get(), reinterpret_cast<char*>(buffer.data()),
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
        if (error == WSAEWOULDBLOCK) error = take_pending_error();
        if (!is_transient(error)) error_seen_ = true;
        refused_ = is_port_refusal(error);
        return std::nullopt;
      }
    }
    if (sender.sin_family != AF_INET) return std::nullopt;
    from = from_sockaddr(sender);
    return size;
  }

  bool had_error() const override { return error_seen_; }
  bool refused() const override { return refused_; }

 private:
  // Windows reports an ICMP port unreachable on a UDP socket as a reset
  // connection; Wine passes on the refusal that its host's kernel reports.
  static bool is_port_refusal(int error) {
    return error == WSAECONNRESET || error == WSAECONNREFUSED;
  }

  bool succeeded(bool result) {
    if (!result) error_seen_ = true;
    return result;
  }

  int socket_error() const {
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &size) != 0) {
      return 0;
    }
    return error;
  }

  // The error a wait found, or else the one SO_ERROR holds now;
  // WSAEWOULDBLOCK when there is none (nothing has arrived yet) or one has
  // been taken already.
  int take_pending_error() {
    if (socket_error_taken_) return WSAEWOULDBLOCK;
    int error = pending_error_ != 0 ? pending_error_ : socket_error();
    pending_error_ = 0;
    if (error == 0) return WSAEWOULDBLOCK;
    socket_error_taken_ = true;
    return error;
  }

  static constexpr std::chrono::milliseconds refusal_look_interval{25};

  OwnedSocket socket_;
  bool error_seen_ = false;
  bool refused_ = false;
  int pending_error_ = 0;
  bool socket_error_taken_ = false;
};

// A connection's progress is known only from a wait: a connect that
// returns WSAEWOULDBLOCK goes on in the background, and its outcome shows
// in the write set (made) or the exception set (failed), with the reason
// in SO_ERROR. A failed connection is reported by the next write, as a
// failed write.
class WindowsTcpStream : public TcpStream {
 public:
  WindowsTcpStream() : socket_(SOCK_STREAM, IPPROTO_TCP) {}

  bool usable() const { return socket_.usable(); }

  bool connect(const Endpoint& peer) override {
    sockaddr_in address = to_sockaddr(peer);
    if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      connecting_ = true;
      return true;
    }
    error_seen_ = true;
    return false;
  }

  WaitResult wait_writable(std::chrono::milliseconds timeout) override {
    bool failed_seen = false;
    WaitResult waited = wait_on(socket_.get(), true, timeout, error_seen_, &failed_seen);
    if (waited == WaitResult::readable && connecting_) {
      connecting_ = false;
      connect_error_ = pending_error();
      if (failed_seen && connect_error_ == 0) connect_error_ = WSAECONNREFUSED;
    }
    return waited;
  }

  WaitResult wait_readable(std::chrono::milliseconds timeout) override {
    return wait_on(socket_.get(), false, timeout, error_seen_);
  }

  std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    if (connecting_) return 0;
    if (connect_error_ != 0) {
      error_seen_ = true;
      return std::nullopt;
    }
    int size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    int written = ::send(socket_.get(), reinterpret_cast<const char*>(bytes.data()), size, 0);
    if (written != SOCKET_ERROR) return static_cast<std::size_t>(written);
    if (is_transient(::WSAGetLastError())) return 0;
    error_seen_ = true;
    return std::nullopt;
  }

  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    int size = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
    int received = ::recv(socket_.get(), reinterpret_cast<char*>(buffer.data()), size, 0);
    if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
    // A reset or aborted connection is an error like any other.
    if (!is_transient(::WSAGetLastError())) error_seen_ = true;
    return std::nullopt;
  }

  bool had_error() const override { return error_seen_; }

 private:
  int pending_error() const {
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                     &size) != 0) {
      return ::WSAGetLastError();
    }
    return error;
  }

  OwnedSocket socket_;
  bool connecting_ = false;
  int connect_error_ = 0;
  bool error_seen_ = false;
};

HostLookup first_ipv4_address(const std::string& host) {
  HostLookup lookup;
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

// getaddrinfo waits as long as the system resolver likes and cannot be
// cancelled, so it runs on a worker thread of its own while the caller
// waits at most its time-out for that thread to end. The worker and the
// caller share the lookup: the last of them to let go frees it, so a lookup
// that outlives the wait writes only into memory that is still its own.
// The result is read only once the thread has ended.
struct PendingLookup {
  std::string host;
  HostLookup result;
};

// What a worker thread is handed: the lookup, and a reference to the
// module that holds the worker's code, so that the module stays loaded
// until the thread is out of it.
struct WorkerStart {
  std::shared_ptr<PendingLookup> lookup;
  HMODULE module = nullptr;
};

// Does the lookup and lets go of everything the thread holds but the
// module; the thread then ends with the module's reference.
HMODULE run_lookup(void* parameter) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(parameter));
  WinsockSession session;
  if (session.started()) {
    start->lookup->result = first_ipv4_address(start->lookup->host);
  } else {
    start->lookup->result.error_code = session.start_error();
  }
  return start->module;
}

DWORD WINAPI lookup_worker(void* parameter) { ::FreeLibraryAndExitThread(run_lookup(parameter), 0); }

// The worker thread of a lookup, or null with the system's error code.
HANDLE start_lookup_worker(const std::shared_ptr<PendingLookup>& lookup, int& error_code) {
  auto start = std::make_unique<WorkerStart>();
  start->lookup = lookup;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&lookup_worker), &start->module)) {
    error_code = static_cast<int>(::GetLastError());
    return nullptr;
  }
  HMODULE module = start->module;
  HANDLE thread = ::CreateThread(nullptr, 0, lookup_worker, start.get(), 0, nullptr);
  if (thread == nullptr) {
    error_code = static_cast<int>(::GetLastError());
    ::FreeLibrary(module);
    return nullptr;
  }
  (void)start.release();
  return thread;
}

// Worker threads of lookups that outlived their time-out: they end on
// their own, and their handles are closed once they have. At most a few
// may run so per thread; beyond that a lookup is not started at all, and
// fails as timed out.
constexpr std::size_t max_abandoned_lookups = 16;

class AbandonedLookups {
 public:
  AbandonedLookups() = default;
  AbandonedLookups(const AbandonedLookups&) = delete;
  AbandonedLookups& operator=(const AbandonedLookups&) = delete;
  // The workers go on without the handles; each frees its own lookup.
  ~AbandonedLookups() {
    for (HANDLE worker : workers_) ::CloseHandle(worker);
  }

  void keep(HANDLE worker) { workers_.push_back(worker); }
  bool full() const { return workers_.size() >= max_abandoned_lookups; }

  void release_ended() {
    std::erase_if(workers_, [](HANDLE worker) {
      if (::WaitForSingleObject(worker, 0) != WAIT_OBJECT_0) return false;
      ::CloseHandle(worker);
      return true;
    });
  }

 private:
  std::vector<HANDLE> workers_;
};

AbandonedLookups& abandoned_lookups() {
  thread_local AbandonedLookups lookups;
  return lookups;
}

HostLookup lookup_timed_out() {
  HostLookup lookup;
  lookup.error_code = WSATRY_AGAIN;
  lookup.timed_out = true;
  return lookup;
}

DWORD wait_milliseconds(std::chrono::milliseconds timeout) {
  constexpr std::chrono::milliseconds::rep longest = INFINITE - 1;
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, longest));
}

// A system library, loaded from the system folder (never from the host's
// search path, where a planted copy could stand) with a reference of its
// own, released when this ends. The loader counts references per process:
// as long as this holds one, no other thread's FreeLibrary can unload the
// library under a function taken from it.
HMODULE load_system_library(const wchar_t* library) {
  wchar_t folder[MAX_PATH] = {};
  UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  path += L'\\';
  path += library;
  return ::LoadLibraryW(path.c_str());
}

// A function of a system library that may be missing on older systems,
// callable for as long as this lives.
class OptionalFunction {
 public:
  OptionalFunction(const wchar_t* library, const char* function)
      : module_(load_system_library(library)) {
    if (module_ != nullptr) address_ = ::GetProcAddress(module_, function);
  }
  ~OptionalFunction() {
    if (module_ != nullptr) ::FreeLibrary(module_);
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
};

using GetNetworkParamsFunction = DWORD(WINAPI*)(PFIXED_INFO, PULONG);

// The longest server chain taken from IP Helper; a machine has a handful.
constexpr int max_ip_helper_servers = 64;

ConfiguredDns ip_helper_dns() {
  ConfiguredDns found;
  OptionalFunction function(L"iphlpapi.dll", "GetNetworkParams");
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

std::unique_ptr<TcpStream> WindowsPlatform::open_tcp_stream() {
  auto stream = std::make_unique<WindowsTcpStream>();
  if (!stream->usable()) return nullptr;
  return stream;
}

HostLookup WindowsPlatform::lookup_host_ipv4(const std::string& host,
                                             std::chrono::milliseconds timeout) {
  HostLookup lookup;
  if (host.empty()) {
    lookup.error_code = WSAHOST_NOT_FOUND;
    return lookup;
  }
  AbandonedLookups& abandoned = abandoned_lookups();
  abandoned.release_ended();
  if (abandoned.full()) return lookup_timed_out();

  auto pending = std::make_shared<PendingLookup>();
  pending->host = host;
  HANDLE worker = start_lookup_worker(pending, lookup.error_code);
  if (worker == nullptr) return lookup;
  if (::WaitForSingleObject(worker, wait_milliseconds(timeout)) != WAIT_OBJECT_0) {
    abandoned.keep(worker);
    return lookup_timed_out();
  }
  ::CloseHandle(worker);
  return pending->result;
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
