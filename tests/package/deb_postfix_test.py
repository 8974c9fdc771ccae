#!/usr/bin/env python3
"""The Debian packages as an administrator installs them, behind Debian's Postfix.

  tests/lab/with-lab tests/package/deb_postfix_test.py DIST_DIR

Inside the DNS lab's namespaces, as root. The machine's root file system
becomes the lower layer of an overlay in a mount namespace of our own, so
that nothing this test installs or starts reaches the host: in that root,
`apt-get install ./*.deb` installs the packages of DIST_DIR (made by
scripts/package); Postfix, as Debian installs it (its own users, smtpd
chrooted in /var/spool/postfix), gets a main.cf that asks

  - kalvora-policyd, started as root with its defaults and the installed
    configuration, on unix:private/kalvora,
  - kalvora-milter, started the same way, on unix:private/kalvora-milter,
  - on a second port, kalvora-policyd under spawn(8) as master.cf names it.

Both long-running daemons must run as the package's user kalvora, their
sockets must be kalvora's with group postfix and mode 0660, and a message
through both must carry each Kalvora header once.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "mta", "tests"))
import mta_lab  # noqa: E402

DIST = None
ROOT = None  # the overlay root

SPAWN_PORT = 2525

MAIN_CF = """\
# Debian's Postfix, set up as a mail administrator would for the test.
compatibility_level = 3.6
myhostname = mx.inbox.test
mydomain = inbox.test
myorigin = inbox.test
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.1/32
alias_maps =
alias_database =
biff = no
maillog_file = /var/log/postfix.log
smtpd_banner = $myhostname ESMTP
smtpd_relay_restrictions = permit_auth_destination, reject
smtpd_recipient_restrictions = check_policy_service unix:private/kalvora, permit_auth_destination, reject
smtpd_milters = unix:private/kalvora-milter
milter_default_action = tempfail
virtual_mailbox_domains = inbox.test
virtual_mailbox_base = /var/mail/kalvora-test
virtual_mailbox_maps = static:inbox/
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
virtual_minimum_uid = 1
kalvora-spawn_time_limit = 3600s
"""

# The spawn(8) form, as the manual page gives it, on an smtpd of its own.
MASTER_CF_EXTRA = """
127.0.0.1:{port} inet n - y - - smtpd
  -o smtpd_recipient_restrictions=check_policy_service,unix:private/kalvora-spawn,permit_auth_destination,reject
  -o smtpd_milters=
kalvora-spawn unix - n n - 0 spawn
  user=kalvora argv=/usr/sbin/kalvora-policyd -s
"""


def run(command, **options):
    options.setdefault("check", True)
    return subprocess.run(command, **options)


def in_root(*command, **options):
    """Runs a command inside the overlay root."""
    return run(["chroot", ROOT] + list(command), **options)


def enter_private_mount_namespace():
    """Runs this script again in a mount namespace whose mounts nobody else sees."""
    if os.environ.get("KALVORA_DEB_TEST_INSIDE") == "1":
        return
    os.environ["KALVORA_DEB_TEST_INSIDE"] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv)


def make_overlay_root(work):
    """The machine's root as the lower layer; every change lands in a tmpfs."""
    run(["mount", "-t", "tmpfs", "-o", "size=2g,mode=0755", "kalvora-deb-test", work])
    for folder in ("upper", "work", "root"):
        os.mkdir(os.path.join(work, folder))
    root = os.path.join(work, "root")
    run(["mount", "-t", "overlay", "overlay", "-o",
         "lowerdir=/,upperdir=%s/upper,workdir=%s/work" % (work, work), root])
    run(["mount", "-t", "proc", "proc", root + "/proc"])
    run(["mount", "--rbind", "/dev", root + "/dev"])
    run(["mount", "-t", "tmpfs", "tmpfs", root + "/run"])
    os.makedirs(root + "/run/lock", exist_ok=True)
    # The packages and the lab's files, which may stand on other mounts.
    os.makedirs(root + "/mnt/kalvora-dist", exist_ok=True)
    run(["mount", "--bind", DIST, root + "/mnt/kalvora-dist"])
    lab = os.environ["KALVORA_LAB_DIR"]
    os.makedirs(root + lab, exist_ok=True)
    run(["mount", "--bind", lab, root + lab])
    return root


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(ROOT + path), exist_ok=True)
    with open(ROOT + path, "w") as file:
        file.write(text)
    os.chmod(ROOT + path, mode)


def entry_of(table, name):
    """The fields of `name`'s line in a colon-separated table of the overlay
    root (/etc/passwd, /etc/group); None when it has none."""
    with open(ROOT + table) as entries:
        for line in entries:
            fields = line.rstrip("\n").split(":")
            if fields[0] == name:
                return fields
    return None


def account(name):
    """The passwd entry of `name` inside the overlay root."""
    return entry_of("/etc/passwd", name)


def group_id(name):
    group = entry_of("/etc/group", name)
    return int(group[2]) if group else None


