#!/usr/bin/env python3
"""Benchmark of the milter's end-of-message decisions, without an MTA.

  mta/bench/milter-load [BUILD_DIR]   (runs this inside the DNS lab)

A closed loop of N milter connections (milter-load-client) sends the
messages of the policy benchmark's mix (the forty sender domains of
spfbench.example, each from twelve connecting addresses: 480 messages),
each from its sender with the sender in From and a DKIM signature of
dkim.example (the tree's test-only key), to:

  - kalvora-milter for each `workers` setting, with SPF (RFC 7208), the
    header's SPF verdict, DKIM and DMARC on;
  - as peers, when installed (scripts/setup bench): pyspf-milter (SPF at
    MAIL), OpenDKIM (verification only) and OpenDMARC (its own SPF check and
    the DMARC policy; without OpenDKIM before it, it sees no DKIM result).
    Each does part of what kalvora-milter does at once, on the same
    protocol, messages and name server.

The latency of a message runs from MAIL to the final answer after its end.
Each milter starts fresh: the cold pass sends every message once, then the
warm passes send messages for KALVORA_MTA_BENCH_SECONDS each (default 3).
For each it prints decisions/s, the latency percentiles, the CPU time of
the milter per decision (from /proc) and the questions Unbound received per
decision.

KALVORA_MILTER_BENCH_WORKERS (default "1 2 4 8 16") and
KALVORA_MILTER_BENCH_CONNECTIONS (default "1 8 64") choose the settings;
KALVORA_MILTER_BENCH_PEERS=0 leaves the peers out; KALVORA_MILTER_BENCH_UNSIGNED=1
sends the messages without their DKIM signature; KALVORA_MILTER_BENCH_SESSION_MESSAGES=M
lets an SMTP session (one milter connection) carry up to M messages in a
row from its client, instead of one; KALVORA_MTA_BENCH_VERBOSE=1
shows the final answers counted per kind (c: continue, r: reject, t:
temporary failure, y: a reply with a code, a: accept).
KALVORA_MTA_BENCH_DAEMON_CPUS ("0-7") runs kalvora-milter on those
processors and the client on the others (the peers run where the kernel
puts them).
"""

import os
import pwd
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load_bench  # noqa: E402
from load_bench import mta_lab, print_row, run_client  # noqa: E402

PORT = 10160
CONFIG = """\
spf = rfc7208
header_spf = on
dkim = on
dmarc = on
authserv_id = mx.inbox.test
workers = {workers}
"""

PYSPF_MILTER = "/usr/bin/pyspf-milter"
PYSPF_CONFIG = load_bench.PYSPF_VERDICT_SETTINGS + """\
Socket = inet:{port}@127.0.0.1
PidFile = {folder}/pyspf-milter.pid
UserID = {user}
Authserv_Id = mx.inbox.test
"""

OPENDKIM = "/usr/sbin/opendkim"
# Verification only, its questions to the lab's Unbound (OpenDKIM asks
# through libunbound, which would otherwise resolve from the root).
OPENDKIM_CONFIG = """\
Mode v
Syslog no
Background no
UserID {user}
AuthservID mx.inbox.test
Nameservers {unbound}
PidFile {folder}/opendkim.pid
"""

OPENDMARC = "/usr/sbin/opendmarc"
OPENDMARC_CONFIG = """\
AuthservID mx.inbox.test
Background false
Syslog false
UserID {user}
SPFSelfValidate true
PublicSuffixList /usr/share/publicsuffix/public_suffix_list.dat
RejectFailures false
PidFile {folder}/opendmarc.pid
"""


class Peer:
    """A peer milter in the foreground, its configuration written to the folder."""

    def __init__(self, name, command, config_name, config_text, port, folder):
        self.name = name
        self.port = port
        # A peer ended by SIGTERM may leave its PID file, which a new start
        # refuses.
        self.pid_path = os.path.join(folder, name + ".pid")
        config_path = os.path.join(folder, config_name)
        with open(config_path, "w") as file:
            file.write(config_text)
        self.command = [part.replace("{config}", config_path) for part in command]
        self.log_path = os.path.join(folder, name + ".log")
        self.process = None

    def __enter__(self):
        if os.path.exists(self.pid_path):
            os.remove(self.pid_path)
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen(self.command, stdout=self.log, stderr=self.log)
        if not mta_lab.wait_until(lambda: mta_lab.port_open("127.0.0.1", self.port) or
                                  self.process.poll() is not None, 20):
            raise AssertionError(self.name + " did not listen within 20 s")
        if self.process.poll() is not None:
            with open(self.log_path, errors="replace") as log:
                raise AssertionError(self.name + " ended at start:\n" + log.read())
        return self

    def __exit__(self, *exception):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()
            self.process.wait()
        self.log.close()
        return False


