"""Helpers of the mail daemon tests: daemons started with a configuration of
their own, their logs, and a private Postfix instance.

The tests run inside tests/lab/with-lab (the DNS lab's network namespace);
outside it they exit with 77, which ctest reports as skipped.
"""

import os
import pwd
import re
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def require_lab():
    if not os.environ.get("KALVORA_LAB_DIR"):
        print("not inside tests/lab/with-lab; skipped")
        sys.exit(SKIP)


def require_private_namespace():
    """Postfix and the bound ports need the lab's own loopback (127.0.0.x) and root."""
    require_lab()
    if os.environ.get("KALVORA_LAB_UNBOUND") != "127.0.0.1" or os.geteuid() != 0:
        print("needs the lab's private namespace as root; skipped")
        sys.exit(SKIP)


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def port_open(host, port):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def with_user(config_text):
    """The configuration, made to keep root when it names no user to become.

    Started as root (as the lab's tests are), a daemon refuses to go on
    without a user to become; the tests of that name their own.
    """
    if re.search(r"^\s*user\s*=", config_text, re.MULTILINE):
        return config_text
    return config_text + "\n# The lab's tests run as root.\nuser = root\n"


def socket_path(listen):
    """The path of a unix socket listen address, or None for a TCP one."""
    for prefix in ("unix:", "local:"):
        if listen.startswith(prefix):
            return listen[len(prefix):]
    return None


class Daemon:
    """One kalvora-policyd or kalvora-milter in the foreground, logging to a file."""

    def __init__(self, binary, config_text, listen, workdir, resolv_conf=None, name=None):
        self.binary = binary
        self.listen = listen
        self.workdir = workdir
        self.name = name or os.path.basename(binary)
        self.config_path = os.path.join(workdir, self.name + ".conf")
        self.log_path = os.path.join(workdir, self.name + ".log")
        with open(self.config_path, "w") as config:
            config.write(with_user(config_text))
        self.resolv_conf = resolv_conf or os.environ["KALVORA_RESOLV_CONF"]
        self.process = None

    def start(self):
        self.log_file = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [self.binary, "-e", "-c", self.config_path, "-l", self.listen, "-r", self.resolv_conf],
            stdout=subprocess.DEVNULL, stderr=self.log_file)
        if not wait_until(lambda: self.listening() or self.process.poll() is not None, 10):
            raise AssertionError(self.name + " did not listen within 10 s:\n" + self.log())
        if self.process.poll() is not None:
            raise AssertionError(self.name + " ended at start:\n" + self.log())
        return self

    def listening(self):
        path = socket_path(self.listen)
        if path is not None:
            return os.path.exists(path)
        return port_open(*self.address())

    def address(self):
        text = self.listen[5:] if self.listen.startswith("inet:") else self.listen
        if "@" in text:
            port, host = text.split("@", 1)
        else:
            host, port = text.rsplit(":", 1)
        return host, int(port)

    def pid(self):
        return self.process.pid if self.process is not None else None

    def log(self):
        with open(self.log_path, "r", errors="replace") as log:
            return log.read()

    def wait_for_log(self, pattern, timeout=10):
        regex = re.compile(pattern)
        return wait_until(lambda: regex.search(self.log()), timeout)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        """Sends SIGTERM; returns the seconds until the process ended."""
        if self.process is None:
            return 0.0
        start = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log_file.close()
        elapsed = time.monotonic() - start
        self.process = None
        return elapsed


