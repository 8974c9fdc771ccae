#!/usr/bin/env python3
"""kalvora-policyd through DNS outages and zone changes, one worker for life.

  outage_test.py POLICYD

A scripted name server (in this process, on the lab's loopback) changes its
answers between requests: a client a list adds after its first visit is
refused within the list's TTL; a PTR or an `a:` name that is silent gets the
temporary-failure action, and `pass` once it answers; a list that cannot be
asked is logged as an error of its own and, for an allow list, defers.
"""

import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mta_lab  # noqa: E402

POLICYD = None
PORT = 10080
SERVER = "127.0.0.90"
CLIENT = "192.0.2.77"
LISTING = "77.2.0.192.bl.test"
ALLOW_LISTING = "77.2.0.192.wl.test"
REVERSE = "77.2.0.192.in-addr.arpa"

A, PTR, TXT, SOA = 1, 12, 16, 6
SILENT = "silent"


def wire_name(name):
    return b"".join(bytes([len(label)]) + label.encode() for label in name.split(".") if label) + b"\0"


def rdata(record_type, value):
    if record_type == A:
        return socket.inet_aton(value)
    if record_type == PTR:
        return wire_name(value)
    if record_type == TXT:
        text = value.encode()
        return bytes([len(text)]) + text
    raise ValueError(record_type)


class ScriptedServer:
    """Answers A, PTR and TXT questions from `records` ((name, type) to a list
    of values, or SILENT); anything else is NXDOMAIN with a SOA whose TTL
    and minimum are `negative_ttl`. Records carry `ttl`."""

    def __init__(self, address):
        self.records = {}
        self.ttl = 1
        self.negative_ttl = 1
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 53))
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def set(self, name, record_type, values):
        with self.lock:
            self.records[(name, record_type)] = values

    def serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(4096)
            except OSError:
                return
            answer = self.answer(query)
            if answer is not None:
                self.sock.sendto(answer, peer)

    def answer(self, query):
        if len(query) < 12:
            return None
        at = 12
        labels = []
        while at < len(query) and query[at] != 0:
            length = query[at]
            labels.append(query[at + 1:at + 1 + length].decode(errors="replace"))
            at += 1 + length
        question_end = at + 5
        name = ".".join(labels).lower()
        record_type = struct.unpack("!H", query[at + 1:at + 3])[0]
        with self.lock:
            values = self.records.get((name, record_type))
            ttl, negative_ttl = self.ttl, self.negative_ttl
        if values == SILENT:
            return None
        question = query[12:question_end]
        if values:
            records = b"".join(b"\xc0\x0c" + struct.pack("!HHIH", record_type, 1, ttl, len(rdata(record_type, v))) +
                               rdata(record_type, v) for v in values)
            header = query[:2] + b"\x85\x80" + struct.pack("!HHHH", 1, len(values), 0, 0)
            return header + question + records
        soa = (wire_name("ns.test") + wire_name("hostmaster.test") +
               struct.pack("!IIIII", 1, 3600, 600, 86400, negative_ttl))
        authority = wire_name("test") + struct.pack("!HHIH", SOA, 1, negative_ttl, len(soa)) + soa
        header = query[:2] + b"\x85\x83" + struct.pack("!HHHH", 1, 0, 1, 0)
        return header + question + authority

    def close(self):
        self.sock.close()


def ask(attributes):
    request = {"request": "smtpd_access_policy", "protocol_state": "RCPT", "client_name": "unknown",
               "recipient": "user@inbox.test"}
    request.update(attributes)
    with socket.create_connection(("127.0.0.1", PORT), timeout=30) as connection:
        connection.sendall(mta_lab.policy_request(request))
        return mta_lab.policy_answer(connection).strip()


def client(address=CLIENT, sender="a@spf.test", helo="mx.spf.test"):
    return {"client_address": address, "sender": sender, "helo_name": helo}


