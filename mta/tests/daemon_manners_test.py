#!/usr/bin/env python3
"""What both daemons do as a mail administrator starts them, inside the DNS lab.

  daemon_manners_test.py POLICYD [MILTER]

Started as root they open their socket and then run as the configured user;
a unix socket gets the configured owner, group and mode, so that the MTA's
own user may connect and others may not. Without a user to become they do
not start as root. `-t` says what it checked, `--help` succeeds, a port out
of range and a configuration path that is a folder are refused.
"""

import grp
import os
import pwd
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mta_lab  # noqa: E402

DAEMONS = {}

# The policy service answers one request; the milter negotiates.
POLICY_REQUEST = (b"request=smtpd_access_policy\nprotocol_state=RCPT\nclient_address=127.0.0.20\n"
                  b"helo_name=mx.pass.mta.example\nsender=a@pass.mta.example\nrecipient=user@inbox.test\n\n")
MILTER_NEGOTIATION = struct.pack("!Ic", 13, b"O") + struct.pack("!III", 6, 0x1FF, 0x1FFFFF)


def first_answer_bytes(name, path):
    """Connects to the socket at `path` and returns the first bytes of the daemon's answer."""
    with socket.socket(socket.AF_UNIX) as connection:
        connection.settimeout(30)
        connection.connect(path)
        connection.sendall(POLICY_REQUEST if name == "kalvora-policyd" else MILTER_NEGOTIATION)
        return connection.recv(64)


def connects_as(user, path):
    """Whether a process of `user` (with that user's groups) may connect to the socket at `path`."""
    account = pwd.getpwnam(user)
    child = os.fork()
    if child == 0:
        try:
            os.initgroups(user, account.pw_gid)
            os.setgid(account.pw_gid)
            os.setuid(account.pw_uid)
            with socket.socket(socket.AF_UNIX) as connection:
                connection.connect(path)
            os._exit(0)
        except PermissionError:
            os._exit(13)
        except BaseException:  # noqa: B036 - the child must never return into the test runner
            os._exit(1)
    _, status = os.waitpid(child, 0)
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 13):
        raise AssertionError("the connecting child failed with %d" % code)
    return code == 0


