#!/usr/bin/env python3
"""Lock-out benchmark of kalvora-policyd: what hostile or broken clients
cost the others.

  tests/lab/with-lab python3 mta/bench/lockout.py POLICYD

Three cases, each against a daemon of its own:
  idle      2,000 idle connections against max_connections = 1000, then 20
            new clients each send one request: how many get an answer
            within 2 s.
  fd        max_connections = 1000 under an open-file limit of 256, and 400
            clients: the daemon's CPU seconds and log lines in 2 s, and
            whether a client gets an answer once the others leave.
  unread    one connection sends requests for 2.4 s (at most 400 MB) and
            never reads: the bytes the daemon took and its resident memory
            before and after.
The requests are ones the service answers DUNNO without asking DNS.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import mta_lab  # noqa: E402

PORT = 10090
REQUEST = (b"request=smtpd_access_policy\nprotocol_state=CONNECT\nclient_address=127.0.0.20\n"
           b"helo_name=mx.example\nsender=a@example.org\n\n")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def log_lines(daemon):
    return daemon.log().count("\n")


def answered(connection, timeout=2.0):
    connection.settimeout(timeout)
    try:
        connection.sendall(REQUEST)
        data = b""
        while not data.endswith(b"\n\n"):
            chunk = connection.recv(4096)
            if not chunk:
                return False
            data += chunk
        return data == b"action=DUNNO\n\n"
    except OSError:
        return False


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=5)


def start(folder, name, config, port, limit=None):
    binary = POLICYD
    if limit is not None:
        # The open-file limit of the daemon alone, soft and hard (the daemon
        # would raise a soft one).
        binary = os.path.join(folder, name + "-limited")
        with open(binary, "w") as wrapper:
            wrapper.write('#!/bin/sh\nulimit -n %d\nexec %s "$@"\n' % (limit, POLICYD))
        os.chmod(binary, 0o755)
    return mta_lab.Daemon(binary, config, "inet:127.0.0.1:%d" % port, folder, name=name).start()


def idle_case(folder):
    daemon = start(folder, "idle", "max_connections = 1000\n", PORT)
    held = []
    try:
        for _ in range(2000):
            try:
                held.append(connect(PORT))
            except OSError:
                pass
        time.sleep(1.0)
        fresh = [connect(PORT) for _ in range(20)]
        served = sum(answered(connection) for connection in fresh)
        for connection in fresh:
            connection.close()
        print("idle: 2000 idle connections held open; new clients answered: %d of 20" % served)
    finally:
        for connection in held:
            connection.close()
        daemon.stop()


def fd_case(folder):
    daemon = start(folder, "fd", "max_connections = 1000\n", PORT + 1, limit=256)
    held = []
    try:
        for _ in range(400):
            try:
                held.append(connect(PORT + 1))
            except OSError:
                pass
        time.sleep(0.5)
        cpu_before, lines_before = cpu_seconds(daemon.process.pid), log_lines(daemon)
        time.sleep(2.0)
        cpu = cpu_seconds(daemon.process.pid) - cpu_before
        lines = log_lines(daemon) - lines_before
        for connection in held:
            connection.close()
        held = []
        time.sleep(0.5)
        with connect(PORT + 1) as connection:
            later = answered(connection)
        print("fd: 400 clients over a limit of 256: %.2f s of CPU in 2.0 s, %d log lines in 2.0 s; "
              "a client afterwards answered: %s" % (cpu, lines, later))
    finally:
        for connection in held:
            connection.close()
        daemon.stop()


def unread_case(folder):
    daemon = start(folder, "unread", "max_connections = 1000\n", PORT + 2)
    try:
        before = rss_kib(daemon.process.pid)
        connection = connect(PORT + 2)
        connection.setblocking(False)
        block = REQUEST * 4096
        sent = 0
        # A partly sent block goes on from where it stopped.
        offset = 0
        deadline = time.monotonic() + 2.4
        while time.monotonic() < deadline and sent < 400 * 1024 * 1024:
            try:
                count = connection.send(block[offset:])
            except BlockingIOError:
                time.sleep(0.01)
                continue
            sent += count
            offset = (offset + count) % len(block)
        time.sleep(0.5)
        after = rss_kib(daemon.process.pid)
        with connect(PORT + 2) as other:
            other_served = answered(other)
        connection.close()
        print("unread: sent %.1f MB in 2.4 s without reading; resident %.1f MB before, %.1f MB after; "
              "another client answered: %s" % (sent / 1e6, before / 1024, after / 1024, other_served))
    finally:
        daemon.stop()


if __name__ == "__main__":
    mta_lab.require_lab()
    POLICYD = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="kalvora-lockout-")
    for case in (idle_case, fd_case, unread_case):
        case(folder)
    mta_lab.remove_folder(folder)
