#!/usr/bin/env python3
"""kalvora-milter spoken to directly in the milter protocol, as a hostile MTA would.

  milter_protocol_test.py MILTER

Postfix never hands the milter a reverse name or a sender with control
characters; another MTA (or a broken one) may. Whatever they hold, the
headers the milter writes must hold printable characters only, and the
forged Authentication-Results fields must be removed.
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mta_lab  # noqa: E402

MILTER = None
PORT = 10061

CONFIG = """\
spf = legacy
header_spf = on
authserv_id = mx.inbox.test
action_header_spf_fail = header
"""

RFC_PORT = PORT + 3

# The RFC 7208 verdict, with Received-SPF, for clients of both families.
RFC_CONFIG = """\
spf = rfc7208
header_spf = off
received_spf = on
authserv_id = mx.inbox.test
"""

# Protocol flags the milter may ask for in its option answer.
NO_STEP = {b"C": 0x1, b"H": 0x2, b"M": 0x4, b"R": 0x8, b"B": 0x10, b"L": 0x20, b"N": 0x40, b"T": 0x200}
# The MTA hands header values with the blank after the colon, and takes the
# milter's so.
HEADER_LEADING_SPACE = 0x100000
NO_REPLY = {b"C": 0x1000, b"H": 0x2000, b"M": 0x4000, b"R": 0x8000, b"T": 0x10000, b"N": 0x40000,
            b"B": 0x80000, b"L": 0x80}


class MilterClient:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.protocol = 0

    def send(self, command, data=b""):
        self.socket.sendall(struct.pack("!I", len(data) + 1) + command + data)

    def receive(self):
        size = struct.unpack("!I", self.read_exactly(4))[0]
        packet = self.read_exactly(size)
        return packet[:1], packet[1:]

    def read_exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.socket.recv(count - len(data))
            if not chunk:
                raise ConnectionError("milter closed the connection")
            data += chunk
        return data

    def negotiate(self):
        self.send(b"O", struct.pack("!III", 6, 0x1FF, 0x1FFFFF))
        command, data = self.receive()
        assert command == b"O", command
        self.protocol = struct.unpack("!III", data[:12])[2]
        self.leading_space = bool(self.protocol & HEADER_LEADING_SPACE)

    def header_step(self, name, value):
        """One header field, its value as an MTA hands it under the agreed flags."""
        return self.step(b"L", c_strings(name, (b" " if self.leading_space else b"") + value))

    def step(self, command, data=b""):
        """Sends one step; returns the milter's answer, or None when it wants none."""
        if self.protocol & NO_STEP.get(command, 0):
            return None
        self.send(command, data)
        if self.protocol & NO_REPLY.get(command, 0):
            return None
        return self.receive()

    def end_of_message(self):
        """Sends the end of the message; returns the modifications and the final answer."""
        self.send(b"E")
        changes = []
        while True:
            command, data = self.receive()
            if command in (b"h", b"i", b"m"):
                changes.append((command, self.without_leading_space(command, data)))
            else:
                return changes, command, data

    def without_leading_space(self, command, data):
        """A header change as the MTA writes it: the milter's blank after the colon is the field's own."""
        if not self.leading_space:
            return data
        start = 4 if command in (b"i", b"m") else 0
        name_end = data.index(b"\0", start) + 1
        if data[name_end:name_end + 1] == b" ":
            data = data[:name_end] + data[name_end + 1:]
        return data

    def close(self):
        try:
            self.send(b"Q")
        finally:
            self.socket.close()


def c_strings(*texts):
    return b"".join(text + b"\0" for text in texts)


def header_change(command, data):
    """(index or None, name, value) of an add, insert or change of a header."""
    index = None
    if command in (b"i", b"m"):
        index = struct.unpack("!I", data[:4])[0]
        data = data[4:]
    name, value = data.split(b"\0")[:2]
    return index, name, value


class MilterProtocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = mta_lab.temporary_folder("kalvora-milter-")
        cls.milter = mta_lab.Daemon(MILTER, CONFIG, "inet:127.0.0.1:%d" % PORT, cls.folder).start()
        cls.rfc_milter = mta_lab.Daemon(MILTER, RFC_CONFIG, "inet:127.0.0.1:%d" % RFC_PORT, cls.folder,
                                        name="rfc-milter").start()

    @classmethod
    def tearDownClass(cls):
        cls.milter.stop()
        cls.rfc_milter.stop()
        mta_lab.remove_folder(cls.folder)

    def run_message(self, hostname, helo, sender, headers, port=PORT, family=b"4", address=b"127.0.0.20"):
        return self.run_session(hostname, helo, [(sender, headers)], port, family, address)[0]

    def run_session(self, hostname, helo, messages, port=PORT, family=b"4", address=b"127.0.0.20"):
        """The end-of-message replies of one connection's messages, each (sender, headers)."""
        client = MilterClient(port)
        replies = []
        try:
            client.negotiate()
            client.step(b"C", hostname + b"\0" + family + struct.pack("!H", 25) + address + b"\0")
            client.step(b"H", helo + b"\0")
            for sender, headers in messages:
                client.step(b"M", c_strings(b"<" + sender + b">"))
                client.step(b"R", c_strings(b"<user@inbox.test>"))
                client.step(b"T")
                for name, value in headers:
                    client.header_step(name, value)
                client.step(b"N")
                replies.append(client.end_of_message())
            return replies
        finally:
            client.close()

    def test_written_headers_are_printable_whatever_the_peer_sends(self):
        cases = [
            ("hostile reverse name", b"evil.example\r\nX-Injected: yes", b"mx.example", b"ab@pass.mta.example"),
            ("hostile HELO", b"[127.0.0.20]", b"he\r\nX-Injected: yes", b""),
            ("hostile sender", b"host.example", b"mx.example", b"a\x01b\r\n\x1b[2J\"x\"@pass.mta.example"),
            ("bytes beyond ASCII", b"h\xc3\xa9.example", b"h\xff", b"\xc3\xa9@pass.mta.example"),
        ]
        headers = [(b"From", b"<ab@pass.mta.example>"), (b"Subject", b"hello\r\n\tworld")]
        for name, hostname, helo, sender in cases:
            with self.subTest(name):
                changes, final, _ = self.run_message(hostname, helo, sender, headers)
                self.assertEqual(final, b"c", changes)
                written = [header_change(command, data) for command, data in changes]
                self.assertEqual(sorted(field for _, field, _ in written),
                                 [b"Authentication-Results", b"X-Kalvora-Verdict"])
                for _, field, value in written:
                    self.assertTrue(all(32 <= byte < 127 for byte in value), (field, value))

    def test_rfc7208_headers_are_printable_whatever_the_peer_sends(self):
        # Folds are a line feed and a tab; nothing else below space survives.
        cases = [
            ("hostile HELO", b"mx\r\nX-Injected: yes\x01\x7f(\"x\");", b"ab@pass.mta.example"),
            ("hostile sender", b"mx.example", b"a\x01b\r\n\x1b[2J\"x\"\\(y);@pass.mta.example"),
            ("null sender, hostile HELO", b"pass.mta.example\r\nReceived-SPF: pass", b""),
            ("bytes beyond ASCII", b"h\xff", b"\xc3\xa9" * 200 + b"@pass.mta.example"),
        ]
        headers = [(b"From", b"<ab@pass.mta.example>")]
        for name, helo, sender in cases:
            with self.subTest(name):
                changes, final, _ = self.run_message(b"host.example", helo, sender, headers, port=RFC_PORT)
                self.assertEqual(final, b"c", changes)
                written = [header_change(command, data) for command, data in changes]
                self.assertEqual(sorted(field for _, field, _ in written),
                                 [b"Authentication-Results", b"Received-SPF", b"X-Kalvora-Verdict"])
                for _, field, value in written:
                    unfolded = value.replace(b"\n\t", b" ")
                    self.assertTrue(all(32 <= byte < 127 for byte in unfolded), (field, value))
                    self.assertTrue(all(len(line) <= 998 for line in value.split(b"\n")), (field, value))
                results = [value for _, field, value in written if field == b"Authentication-Results"][0]
                identity = b"smtp.helo=" if sender == b"" else b"smtp.mailfrom="
                self.assertTrue(results.startswith(b"mx.inbox.test; spf="), results)
                self.assertIn(identity, results)

    def test_rfc7208_judges_ipv6_clients(self):
        # The legacy checks pass an IPv6 client unchecked; RFC 7208 judges it.
        # client address, sender, result, the Received-SPF client-ip (quoted:
        # an IPv6 address is no dot-atom)
        cases = [
            (b"2001:db8:5::7", b"a@pass.checkhost.example", b"pass", b'client-ip="2001:db8:5::7";'),
            (b"2001:db8:99::1", b"a@pass.checkhost.example", b"fail", None),
        ]
        for address, sender, result, client_ip in cases:
            with self.subTest(address=address):
                changes, final, data = self.run_message(b"host.example", b"mx.example", sender,
                                                        [(b"From", b"<" + sender + b">")], port=RFC_PORT,
                                                        family=b"6", address=address)
                if result == b"fail":
                    self.assertEqual(final, b"y", (changes, data))
                    self.assertTrue(data.startswith(b"550 5.7.23 "), data)
                    continue
                self.assertEqual(final, b"c", changes)
                received = [value for command, data in changes
                            for _, field, value in [header_change(command, data)] if field == b"Received-SPF"]
                self.assertEqual(len(received), 1, changes)
                self.assertTrue(received[0].startswith(result + b" ("), received)
                self.assertIn(client_ip, received[0].replace(b"\n\t", b" "))
        self.assertTrue(self.rfc_milter.wait_for_log(r'decision client="2001:db8:5::7".* checks="[^"]*spf=pass '),
                        self.rfc_milter.log())
        changes, final, _ = self.run_message(b"host.example", b"mx.example", b"a@pass.checkhost.example",
                                             [(b"From", b"<a@pass.checkhost.example>")], family=b"6",
                                             address=b"2001:db8:99::1")
        self.assertEqual(final, b"c", changes)
        verdicts = [value for command, data in changes
                    for _, field, value in [header_change(command, data)] if field == b"X-Kalvora-Verdict"]
        self.assertEqual(len(verdicts), 1, changes)
        self.assertTrue(verdicts[0].startswith(b"pass; spf=skipped;"), verdicts)

    def test_forged_results_are_removed_in_any_letter_case(self):
        headers = [
            (b"Authentication-Results", b"other.example; spf=pass"),
            (b"authentication-results", b"MX.INBOX.TEST; spf=pass smtp.mailfrom=forged@example.org"),
            (b"From", b"<ab@pass.mta.example>"),
            (b"AUTHENTICATION-RESULTS", b" (comment) mx.inbox.test; dkim=pass"),
        ]
        changes, final, _ = self.run_message(b"host.example", b"mx.example", b"ab@pass.mta.example", headers)
        self.assertEqual(final, b"c")
        removed = sorted(index for command, data in changes if command == b"m"
                         for index, _, value in [header_change(command, data)] if value == b"")
        self.assertEqual(removed, [2, 3])
        added = [value for command, data in changes if command != b"m"
                 for _, field, value in [header_change(command, data)] if field == b"Authentication-Results"]
        self.assertEqual(len(added), 1)
        self.assertTrue(added[0].startswith(b"mx.inbox.test; spf=pass smtp.mailfrom=ab@pass.mta.example"), added)
        self.assertTrue(self.milter.alive())

    def test_sighup_reloads_and_keeps_the_old_configuration_when_the_new_is_bad(self):
        port = PORT + 2
        daemon = mta_lab.Daemon(MILTER, CONFIG, "inet:127.0.0.1:%d" % port, self.folder, name="reload").start()
        headers = [(b"From", b"<ab@pass.mta.example>")]
        try:
            def verdict_header_names():
                changes, final, _ = self.run_message(b"host.example", b"mx.example", b"ab@pass.mta.example",
                                                     headers, port=port)
                self.assertEqual(final, b"c", changes)
                return sorted(header_change(command, data)[1] for command, data in changes)

            self.assertIn(b"X-Kalvora-Verdict", verdict_header_names())
            # (new file, the verdict header it names, the log line)
            steps = [(CONFIG + "verdict_header = X-Reloaded\n", b"X-Reloaded", "reload: configuration .* in force"),
                     ("spf = sideways\n", b"X-Reloaded", "reload: .*line 1: spf: .*\n.*in force is kept")]
            for text, header, logged in steps:
                with self.subTest(header=header, logged=logged):
                    with open(daemon.config_path, "w") as config:
                        config.write(text)
                    daemon.process.send_signal(signal.SIGHUP)
                    self.assertTrue(daemon.wait_for_log(logged), daemon.log())
                    self.assertTrue(daemon.alive(), daemon.log())
                    self.assertIn(header, verdict_header_names())
        finally:
            daemon.stop()

    def test_max_pending_connections_is_the_backlog_of_the_listening_socket(self):
        # libmilter accepts every connection at once, each served on a
        # thread of its own; what it bounds is the kernel's queue before
        # that, which ss shows as a listening socket's Send-Q.
        port = PORT + 4
        for name, extra, backlog in [("backlog", "max_pending_connections = 7\n", 7),
                                     ("default-backlog", "", int(open("/proc/sys/net/core/somaxconn").read()))]:
            with self.subTest(extra=extra):
                daemon = mta_lab.Daemon(MILTER, CONFIG + extra, "inet:127.0.0.1:%d" % port, self.folder,
                                        name=name).start()
                try:
                    listening = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True,
                                               text=True, check=True).stdout.split()
                    self.assertEqual(listening[:3], ["LISTEN", "0", str(backlog)], daemon.log())
                finally:
                    daemon.stop()

    def test_warm_messages_are_judged_on_their_session_thread_as_a_worker_would(self):
        # A session's first message goes to a worker, which asks DNS (making
        # a session thread's object costs more than the hand-off). Sent again
        # in the same session, each finds the answers in the daemon's shared
        # cache, and the session's thread judges it itself: the same header
        # changes, reply and log line. A temporary error keeps nothing.
        port = PORT + 5
        daemon = mta_lab.Daemon(MILTER, RFC_CONFIG + "dns_timeout_ms = 300\n", "inet:127.0.0.1:%d" % port,
                                self.folder, name="warm").start()
        senders = [b"ab@pass.mta.example", b"ab@rfail.mta.example", b"ab@rsoft.mta.example",
                   b"ab@rtemp.mta.example"]
        messages = [(sender, [(b"From", b"<" + sender + b">"), (b"Subject", b"warm")]) for sender in senders]
        try:
            first = [self.run_message(b"host.example", b"mx.example", sender, headers, port=port)
                     for sender, headers in messages]
            again = self.run_session(b"host.example", b"mx.example", messages + messages, port=port)
        finally:
            daemon.stop()
        log = daemon.log()
        self.assertEqual(first, again[:len(senders)], log)
        self.assertEqual(first, again[len(senders):], log)
        self.assertEqual(first[-1][1:], (b"y", b"451 4.7.24 SPF check failed temporarily, try again later\0"))
        decisions = [re.sub(r" ms=\d+$", "", line) for line in log.splitlines() if line.startswith("decision ")]
        self.assertEqual(len(decisions), 3 * len(senders), log)
        self.assertEqual(decisions[:len(senders)], decisions[len(senders):2 * len(senders)])
        self.assertEqual(decisions[:len(senders)], decisions[2 * len(senders):])
        # The one-message sessions and the first of the long one went to the
        # workers; of the long session's others, all but the temporary
        # errors came from the caches.
        self.assertIn(" decided_from_caches=%d" % (2 * len(senders) - 1 - 2), log)

    def test_sigterm_ends_quickly_and_the_port_binds_again(self):
        listen = "inet:127.0.0.1:%d" % (PORT + 1)
        for name in ("first", "second"):
            daemon = mta_lab.Daemon(MILTER, CONFIG, listen, self.folder, name=name).start()
            idle = MilterClient(PORT + 1)
            idle.negotiate()
            elapsed = daemon.stop()
            idle.socket.close()
            self.assertLess(elapsed, 5.0, daemon.log())
            self.assertIn("counters decisions=", daemon.log())


if __name__ == "__main__":
    mta_lab.require_lab()
    MILTER = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
