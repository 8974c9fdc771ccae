#!/usr/bin/env python3
"""The milter benchmark's client against a milter that misbehaves at the end
of each message.

  milter_load_client_test.py CLIENT

A reply length beyond the client's bound, an empty packet, progress without
end and header changes without end must each end the exchange as an error,
at once and without the client holding what the peer announced; a milter
that behaves is counted as decided. The peer is a small milter of its own
on loopback, no DNS is asked.
"""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

CLIENT = None

# Steps with their own answer; the macros, abort and quit take none.
NO_ANSWER = {b"D", b"A", b"Q", b"K"}


def packet(command, data=b""):
    return struct.pack("!I", len(data) + 1) + command + data


def read_packet(connection):
    header = read_exactly(connection, 4)
    if header is None:
        return None
    size = struct.unpack("!I", header)[0]
    data = read_exactly(connection, size)
    return None if data is None else (data[:1], data[1:])


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class FakeMilter:
    """Answers every step with "continue" and the end of a message as `mode` says."""

    def __init__(self, mode):
        self.mode = mode
        self.sessions = 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.sessions += 1
            threading.Thread(target=self.session, args=(connection,), daemon=True).start()

    def session(self, connection):
        try:
            while True:
                received = read_packet(connection)
                if received is None:
                    return
                command, _ = received
                if command == b"O":
                    connection.sendall(packet(b"O", struct.pack("!III", 6, 0x1FF, 0)))
                elif command == b"E":
                    self.end_of_message(connection)
                elif command not in NO_ANSWER:
                    connection.sendall(packet(b"c"))
        except OSError:
            pass
        finally:
            connection.close()

    def end_of_message(self, connection):
        header_change = packet(b"h", b"X-Fake\0yes\0")
        if self.mode == "behaves":
            connection.sendall(header_change + packet(b"c"))
        elif self.mode == "huge length":
            connection.sendall(struct.pack("!I", 0x7FFFFFFF) + b"c")
        elif self.mode == "empty packet":
            connection.sendall(struct.pack("!I", 0))
        elif self.mode in ("endless progress", "endless changes"):
            one = packet(b"p") if self.mode == "endless progress" else header_change
            while True:
                connection.sendall(one * 100)

    def close(self):
        self.listener.close()


class MilterLoadClientBounds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="milter-load-client-")
        cls.cases = os.path.join(cls.folder, "cases")
        with open(cls.cases, "w") as cases:
            # Two messages from one client: a session may carry both.
            cases.write("192.0.2.1 a@example.org example.org\n192.0.2.1 b@example.net example.net\n")

    def run_client(self, milter, session_messages=1):
        start = time.monotonic()
        completed = subprocess.run([CLIENT, "--cases", self.cases, "--connections", "1", "--seconds", "0.2",
                                    "--passes", "1", "--unsigned", "1", "--session-messages", str(session_messages),
                                    "--connect", "127.0.0.1:%d" % milter.port],
                                   capture_output=True, text=True, timeout=60)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        return [json.loads(line) for line in completed.stdout.splitlines()], time.monotonic() - start

    def test_a_misbehaving_end_of_message_is_an_error_at_once(self):
        for mode in ("huge length", "empty packet", "endless progress", "endless changes"):
            with self.subTest(mode):
                milter = FakeMilter(mode)
                try:
                    passes, elapsed = self.run_client(milter)
                finally:
                    milter.close()
                self.assertEqual([p["pass"] for p in passes], ["cold", "warm"])
                # Each pass gives its connection up at its first broken exchange.
                self.assertEqual([(p["requests"], p["errors"]) for p in passes], [(0, 1), (0, 1)], passes)
                self.assertLess(elapsed, 20, "the client waited for the peer's end")

    def test_a_milter_that_behaves_decides_every_message(self):
        # A session of one message each, and sessions of several in a row.
        for session_messages in (1, 5):
            with self.subTest(session_messages=session_messages):
                milter = FakeMilter("behaves")
                try:
                    passes, _ = self.run_client(milter, session_messages)
                finally:
                    milter.close()
                cold, warm = passes
                self.assertEqual((cold["requests"], cold["errors"]), (2, 0), passes)
                self.assertGreater(warm["requests"], 0, passes)
                self.assertEqual(warm["errors"], 0, passes)
                self.assertLessEqual(milter.sessions, warm["requests"] // session_messages + 4, passes)


if __name__ == "__main__":
    CLIENT = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
