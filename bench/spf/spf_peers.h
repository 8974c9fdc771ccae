#pragma once
// The peers of the SPF benchmark, run on the same mix against the same
// server: libspf2 in process (when the build found it) and pyspf through
// /usr/bin/python3. Both follow RFC 7208 and answer with its results
// ("pass", "fail", "softfail", "neutral", "none", "temperror",
// "permerror"); their verdicts may differ from the component's.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "spf_mix.h"

#ifdef KALVORA_HAVE_LIBSPF2
extern "C" {
#include <netinet/in.h>
#include <spf2/spf.h>
}
#endif

namespace kalvora::bench {

/// Points /etc/resolv.conf at `resolv_conf` for this process and the
/// processes it starts, in a mount namespace of their own, so that peers
/// which read the system's resolver settings ask the lab and nothing else.
/// Must run before any thread starts; false when the process may not.
bool confine_system_resolver(const std::string& resolv_conf);

/// Whether a peer's result lets the mail in as the component's true does:
/// anything but "fail" and "softfail".
bool peer_accepts(const std::string& result);

struct PeerRun {
  /// Time spent in the checks alone.
  double seconds = 0;
  std::vector<std::string> results;
};

/// libspf2 on its plain resolver layer (no cache of its own), one server
/// for the whole run; nothing when the benchmark was built without it.
std::optional<PeerRun> run_libspf2(const std::vector<SpfCase>& cases);

#ifdef KALVORA_HAVE_LIBSPF2
struct Libspf2ServerFree {
  void operator()(SPF_server_t* server) const { SPF_server_free(server); }
};
/// A libspf2 server, freed with its owner.
using Libspf2Server = std::unique_ptr<SPF_server_t, Libspf2ServerFree>;

/// libspf2's result for one case on `server`, by its RFC 7208 name
/// ("invalid" when it gives none).
std::string libspf2_check(SPF_server_t* server, const SpfCase& c);
#endif

/// pyspf on the cases written to `cases_file`, asking `server`; nothing
/// when it cannot run.
std::optional<PeerRun> run_pyspf(const std::string& cases_file, const std::string& server);

/// Runs a peer's command line, which prints one JSON object: "seconds" and
/// "results"; nothing when it cannot run or prints anything else.
std::optional<PeerRun> run_peer_command(const std::string& command_line);

/// Writes the cases in the form pyspf_peer.py reads.
void write_cases(const std::vector<SpfCase>& cases, const std::string& path);

}  // namespace kalvora::bench
