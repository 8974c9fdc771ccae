#!/usr/bin/env python3
"""Benchmark of the policy delegation protocol, without Postfix.

  mta/bench/policy-load [BUILD_DIR]   (runs this inside the DNS lab)

A closed loop of N clients (policy-load-client) asks the services the SPF
question of the lab's SPF benchmark mix (the forty sender domains of
spfbench.example, each with twelve connecting addresses: 480 requests):

  - kalvora-policyd listening, for each `workers` setting, N connections;
  - kalvora-policyd --spawn, N processes (one client each, as spawn(8) runs it);
  - Debian's postfix-policyd-spf-python and postfix-policyd-spf-perl, when
    installed, N processes each, the way Postfix runs them.

Each service starts fresh: the cold pass sends every request once, then the
warm passes send requests for KALVORA_MTA_BENCH_SECONDS each (default 3).
For each it prints requests/s, the latency percentiles, the CPU time of the
service per request and the questions Unbound received per request.

KALVORA_POLICY_BENCH_WORKERS (default "1 2 4 8 16") and
KALVORA_POLICY_BENCH_CONNECTIONS (default "8 64") choose the settings;
KALVORA_POLICY_BENCH_PEERS=0 leaves the Python and Perl services out.
"""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import mta_lab  # noqa: E402

PORT = 10150
CONFIG = """\
spf = rfc7208
workers = {workers}
max_connections = 1024
"""
PYTHON_PEER = "/usr/bin/policyd-spf"
PERL_PEER = "/usr/sbin/postfix-policyd-spf-perl"
# The Python service's own settings: no log lines, the verdict as an action.
PYTHON_PEER_CONFIG = """\
debugLevel = 0
TestOnly = 1
HELO_reject = False
Mail_From_reject = Fail
PermError_reject = False
TempError_Defer = False
skip_addresses = 127.0.0.0/8
"""

# As published in tests/lab/zones/spfbench.example.zone (and in the SPF
# benchmark's mix, bench/spf/spf_mix.cpp).
SHAPES = [("ip4", 6), ("a", 5), ("mx", 5), ("amx", 4), ("inc", 5), ("red", 4), ("ex", 3), ("ptr", 2),
          ("none", 3), ("neutral", 3)]
ADDRESSES = ["198.51.100.1", "198.51.100.17", "198.51.100.33", "198.51.100.50", "198.51.100.101",
             "198.51.100.102", "203.0.113.101", "203.0.113.102", "203.0.113.200", "203.0.113.60", "192.0.2.7",
             "198.51.100.250"]


def mix():
    domains = ["%s-%d.spfbench.example" % (name, index)
               for index in range(6) for name, count in SHAPES if index < count]
    return [(address, "user%d@%s" % (a, domain), domain)
            for a, address in enumerate(ADDRESSES) for domain in domains]


def run_client(client, cases, connections, seconds, target, cpu_pids=()):
    command = [client, "--cases", cases, "--connections", str(connections), "--seconds", str(seconds),
               "--passes", "3", "--unbound-conf", os.environ.get("KALVORA_LAB_UNBOUND_CONF", "")]
    for pid in cpu_pids:
        command += ["--cpu-pid", str(pid)]
    command += target
    output = subprocess.run(command, check=True, capture_output=True, text=True, timeout=600).stdout
    return [json.loads(line) for line in output.splitlines()]


def summarize(passes):
    """The cold pass, and the warm passes taken together."""
    cold = passes[0]
    warm = passes[1:]
    requests = sum(p["requests"] for p in warm)
    seconds = sum(p["seconds"] for p in warm)

    def mean(key):
        return sum(p[key] * p["requests"] for p in warm) / requests if requests else 0

    return cold, {"rate": requests / seconds if seconds else 0, "p50_ms": mean("p50_ms"),
                  "p99_ms": max(p["p99_ms"] for p in warm), "p999_ms": max(p["p999_ms"] for p in warm),
                  "cpu_us_per_request": mean("cpu_us_per_request"),
                  "questions_per_request": mean("questions_per_request"),
                  "errors": sum(p["errors"] for p in warm) + cold["errors"]}


