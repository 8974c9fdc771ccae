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
KALVORA_POLICY_BENCH_SHARED_ENTRIES (default "65536") the
shared_cache_entries of each listening run ("65536 0" adds the runs whose
workers share no answers, marked "unshared");
KALVORA_POLICY_BENCH_PEERS=0 leaves the Python and Perl services out.
KALVORA_MTA_BENCH_DAEMON_CPUS ("0-7") runs the listening kalvora-policyd
on those processors and the client on the others (spawn and the peers,
started by the client, run beside it).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_bench  # noqa: E402
from load_bench import mta_lab, print_row, run_client  # noqa: E402

PORT = 10150
CONFIG = """\
spf = rfc7208
workers = {workers}
shared_cache_entries = {shared_entries}
max_connections = 1024
"""
PYTHON_PEER = "/usr/bin/policyd-spf"
PERL_PEER = "/usr/sbin/postfix-policyd-spf-perl"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    policyd = os.path.abspath(os.path.join(build, "mta", "kalvora-policyd"))
    client = os.path.abspath(os.path.join(build, "mta", "policy-load-client"))
    seconds = load_bench.seconds_setting()
    workers_settings = load_bench.numbers_setting("KALVORA_POLICY_BENCH_WORKERS", "1 2 4 8 16")
    connection_counts = load_bench.numbers_setting("KALVORA_POLICY_BENCH_CONNECTIONS", "8 64")
    shared_settings = load_bench.numbers_setting("KALVORA_POLICY_BENCH_SHARED_ENTRIES", "65536")
    peers = os.environ.get("KALVORA_POLICY_BENCH_PEERS", "1") == "1"
    with load_bench.Lab("kalvora-policy-bench-") as lab:
        folder, cases = lab.folder, lab.cases
        print("%d processors; %d requests a cold pass, warm passes of %.0f s" % (
            os.cpu_count(), len(load_bench.mix()), seconds))
        print(load_bench.header())
        for connections in connection_counts:
            for workers in workers_settings:
                for shared_entries in shared_settings:
                    config = CONFIG.format(workers=workers, shared_entries=shared_entries)
                    daemon = mta_lab.Daemon(policyd, config, "inet:127.0.0.1:%d" % PORT,
                                            folder, name="kalvora-policyd-%d" % workers)
                    daemon.start()
                    load_bench.pin_daemon(daemon.pid())
                    try:
                        passes = run_client(client, cases, connections, seconds,
                                            ["--connect", "127.0.0.1:%d" % PORT], [daemon.pid()])
                    finally:
                        daemon.stop()
                    name = "kalvora-policyd workers=%d%s" % (workers, "" if shared_entries else " unshared")
                    print_row(name, connections, passes)
            spawn_config = os.path.join(folder, "spawn.conf")
            with open(spawn_config, "w") as file:
                file.write(mta_lab.with_user(CONFIG.format(workers=1, shared_entries=shared_settings[0])))
            passes = run_client(client, cases, connections, seconds,
                                ["--", policyd, "--spawn", "-e", "-c", spawn_config,
                                 "-r", os.environ["KALVORA_RESOLV_CONF"]])
            print_row("kalvora-policyd --spawn", connections, passes)
            if peers and os.access(PYTHON_PEER, os.X_OK):
                peer_config = os.path.join(folder, "policyd-spf.conf")
                with open(peer_config, "w") as file:
                    file.write(load_bench.PYSPF_VERDICT_SETTINGS)
                passes = run_client(client, cases, connections, seconds, ["--", PYTHON_PEER, peer_config])
                print_row("postfix-policyd-spf-python", connections, passes)
            if peers and os.access(PERL_PEER, os.X_OK):
                passes = run_client(client, cases, connections, seconds, ["--", PERL_PEER])
                print_row("postfix-policyd-spf-perl", connections, passes)


if __name__ == "__main__":
    load_bench.start_checks("policy-load")
    main()