MASTER_CF = """\
{services}
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
virtual   unix  -       n       n       -       -       virtual
lmtp      unix  -       -       n       -       -       lmtp
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""

MAIN_CF = """\
compatibility_level = 3.6
queue_directory = {root}/queue
data_directory = {root}/data
meta_directory = /etc/postfix
command_directory = /usr/sbin
daemon_directory = /usr/lib/postfix/sbin
shlib_directory = /usr/lib/postfix
mail_owner = postfix
setgid_group = postdrop
maillog_file_prefixes = {root}
maillog_file = {root}/maillog
myhostname = mx.inbox.test
mydomain = inbox.test
myorigin = inbox.test
mydestination =
inet_protocols = ipv4
inet_interfaces = 127.0.0.1
mynetworks = 127.0.0.1/32
alias_maps =
alias_database =
biff = no
smtpd_banner = $myhostname ESMTP
smtpd_relay_restrictions = permit_auth_destination, reject
smtpd_recipient_restrictions = permit_auth_destination, reject
virtual_mailbox_domains = inbox.test
virtual_mailbox_base = {root}/mail
virtual_mailbox_maps = static:inbox/
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
virtual_minimum_uid = 1
milter_default_action = tempfail
smtpd_policy_service_timeout = 100s
{extra}
"""


class Postfix:
    """A Postfix instance of its own: config, queue and maildir in one folder.

    `services` maps a port of 127.0.0.1 to the recipient restrictions and
    milters of its smtpd; the delivered messages land in one maildir.
    """

    def __init__(self, root, services, extra=""):
        self.root = root
        self.config = os.path.join(root, "etc")
        os.makedirs(self.config)
        nobody = pwd.getpwnam("nobody")
        os.makedirs(os.path.join(root, "mail"))
        os.chown(os.path.join(root, "mail"), nobody.pw_uid, nobody.pw_gid)
        postfix_user = pwd.getpwnam("postfix")
        for folder in ("queue", "data"):
            os.makedirs(os.path.join(root, folder))
        os.chown(os.path.join(root, "data"), postfix_user.pw_uid, postfix_user.pw_gid)
        os.chmod(root, 0o755)
        lines = []
        for port, options in services.items():
            lines.append("127.0.0.1:%d inet n - n - - smtpd" % port)
            for name, value in options.items():
                lines.append("  -o { %s = %s }" % (name, value))
        with open(os.path.join(self.config, "master.cf"), "w") as master:
            master.write(MASTER_CF.format(services="\n".join(lines)))
        main_cf = os.path.join(self.config, "main.cf")
        with open(main_cf, "w") as main:
            main.write(MAIN_CF.format(root=root, uid=nobody.pw_uid, gid=nobody.pw_gid, extra=extra))
        # Postfix waits before it starts when main.cf is younger than two seconds.
        past = time.time() - 60
        os.utime(main_cf, (past, past))
        os.utime(os.path.join(self.config, "master.cf"), (past, past))
        self.ports = list(services)

    def postfix(self, *arguments):
        return subprocess.run(["postfix", "-c", self.config] + list(arguments),
                              capture_output=True, text=True, timeout=60)

    def start(self):
        result = self.postfix("start")
        if result.returncode != 0:
            raise AssertionError("postfix start failed:\n" + result.stdout + result.stderr + self.log())
        for port in self.ports:
            if not wait_until(lambda: port_open("127.0.0.1", port), 20):
                raise AssertionError("postfix does not listen on %d:\n%s" % (port, self.log()))

    def stop(self):
        self.postfix("stop")
        wait_until(lambda: not os.path.exists(os.path.join(self.root, "queue", "pid", "master.pid")), 10)

    def log(self):
        path = os.path.join(self.root, "maillog")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as log:
            return log.read()

    def delivered(self, marker, timeout=20):
        """The delivered message whose text holds `marker`, as text; None when none came."""
        return delivered_to(os.path.join(self.root, "mail", "inbox", "new"), marker, timeout)


def delivered_to(folder, marker, timeout):
    """The message of the maildir folder whose text holds `marker`, as text,
    waited for up to `timeout` seconds; None when none came."""

    def find():
        if not os.path.isdir(folder):
            return None
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), errors="replace") as message:
                text = message.read()
            if marker in text:
                return text
        return None

    return wait_until(find, timeout, step=0.1)


def submit(port, client, helo, sender, message):
    """One message over SMTP from `client` to user@inbox.test; returns
    (code, reply text): 250 when it was taken, else the refusing reply."""
    try:
        with smtplib.SMTP("127.0.0.1", port, local_hostname=helo, source_address=(client, 0), timeout=60) as smtp:
            smtp.sendmail(sender, ["user@inbox.test"], message)
        return 250, ""
    except smtplib.SMTPRecipientsRefused as refused:
        code, text = list(refused.recipients.values())[0]
        return code, text.decode(errors="replace")
    except smtplib.SMTPResponseException as error:
        return error.smtp_code, error.smtp_error.decode(errors="replace")


def policy_request(attributes):
    """A policy delegation request: name=value lines and an empty line (values as text or bytes)."""
    return b"".join(b"%s=%s\n" % (name.encode(), value if isinstance(value, bytes) else value.encode())
                    for name, value in attributes.items()) + b"\n"


def policy_answer(connection):
    """The policy service's answer, up to its empty line or the end of the connection, as text."""
    data = b""
    while not data.endswith(b"\n\n"):
        chunk = connection.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace")


