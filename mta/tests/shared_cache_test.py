#!/usr/bin/env python3
"""The workers of kalvora-policyd share the DNS answers they learn.

  shared_cache_test.py POLICYD

A forwarder in front of the lab's Unbound counts what the daemon asks.
Requests about one sender domain, from many client addresses, reach the
daemon's workers over several connections: the domain's SPF record is asked
once for the daemon, not once per worker, while its TTL lasts.
"""

import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mta_lab  # noqa: E402

POLICYD = None
# Apart from the benchmarks' ports (policy-load 10150, milter-load 10160, whose
# smoke test runs beside this one).
PORT = 10170
# An address of this test's own on the lab's loopback.
FORWARDER = "127.0.0.41"
TXT = 16
DOMAIN = "ip4-0.spfbench.example"

CONFIG = """\
spf = rfc7208
workers = {workers}
shared_cache_entries = {entries}
"""


def request(client_address, domain):
    return mta_lab.policy_request({
        "request": "smtpd_access_policy",
        "protocol_state": "RCPT",
        "client_address": client_address,
        "client_name": "unknown",
        "helo_name": "mx." + domain,
        "sender": "user@" + domain,
        "recipient": "user@inbox.test",
    })


class SharedAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = mta_lab.temporary_folder("kalvora-shared-cache-")

    @classmethod
    def tearDownClass(cls):
        mta_lab.remove_folder(cls.folder)

    def ask_in_turn(self, workers, entries, requests=32, connections=8):
        """Sends `requests` requests about DOMAIN, one at a time, over
        `connections` connections in turn; the TXT questions the daemon asked."""
        forwarder = mta_lab.CountingForwarder(FORWARDER, self.folder)
        try:
            daemon = mta_lab.Daemon(POLICYD, CONFIG.format(workers=workers, entries=entries),
                                    "inet:127.0.0.1:%d" % PORT, self.folder, resolv_conf=forwarder.resolv_conf,
                                    name="kalvora-policyd-shared-%d" % entries)
            daemon.start()
            clients = []
            try:
                clients = [socket.create_connection(("127.0.0.1", PORT), timeout=10) for _ in range(connections)]
                for i in range(requests):
                    connection = clients[i % connections]
                    # Addresses inside and outside the record's networks.
                    connection.sendall(request("198.51.100.%d" % (1 + i), DOMAIN))
                    self.assertIn("action=", mta_lab.policy_answer(connection))
            finally:
                for client in clients:
                    client.close()
                daemon.stop()
        finally:
            forwarder.close()
        return forwarder.asked(DOMAIN, TXT)

    def test_two_workers_ask_a_name_once(self):
        self.assertEqual(self.ask_in_turn(workers=2, entries=65536), 1)

    def test_eight_workers_ask_a_name_once(self):
        self.assertEqual(self.ask_in_turn(workers=8, entries=65536), 1)

    def test_without_sharing_each_worker_asks_at_most_once(self):
        asked = self.ask_in_turn(workers=2, entries=0)
        self.assertGreaterEqual(asked, 1)
        self.assertLessEqual(asked, 2)


if __name__ == "__main__":
    mta_lab.require_private_namespace()
    POLICYD = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
