#!/usr/bin/env python3
"""Load benchmark of kalvora-policyd and kalvora-milter behind a real Postfix.

  mta/bench/mta-load [BUILD_DIR]   (runs this inside the DNS lab)

One smtpd asks the policy service at RCPT and the milter at the end of each
message; messages are discarded after acceptance. At 1, 8 and 64 concurrent
SMTP sessions (each a persistent connection sending message after message
from its own loopback address), it reports messages (= decisions of each
daemon) per second and the latency of one SMTP transaction, MAIL FROM to
the reply after the data, at the 50th, 99th and 99.9th percentile.
"""

import os
import smtplib
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import mta_lab  # noqa: E402

PORT = 2625
CONFIG = """\
spf = legacy
blocklist = mtabl.lists.example 127.0.0.2
allowlist = mtawl.lists.example 127.0.10.1
header_spf = on
authserv_id = mx.inbox.test
workers = 16
"""
MESSAGE = ("From: <ab@pass.mta.example>\r\nTo: <user@inbox.test>\r\nSubject: load\r\n"
           "Received: from relay.example (relay.example [192.0.2.99])\r\n\tby mx.example\r\n\r\nBody.\r\n")
SENDERS = ["a@pass.mta.example", "b@fail.mta.example", "c@nospf.mta.example", "d@cid.mta.example"]


def session(index, deadline, latencies, errors):
    client = "127.0.0.%d" % (30 + index % 200)
    try:
        with smtplib.SMTP("127.0.0.1", PORT, local_hostname="mx.pass.mta.example", source_address=(client, 0),
                          timeout=120) as smtp:
            count = 0
            while time.monotonic() < deadline:
                # Fresh senders, so that the library's caches do not answer everything.
                sender = "u%d.%d@pass.mta.example" % (index, count) if count % 2 else SENDERS[count % 4]
                start = time.monotonic()
                smtp.mail(sender)
                code, _ = smtp.rcpt("user@inbox.test")
                if code == 250:
                    smtp.data(MESSAGE)
                else:
                    smtp.rset()
                latencies.append(time.monotonic() - start)
                count += 1
    except Exception as error:  # noqa: BLE001 - a benchmark reports, it does not stop
        errors.append(repr(error))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def run(concurrency, seconds):
    latencies, errors = [], []
    deadline = time.monotonic() + seconds
    threads = [threading.Thread(target=session, args=(i, deadline, latencies, errors)) for i in range(concurrency)]
    start = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - start
    return len(latencies) / elapsed, latencies, errors


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    policyd = os.path.join(build, "mta", "kalvora-policyd")
    milter = os.path.join(build, "mta", "kalvora-milter")
    seconds = float(os.environ.get("KALVORA_MTA_BENCH_SECONDS", "10"))
    folder = mta_lab.temporary_folder("kalvora-mta-bench-")
    resolver = mta_lab.PrivateResolver().__enter__()
    daemons = []
    postfix = None
    try:
        # KALVORA_MTA_BENCH_SPF: the SPF verdict the daemons give, legacy
        # (default) or rfc7208.
        config = CONFIG.replace("spf = legacy", "spf = " + os.environ.get("KALVORA_MTA_BENCH_SPF", "legacy"))
        daemons.append(mta_lab.Daemon(policyd, config, "inet:127.0.0.1:10140", folder).start())
        daemons.append(mta_lab.Daemon(milter, config, "inet:127.0.0.1:10141", folder).start())
        services = {PORT: {
            "smtpd_recipient_restrictions":
                "check_policy_service inet:127.0.0.1:10140, permit_auth_destination, reject",
            "smtpd_milters": "inet:127.0.0.1:10141",
        }}
        mode = os.environ.get("KALVORA_MTA_BENCH_MODE", "both")
        if mode == "policy":
            del services[PORT]["smtpd_milters"]
        elif mode == "milter":
            del services[PORT]["smtpd_recipient_restrictions"]
        elif mode == "none":
            services[PORT] = {}
        postfix = mta_lab.Postfix(os.path.join(folder, "postfix"), services,
                                  extra="virtual_transport = discard\ndefault_process_limit = 200\n")
        postfix.start()
        print("%-12s %10s %10s %10s %10s %8s" % ("sessions", "msgs/s", "p50 ms", "p99 ms", "p99.9 ms", "errors"))
        for concurrency in (1, 8, 64):
            rate, latencies, errors = run(concurrency, seconds)
            print("%-12d %10.1f %10.2f %10.2f %10.2f %8d" % (
                concurrency, rate, 1000 * percentile(latencies, 0.5), 1000 * percentile(latencies, 0.99),
                1000 * percentile(latencies, 0.999), len(errors)))
            for error in errors[:3]:
                print("  error:", error)
        for daemon in daemons:
            counters = [line for line in daemon.log().splitlines() if line.startswith("decision ")]
            print("%s: %d decision lines" % (daemon.name, len(counters)))
    finally:
        if postfix:
            postfix.stop()
        for daemon in daemons:
            daemon.stop()
        resolver.__exit__(None, None, None)
        mta_lab.remove_folder(folder)


if __name__ == "__main__":
    mta_lab.require_private_namespace()
    main()