class Outages(unittest.TestCase):
    """Each test starts a daemon of one worker, so that one DNSClass answers
    every request of the test, as one worker does for a daemon's life."""

    @classmethod
    def setUpClass(cls):
        mta_lab.require_private_namespace()
        cls.folder = mta_lab.temporary_folder("kalvora-outage-")
        cls.dns = ScriptedServer(SERVER)
        cls.resolv_conf = os.path.join(cls.folder, "resolv.conf")
        with open(cls.resolv_conf, "w") as resolv:
            resolv.write("nameserver %s\n" % SERVER)

    @classmethod
    def tearDownClass(cls):
        cls.dns.close()
        mta_lab.remove_folder(cls.folder)

    def start(self, config):
        self.dns.records.clear()
        daemon = mta_lab.Daemon(POLICYD, config + "workers = 1\ndns_timeout_ms = 300\ndecision_budget_ms = 4000\n",
                                "inet:127.0.0.1:%d" % PORT, self.folder, resolv_conf=self.resolv_conf,
                                name="policyd-" + self._testMethodName)
        daemon.start()
        self.addCleanup(daemon.stop)
        return daemon

    def test_client_listed_after_its_first_visit_is_refused_within_the_ttl(self):
        self.start("spf = off\nblocklist = bl.test 127.0.0.2\n")
        self.assertIn("PREPEND", ask(client()))
        self.dns.set(LISTING, A, ["127.0.0.2"])
        time.sleep(1.5)  # the NXDOMAIN's negative TTL is 1 s
        # Ten other clients in between, as in a busy daemon.
        for n in range(10):
            ask(client(address="192.0.2.%d" % (100 + n)))
        self.assertTrue(ask(client()).startswith("action=554 5.7.1"))

    def test_client_removed_from_the_allow_list_is_checked_again_within_the_ttl(self):
        self.start("spf = legacy\nallowlist = wl.test 127.0.10.1\n")
        self.dns.set("spf.test", TXT, ["v=spf1 -all"])
        self.dns.set(ALLOW_LISTING, A, ["127.0.10.1"])
        self.assertIn("allowlisted", ask(client()))
        self.dns.set(ALLOW_LISTING, A, [])
        time.sleep(1.5)
        self.assertTrue(ask(client()).startswith("action=550 5.7.23"))

    def test_silent_ptr_defers_then_passes(self):
        self.start("spf = rfc7208\n")
        self.dns.set("spf.test", TXT, ["v=spf1 ptr -all"])
        self.dns.set(REVERSE, PTR, SILENT)
        self.dns.set("mail.spf.test", A, [CLIENT])
        self.assertTrue(ask(client()).startswith("action=451 4.4.3"))
        self.dns.set(REVERSE, PTR, ["mail.spf.test"])
        answer = ask(client())
        self.assertTrue(answer.startswith("action=PREPEND Received-SPF: pass"), answer)

    def test_silent_a_term_defers_then_passes_in_legacy_mode(self):
        daemon = self.start("spf = legacy\n")
        self.dns.set("spf.test", TXT, ["v=spf1 a:out.spf.test -all"])
        self.dns.set("out.spf.test", A, SILENT)
        self.assertTrue(ask(client()).startswith("action=451 4.4.3"))
        self.assertTrue(daemon.wait_for_log(r"spf=fail .*cut_short=dns_failure"), daemon.log())
        self.dns.set("out.spf.test", A, [CLIENT])
        answer = ask(client())
        self.assertTrue(answer.startswith("action=PREPEND X-Kalvora-Verdict: pass"), answer)

    def test_failed_lists_are_errors_of_their_own(self):
        daemon = self.start("spf = legacy\nblocklist = bl.test 127.0.0.2\n")
        self.dns.set("spf.test", TXT, ["v=spf1 ip4:%s -all" % CLIENT])
        self.dns.set(LISTING, A, SILENT)
        # A block list that cannot be asked lets the other checks go on.
        self.assertIn("pass", ask(client()))
        self.assertTrue(daemon.wait_for_log(r"blocklist=error"), daemon.log())
        self.dns.set(LISTING, A, ["127.0.0.2"])
        self.assertTrue(ask(client()).startswith("action=554 5.7.1"), "nothing kept of the failure")

    def test_failed_allow_list_defers(self):
        daemon = self.start("spf = legacy\nallowlist = wl.test 127.0.10.1\n")
        self.dns.set("spf.test", TXT, ["v=spf1 -all"])
        self.dns.set(ALLOW_LISTING, A, SILENT)
        self.assertTrue(ask(client()).startswith("action=451 4.4.3 DNS list lookup failed"))
        self.assertTrue(daemon.wait_for_log(r"allowlist=error"), daemon.log())
        self.dns.set(ALLOW_LISTING, A, ["127.0.10.1"])
        self.assertIn("allowlisted", ask(client()))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: outage_test.py POLICYD")
    POLICYD = sys.argv.pop(1)
    mta_lab.require_private_namespace()
    unittest.main()
