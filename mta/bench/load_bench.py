"""What the protocol benchmarks of mta/bench share (policy_load.py,
milter_load.py): the realistic domain mix, the lab set-up, the run of a
closed-loop client (load_loop.h) and the table of its passes.
"""

import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import mta_lab  # noqa: E402

# As published in tests/lab/zones/spfbench.example.zone (and in the SPF
# benchmark's mix, bench/spf/spf_mix.cpp).
SHAPES = [("ip4", 6), ("a", 5), ("mx", 5), ("amx", 4), ("inc", 5), ("red", 4), ("ex", 3), ("ptr", 2),
          ("none", 3), ("neutral", 3)]
ADDRESSES = ["198.51.100.1", "198.51.100.17", "198.51.100.33", "198.51.100.50", "198.51.100.101",
             "198.51.100.102", "203.0.113.101", "203.0.113.102", "203.0.113.200", "203.0.113.60", "192.0.2.7",
             "198.51.100.250"]


# The pyspf settings both Python peers (postfix-policyd-spf-python and
# pyspf-milter) run with: no log lines, the verdict as an answer, loopback
# clients judged too.
PYSPF_VERDICT_SETTINGS = """\
debugLevel = 0
TestOnly = 1
HELO_reject = False
Mail_From_reject = Fail
PermError_reject = False
TempError_Defer = False
skip_addresses = 127.0.0.0/8
"""


def mix():
    """(client address, sender, HELO name) of the forty sender domains of
    spfbench.example, each with twelve connecting addresses: 480 cases."""
    domains = ["%s-%d.spfbench.example" % (name, index)
               for index in range(6) for name, count in SHAPES if index < count]
    return [(address, "user%d@%s" % (a, domain), domain)
            for a, address in enumerate(ADDRESSES) for domain in domains]


def seconds_setting():
    return float(os.environ.get("KALVORA_MTA_BENCH_SECONDS", "3"))


def numbers_setting(name, default):
    return [int(value) for value in os.environ.get(name, default).split()]


def daemon_processors():
    """The processors KALVORA_MTA_BENCH_DAEMON_CPUS gives the daemon under
    test ("0-7", "0,2,4-6"), or none: it then runs where the kernel puts it."""
    text = os.environ.get("KALVORA_MTA_BENCH_DAEMON_CPUS", "").strip()
    processors = set()
    for part in filter(None, text.split(",")):
        first, _, last = part.partition("-")
        processors.update(range(int(first), int(last or first) + 1))
    return processors


def keep_apart_from_daemon():
    """This process and the clients it starts run on the processors the
    daemon under test does not have."""
    daemon = daemon_processors()
    rest = set(range(os.cpu_count())) - daemon
    if daemon and rest:
        os.sched_setaffinity(0, rest)


def pin_daemon(pid):
    """The daemon's threads on its processors: the main thread first, so
    that a thread it starts meanwhile is born there."""
    processors = daemon_processors()
    if not processors:
        return
    os.sched_setaffinity(pid, processors)
    for thread in os.listdir("/proc/%d/task" % pid):
        try:
            os.sched_setaffinity(int(thread), processors)
        except ProcessLookupError:
            pass


class Lab:
    """A work folder with the cases file, and /etc/resolv.conf pointed at
    the lab's Unbound for the peers that read it."""

    def __init__(self, prefix):
        self.prefix = prefix

    def __enter__(self):
        self.folder = mta_lab.temporary_folder(self.prefix)
        self.resolver = mta_lab.PrivateResolver().__enter__()
        self.cases = os.path.join(self.folder, "cases")
        with open(self.cases, "w") as file:
            file.writelines("%s %s %s\n" % case for case in mix())
        return self

    def __exit__(self, *exception):
        self.resolver.__exit__(None, None, None)
        mta_lab.remove_folder(self.folder)
        return False


def run_client(client, cases, connections, seconds, target, cpu_pids=(), extra=()):
    """The passes of one client run: the cold pass first, then the warm ones.

    With KALVORA_MTA_BENCH_VERBOSE=1 what the client tells on its standard
    error (the milter client: the final answers by kind, a message's
    changes) is shown."""
    command = [client, "--cases", cases, "--connections", str(connections), "--seconds", str(seconds),
               "--passes", "3", "--unbound-conf", os.environ.get("KALVORA_LAB_UNBOUND_CONF", "")]
    for pid in cpu_pids:
        command += ["--cpu-pid", str(pid)]
    command += list(extra) + list(target)
    completed = subprocess.run(command, check=True, capture_output=True, text=True, timeout=600)
    if completed.stderr.strip() and os.environ.get("KALVORA_MTA_BENCH_VERBOSE") == "1":
        print("\n".join("    " + line for line in completed.stderr.strip().splitlines()), file=sys.stderr, flush=True)
    return [json.loads(line) for line in completed.stdout.splitlines()]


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


def header(unit="r"):
    """The table's heading; `unit` names what is counted (r: requests, d: decisions)."""
    return "%-34s %5s %9s %9s %8s %8s %8s %9s %8s %8s %6s" % (
        "service", "conns", "cold %s/s" % unit, "cold q/%s" % unit, "warm %s/s" % unit, "p50 ms", "p99 ms",
        "p99.9 ms", "cpu us/%s" % unit, "warm q/%s" % unit, "errors")


def print_row(name, connections, passes):
    """One line of the table; returns the errors of the run."""
    cold, warm = summarize(passes)
    print("%-34s %5d %9.0f %9.2f %8.0f %8.3f %8.3f %9.3f %8.1f %8.3f %6d" % (
        name, connections, cold["rate"], cold["questions_per_request"], warm["rate"], warm["p50_ms"],
        warm["p99_ms"], warm["p999_ms"], warm["cpu_us_per_request"], warm["questions_per_request"],
        warm["errors"]), flush=True)
    return warm["errors"]


def start_checks(name):
    """Inside the lab's private namespace, with a word when Unbound's counters are closed."""
    mta_lab.require_private_namespace()
    keep_apart_from_daemon()
    if not shutil.which("unbound-control"):
        print("%s: unbound-control is missing; questions per request are not counted" % name, file=sys.stderr)
