/*
 * Asks one A question at a time through a c-ares channel and drives it with select until it is
 * settled. The constructor starts the library and ties the channel to one loopback server. ask
 * hands take_answer the address of a local flag, so it must not return while its query is pending.
 */
#include "cares_probe.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <sys/select.h>

#include <mutex>
#include <stdexcept>

#include "platform/platform.h"

namespace kalvora::bench {
namespace {

constexpr int wait_ms = 2000;

void start_library() {
  static std::once_flag started;
  // If the start throws, the flag stays unset and the next probe tries again.
  std::call_once(started, [] {
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) {
      throw std::runtime_error("c-ares does not start");
    }
  });
}

void take_answer(void* argument, int status, int, unsigned char* answer, int length) {
  bool& answered = *static_cast<bool*>(argument);
  hostent* host = nullptr;
  // The order matters: the answer is parsed only on success, and host is read only after a good
  // parse.
  answered = status == ARES_SUCCESS && ares_parse_a_reply(answer, length, &host, nullptr, nullptr) == ARES_SUCCESS &&
             host != nullptr && host->h_addr_list[0] != nullptr;
  if (host != nullptr) ares_free_hostent(host);
}

}  // namespace

CaresProbe::CaresProbe(const std::string& server, bool keep_socket_open) {
  auto address = netutil::parse_dotted_quad(server);
  if (!address || !address->is_loopback()) {
    throw std::runtime_error("the c-ares probe only asks loopback servers");
  }
  start_library();
  ares_options options{};
  options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | (keep_socket_open ? ARES_FLAG_STAYOPEN : 0);
  options.timeout = wait_ms;
  options.tries = 1;
  // No lookup of /etc/hosts, so only DNS is measured.
  options.lookups = const_cast<char*>("b");
  // c-ares reads only the option fields whose bits are set here.
  int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
  if (ares_init_options(&channel_, &options, mask) != ARES_SUCCESS) {
    throw std::runtime_error("c-ares does not make a channel");
  }
  if (ares_set_servers_csv(channel_, server.c_str()) != ARES_SUCCESS) {
    // The destructor does not run when a constructor throws, so the channel is freed here.
    ares_destroy(channel_);
    throw std::runtime_error("c-ares does not take the server");
  }
}

CaresProbe::~CaresProbe() { ares_destroy(channel_); }

bool CaresProbe::ask(const std::string& name) {
  bool answered = false;
  ares_query(channel_, name.c_str(), ns_c_in, ns_t_a, take_answer, &answered);
  while (true) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int descriptors = ares_fds(channel_, &readable, &writable);
    // No descriptors means no query is pending, so take_answer has already run.
    if (descriptors == 0) break;
    timeval limit{};
    timeval* wait = ares_timeout(channel_, nullptr, &limit);
    select(descriptors, &readable, &writable, nullptr, wait);
    // Needed after an expired select too: this call is where c-ares notices the time-out and ends
    // the query.
    ares_process(channel_, &readable, &writable);
  }
  return answered;
}

}  // namespace kalvora::bench
