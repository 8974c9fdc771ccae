// kalvora_dkim_bench: DKIM verification per message over a corpus of
// messages (the files of one folder), through DNSClass::verify_dkim with
// the keys asked from the lab's DNS. One pass fills the answer cache; the
// timed rounds then measure verification with the keys cached, as a mail
// server sees a domain's second message, and count the questions that
// still reach the network.
//
//   kalvora_dkim_bench FOLDER [ROUNDS]
//
// Prints the microseconds per message, the messages that passed, and the
// datagrams and cache hits per message of the timed rounds.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kalvora_dkim_bench FOLDER [ROUNDS]\n");
    return 2;
  }
  int rounds = argc == 3 ? std::atoi(argv[2]) : 20;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".eml") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> messages;
  for (const auto& path : paths) {
    if (auto text = kalvora::platform::read_whole_file(path.string())) messages.push_back(std::move(*text));
  }
  if (messages.empty() || rounds < 1) {
    std::fprintf(stderr, "kalvora_dkim_bench: no messages in %s\n", argv[1]);
    return 2;
  }
  kalvora::DNSClass dns;
  std::size_t passed = 0;
  for (const std::string& message : messages) {
    if (kalvora::overall_dkim_result(dns.verify_dkim(message)) == kalvora::DkimResult::pass) ++passed;
  }
  kalvora::ExchangeCounters before = kalvora::exchange_counters();
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (const std::string& message : messages) dns.verify_dkim(message);
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  kalvora::ExchangeCounters after = kalvora::exchange_counters();
  double verifications = static_cast<double>(rounds) * static_cast<double>(messages.size());
  double micros = std::chrono::duration<double, std::micro>(elapsed).count() / verifications;
  std::printf("messages %zu passed %zu rounds %d us_per_message %.1f datagrams_per_message %.3f "
              "cache_hits_per_message %.3f\n",
              messages.size(), passed, rounds, micros,
              static_cast<double>(after.datagrams_sent - before.datagrams_sent) / verifications,
              static_cast<double>(after.cache_hits - before.cache_hits) / verifications);
  return 0;
}