def peers(folder):
    """The peers installed here, as (name, Peer)."""
    user = pwd.getpwuid(os.getuid()).pw_name
    unbound = os.environ.get("KALVORA_LAB_UNBOUND", "127.0.0.1")
    found = []
    port = PORT + 1
    if os.access(PYSPF_MILTER, os.X_OK):
        text = PYSPF_CONFIG.format(port=port, folder=folder, user=user)
        found.append(Peer("pyspf-milter", ["/usr/bin/python3", PYSPF_MILTER, "{config}"], "pyspf-milter.conf",
                          text, port, folder))
    port += 1
    if os.access(OPENDKIM, os.X_OK):
        text = OPENDKIM_CONFIG.format(user=user, unbound=unbound, folder=folder)
        found.append(Peer("opendkim", [OPENDKIM, "-f", "-x", "{config}", "-p", "inet:%d@127.0.0.1" % port],
                          "opendkim.conf", text, port, folder))
    port += 1
    if os.access(OPENDMARC, os.X_OK):
        text = OPENDMARC_CONFIG.format(user=user, folder=folder)
        found.append(Peer("opendmarc", [OPENDMARC, "-f", "-c", "{config}", "-p", "inet:%d@127.0.0.1" % port],
                          "opendmarc.conf", text, port, folder))
    return found


def final_counter(daemon, name):
    """A counter kalvora-milter logged at its end, or None."""
    found = re.findall(r"counters .*\b%s=(\d+)" % name, daemon.log())
    return int(found[-1]) if found else None


def main():
    """Prints the table; returns 1 when a run had errors or its messages were
    not the milter's decisions, else 0."""
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    milter = os.path.abspath(os.path.join(build, "mta", "kalvora-milter"))
    client = os.path.abspath(os.path.join(build, "mta", "milter-load-client"))
    seconds = load_bench.seconds_setting()
    workers_settings = load_bench.numbers_setting("KALVORA_MILTER_BENCH_WORKERS", "1 2 4 8 16")
    connection_counts = load_bench.numbers_setting("KALVORA_MILTER_BENCH_CONNECTIONS", "1 8 64")
    with_peers = os.environ.get("KALVORA_MILTER_BENCH_PEERS", "1") == "1"
    options = ["--unsigned", "1"] if os.environ.get("KALVORA_MILTER_BENCH_UNSIGNED") == "1" else []
    options += ["--session-messages", os.environ.get("KALVORA_MILTER_BENCH_SESSION_MESSAGES", "1")]
    failed = False
    with load_bench.Lab("kalvora-milter-bench-") as lab:
        print("%d processors; %d messages a cold pass, warm passes of %g s" % (
            os.cpu_count(), len(load_bench.mix()), seconds))
        print(load_bench.header("d"))
        for connections in connection_counts:
            for workers in workers_settings:
                daemon = mta_lab.Daemon(milter, CONFIG.format(workers=workers), "inet:127.0.0.1:%d" % PORT,
                                        lab.folder, name="kalvora-milter-%d" % workers)
                daemon.start()
                load_bench.pin_daemon(daemon.pid())
                try:
                    passes = run_client(client, lab.cases, connections, seconds,
                                        ["--connect", "127.0.0.1:%d" % PORT], [daemon.pid()], options)
                finally:
                    daemon.stop()
                failed |= print_row("kalvora-milter workers=%d" % workers, connections, passes) > 0
                # Each message the client counts is one decision of the milter.
                sent = sum(p["requests"] for p in passes)
                decided = final_counter(daemon, "decisions")
                if decided != sent:
                    print("  kalvora-milter counted %s decisions for %d messages" % (decided, sent))
                    failed = True
                # The decisions the session's own thread made from the
                # caches, without a hand-off to a worker.
                from_caches = final_counter(daemon, "decided_from_caches")
                if from_caches is not None and decided:
                    print("  %.0f%% decided from the caches on the session's thread" % (100.0 * from_caches / decided))
            for peer in peers(lab.folder) if with_peers else []:
                with peer:
                    passes = run_client(client, lab.cases, connections, seconds,
                                        ["--connect", "127.0.0.1:%d" % peer.port], [peer.process.pid], options)
                failed |= print_row(peer.name, connections, passes) > 0
    return 1 if failed else 0


if __name__ == "__main__":
    load_bench.start_checks("milter-load")
    sys.exit(main())