class Daemon:
    """A daemon of the package, started as root inside the root with its defaults."""

    def __init__(self, name, listen):
        self.name = name
        self.log_path = os.path.join(ROOT, "var/log", name + ".log")
        self.log_file = open(self.log_path, "ab")
        self.socket = listen.split(":", 1)[1]
        # No -c: the default configuration path of the package.
        self.process = subprocess.Popen(["chroot", ROOT, "/usr/sbin/" + name, "-e", "-l", listen],
                                        stdout=subprocess.DEVNULL, stderr=self.log_file)
        if not mta_lab.wait_until(lambda: re.search("listening on", self.log()) or self.process.poll() is not None,
                                  15):
            raise AssertionError(name + " did not start:\n" + self.log())
        if self.process.poll() is not None:
            raise AssertionError(name + " ended at start:\n" + self.log())

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log_file.close()


def send(port, client, helo, sender):
    """One message; returns (code, text, marker)."""
    marker = uuid.uuid4().hex
    message = ("From: <%s>\r\nTo: <user@inbox.test>\r\nSubject: deb %s\r\nMessage-ID: <%s@test.invalid>\r\n"
               "\r\nBody of %s.\r\n" % (sender, marker, marker, marker))
    code, text = mta_lab.submit(port, client, helo, sender, message)
    return code, text, marker


def delivered(marker, timeout=30):
    return mta_lab.delivered_to(ROOT + "/var/mail/kalvora-test/inbox/new", marker, timeout)