HEADER = "%-34s %5s %9s %9s %8s %8s %8s %9s %8s %8s %6s" % (
    "service", "conns", "cold r/s", "cold q/r", "warm r/s", "p50 ms", "p99 ms", "p99.9 ms", "cpu us/r",
    "warm q/r", "errors")


def print_row(name, connections, passes):
    cold, warm = summarize(passes)
    print("%-34s %5d %9.0f %9.2f %8.0f %8.3f %8.3f %9.3f %8.1f %8.3f %6d" % (
        name, connections, cold["rate"], cold["questions_per_request"], warm["rate"], warm["p50_ms"],
        warm["p99_ms"], warm["p999_ms"], warm["cpu_us_per_request"], warm["questions_per_request"],
        warm["errors"]), flush=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    policyd = os.path.abspath(os.path.join(build, "mta", "kalvora-policyd"))
    client = os.path.abspath(os.path.join(build, "mta", "policy-load-client"))
    seconds = float(os.environ.get("KALVORA_MTA_BENCH_SECONDS", "3"))
    workers_settings = [int(w) for w in os.environ.get("KALVORA_POLICY_BENCH_WORKERS", "1 2 4 8 16").split()]
    connection_counts = [int(c) for c in os.environ.get("KALVORA_POLICY_BENCH_CONNECTIONS", "8 64").split()]
    peers = os.environ.get("KALVORA_POLICY_BENCH_PEERS", "1") == "1"
    folder = mta_lab.temporary_folder("kalvora-policy-bench-")
    resolver = mta_lab.PrivateResolver().__enter__()
    try:
        cases = os.path.join(folder, "cases")
        with open(cases, "w") as file:
            file.writelines("%s %s %s\n" % case for case in mix())
        print("%d processors; %d requests a cold pass, warm passes of %.0f s" % (
            os.cpu_count(), len(mix()), seconds))
        print(HEADER)
        for connections in connection_counts:
            for workers in workers_settings:
                daemon = mta_lab.Daemon(policyd, CONFIG.format(workers=workers), "inet:127.0.0.1:%d" % PORT,
                                        folder, name="kalvora-policyd-%d" % workers)
                daemon.start()
                try:
                    passes = run_client(client, cases, connections, seconds,
                                        ["--connect", "127.0.0.1:%d" % PORT], [daemon.pid()])
                finally:
                    daemon.stop()
                print_row("kalvora-policyd workers=%d" % workers, connections, passes)
            spawn_config = os.path.join(folder, "spawn.conf")
            with open(spawn_config, "w") as file:
                file.write(mta_lab.with_user(CONFIG.format(workers=1)))
            passes = run_client(client, cases, connections, seconds,
                                ["--", policyd, "--spawn", "-e", "-c", spawn_config,
                                 "-r", os.environ["KALVORA_RESOLV_CONF"]])
            print_row("kalvora-policyd --spawn", connections, passes)
            if peers and os.access(PYTHON_PEER, os.X_OK):
                peer_config = os.path.join(folder, "policyd-spf.conf")
                with open(peer_config, "w") as file:
                    file.write(PYTHON_PEER_CONFIG)
                passes = run_client(client, cases, connections, seconds, ["--", PYTHON_PEER, peer_config])
                print_row("postfix-policyd-spf-python", connections, passes)
            if peers and os.access(PERL_PEER, os.X_OK):
                passes = run_client(client, cases, connections, seconds, ["--", PERL_PEER])
                print_row("postfix-policyd-spf-perl", connections, passes)
    finally:
        resolver.__exit__(None, None, None)
        mta_lab.remove_folder(folder)


if __name__ == "__main__":
    mta_lab.require_private_namespace()
    if not shutil.which("unbound-control"):
        print("policy-load: unbound-control is missing; questions per request are not counted", file=sys.stderr)
    main()
