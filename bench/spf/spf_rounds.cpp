// The SPF verdict beside its peers, in interleaved rounds on one server.
//
//   kalvora_spf_rounds [--server ADDRESS] [--rounds N] [--cases N] [--label TEXT]
//
// Every round runs the same mix (bench/spf/spf_mix.h, or its first N cases)
// through each contestant once, in an order that turns by one place every
// round, so that a drift of the machine or the server falls on all of them
// alike:
//
//   kalvora, new object per verdict     a DNSClass per verdict, one thread
//                                       kept for all rounds (its answer
//                                       cache warm from the second round)
//   kalvora, one object per thread      one DNSClass and one thread for all
//   kalvora, one object, one pass       a new thread and object each round:
//                                       a cold answer cache every time
//   kalvora, no answer cache            new object per verdict, with the
//                                       cache turned off on its thread
//   libspf2 without its cache           its resolver layer alone
//   libspf2 with its cache, one pass    a new cached server each round
//   libspf2 with its cache, steady      one cached server for all rounds
//   pyspf, Mail::SPF                    a process each round
//
// For each it prints the questions per verdict twice: from the component's
// exchange counters (datagrams sent; Kalvora only) and from the server's own
// statistics (Unbound's total.num.queries through unbound-control, when the
// lab was started with KALVORA_LAB_UNBOUND_CONTROL=1). Then the time per
// verdict and, within each round, the ratio of each contestant's time to
// that of "kalvora, one object per thread": the median over the rounds and
// the lowest and highest. Verdicts that differ from the component's are
// counted (a peer accepting anything but fail and softfail).
//
// Only loopback servers of the lab are asked: the peers read a resolver file
// that names the same server, in a mount namespace of this process.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_environment.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "resolver/settings.h"
#include "spf_mix.h"
#include "spf_peers.h"

namespace kb = kalvora::bench;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string server;
  int rounds = 5;
  std::size_t cases = 0;
  std::string label = "warm Unbound on loopback";
};

/// One contestant's run of the mix in one round.
struct RoundRun {
  double seconds = 0;
  /// Datagrams the component sent; nothing for a peer.
  std::optional<std::uint64_t> datagrams;
  /// The verdicts as the component's Booleans.
  std::vector<bool> accepted;
};

/// A thread kept for all rounds, so that its per-thread state (the answer
/// cache among it) lives from one round to the next.
class KeptThread {
 public:
  KeptThread() : thread_([this] { serve(); }) {}
  ~KeptThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    job_ = &job;
    wake_.notify_all();
    done_.wait(lock, [this] { return job_ == nullptr; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || job_ != nullptr; });
      if (job_ == nullptr) return;
      (*job_)();
      job_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* job_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

using Mix = std::vector<kb::SpfCase>;

// Runs the mix on the calling thread with `verdict` and counts what the
// exchanges of the thread did meanwhile.
template <typename Verdict>
RoundRun kalvora_run(const Mix& mix, Verdict&& verdict) {
  RoundRun run;
  run.accepted.reserve(mix.size());
  kalvora::ExchangeCounters before = kalvora::exchange_counters();
  auto start = Clock::now();
  for (const kb::SpfCase& c : mix) run.accepted.push_back(verdict(c));
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  kalvora::ExchangeCounters after = kalvora::exchange_counters();
  run.datagrams = after.datagrams_sent - before.datagrams_sent;
  return run;
}

bool eval(kalvora::DNSClass& dns, const kb::SpfCase& c) {
  return dns.eval_spf(c.sender, c.address, "", "", "");
}

RoundRun from_peer(std::optional<kb::PeerRun> peer) {
  if (!peer) throw std::runtime_error("a peer did not run");
  RoundRun run;
  run.seconds = peer->seconds;
  for (const std::string& result : peer->results) run.accepted.push_back(kb::peer_accepts(result));
  return run;
}

#ifdef KALVORA_HAVE_LIBSPF2

kb::Libspf2Server libspf2_server(SPF_server_dnstype_t type) {
  kb::Libspf2Server server(SPF_server_new(type, 0));
  if (!server) throw std::runtime_error("libspf2 could not make a server");
  return server;
}

RoundRun libspf2_run(SPF_server_t* server, const Mix& mix) {
  RoundRun run;
  auto start = Clock::now();
  for (const kb::SpfCase& c : mix) run.accepted.push_back(kb::peer_accepts(kb::libspf2_check(server, c)));
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

#endif

/// Unbound's count of the queries it has received, or nothing without its
/// remote control.
std::optional<std::uint64_t> unbound_queries() {
  const char* conf = std::getenv("KALVORA_LAB_UNBOUND_CONF");
  if (conf == nullptr || std::getenv("KALVORA_LAB_UNBOUND_CONTROL") == nullptr) return std::nullopt;
  std::string command = "unbound-control -c '" + std::string(conf) + "' stats_noreset 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  char line[256];
  const std::string wanted = "total.num.queries=";
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    if (text.rfind(wanted, 0) == 0) return std::stoull(text.substr(wanted.size()));
  }
  return std::nullopt;
}

/// Questions counted over some rounds.
struct Questions {
  std::uint64_t datagrams = 0;
  bool counted = false;
  std::optional<std::uint64_t> server_queries = 0;
  std::size_t verdicts = 0;
};

struct Contestant {
  Contestant(std::string contestant_name, std::function<RoundRun()> contestant_run)
      : name(std::move(contestant_name)), run(std::move(contestant_run)) {}