class DebianPackagesBehindPostfix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        debs = sorted(os.path.join("/mnt/kalvora-dist", name) for name in os.listdir(DIST)
                      if name.endswith(".deb") and "-dbgsym_" not in name)
        if not debs:
            raise AssertionError("no packages in %s; run scripts/package first" % DIST)
        # No service starts while apt-get runs, as on a machine being set up.
        write("/usr/sbin/policy-rc.d", "#!/bin/sh\nexit 101\n", 0o755)
        write("/etc/resolv.conf", "nameserver %s\n" % os.environ["KALVORA_LAB_UNBOUND"])
        installed = in_root("env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-qq",
                            "-o", "Dpkg::Use-Pty=0", *debs,
                            capture_output=True, text=True, check=False)
        cls.install_log = installed.stdout + installed.stderr
        if installed.returncode != 0:
            raise AssertionError("apt-get install failed:\n" + cls.install_log)
        cls.configure_postfix()
        cls.policyd = Daemon("kalvora-policyd", "unix:/var/spool/postfix/private/kalvora")
        cls.milter = Daemon("kalvora-milter", "unix:/var/spool/postfix/private/kalvora-milter")
        started = in_root("postfix", "start", capture_output=True, text=True, check=False)
        if started.returncode != 0:
            raise AssertionError("postfix start failed:\n" + started.stdout + started.stderr + cls.postfix_log())
        for port in (25, SPAWN_PORT):
            if not mta_lab.wait_until(lambda: mta_lab.port_open("127.0.0.1", port), 20):
                raise AssertionError("postfix does not listen on %d:\n%s" % (port, cls.postfix_log()))

    @classmethod
    def configure_postfix(cls):
        nobody = account("nobody")
        write("/etc/postfix/main.cf", MAIN_CF.format(uid=nobody[2], gid=nobody[3]))
        with open(ROOT + "/etc/postfix/master.cf", "a") as master:
            master.write(MASTER_CF_EXTRA.format(port=SPAWN_PORT))
        os.makedirs(ROOT + "/var/mail/kalvora-test", exist_ok=True)
        os.chown(ROOT + "/var/mail/kalvora-test", int(nobody[2]), int(nobody[3]))
        # Postfix waits before it starts when main.cf is younger than two seconds.
        past = time.time() - 60
        for name in ("main.cf", "master.cf"):
            os.utime(ROOT + "/etc/postfix/" + name, (past, past))
        # What Debian's init script and unit do first: the chroot's copies
        # of resolv.conf, services and the like.
        in_root("/usr/lib/postfix/configure-instance.sh", "-", capture_output=True, check=False)

    @classmethod
    def tearDownClass(cls):
        in_root("postfix", "stop", capture_output=True, check=False)
        for daemon in (getattr(cls, "policyd", None), getattr(cls, "milter", None)):
            if daemon is not None:
                daemon.stop()

    @staticmethod
    def postfix_log():
        path = ROOT + "/var/log/postfix.log"
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as log:
            return log.read()[-4000:]

    def diagnose(self):
        return "\n--- policyd\n%s\n--- milter\n%s\n--- postfix\n%s" % (
            self.policyd.log()[-3000:], self.milter.log()[-3000:], self.postfix_log())

    def test_the_package_made_its_user_configuration_units_and_pages(self):
        user = account("kalvora")
        self.assertIsNotNone(user, "no user kalvora")
        self.assertLess(int(user[2]), 1000, "kalvora is no system user")
        self.assertIn(user[6], ("/usr/sbin/nologin", "/bin/false"))
        self.assertEqual(user[5], "/nonexistent")
        conffiles = in_root("dpkg-query", "--showformat=${Conffiles}", "--show", "kalvora-mta",
                            capture_output=True, text=True).stdout
        self.assertIn("/etc/kalvora/kalvora-mta.conf", conffiles)
        checked = in_root("/usr/sbin/kalvora-policyd", "-t", capture_output=True, text=True, check=False)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn("configuration /etc/kalvora/kalvora-mta.conf", checked.stdout)
        self.assertIn("runs as user kalvora", checked.stdout)
        self.assertEqual(checked.stdout.splitlines()[-1], "OK")
        max_connections = 1000
        for daemon in ("kalvora-policyd", "kalvora-milter"):
            unit_path = ROOT + "/lib/systemd/system/%s.service" % daemon
            with open(unit_path) as unit_file:
                unit = unit_file.read()
            self.assertIn("User=kalvora", unit)
            self.assertNotIn("DynamicUser", unit)
            limit = int(re.search(r"^LimitNOFILE=(\d+)", unit, re.MULTILINE).group(1))
            self.assertGreater(limit, max_connections)
            # Installed, not enabled: the administrator enables them.
            self.assertFalse(os.path.exists(ROOT + "/etc/systemd/system/multi-user.target.wants/%s.service"
                                            % daemon), daemon + " is enabled at install")
            self.assertTrue(os.path.exists(ROOT + "/usr/share/man/man8/%s.8.gz" % daemon))
        self.assertTrue(os.path.exists(ROOT + "/usr/share/man/man1/kalvora.1.gz"))
        self.assertTrue(os.path.exists(ROOT + "/usr/include/kalvora/dns_class.h"))
        self.assertTrue(in_root("pkg-config", "--exists", "kalvora", check=False).returncode == 0)

    def test_both_daemons_run_as_the_package_user_on_sockets_postfix_may_use(self):
        kalvora = account("kalvora")
        postfix_group = group_id("postfix")
        for daemon in (self.policyd, self.milter):
            with self.subTest(daemon=daemon.name):
                ids = mta_lab.ids_of(daemon.process.pid)
                self.assertEqual(ids["Uid"], {int(kalvora[2])}, daemon.log())
                self.assertEqual(ids["Gid"], {int(kalvora[3])}, daemon.log())
                status = os.stat(ROOT + daemon.socket)
                self.assertEqual(status.st_uid, int(kalvora[2]))
                self.assertEqual(status.st_gid, postfix_group)
                self.assertEqual(status.st_mode & 0o777, 0o660)

    def test_a_message_through_both_carries_each_header_once(self):
        code, text, marker = send(25, "127.0.0.20", "mx.pass.mta.example", "a@pass.mta.example")
        self.assertEqual(code, 250, text + self.diagnose())
        message = delivered(marker)
        self.assertIsNotNone(message, "not delivered" + self.diagnose())
        header = mta_lab.header_of(message)
        names = [name.lower() for name, _ in header]
        results = [value for name, value in header if name.lower() == "authentication-results"
                   and value.startswith("localhost;")]
        self.assertEqual(len(results), 1, message)
        # Both daemons judged the message.
        self.assertIn("decision client=\"127.0.0.20\"", self.policyd.log(), self.diagnose())
        self.assertIn("decision client=\"127.0.0.20\"", self.milter.log(), self.diagnose())
        counts = {field: names.count(field) for field in ("x-kalvora-verdict", "received-spf")}
        self.assertGreaterEqual(sum(counts.values()), 1, "no verdict header:\n" + message)
        for field, count in counts.items():
            self.assertLessEqual(count, 1, "%s more than once:\n%s" % (field, message))

    def test_a_failing_sender_is_refused_by_the_policy_service(self):
        code, text, _ = send(25, "127.0.0.21", "mx.fail.mta.example", "a@fail.mta.example")
        self.assertEqual(code, 550, text + self.diagnose())
        self.assertIn("5.7.23", text)

    def test_the_spawn_form_serves_postfix_as_the_package_user(self):
        code, text, marker = send(SPAWN_PORT, "127.0.0.22", "mx.pass.mta.example", "a@pass.mta.example")
        self.assertEqual(code, 250, text + self.diagnose())
        self.assertIsNotNone(delivered(marker), "not delivered" + self.diagnose())
        code, text, _ = send(SPAWN_PORT, "127.0.0.22", "mx.fail.mta.example", "a@fail.mta.example")
        self.assertEqual(code, 550, text + self.diagnose())
        self.assertIn("5.7.23", text)


def main():
    global DIST, ROOT
    if len(sys.argv) != 2:
        print("usage: deb_postfix_test.py DIST_DIR", file=sys.stderr)
        return 2
    mta_lab.require_private_namespace()
    DIST = os.path.abspath(sys.argv[1])
    enter_private_mount_namespace()
    work = tempfile.mkdtemp(prefix="kalvora-deb-")
    try:
        ROOT = make_overlay_root(work)
        program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        # The namespace's mounts end with it; the folder is ours to remove.
        subprocess.run(["umount", "-R", work], check=False, capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
