/*
 * Runs the mix through other SPF implementations and brings their answers into one form, a PeerRun
 * holding seconds and result names in case order. libspf2 is called in process, one request per
 * case on a shared server, while a script peer is started through a shell and answers in JSON on
 * its standard output. The script reads its cases from a file, so write_cases has to come before
 * run_pyspf.
 */
#include "spf_peers.h"

#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

namespace kalvora::bench {

bool confine_system_resolver(const std::string& resolv_conf) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Nothing done here may reach the mounts of the rest of the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The bind mount covers the file only inside this namespace; the file on disk keeps its content.
  return mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

// Errors count as accepted too: "temperror", "permerror" and "invalid" all give true.
bool peer_accepts(const std::string& result) { return result != "fail" && result != "softfail"; }

#ifdef KALVORA_HAVE_LIBSPF2

namespace {

std::string result_name(SPF_result_t result) {
  switch (result) {
    case SPF_RESULT_PASS: return "pass";
    case SPF_RESULT_FAIL: return "fail";
    case SPF_RESULT_SOFTFAIL: return "softfail";
    case SPF_RESULT_NEUTRAL: return "neutral";
    case SPF_RESULT_NONE: return "none";
    case SPF_RESULT_TEMPERROR: return "temperror";
    case SPF_RESULT_PERMERROR: return "permerror";
    default: return "invalid";
  }
}

}  // namespace

std::string libspf2_check(SPF_server_t* server, const SpfCase& c) {
  SPF_request_t* request = SPF_request_new(server);
  SPF_request_set_ipv4_str(request, c.address.c_str());
  SPF_request_set_helo_dom(request, c.domain.c_str());
  SPF_request_set_env_from(request, c.sender.c_str());
  SPF_response_t* response = nullptr;
  SPF_request_query_mailfrom(request, &response);
  // The name is copied into a string before the response and its request are freed.
  std::string result = response == nullptr ? "invalid" : result_name(SPF_response_result(response));
  if (response != nullptr) SPF_response_free(response);
  SPF_request_free(request);
  return result;
}

std::optional<PeerRun> run_libspf2(const std::vector<SpfCase>& cases) {
  // Made before the clock starts, so setting up the server is not part of the seconds.
  Libspf2Server server(SPF_server_new(SPF_DNS_RESOLV, 0));
  if (!server) return std::nullopt;
  PeerRun run;
  run.results.reserve(cases.size());
  auto start = std::chrono::steady_clock::now();
  for (const SpfCase& c : cases) run.results.push_back(libspf2_check(server.get(), c));
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

#else

std::optional<PeerRun> run_libspf2(const std::vector<SpfCase>&) { return std::nullopt; }

#endif

std::optional<PeerRun> run_pyspf(const std::string& cases_file, const std::string& server) {
  return run_peer_command("/usr/bin/python3 " KALVORA_SPF_BENCH_DIR "/pyspf_peer.py '" + cases_file +
                          "' '" + server + "'");
}

std::optional<PeerRun> run_peer_command(const std::string& command) {
  // pclose runs on every return path and waits for the child to end.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string output;
  char chunk[4096];
  while (std::size_t read = std::fread(chunk, 1, sizeof chunk, pipe.get())) output.append(chunk, read);
  // With exceptions turned off, malformed or empty output gives a discarded value. contains is
  // false for anything but an object, so a bare array also ends in nullopt.
  nlohmann::json answer = nlohmann::json::parse(output, nullptr, false);
  if (answer.is_discarded() || !answer.contains("seconds") || !answer.contains("results")) {
    return std::nullopt;
  }
  return PeerRun{answer["seconds"].get<double>(), answer["results"].get<std::vector<std::string>>()};
}

void write_cases(const std::vector<SpfCase>& cases, const std::string& path) {
  std::ofstream out(path);
  for (const SpfCase& c : cases) out << c.sender << ' ' << c.address << ' ' << c.domain << '\n';
}

}  // namespace kalvora::bench
