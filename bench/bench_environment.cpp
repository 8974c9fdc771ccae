/*
 * Builds a private temporary folder of resolver files and settings and steers the component to it
 * through environment variables. prepare_environment comes first, because resolv_conf_for writes
 * into the folder it makes and fresh_name uses the tag it computes. resolv_conf_for keeps its
 * paths in a map without a lock, while fresh_name counts atomically.
 */
#include "bench_environment.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "resolver/settings.h"

namespace kalvora::bench {
namespace {

std::filesystem::path private_folder;
std::map<std::string, std::string> resolv_files;
std::atomic<std::uint64_t> name_counter{0};
std::string run_tag;

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // A stream that did not open stays failed, so this one test covers the open too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool is_loopback(const std::string& address) {
  auto parsed = netutil::parse_dotted_quad(address);
  return parsed && parsed->is_loopback();
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

void prepare_environment() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kalvora-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  private_folder = pattern;
  std::filesystem::create_directory(private_folder / "settings");
  // A lost datagram costs two seconds instead of ten.
  write_file(private_folder / "settings" / (std::string(resolver::default_settings_root_name) + ".conf"),
             "DNSTimeout=2000\n");
  setenv("KALVORA_SETTINGS_DIR", (private_folder / "settings").c_str(), 1);
  // Whatever the caller's environment says, the component starts without
  // servers; each lab benchmark names its own.
  setenv("KALVORA_RESOLV_CONF", resolv_conf_for("").c_str(), 1);

  auto now = std::chrono::system_clock::now().time_since_epoch();
  char tag[32];
  // Hexadecimal seconds (low 24 bits), then process id (low 12 bits): 0x123456 and 0x1abc give
  // "123456abc". The seconds part wraps after about 194 days.
  std::snprintf(tag, sizeof tag, "%lx%x",
                static_cast<unsigned long>(
                    std::chrono::duration_cast<std::chrono::seconds>(now).count() & 0xffffff),
                static_cast<unsigned>(getpid() & 0xfff));
  run_tag = tag;
}

void remove_environment() {
  std::error_code ignored;
  // The path is empty if no folder was made; the error code keeps a failed removal from throwing.
  if (!private_folder.empty()) std::filesystem::remove_all(private_folder, ignored);
}

std::optional<LabServers> lab_servers() {
  if (environment("KALVORA_LAB_DIR").empty()) return std::nullopt;
  LabServers servers;
  servers.nsd = environment("KALVORA_LAB_NSD");
  servers.unbound = environment("KALVORA_LAB_UNBOUND");
  if (servers.nsd.empty()) servers.nsd = "127.0.0.2";
  if (servers.unbound.empty()) servers.unbound = "127.0.0.1";
  servers.rbldnsd = environment("KALVORA_LAB_RBLDNSD");
  if (servers.rbldnsd.empty()) servers.rbldnsd = "127.0.0.6";
  servers.nsd_server_count = environment("KALVORA_LAB_NSD_SERVER_COUNT");
  if (servers.nsd_server_count.empty()) servers.nsd_server_count = "1";
  // One address outside loopback refuses the whole lab, not just that server.
  if (!is_loopback(servers.nsd) || !is_loopback(servers.unbound) ||
      !is_loopback(servers.rbldnsd)) {
    std::fprintf(stderr, "lab servers must be loopback addresses; lab benchmarks not run\n");
    return std::nullopt;
  }
  return servers;
}

std::string resolv_conf_for(const std::string& server) {
  auto known = resolv_files.find(server);
  if (known != resolv_files.end()) return known->second;
  // Only names that passed this check enter the map, so the early return above needs none. The
  // empty text is exempt and gets the file without servers.
  if (!server.empty() && !is_loopback(server)) throw std::runtime_error("not a loopback server");
  std::filesystem::path path =
      private_folder / (server.empty() ? std::string("no-servers.resolv.conf")
                                       : "resolv-" + server + ".conf");
  write_file(path, server.empty() ? std::string("# no name servers\n")
                                  : "nameserver " + server + "\n");
  resolv_files[server] = path.string();
  return path.string();
}

void run_on_fresh_thread(const std::string& resolv_conf, const std::function<void()>& body) {
  // Set before the thread starts, so the body finds this file, and reset only after the join. The
  // variable belongs to the whole process, so calls must not overlap. An exception leaving the
  // body would end the program.
  setenv("KALVORA_RESOLV_CONF", resolv_conf.c_str(), 1);
  std::thread worker(body);
  worker.join();
  setenv("KALVORA_RESOLV_CONF", resolv_conf_for("").c_str(), 1);
}

std::string fresh_name(const std::string& prefix, const std::string& zone) {
  // fetch_add returns the old count, hence the + 1: the first name for prefix "q" starts with
  // "q1-".
  return prefix + std::to_string(name_counter.fetch_add(1) + 1) + "-" + run_tag + "." + zone;
}

}  // namespace kalvora::bench
