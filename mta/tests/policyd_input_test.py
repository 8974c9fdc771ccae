#!/usr/bin/env python3
"""kalvora-policyd against hostile and broken clients, and its daemon manners.

  policyd_input_test.py POLICYD

Every bad input must give a clear log line and a closed connection, and the
daemon must go on answering; SIGTERM ends it within 5 s and the port can be
bound again at once; it serves spawn(8) on standard input and output.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mta_lab  # noqa: E402

POLICYD = None
PORT = 10050

CONFIG = """\
spf = legacy
blocklist = mtabl.lists.example 127.0.0.2
action_pass = header
max_line_bytes = 512
max_attributes = 20
max_connections = 200
request_timeout_ms = 500
workers = 4
"""

GOOD = {
    "request": "smtpd_access_policy",
    "protocol_state": "RCPT",
    "client_address": "127.0.0.20",
    "client_name": "unknown",
    "helo_name": "mx.pass.mta.example",
    "sender": "a@pass.mta.example",
    "recipient": "user@inbox.test",
}


# The delegation protocol's request and answer, as the other daemon tests write them.
request_bytes = mta_lab.policy_request
read_answer = mta_lab.policy_answer


def closed_by_peer(connection, timeout=10):
    """Whether the daemon closes the connection (end of file) within `timeout`."""
    connection.settimeout(timeout)
    try:
        while True:
            chunk = connection.recv(4096)
            if not chunk:
                return True
    except (socket.timeout, TimeoutError):
        return False
    except ConnectionResetError:
        return True


class PolicydInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = mta_lab.temporary_folder("kalvora-policyd-")
        cls.daemon = mta_lab.Daemon(POLICYD, CONFIG, "inet:127.0.0.1:%d" % PORT, cls.folder).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        mta_lab.remove_folder(cls.folder)

    def connect(self):
        return socket.create_connection(("127.0.0.1", PORT), timeout=30)

    def assert_still_serving(self):
        self.assertTrue(self.daemon.alive(), self.daemon.log())
        with self.connect() as connection:
            connection.sendall(request_bytes(GOOD))
            answer = read_answer(connection)
        self.assertTrue(answer.startswith("action=PREPEND X-Kalvora-Verdict: pass; spf=pass"), answer)

    def test_good_requests_share_one_connection(self):
        with self.connect() as connection:
            for sender, start in [("a@pass.mta.example", "action=PREPEND X-Kalvora-Verdict: pass;"),
                                  ("a@fail.mta.example", "action=550 5.7.23 SPF check failed\n\n")]:
                connection.sendall(request_bytes(dict(GOOD, sender=sender)))
                self.assertTrue(read_answer(connection).startswith(start))
            # Two requests in one write: two answers, in order (a warm
            # decision is made where it was read, so both may come in one
            # segment).
            connection.sendall(request_bytes(GOOD) + request_bytes(dict(GOOD, protocol_state="END-OF-MESSAGE")))
            answers = ""
            while answers.count("\n\n") < 2:
                more = read_answer(connection)
                self.assertTrue(more, answers)
                answers += more
            first, second, _ = answers.split("\n\n")
            self.assertTrue(first.startswith("action=PREPEND"), answers)
            self.assertEqual(second, "action=DUNNO")

    def test_bad_input_closes_with_a_log_line(self):
        long_value = b"a" * 600
        cases = [
            ("over-long attribute", request_bytes(dict(GOOD, sender=long_value)), "attribute line longer than 512"),
            ("over-long line without end", b"sender=" + b"b" * 5000, "attribute line longer than 512"),
            ("line without =", b"request=smtpd_access_policy\nthis line has no equals sign\n\n",
             "line without name=value"),
            ("binary bytes", b"request=smtpd_access_policy\nsender=\x00\x01\x02\xff\n\n", "control or binary byte"),
            ("terminal escapes", b"request=smtpd_access_policy\nhelo_name=\x1b[2J\n\n", "control or binary byte"),
            ("too many attributes", b"".join(b"x%d=1\n" % i for i in range(30)) + b"\n", "more than 20 attributes"),
            ("not a policy request", b"request=junk\n\n", "not an access policy request"),
            ("empty request", b"\n", "empty request"),
        ]
        for name, data, logged in cases:
            with self.subTest(name):
                with self.connect() as connection:
                    connection.sendall(data)
                    self.assertTrue(closed_by_peer(connection), name)
                self.assertTrue(self.daemon.wait_for_log("bad request: " + logged), self.daemon.log())
                self.assert_still_serving()

    def test_request_that_never_ends_is_closed(self):
        with self.connect() as connection:
            connection.sendall(b"request=smtpd_access_policy\nsender=a@pass.mta.example\n")
            self.assertTrue(closed_by_peer(connection))
        self.assertTrue(self.daemon.wait_for_log("request not finished within 500 ms"), self.daemon.log())
        self.assert_still_serving()

    def test_peer_that_closes_mid_request(self):
        with self.connect() as connection:
            connection.sendall(b"request=smtpd_access_policy\nsender=a@pa")
        self.assertTrue(self.daemon.wait_for_log("peer closed in the middle of a request"), self.daemon.log())
        self.assert_still_serving()

    def test_unsafe_values_are_escaped_in_log_and_header(self):
        sender = b'a"b\xc3\xa9\\@pass.mta.example'
        with self.connect() as connection:
            connection.sendall(request_bytes(dict(GOOD, sender=sender, client_address="127.0.0.29")))
            answer = read_answer(connection)
        header = answer.split("\n")[0]
        self.assertTrue(all(32 <= ord(c) < 127 for c in header), repr(header))
        self.assertIn('sender="a\\"b??\\\\@pass.mta.example"', header)
        self.assertTrue(self.daemon.wait_for_log(r'client="127\.0\.0\.29".*sender="a\\"b\\xc3\\xa9\\\\@pass'),
                        self.daemon.log())

    def test_ten_thousand_connections(self):
        held = []
        try:
            for _ in range(10000):
                try:
                    held.append(socket.create_connection(("127.0.0.1", PORT), timeout=5))
                except OSError:
                    pass
            # Past the limit the newest clients are served; the longest-idle
            # ones made room.
            held[-1].sendall(request_bytes(GOOD))
            self.assertTrue(read_answer(held[-1]).startswith("action=PREPEND"))
            self.assertTrue(closed_by_peer(held[0]))
        finally:
            for connection in held:
                connection.close()
        self.assertTrue(self.daemon.wait_for_log("closed the longest-idle one to make room"),
                        self.daemon.log()[-2000:])
        self.assert_still_serving()


# A request the service answers DUNNO without asking DNS.
UNJUDGED = request_bytes(dict(GOOD, protocol_state="CONNECT"))


def answered_in_time(connection, timeout=2.0):
    connection.settimeout(timeout)
    try:
        connection.sendall(UNJUDGED)
        return read_answer(connection) == "action=DUNNO\n\n"
    except OSError:
        return False


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        return int(next(line for line in status if line.startswith("VmRSS:")).split()[1])


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class PolicydLockout(unittest.TestCase):
    """No client can lock the others out, at the scale where it used to."""

    def setUp(self):
        self.folder = mta_lab.temporary_folder("kalvora-policyd-lockout-")
        self.held = []

    def tearDown(self):
        for connection in self.held:
            connection.close()
        mta_lab.remove_folder(self.folder)

    def start(self, port, config, open_files=None):
        binary = POLICYD
        if open_files is not None:
            # Soft and hard: the daemon raises a soft limit by itself.
            binary = os.path.join(self.folder, "limited-policyd")
            with open(binary, "w") as wrapper:
                wrapper.write('#!/bin/sh\nulimit -n %d\nexec %s "$@"\n' % (open_files, POLICYD))
            os.chmod(binary, 0o755)
        daemon = mta_lab.Daemon(binary, config, "inet:127.0.0.1:%d" % port, self.folder,
                                name="lockout-%d" % port).start()
        self.addCleanup(daemon.stop)
        return daemon

    def hold(self, port, count, source="127.0.0.1"):
        for _ in range(count):
            try:
                self.held.append(socket.create_connection(("127.0.0.1", port), timeout=5,
                                                          source_address=(source, 0)))
            except OSError:
                pass

    def test_idle_connections_make_room_for_new_clients(self):
        # 2,000 idle connections against the default 1,000 places.
        port = PORT + 5
        daemon = self.start(port, "spf = legacy\n")
        self.hold(port, 2000, source="127.0.0.40")
        for source in ("127.0.0.41", "127.0.0.40"):
            with self.subTest(source=source):
                with socket.create_connection(("127.0.0.1", port), timeout=5,
                                              source_address=(source, 0)) as fresh:
                    self.assertTrue(answered_in_time(fresh), daemon.log()[-2000:])
        # The flooding address held its share (half), no more: its oldest
        # connections are gone, its newest are served.
        self.assertTrue(closed_by_peer(self.held[0], timeout=5))
        self.assertTrue(answered_in_time(self.held[-1]))
        self.assertIn("500 per client address); closed the longest-idle one", daemon.log())

    def test_out_of_descriptors_backs_off(self):
        # max_connections above an open-file limit of 256, and 400 clients.
        port = PORT + 6
        daemon = self.start(port, "max_connections = 1000\n", open_files=256)
        self.assertTrue(daemon.wait_for_log("the open-file limit is 256, below the"), daemon.log())
        self.hold(port, 400)
        time.sleep(0.5)
        cpu, lines = cpu_seconds(daemon.process.pid), daemon.log().count("\n")
        time.sleep(2.0)
        self.assertLess(cpu_seconds(daemon.process.pid) - cpu, 0.5, "the daemon spins")
        self.assertLess(daemon.log().count("\n") - lines, 5, daemon.log()[-2000:])
        with socket.create_connection(("127.0.0.1", port), timeout=5, source_address=("127.0.0.42", 0)) as fresh:
            self.assertTrue(answered_in_time(fresh), daemon.log()[-2000:])

    def test_client_that_never_reads(self):
        # Requests for 2.4 s or more (at most 400 MB), their answers never read.
        port = PORT + 7
        daemon = self.start(port, "request_timeout_ms = 3000\n")
        before = resident_kib(daemon.process.pid)
        # A small receive buffer, so that the kernel holds few of the answers:
        # what the client can send shows how much the daemon reads.
        flooder = socket.socket()
        self.held.append(flooder)
        flooder.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        flooder.connect(("127.0.0.1", port))
        flooder.setblocking(False)
        block = UNJUDGED * 4096
        sent = offset = 0
        # For 2.4 s at least, and on until the sends have been blocked for a
        # second (the socket buffers full: a slow daemon, such as one under
        # the sanitizers, takes longer to fill them).
        start = blocked_since = time.monotonic()
        while sent < 400 * 1024 * 1024 and time.monotonic() < start + 20:
            now = time.monotonic()
            if now >= start + 2.4 and now >= blocked_since + 1.0:
                break
            try:
                count = flooder.send(block[offset:])
            except BlockingIOError:
                time.sleep(0.01)
                continue
            blocked_since = time.monotonic()
            sent += count
            offset = (offset + count) % len(block)
        time.sleep(0.3)
        grown = resident_kib(daemon.process.pid) - before
        # The kernel's socket buffers hold some megabytes of answers (some
        # 60 MB of requests); the daemon no more than its bound. It used to
        # read all, 300 MB in 2.4 s.
        self.assertLess(sent, 128 * 1024 * 1024, "the daemon read on")
        # The sanitizers' allocator keeps freed memory aside: no resident bound there.
        if "ASAN_OPTIONS" not in os.environ:
            self.assertLess(grown, 8 * 1024, "grew %d KiB for %d bytes sent" % (grown, sent))
        with socket.create_connection(("127.0.0.1", port), timeout=5) as other:
            self.assertTrue(answered_in_time(other))
        self.assertTrue(daemon.wait_for_log("answers not read within 3000 ms", timeout=10), daemon.log()[-2000:])


class PolicydManners(unittest.TestCase):
    def setUp(self):
        self.folder = mta_lab.temporary_folder("kalvora-policyd-manners-")

    def tearDown(self):
        mta_lab.remove_folder(self.folder)

    def test_sigterm_ends_quickly_and_the_port_binds_again(self):
        # A decision waits on the lab's silent server while SIGTERM comes.
        silent = os.path.join(os.environ["KALVORA_LAB_DIR"], "silent.resolv.conf")
        listen = "inet:127.0.0.1:%d" % (PORT + 1)
        first = mta_lab.Daemon(POLICYD, "blocklist = mtabl.lists.example 127.0.0.2\ndns_timeout_ms = 20000\n"
                               "decision_budget_ms = 60000\n", listen, self.folder, resolv_conf=silent,
                               name="first").start()
        waiting = socket.create_connection(("127.0.0.1", PORT + 1), timeout=30)
        waiting.sendall(request_bytes(GOOD))
        time.sleep(0.5)
        elapsed = first.stop()
        waiting.close()
        self.assertLess(elapsed, 5.0, first.log())
        self.assertIn("counters decisions=", first.log())
        second = mta_lab.Daemon(POLICYD, "spf = legacy\n", listen, self.folder, name="second").start()
        self.assertTrue(second.alive())
        self.assertLess(second.stop(), 5.0)

    def test_full_queue_answers_at_once(self):
        # One worker, one place in the queue, and DNS that never answers.
        silent = os.path.join(os.environ["KALVORA_LAB_DIR"], "silent.resolv.conf")
        daemon = mta_lab.Daemon(POLICYD, "blocklist = mtabl.lists.example 127.0.0.2\nworkers = 1\n"
                                "queue_limit = 1\ndns_timeout_ms = 3000\ndecision_budget_ms = 1500\n",
                                "inet:127.0.0.1:%d" % (PORT + 2), self.folder, resolv_conf=silent,
                                name="queue").start()
        try:
            clients = [socket.create_connection(("127.0.0.1", PORT + 2), timeout=30) for _ in range(3)]
            for client in clients[:2]:
                client.sendall(request_bytes(GOOD))
                time.sleep(0.2)
            clients[2].sendall(request_bytes(GOOD))
            self.assertEqual(read_answer(clients[2]),
                             "action=451 4.4.3 Sender checks timed out, try again later\n\n")
            self.assertTrue(daemon.wait_for_log("cut_short=queue full"), daemon.log())
            # The others get the time-out answer once their budget is spent.
            for client in clients[:2]:
                self.assertTrue(read_answer(client).startswith("action=451 4.4.3"))
                client.close()
            clients[2].close()
        finally:
            daemon.stop()

    def test_unix_socket(self):
        path = os.path.join(self.folder, "policy.sock")
        config = os.path.join(self.folder, "unix.conf")
        with open(config, "w") as file:
            file.write("action_pass = pass\nuser = root\n")
        process = subprocess.Popen([POLICYD, "-e", "-c", config, "-l", "unix:" + path],
                                   stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(mta_lab.wait_until(lambda: os.path.exists(path), 10))
            with socket.socket(socket.AF_UNIX) as connection:
                connection.settimeout(30)
                connection.connect(path)
                connection.sendall(request_bytes(GOOD))
                self.assertEqual(read_answer(connection), "action=DUNNO\n\n")
        finally:
            process.terminate()
            process.wait(timeout=10)
        self.assertFalse(os.path.exists(path))

    def test_spawn_on_standard_input_and_output(self):
        config = os.path.join(self.folder, "spawn.conf")
        with open(config, "w") as file:
            # Under spawn(8) the process starts as the user= of master.cf; as
            # root here, it becomes that user itself.
            file.write("action_pass = pass\naction_spf_fail = reject 550 5.7.23 No\nuser = nobody\n")
        result = subprocess.run(
            [POLICYD, "-s", "-e", "-c", config],
            input=request_bytes(GOOD) + request_bytes(dict(GOOD, sender="a@fail.mta.example")),
            capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"action=DUNNO\n\naction=550 5.7.23 No\n\n")

    def test_warm_decisions_are_made_where_read_and_match_the_workers(self):
        # The first request of each sender goes to a worker, which asks DNS;
        # asked again (on a new connection, which any loop may take), its
        # answers are in the daemon's shared cache and the loop decides it
        # itself: the same answer and log line. A temporary error keeps
        # nothing, and is asked again by a worker.
        port = PORT + 8
        daemon = mta_lab.Daemon(POLICYD, "spf = rfc7208\nblocklist = mtabl.lists.example 127.0.0.2\n"
                                "workers = 4\naction_pass = header\ndns_timeout_ms = 300\n",
                                "inet:127.0.0.1:%d" % port, self.folder, name="warm").start()
        senders = ["a@pass.mta.example", "a@rfail.mta.example", "a@rsoft.mta.example", "a@nospf.mta.example",
                   "a@rtemp.mta.example"]
        try:
            rounds = []
            for _ in range(2):
                answers = []
                for sender in senders:
                    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
                        connection.sendall(request_bytes(dict(GOOD, sender=sender)))
                        answers.append(read_answer(connection))
                rounds.append(answers)
        finally:
            daemon.stop()
        log = daemon.log()
        self.assertEqual(rounds[0], rounds[1], log)
        self.assertTrue(rounds[0][-1].startswith("action=451 "), rounds[0][-1])
        decisions = [re.sub(r" ms=\d+$", "", line) for line in log.splitlines() if line.startswith("decision ")]
        self.assertEqual(len(decisions), 2 * len(senders), log)
        self.assertEqual(decisions[:len(senders)], decisions[len(senders):])
        self.assertIn(" decided_from_caches=%d" % (len(senders) - 1), log)

    def test_sighup_reloads_and_keeps_the_old_configuration_when_the_new_is_bad(self):
        port = PORT + 3
        daemon = mta_lab.Daemon(POLICYD, "action_pass = pass\n", "inet:127.0.0.1:%d" % port, self.folder,
                                name="reload").start()
        try:
            # Clients connected across the reloads keep their connections,
            # and each gets the settings in force, whichever of the
            # service's threads (one per worker) serves it.
            clients = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(16)]
            self.addCleanup(lambda: [client.close() for client in clients])
            for connection in clients:
                connection.sendall(request_bytes(GOOD))
                self.assertEqual(read_answer(connection), "action=DUNNO\n\n")
            # (new file, the answer after SIGHUP, the log line)
            steps = [("action_pass = accept\n", "action=OK\n\n", "reload: configuration .* in force"),
                     ("action_pass = accept\nworkers = 0\n", "action=OK\n\n",
                      "reload: .*line 2: workers: .*\n.*in force is kept"),
                     ("action_pass = accept\nworkers = 3\n", "action=OK\n\n",
                      "reload: workers changed; it takes effect when the daemon restarts"),
                     ("action_pass = accept\nworkers = 3\nshared_cache_bytes = 1048576\n", "action=OK\n\n",
                      "reload: shared_cache_bytes changed; it takes effect when the daemon restarts")]
            for text, answer, logged in steps:
                with self.subTest(text=text):
                    with open(daemon.config_path, "w") as config:
                        config.write(text)
                    daemon.process.send_signal(signal.SIGHUP)
                    self.assertTrue(daemon.wait_for_log(logged), daemon.log())
                    self.assertTrue(daemon.alive(), daemon.log())
                    for connection in clients:
                        connection.sendall(request_bytes(GOOD))
                        self.assertEqual(read_answer(connection), answer)
        finally:
            daemon.stop()

    def test_bad_configuration_names_the_line(self):
        config = os.path.join(self.folder, "bad.conf")
        with open(config, "w") as file:
            file.write("spf = legacy\nblocklist = mtabl.lists.example\n")
        result = subprocess.run([POLICYD, "-t", "-c", config], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertIn("line 2: blocklist:", result.stderr)


if __name__ == "__main__":
    mta_lab.require_lab()
    POLICYD = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