def ids_of(pid):
    """The real, effective, saved and file-system user and group ids of a process."""
    ids = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("Uid", "Gid"):
                ids[name] = {int(part) for part in value.split()}
    return ids


def header_of(message):
    """The header section of a delivered message as (name, value) pairs, folded lines joined."""
    head = message.split("\n\n", 1)[0]
    fields = []
    for line in head.split("\n"):
        if line[:1] in (" ", "\t") and fields:
            fields[-1] = (fields[-1][0], fields[-1][1] + " " + line.strip())
        elif ":" in line:
            name, value = line.split(":", 1)
            fields.append((name, value.strip()))
    return fields


class PrivateResolver:
    """Points /etc/resolv.conf at the lab's Unbound, in a mount namespace of our own.

    The test runs under `unshare --mount`, so the bind mount is seen by this
    process tree only: Postfix asks the lab, never the machine's resolver.
    """

    def __enter__(self):
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        subprocess.run(["mount", "--bind", os.environ["KALVORA_LAB_UNBOUND_RESOLV_CONF"], "/etc/resolv.conf"],
                       check=True)
        return self

    def __exit__(self, *exception):
        subprocess.run(["umount", "/etc/resolv.conf"], check=False)
        return False


def temporary_folder(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o755)
    return folder


def remove_folder(folder):
    if os.environ.get("KALVORA_LAB_KEEP") == "1":
        print("kept", folder)
        return
    shutil.rmtree(folder, ignore_errors=True)


def question_of(query):
    """The first question of a DNS message: (name in lower case, type), or None."""
    labels = []
    offset = 12
    while offset < len(query):
        length = query[offset]
        if length == 0 or length > 63:
            break
        labels.append(query[offset + 1:offset + 1 + length].decode("ascii", "replace").lower())
        offset += 1 + length
    if offset + 3 > len(query) or query[offset] != 0:
        return None
    return ".".join(labels), int.from_bytes(query[offset + 1:offset + 3], "big")


class CountingForwarder:
    """A DNS forwarder on ADDRESS:53 that hands each query to the lab's Unbound
    and counts the questions it received, by (name, type).

    A test points a daemon's resolv.conf at it (resolv_conf) to see how often
    the daemon asked a name, whatever else asks Unbound meanwhile. Each query
    is forwarded on a thread of its own, so that the daemon's questions may
    be under way at once.
    """

    def __init__(self, address, folder):
        import collections
        import threading
        self.address = address
        self.counts = collections.Counter()
        self.lock = threading.Lock()
        self.resolv_conf = os.path.join(folder, "counting-%s.resolv.conf" % address)
        with open(self.resolv_conf, "w") as file:
            file.write("nameserver %s\ndomain corp.example.com\n" % address)
        self.stopping = threading.Event()
        self.server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.server.bind((address, 53))
        # The serving thread looks for the end between datagrams.
        self.server.settimeout(0.1)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        import threading
        while not self.stopping.is_set():
            try:
                query, client = self.server.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            question = question_of(query)
            if question is not None:
                with self.lock:
                    self.counts[question] += 1
            threading.Thread(target=self._forward, args=(query, client), daemon=True).start()

    def _forward(self, query, client):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as asking:
            asking.settimeout(5)
            asking.connect((os.environ["KALVORA_LAB_UNBOUND"], 53))
            try:
                asking.send(query)
                answer = asking.recv(65535)
                self.server.sendto(answer, client)
            except OSError:
                return

    def asked(self, name, qtype):
        with self.lock:
            return self.counts[(name.lower(), qtype)]

    def close(self):
        self.stopping.set()
        self.thread.join()
        self.server.close()