  std::string name;
  std::function<RoundRun()> run;
  /// The first round, and the rounds after it.
  Questions first;
  Questions later;
  std::vector<double> seconds;
  std::size_t differ = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--server") {
      options.server = value;
    } else if (name == "--rounds") {
      options.rounds = std::max(1, std::stoi(value));
    } else if (name == "--cases") {
      options.cases = static_cast<std::size_t>(std::stoul(value));
    } else if (name == "--label") {
      options.label = value;
    } else {
      throw std::runtime_error("unknown option " + name);
    }
  }
  return options;
}

std::string per_verdict(std::optional<std::uint64_t> count, std::size_t verdicts) {
  if (!count || verdicts == 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(*count) / static_cast<double>(verdicts));
  return text;
}

std::string counted_per_verdict(const Questions& questions) {
  if (!questions.counted) return "-";
  return per_verdict(questions.datagrams, questions.verdicts);
}

// The rounds a steady figure is taken from: all but the first, when there
// are more than one.
std::vector<double> steady(const std::vector<double>& values) {
  if (values.size() < 2) return values;
  return {values.begin() + 1, values.end()};
}

void print_table(const Options& options, std::vector<Contestant>& contestants,
                 const std::vector<std::vector<double>>& ratios, std::size_t mix_size) {
  std::printf("\nSPF verdicts, %s: %zu cases, %d interleaved rounds\n", options.label.c_str(),
              mix_size, options.rounds);
  std::printf("questions per verdict in the first round (one pass) and in the later rounds "
              "(steady state),\nfrom the component's counters and from the server's statistics; "
              "time per verdict and\nthe ratio to \"kalvora, one object per thread\" within a "
              "round, over the later rounds\n\n");
  std::printf("%-34s %9s %9s %9s %9s %10s %7s  %s\n", "contestant", "q first", "q later",
              "q first", "q later", "us/verdict", "differ", "time ratio");
  std::printf("%-34s %9s %9s %9s %9s %10s %7s  %s\n", "", "counters", "counters", "server",
              "server", "median", "", "median [lowest - highest]");
  for (std::size_t i = 0; i < contestants.size(); ++i) {
    Contestant& c = contestants[i];
    std::vector<double> kept_ratios = steady(ratios[i]);
    auto [low, high] = std::minmax_element(kept_ratios.begin(), kept_ratios.end());
    std::printf("%-34s %9s %9s %9s %9s %10.1f %7zu  %.2fx [%.2f - %.2f]\n", c.name.c_str(),
                counted_per_verdict(c.first).c_str(), counted_per_verdict(c.later).c_str(),
                per_verdict(c.first.server_queries, c.first.verdicts).c_str(),
                per_verdict(c.later.server_queries, c.later.verdicts).c_str(),
                median(steady(c.seconds)) / static_cast<double>(mix_size) * 1e6, c.differ,
                median(kept_ratios), *low, *high);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parse(argc, argv);
    kb::prepare_environment();
    auto lab = kb::lab_servers();
    if (!lab) {
      std::fprintf(stderr, "KALVORA_LAB_DIR is not set: the SPF rounds need the lab\n");
      kb::remove_environment();
      return 0;
    }
    if (options.server.empty()) options.server = lab->unbound;
    if (options.server.rfind("127.", 0) != 0) throw std::runtime_error("the server must be on loopback");
    const std::string resolv_conf = kb::resolv_conf_for(options.server);
    // Before any thread: the mount namespace is per process.
    bool peers_confined = kb::confine_system_resolver(resolv_conf);
    // Every thread of this process asks the one server.
    setenv("KALVORA_RESOLV_CONF", resolv_conf.c_str(), 1);

    Mix mix = kb::spf_mix();
    if (options.cases != 0 && options.cases < mix.size()) mix.resize(options.cases);
    const std::string cases_file = resolv_conf + ".cases";
    kb::write_cases(mix, cases_file);

    KeptThread fresh_objects_thread;
    KeptThread one_object_thread;
    KeptThread uncached_thread;
    std::unique_ptr<kalvora::DNSClass> kept_object;
    one_object_thread.run([&] { kept_object = std::make_unique<kalvora::DNSClass>(); });
    uncached_thread.run([] { kalvora::resolver::answer_cache_limits().entries = 0; });

    auto on = [](KeptThread& thread, std::function<RoundRun()> body) {
      return [&thread, body] {
        RoundRun run;
        thread.run([&] { run = body(); });
        return run;
      };
    };
    auto fresh_object_verdicts = [&mix] {
      return kalvora_run(mix, [](const kb::SpfCase& c) {
        kalvora::DNSClass dns;
        return eval(dns, c);
      });
    };

    std::vector<Contestant> contestants;
    contestants.push_back({"kalvora, one object per thread",
                           on(one_object_thread, [&] {
                             return kalvora_run(mix, [&](const kb::SpfCase& c) {
                               return eval(*kept_object, c);
                             });
                           })});
    contestants.push_back({"kalvora, new object per verdict", on(fresh_objects_thread, fresh_object_verdicts)});
    contestants.push_back({"kalvora, one object, one pass", [&] {
                             RoundRun run;
                             std::thread pass([&] {
                               kalvora::DNSClass dns;
                               run = kalvora_run(mix, [&](const kb::SpfCase& c) { return eval(dns, c); });
                             });
                             pass.join();
                             return run;
                           }});
    contestants.push_back({"kalvora, no answer cache", on(uncached_thread, fresh_object_verdicts)});
#ifdef KALVORA_HAVE_LIBSPF2
    kb::Libspf2Server plain = libspf2_server(SPF_DNS_RESOLV);
    kb::Libspf2Server steady = libspf2_server(SPF_DNS_CACHE);
    if (peers_confined) {
      contestants.push_back({"libspf2 without its cache", [&] { return libspf2_run(plain.get(), mix); }});
      contestants.push_back({"libspf2 with its cache, one pass", [&] {
                               kb::Libspf2Server cached = libspf2_server(SPF_DNS_CACHE);
                               return libspf2_run(cached.get(), mix);
                             }});
      contestants.push_back({"libspf2 with its cache, steady", [&] { return libspf2_run(steady.get(), mix); }});
    }
#endif
    if (peers_confined) {
      contestants.push_back({"pyspf", [&] {
                               return from_peer(kb::run_peer_command("/usr/bin/python3 " KALVORA_SPF_BENCH_DIR
                                                            "/pyspf_peer.py '" + cases_file + "' '" +
                                                            options.server + "'"));
                             }});
      contestants.push_back({"Mail::SPF", [&] {
                               return from_peer(kb::run_peer_command("/usr/bin/perl " KALVORA_SPF_BENCH_DIR
                                                            "/mail_spf_peer.pl '" + cases_file + "' '" +
                                                            options.server + "'"));
                             }});
    } else {
      std::fprintf(stderr, "/etc/resolv.conf cannot be pointed at the lab here: the peers are not run\n");
    }

    // The component's verdicts on new objects, and a first pass that warms
    // the server's cache for everyone.
    std::vector<bool> reference;
    {
      std::thread warm([&] { reference = fresh_object_verdicts().accepted; });
      warm.join();
    }

    std::vector<std::vector<double>> ratios(contestants.size());
    for (int round = 0; round < options.rounds; ++round) {
      std::vector<double> seconds(contestants.size());
      for (std::size_t turn = 0; turn < contestants.size(); ++turn) {
        std::size_t i = (turn + static_cast<std::size_t>(round)) % contestants.size();
        Contestant& c = contestants[i];
        std::optional<std::uint64_t> before = unbound_queries();
        RoundRun run = c.run();
        std::optional<std::uint64_t> after = unbound_queries();
        Questions& questions = round == 0 ? c.first : c.later;
        if (before && after && questions.server_queries) {
          *questions.server_queries += *after - *before;
        } else {
          questions.server_queries.reset();
        }
        if (run.datagrams) {
          questions.counted = true;
          questions.datagrams += *run.datagrams;
        }
        questions.verdicts += run.accepted.size();
        seconds[i] = run.seconds;
        c.seconds.push_back(run.seconds);
        for (std::size_t k = 0; k < run.accepted.size() && k < reference.size(); ++k) {
          if (run.accepted[k] != reference[k]) ++c.differ;
        }
      }
      for (std::size_t i = 0; i < contestants.size(); ++i) ratios[i].push_back(seconds[i] / seconds[0]);
      std::fprintf(stderr, "round %d done\n", round + 1);
    }
    for (Contestant& c : contestants) c.differ /= static_cast<std::size_t>(options.rounds);
    print_table(options, contestants, ratios, mix.size());
    one_object_thread.run([&] { kept_object.reset(); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kalvora_spf_rounds: %s\n", error.what());
    kb::remove_environment();
    return 1;
  }
  kb::remove_environment();
  return 0;
}