class DaemonManners(unittest.TestCase):
    def setUp(self):
        self.folder = mta_lab.temporary_folder("kalvora-manners-")

    def tearDown(self):
        mta_lab.remove_folder(self.folder)

    def config(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as file:
            file.write(text)
        return path

    def run_daemon(self, binary, *arguments):
        return subprocess.run([binary] + list(arguments), capture_output=True, text=True, timeout=30)

    def test_runs_as_the_configured_user_and_hands_the_socket_to_the_mta(self):
        nobody = pwd.getpwnam("nobody")
        nogroup = grp.getgrgid(nobody.pw_gid)
        # Postfix's smtpd runs as postfix; another system user stands for
        # everyone else.
        have_postfix = "postfix" in (group.gr_name for group in grp.getgrall())
        for name, binary in DAEMONS.items():
            # The milter in libmilter's own notation.
            prefix = "local:" if name == "kalvora-milter" else "unix:"
            path = os.path.join(self.folder, name + ".sock")
            with self.subTest(daemon=name):
                daemon = mta_lab.Daemon(binary, "action_pass = pass\nuser = nobody\n", prefix + path, self.folder,
                                        name=name).start()
                try:
                    self.assertTrue(daemon.wait_for_log("as user \"nobody\""), daemon.log())
                    ids = mta_lab.ids_of(daemon.pid())
                    self.assertEqual(ids["Uid"], {nobody.pw_uid}, daemon.log())
                    self.assertEqual(ids["Gid"], {nogroup.gr_gid}, daemon.log())
                    status = os.stat(path)
                    self.assertEqual(status.st_mode & 0o777, 0o660)
                    self.assertEqual(status.st_uid, nobody.pw_uid)
                    self.assertNotEqual(first_answer_bytes(name, path), b"", daemon.log())
                    if have_postfix:
                        self.assertEqual(grp.getgrgid(status.st_gid).gr_name, "postfix")
                        self.assertTrue(connects_as("postfix", path))
                        self.assertFalse(connects_as("daemon", path))
                finally:
                    daemon.stop()

    def test_socket_owner_group_and_mode_are_configurable(self):
        for name, binary in DAEMONS.items():
            path = os.path.join(self.folder, name + ".sock")
            with self.subTest(daemon=name):
                daemon = mta_lab.Daemon(binary, "user = nobody\nsocket_owner = daemon\nsocket_group = daemon\n"
                                        "socket_mode = 0600\n", "unix:" + path, self.folder, name=name).start()
                try:
                    # The socket exists from bind on; its access is set before the daemon changes user.
                    self.assertTrue(daemon.wait_for_log("as user \"nobody\""), daemon.log())
                    status = os.stat(path)
                    self.assertEqual(status.st_mode & 0o777, 0o600)
                    self.assertEqual(status.st_uid, pwd.getpwnam("daemon").pw_uid)
                    self.assertEqual(status.st_gid, grp.getgrnam("daemon").gr_gid)
                    self.assertTrue(connects_as("daemon", path))
                    self.assertFalse(connects_as("nobody", path))
                finally:
                    daemon.stop()

    def test_refuses_to_stay_root_without_a_user_to_become(self):
        config = self.config("missing.conf", "user = kalvora-no-such-user\n")
        for name, binary in DAEMONS.items():
            with self.subTest(daemon=name):
                result = self.run_daemon(binary, "-e", "-c", config, "-l", "inet:127.0.0.1:10090")
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("no user kalvora-no-such-user", result.stderr)
                self.assertIn("user = root", result.stderr)
                checked = self.run_daemon(binary, "-t", "-c", config)
                self.assertEqual(checked.returncode, 1)
                self.assertNotIn("OK", checked.stdout)

    def test_check_says_what_it_checked(self):
        config = self.config("good.conf", "user = nobody\n")
        for name, binary in DAEMONS.items():
            with self.subTest(daemon=name):
                result = self.run_daemon(binary, "-t", "-c", config, "-l", "unix:/var/spool/postfix/private/k")
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = result.stdout.splitlines()
                self.assertIn("configuration " + config, lines[0])
                self.assertIn("listen address unix:/var/spool/postfix/private/k: valid", result.stdout)
                self.assertIn("mode 0660", result.stdout)
                self.assertIn("runs as user nobody", result.stdout)
                self.assertEqual(lines[-1], "OK")

    def test_command_line_conventions(self):
        good = self.config("plain.conf", "user = root\n")
        for name, binary in DAEMONS.items():
            with self.subTest(daemon=name):
                helped = self.run_daemon(binary, "--help")
                self.assertEqual(helped.returncode, 0)
                self.assertIn("usage: " + name, helped.stdout)
                self.assertIn("/etc/kalvora/kalvora-mta.conf", helped.stdout)
                # A port beyond 65535 must not become one the kernel picks.
                for listen in ("inet:127.0.0.1:99999", "inet:99999@127.0.0.1"):
                    refused = self.run_daemon(binary, "-e", "-c", good, "-l", listen)
                    self.assertEqual(refused.returncode, 1, refused.stderr)
                    self.assertIn("1 to 65535", refused.stderr)
                    self.assertEqual(self.run_daemon(binary, "-t", "-c", good, "-l", listen).returncode, 1)
                folder = self.run_daemon(binary, "-t", "-c", self.folder)
                self.assertEqual(folder.returncode, 1)
                self.assertIn("not a regular file", folder.stderr)


if __name__ == "__main__":
    mta_lab.require_private_namespace()
    DAEMONS["kalvora-policyd"] = sys.argv[1]
    if len(sys.argv) > 2:
        DAEMONS["kalvora-milter"] = sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
