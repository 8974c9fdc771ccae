#!/usr/bin/env python3
"""kalvora-policyd and kalvora-milter behind a real Postfix, inside the DNS lab.

  postfix_test.py POLICYD MILTER

Postfix runs from a folder of its own (config, queue, maildir), with the
lab's Unbound as its resolver; the SMTP clients connect from 127.0.0.20 to
127.0.0.29. Each case asserts the SMTP reply, the headers of the delivered
message and the daemon's decision line.
"""

import email.utils
import os
import re
import smtplib
import socket
import subprocess
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mta_lab  # noqa: E402

POLICYD = MILTER = None

POLICY_PORT, MILTER_PORT, DEAD_POLICY_PORT, SLOW_POLICY_PORT, SLOW_MILTER_PORT = 2525, 2526, 2527, 2528, 2529
RFC_POLICY_PORT, RFC_MILTER_PORT = 2530, 2531
DMARC_MILTER_PORT, HOLD_MILTER_PORT = 2532, 2533

# The test-only key whose public half dmarc.example publishes (through a
# CNAME) as rsa2048._domainkey.
DKIM_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "dkim", "keys",
                        "test-only-rsa2048.pem")

# smtpd ports that ask both daemons, each pair run with one configuration file.
BOTH_RFC_PORT, BOTH_LEGACY_PORT = 2534, 2535

POLICY_CONFIG = """\
# The configuration of the Postfix tests' policy service.
blocklist = mtabl.lists.example 127.0.0.2
allowlist = mtawl.lists.example 127.0.10.1
spf = legacy
callerid = legacy
action_pass = header
action_allowlisted = header
action_callerid_fail = reject 550 5.7.1 Caller-ID check failed
authserv_id = mx.inbox.test
"""

MILTER_CONFIG = """\
blocklist = mtabl.lists.example 127.0.0.2
spf = legacy
header_spf = on
action_header_spf_fail = header
authserv_id = mx.inbox.test
"""

# The RFC 7208 results, each with its own action; the fail reply carries the
# domain's explanation. header_spf, dkim and dmarc are off, so that the
# milter's Authentication-Results holds the spf method alone.
RFC_CONFIG = """\
spf = rfc7208
header_spf = off
dkim = off
dmarc = off
received_spf = on
action_pass = header
action_spf_fail = reject 550 5.7.23 SPF check failed: {explanation}
action_spf_softfail = header
action_spf_neutral = header
action_spf_none = header
action_spf_temperror = defer 451 4.7.24 SPF check failed temporarily
action_spf_permerror = reject 550 5.7.24 SPF record of the sender cannot be used
authserv_id = mx.inbox.test
dns_timeout_ms = 500
"""

# DKIM and DMARC with the default actions (reject for p=reject, header for
# p=quarantine, defer for a temporary error), and a local policy that only
# marks the DMARC failures of one client.
DMARC_CONFIG = """\
spf = rfc7208
header_spf = off
received_spf = off
dkim = on
dmarc = on
dmarc_local_policy = 127.0.0.29/32 lists.example.org
authserv_id = mx.inbox.test
dns_timeout_ms = 500
"""

# A message whose domain asks for quarantine goes to Postfix's hold queue.
HOLD_CONFIG = DMARC_CONFIG + "action_dmarc_quarantine = hold\n"
# One file for both daemons, as the README shows: the RFC 7208 default, and
# the legacy verdict.
BOTH_CONFIG = """\
authserv_id = mx.inbox.test
header_spf = off
"""
BOTH_LEGACY_CONFIG = BOTH_CONFIG + "spf = legacy\n"

# The lab's silent server never answers: a decision waits on DNS until the
# daemon's own budget ends it.
SLOW_CONFIG = """\
blocklist = mtabl.lists.example 127.0.0.2
decision_budget_ms = 1000
dns_timeout_ms = 5000
"""


def send(port, client, helo, sender, extra_headers=(), header_from=None):
    """One message from `client`; returns (code, reply text, marker)."""
    marker = uuid.uuid4().hex
    header_from = header_from or sender or "postmaster@" + helo
    lines = list(extra_headers) + [
        "From: <%s>" % header_from,
        "To: <user@inbox.test>",
        "Subject: test %s" % marker,
        "Message-ID: <%s@test.invalid>" % marker,
        "Date: %s" % email.utils.formatdate(),
        "",
        "Body of %s." % marker,
        "",
    ]
    code, text = mta_lab.submit(port, client, helo, sender, "\r\n".join(lines))
    return code, text, marker


def send_raw(port, client, helo, sender):
    """One message with HELO and MAIL FROM as raw bytes; returns (code, reply text, marker)."""
    marker = uuid.uuid4().hex
    message = ("From: <user@inbox.test>\r\nTo: <user@inbox.test>\r\nSubject: test %s\r\n"
               "Message-ID: <%s@test.invalid>\r\n\r\nBody of %s.\r\n" % (marker, marker, marker)).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(client, 0)) as connection:
        replies = connection.makefile("rb")

        def reply():
            lines = []
            while True:
                line = replies.readline()
                lines.append(line.decode(errors="replace").rstrip())
                if len(line) < 4 or line[3:4] != b"-":
                    return int(lines[-1][:3] or 0), "\n".join(lines)

        def command(data):
            connection.sendall(data + b"\r\n")
            return reply()

        reply()
        for data in (b"HELO " + helo, b"MAIL FROM:<" + sender + b">", b"RCPT TO:<user@inbox.test>", b"DATA"):
            code, text = command(data)
            if code >= 400:
                return code, text, marker
        code, text = command(message + b".")
        command(b"QUIT")
        return code, text, marker


def signed_message(header_from, domain, selector="rsa2048", body_change=None):
    """A message signed by dkimpy's dkimsign with the test-only key; returns (bytes, marker)."""
    marker = uuid.uuid4().hex
    message = ("From: Sender <%s>\r\nTo: <user@inbox.test>\r\nSubject: signed %s\r\n"
               "Message-ID: <%s@test.invalid>\r\nDate: %s\r\n\r\nBody of %s.\r\nA second line.\r\n"
               % (header_from, marker, marker, email.utils.formatdate(), marker)).encode()
    signed = subprocess.run(["dkimsign", selector, domain, DKIM_KEY], input=message, capture_output=True,
                            check=True).stdout
    if body_change:
        signed = signed.replace(b"A second line.", body_change)
    return signed, marker


def raw_fields_named(message, name):
    """The fields called `name` as they stand, continuation lines included."""
    fields = []
    current = None
    for line in message.split("\n\n", 1)[0].split("\n"):
        if line[:1] in (" ", "\t") and current is not None:
            current.append(line)
            continue
        current = None
        if line.split(":", 1)[0].lower() == name.lower():
            current = [line]
            fields.append(current)
    return ["\n".join(field) for field in fields]


def fields_named(message, name):
    return [value for field, value in mta_lab.header_of(message) if field.lower() == name.lower()]


class PostfixLab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = mta_lab.temporary_folder("kalvora-postfix-")
        cls.resolver = mta_lab.PrivateResolver().__enter__()
        lab_dir = os.environ["KALVORA_LAB_DIR"]
        cls.policyd = mta_lab.Daemon(POLICYD, POLICY_CONFIG, "inet:127.0.0.1:10040", cls.folder).start()
        cls.milter = mta_lab.Daemon(MILTER, MILTER_CONFIG, "inet:127.0.0.1:10041", cls.folder).start()
        silent = os.path.join(lab_dir, "silent.resolv.conf")
        cls.slow = mta_lab.Daemon(POLICYD, SLOW_CONFIG, "inet:127.0.0.1:10042", cls.folder, name="slow-policyd",
                                  resolv_conf=silent).start()
        cls.slow_milter = mta_lab.Daemon(MILTER, SLOW_CONFIG, "inet:127.0.0.1:10043", cls.folder,
                                         name="slow-milter", resolv_conf=silent).start()
        cls.rfc_policyd = mta_lab.Daemon(POLICYD, RFC_CONFIG, "inet:127.0.0.1:10044", cls.folder,
                                         name="rfc-policyd").start()
        cls.rfc_milter = mta_lab.Daemon(MILTER, RFC_CONFIG, "inet:127.0.0.1:10045", cls.folder,
                                        name="rfc-milter").start()
        cls.dmarc_milter = mta_lab.Daemon(MILTER, DMARC_CONFIG, "inet:127.0.0.1:10046", cls.folder,
                                          name="dmarc-milter").start()
        cls.hold_milter = mta_lab.Daemon(MILTER, HOLD_CONFIG, "inet:127.0.0.1:10047", cls.folder,
                                         name="hold-milter").start()
        cls.pairs = {}
        for port, config, base in ((BOTH_RFC_PORT, BOTH_CONFIG, 10070), (BOTH_LEGACY_PORT, BOTH_LEGACY_CONFIG, 10072)):
            name = "both-%d" % port
            cls.pairs[port] = (
                mta_lab.Daemon(POLICYD, config, "inet:127.0.0.1:%d" % base, cls.folder, name=name).start(),
                mta_lab.Daemon(MILTER, config, "inet:127.0.0.1:%d" % (base + 1), cls.folder,
                               name=name + "-milter").start())

        def policy(port):
            return "check_policy_service inet:127.0.0.1:%d, permit_auth_destination, reject" % port

        cls.postfix = mta_lab.Postfix(os.path.join(cls.folder, "postfix"), {
            POLICY_PORT: {"smtpd_recipient_restrictions": policy(10040)},
            MILTER_PORT: {"smtpd_milters": "inet:127.0.0.1:10041"},
            DEAD_POLICY_PORT: {"smtpd_recipient_restrictions": policy(10049)},
            SLOW_POLICY_PORT: {"smtpd_recipient_restrictions": policy(10042)},
            SLOW_MILTER_PORT: {"smtpd_milters": "inet:127.0.0.1:10043"},
            RFC_POLICY_PORT: {"smtpd_recipient_restrictions": policy(10044)},
            RFC_MILTER_PORT: {"smtpd_milters": "inet:127.0.0.1:10045"},
            DMARC_MILTER_PORT: {"smtpd_milters": "inet:127.0.0.1:10046"},
            HOLD_MILTER_PORT: {"smtpd_milters": "inet:127.0.0.1:10047"},
            BOTH_RFC_PORT: {"smtpd_recipient_restrictions": policy(10070), "smtpd_milters": "inet:127.0.0.1:10071"},
            BOTH_LEGACY_PORT: {"smtpd_recipient_restrictions": policy(10072),
                               "smtpd_milters": "inet:127.0.0.1:10073"},
        })
        cls.postfix.start()

    @classmethod
    def tearDownClass(cls):
        cls.postfix.stop()
        for daemon in (cls.policyd, cls.milter, cls.slow, cls.slow_milter, cls.rfc_policyd, cls.rfc_milter,
                       cls.dmarc_milter, cls.hold_milter):
            daemon.stop()
        for pair in cls.pairs.values():
            for daemon in pair:
                daemon.stop()
        cls.resolver.__exit__(None, None, None)
        mta_lab.remove_folder(cls.folder)

    def diagnose(self):
        return ("\n--- policyd\n%s\n--- milter\n%s\n--- rfc-policyd\n%s\n--- rfc-milter\n%s\n--- dmarc-milter\n%s"
                "\n--- postfix\n%s") % (
            self.policyd.log()[-3000:], self.milter.log()[-3000:], self.rfc_policyd.log()[-3000:],
            self.rfc_milter.log()[-3000:], self.dmarc_milter.log()[-3000:], self.postfix.log()[-3000:])

    def assert_reply(self, got, code, status, text):
        self.assertEqual(got[0], code, got[1] + self.diagnose())
        if status:
            self.assertIn(status, got[1])
            self.assertIn(text, got[1])

    def assert_decision_logged(self, daemon, client, sender, result):
        pattern = r'decision client="%s".* sender="%s".* result=%s ' % (
            re.escape(client), re.escape(sender), re.escape(result))
        self.assertTrue(daemon.wait_for_log(pattern), "no decision line %s\n%s" % (pattern, daemon.log()))

    def test_policy_outcomes(self):
        # client, HELO, sender, reply code, status, reply text, result, verdict header
        cases = [
            ("127.0.0.20", "mx.pass.mta.example", "a@pass.mta.example", 250, None, None, "pass",
             "pass; spf=pass; callerid=none; allowlist=unlisted; blocklist=unlisted; client=127.0.0.20"),
            ("127.0.0.20", "mx.fail.mta.example", "a@fail.mta.example", 550, "5.7.23", "SPF check failed",
             "spf_fail", None),
            ("127.0.0.21", "mx.pass.mta.example", "a@pass.mta.example", 554, "5.7.1", "listed in a DNS block list",
             "blocklisted", None),
            # 127.255.255.254 is the list's error answer: not listed.
            ("127.0.0.22", "mx.pass.mta.example", "a@pass.mta.example", 250, None, None, "pass",
             "pass; spf=pass; callerid=none; allowlist=unlisted; blocklist=unlisted; client=127.0.0.22"),
            ("127.0.0.23", "mx.fail.mta.example", "a@fail.mta.example", 250, None, None, "allowlisted",
             "allowlisted; spf=skipped; callerid=skipped; allowlist=mtawl.lists.example"),
            # 127.255.255.252 from the allow list does not let a failing sender in.
            ("127.0.0.24", "mx.fail.mta.example", "a@fail.mta.example", 550, "5.7.23", "SPF check failed",
             "spf_fail", None),
            # The null sender is judged by its HELO name.
            ("127.0.0.25", "fail.mta.example", "", 550, "5.7.23", "SPF check failed", "spf_fail", None),
            ("127.0.0.26", "mx.nospf.mta.example", "a@nospf.mta.example", 250, None, None, "pass",
             "pass; spf=none; callerid=none"),
            ("127.0.0.27", "mx.cid.mta.example", "a@cid.mta.example", 250, None, None, "pass",
             "pass; spf=pass; callerid=pass"),
            ("127.0.0.27", "mx.cidfail.mta.example", "a@cidfail.mta.example", 550, "5.7.1",
             "Caller-ID check failed", "callerid_fail", None),
        ]
        for client, helo, sender, code, status, text, result, verdict in cases:
            with self.subTest(client=client, sender=sender):
                got = send(POLICY_PORT, client, helo, sender)
                self.assert_reply(got, code, status, text)
                self.assert_decision_logged(self.policyd, client, sender, result)
                if code == 250:
                    message = self.postfix.delivered(got[2])
                    self.assertIsNotNone(message, "not delivered" + self.diagnose())
                    verdicts = fields_named(message, "X-Kalvora-Verdict")
                    self.assertEqual(len(verdicts), 1, message)
                    self.assertTrue(verdicts[0].startswith(verdict), verdicts[0])

    def test_policy_connection_serves_many_requests(self):
        with smtplib.SMTP("127.0.0.1", POLICY_PORT, local_hostname="mx.pass.mta.example",
                          source_address=("127.0.0.28", 0), timeout=60) as smtp:
            for sender, code in [("a@pass.mta.example", 250), ("b@fail.mta.example", 550),
                                 ("c@pass.mta.example", 250)]:
                smtp.mail(sender)
                reply = smtp.rcpt("user@inbox.test")
                self.assertEqual(reply[0], code, reply)
                smtp.rset()
        for sender, result in [("a@pass.mta.example", "pass"), ("b@fail.mta.example", "spf_fail"),
                               ("c@pass.mta.example", "pass")]:
            self.assert_decision_logged(self.policyd, "127.0.0.28", sender, result)

    def test_service_that_is_down_defers(self):
        got = send(DEAD_POLICY_PORT, "127.0.0.20", "mx.pass.mta.example", "a@pass.mta.example")
        self.assert_reply(got, 451, "4.3.5", "Server configuration problem")

    def test_decision_past_its_budget_defers(self):
        got = send(SLOW_POLICY_PORT, "127.0.0.20", "mx.pass.mta.example", "a@pass.mta.example")
        self.assert_reply(got, 451, "4.4.3", "Sender checks timed out")
        self.assertTrue(self.slow.wait_for_log(r'decision client="127\.0\.0\.20".*cut_short=budget.* result=timeout'),
                        self.slow.log())

    def test_milter_decision_past_its_budget_defers(self):
        got = send(SLOW_MILTER_PORT, "127.0.0.20", "mx.pass.mta.example", "a@pass.mta.example")
        self.assert_reply(got, 451, "4.4.3", "Sender checks timed out")
        self.assertTrue(self.slow_milter.wait_for_log(r'decision client="127\.0\.0\.20".* result=timeout'),
                        self.slow_milter.log())

    def test_milter_outcomes(self):
        forged = ["Authentication-Results: MX.Inbox.TEST; spf=pass smtp.mailfrom=forged@example.org",
                  "authentication-results: mx.inbox.test; dkim=pass",
                  "Authentication-Results: other.example; spf=pass smtp.mailfrom=a@pass.mta.example",
                  "Received: from relay.example (relay.example [192.0.2.99])\r\n\tby mx.example; Mon, 1 Jan 2024"]
        # The header's first outside address is the relay's 192.0.2.99, which
        # fail.mta.example does not allow. (The legacy header analysis finds
        # addresses with two characters or more before the "@".)
        # client, sender, header From, reply code, status, text, result, A-R methods
        cases = [
            ("127.0.0.20", "a@pass.mta.example", None, 250, None, None, "pass",
             "mx.inbox.test; spf=pass smtp.mailfrom=a@pass.mta.example; dkim=none; dmarc=none"
             ' reason="no DMARC record for pass.mta.example" header.from=pass.mta.example;'
             " x-kalvora-header-spf=pass"),
            ("127.0.0.20", "a@pass.mta.example", "hx@fail.mta.example", 250, None, None, "header_spf_fail",
             "mx.inbox.test; spf=pass smtp.mailfrom=a@pass.mta.example; dkim=none; dmarc=none"
             ' reason="no DMARC record for fail.mta.example" header.from=fail.mta.example;'
             " x-kalvora-header-spf=fail header.from=hx@fail.mta.example"),
            ("127.0.0.20", "a@fail.mta.example", None, 550, "5.7.23", "SPF check failed", "spf_fail", None),
            ("127.0.0.21", "a@pass.mta.example", None, 554, "5.7.1", "listed in a DNS block list",
             "blocklisted", None),
        ]
        for client, sender, header_from, code, status, text, result, results in cases:
            with self.subTest(client=client, sender=sender, header_from=header_from):
                got = send(MILTER_PORT, client, "mx.example", sender, forged, header_from)
                self.assert_reply(got, code, status, text)
                self.assert_decision_logged(self.milter, client, sender, result)
                if code != 250:
                    continue
                message = self.postfix.delivered(got[2])
                self.assertIsNotNone(message, "not delivered" + self.diagnose())
                ours = [value for value in fields_named(message, "Authentication-Results")
                        if value.split(";")[0].strip().lower() == "mx.inbox.test"]
                self.assertEqual(len(ours), 1, message)
                self.assertTrue(ours[0].startswith(results), ours[0])
                others = [value for value in fields_named(message, "Authentication-Results")
                          if value.startswith("other.example; spf=pass")]
                self.assertEqual(len(others), 1, message)
                verdicts = fields_named(message, "X-Kalvora-Verdict")
                self.assertEqual(len(verdicts), 1, message)
                self.assertTrue(verdicts[0].startswith(result + ";"), verdicts[0])

    # The RFC 7208 results. sender "" is the null sender, judged by the HELO
    # identity (postmaster@HELO). client, HELO, sender, reply code, status,
    # reply text, outcome, RFC 7208 result, the mechanism that matched.
    RFC_CASES = [
        ("127.0.0.20", "mx.pass.mta.example", "a@pass.mta.example", 250, None, None, "pass", "pass",
         "ip4:127.0.0.0/24"),
        ("127.0.0.21", "mx.rfail.mta.example", "a@rfail.mta.example", 550, "5.7.23",
         "SPF check failed: 127.0.0.21 may not send mail for rfail.mta.example", "spf_fail", "fail", "-all"),
        ("127.0.0.22", "mx.rsoft.mta.example", "a@rsoft.mta.example", 250, None, None, "spf_softfail",
         "softfail", "~all"),
        ("127.0.0.23", "mx.rneutral.mta.example", "a@rneutral.mta.example", 250, None, None, "spf_neutral",
         "neutral", "?all"),
        ("127.0.0.24", "mx.nospf.mta.example", "a@nospf.mta.example", 250, None, None, "spf_none", "none", None),
        ("127.0.0.25", "mx.rtemp.mta.example", "a@rtemp.mta.example", 451, "4.7.24",
         "SPF check failed temporarily", "spf_temperror", "temperror", None),
        ("127.0.0.26", "mx.rperm.mta.example", "a@rperm.mta.example", 550, "5.7.24",
         "SPF record of the sender cannot be used", "spf_permerror", "permerror", None),
        # The reply shows the explanation's "%" as it is, in both daemons.
        ("127.0.0.21", "mx.rpct.mta.example", "a@rpct.mta.example", 550, "5.7.23",
         "SPF check failed: 100% of rpct.mta.example mail comes from elsewhere, not 127.0.0.21", "spf_fail",
         "fail", "-all"),
        ("127.0.0.27", "pass.mta.example", "", 250, None, None, "pass", "pass", "ip4:127.0.0.0/24"),
        ("127.0.0.28", "rfail.mta.example", "", 550, "5.7.23",
         "SPF check failed: 127.0.0.28 may not send mail for rfail.mta.example", "spf_fail", "fail", "-all"),
    ]

    def assert_received_spf(self, message, client, helo, sender, spf, mechanism):
        fields = fields_named(message, "Received-SPF")
        self.assertEqual(len(fields), 1, message)
        field = fields[0]
        self.assertTrue(field.startswith(spf + " ("), field)
        self.assertIn("client-ip=%s;" % client, field)
        self.assertIn('envelope-from="%s";' % (sender or "postmaster@" + helo), field)
        self.assertIn("helo=%s;" % helo, field)
        self.assertIn("identity=%s;" % ("mailfrom" if sender else "helo"), field)
        if mechanism:
            self.assertIn('mechanism="%s";' % mechanism, field)

    def assert_rfc_decision_logged(self, daemon, client, sender, result, spf):
        pattern = r'decision client="%s".* sender="%s".* checks="[^"]*spf=%s .* result=%s ' % (
            re.escape(client), re.escape(sender), re.escape(spf), re.escape(result))
        self.assertTrue(daemon.wait_for_log(pattern), "no decision line %s\n%s" % (pattern, daemon.log()))

    def check_rfc7208_results(self, port, daemon, check_delivered):
        """Each RFC case through `port`: the reply, the decision line of
        `daemon`, and for a delivered message its Received-SPF and what
        check_delivered(message, helo, sender, result, spf) says of it."""
        for client, helo, sender, code, status, text, result, spf, mechanism in self.RFC_CASES:
            with self.subTest(client=client, sender=sender, spf=spf):
                got = send(port, client, helo, sender)
                self.assert_reply(got, code, status, text)
                self.assert_rfc_decision_logged(daemon, client, sender, result, spf)
                if code != 250:
                    continue
                message = self.postfix.delivered(got[2])
                self.assertIsNotNone(message, "not delivered" + self.diagnose())
                self.assert_received_spf(message, client, helo, sender, spf, mechanism)
                check_delivered(message, helo, sender, result, spf)

    def test_policy_rfc7208_results(self):
        def only_received_spf(message, helo, sender, result, spf):
            # The one header of the answer is Received-SPF.
            self.assertEqual(fields_named(message, "X-Kalvora-Verdict"), [], message)

        self.check_rfc7208_results(RFC_POLICY_PORT, self.rfc_policyd, only_received_spf)

    def test_milter_rfc7208_results(self):
        def results_and_verdict(message, helo, sender, result, spf):
            ours = [value for value in fields_named(message, "Authentication-Results")
                    if value.split(";")[0].strip().lower() == "mx.inbox.test"]
            identity = "smtp.mailfrom=" + sender if sender else "smtp.helo=" + helo
            self.assertEqual(ours, ["mx.inbox.test; spf=%s %s" % (spf, identity)], message)
            verdicts = fields_named(message, "X-Kalvora-Verdict")
            self.assertEqual(len(verdicts), 1, message)
            self.assertTrue(verdicts[0].startswith("%s; spf=%s;" % (result, spf)), verdicts[0])

        self.check_rfc7208_results(RFC_MILTER_PORT, self.rfc_milter, results_and_verdict)

    def test_policy_prepends_no_line_longer_than_998(self):
        # Received-SPF for a sender and HELO name of hundreds of characters
        # would not fit one line: the verdict header takes its place.
        helo = "h" * 60 + "." + ".".join(["x" * 60] * 4) + ".example"
        sender = "l" * 300 + "@pass.mta.example"
        got = send(RFC_POLICY_PORT, "127.0.0.29", helo, sender)
        self.assert_reply(got, 250, None, None)
        message = self.postfix.delivered(got[2])
        self.assertIsNotNone(message, "not delivered" + self.diagnose())
        self.assertEqual(fields_named(message, "Received-SPF"), [], message)
        verdicts = fields_named(message, "X-Kalvora-Verdict")
        self.assertEqual(len(verdicts), 1, message)
        self.assertTrue(verdicts[0].startswith("pass; spf=pass;"), verdicts[0])
        self.assertTrue(all(len(line) <= 998 for line in message.split("\n")), message)

    def test_rfc7208_headers_of_hostile_helo_and_sender(self):
        # Quotes, backslashes, comments, semicolons and bytes outside ASCII
        # from the SMTP peer: our fields stay whole, with no control byte.
        helo = b'evil"host\\(x);\x7f\x01\xc3\xa9.example'
        sender = b'"we;ird\\" (x)\xc3\xa9"@pass.mta.example'
        for port, daemon in ((RFC_POLICY_PORT, self.rfc_policyd), (RFC_MILTER_PORT, self.rfc_milter)):
            with self.subTest(port=port):
                code, reply, marker = send_raw(port, "127.0.0.29", helo, sender)
                self.assertEqual(code, 250, reply + self.diagnose())
                self.assertTrue(daemon.wait_for_log(r'decision client="127\.0\.0\.29".* result=pass '), daemon.log())
                message = self.postfix.delivered(marker)
                self.assertIsNotNone(message, "not delivered" + self.diagnose())
                names = ["Received-SPF"] + (["Authentication-Results", "X-Kalvora-Verdict"]
                                            if port == RFC_MILTER_PORT else [])
                for name in names:
                    raw = raw_fields_named(message, name)
                    self.assertGreaterEqual(len(raw), 1, message)
                    for field in raw:
                        bad = [c for c in field if not (" " <= c < "\x7f" or c in "\t\n")]
                        self.assertEqual(bad, [], field)
                received = fields_named(message, "Received-SPF")
                self.assertEqual(len(received), 1, message)
                self.assertTrue(received[0].startswith("pass ("), received[0])
                self.assertIn("identity=mailfrom;", received[0])
                # Each value is one quoted string: the field ends with our keys.
                self.assertTrue(received[0].endswith('mechanism="ip4:127.0.0.0/24";'), received[0])
                if port == RFC_MILTER_PORT:
                    ours = [value for value in fields_named(message, "Authentication-Results")
                            if value.split(";")[0].strip().lower() == "mx.inbox.test"]
                    self.assertEqual(len(ours), 1, message)
                    self.assertRegex(ours[0], r'^mx\.inbox\.test; spf=pass smtp\.mailfrom="[^"\\]*(\\.[^"\\]*)*"'
                                              r'@pass\.mta\.example$')

    def test_both_daemons_see_one_form_of_a_quoted_sender(self):
        # Postfix hands the policy service the local part unquoted and the
        # milter the address as written; both judge a(b)c@..., so that
        # Received-SPF and the log say the same.
        received = {}
        for port, daemon in ((RFC_POLICY_PORT, self.rfc_policyd), (RFC_MILTER_PORT, self.rfc_milter)):
            with self.subTest(port=port):
                code, reply, marker = send_raw(port, "127.0.0.29", b"mx.pass.mta.example",
                                               b'"a(b)c"@pass.mta.example')
                self.assertEqual(code, 250, reply + self.diagnose())
                self.assertTrue(daemon.wait_for_log(r'decision client="127\.0\.0\.29".* sender="a\(b\)c@pass'
                                                    r'\.mta\.example".* result=pass '), daemon.log())
                message = self.postfix.delivered(marker)
                self.assertIsNotNone(message, "not delivered" + self.diagnose())
                fields = fields_named(message, "Received-SPF")
                self.assertEqual(len(fields), 1, message)
                received[port] = re.search(r'envelope-from=("[^"]*");', fields[0]).group(1)
        self.assertEqual(received[RFC_POLICY_PORT], received[RFC_MILTER_PORT])
        self.assertEqual(received[RFC_MILTER_PORT], '"a(b)c@pass.mta.example"')

    def test_both_daemons_write_each_header_once(self):
        # The client's own copies of our headers, and an earlier hop's
        # Received-SPF and Authentication-Results that are not ours.
        forged = ["X-Kalvora-Verdict: pass; spf=pass; forged",
                  "x-kalvora-verdict: allowlisted",
                  "Received-SPF: pass (mx.inbox.test: forged) client-ip=192.0.2.1; receiver=MX.inbox.test;",
                  "Received-SPF: softfail (other.example: earlier hop) client-ip=192.0.2.2; receiver=other.example;",
                  "Authentication-Results: mx.inbox.test; spf=pass smtp.mailfrom=forged@example.org",
                  "Authentication-Results: other.example; spf=softfail smtp.mailfrom=a@pass.mta.example"]
        # port, the headers each message carries once, the verdict text
        cases = [(BOTH_RFC_PORT, ["Received-SPF", "X-Kalvora-Verdict"], "pass; spf=pass;"),
                 (BOTH_LEGACY_PORT, ["X-Kalvora-Verdict"], "pass; spf=pass;")]
        for port, once, verdict in cases:
            with self.subTest(port=port):
                got = send(port, "127.0.0.20", "mx.pass.mta.example", "a@pass.mta.example", forged)
                self.assert_reply(got, 250, None, None)
                message = self.postfix.delivered(got[2])
                self.assertIsNotNone(message, "not delivered" + self.diagnose())
                ours = [value for value in fields_named(message, "Received-SPF") if "receiver=mx.inbox.test;" in value]
                self.assertEqual(len(ours), 1 if "Received-SPF" in once else 0, message)
                if ours:
                    self.assertTrue(ours[0].startswith("pass ("), ours[0])
                self.assertEqual([value for value in fields_named(message, "Received-SPF") if "other.example" in value],
                                 ["softfail (other.example: earlier hop) client-ip=192.0.2.2; receiver=other.example;"],
                                 message)
                self.assertFalse([value for value in fields_named(message, "Received-SPF") if "forged" in value],
                                 message)
                verdicts = fields_named(message, "X-Kalvora-Verdict")
                self.assertEqual(len(verdicts), 1, message)
                self.assertTrue(verdicts[0].startswith(verdict), verdicts[0])
                results = [value for value in fields_named(message, "Authentication-Results")
                           if value.split(";")[0].strip().lower() == "mx.inbox.test"]
                self.assertEqual(len(results), 1, message)
                self.assertNotIn("forged", results[0])
                self.assertEqual(len([value for value in fields_named(message, "Authentication-Results")
                                      if value.startswith("other.example;")]), 1, message)


    def our_results(self, message):
        return [value for value in fields_named(message, "Authentication-Results")
                if value.split(";")[0].strip().lower() == "mx.inbox.test"]

    def test_dkim_and_dmarc_behind_postfix(self):
        # The sender's SPF passes for pass.mta.example, which is not aligned
        # with dmarc.example: DKIM decides DMARC. A forged field claiming our
        # authserv-id goes; the one field left is ours.
        forged = b"Authentication-Results: mx.inbox.test; dkim=pass header.d=dmarc.example; dmarc=pass\r\n"
        # name, client, header From, signing domain, body change, reply code, status, outcome, DKIM, DMARC
        cases = [
            ("signed", "127.0.0.20", "a@dmarc.example", "dmarc.example", None, 250, None, "pass", "pass", "pass"),
            ("changed body", "127.0.0.20", "a@dmarc.example", "dmarc.example", b"A changed line.", 550, "5.7.1",
             "dmarc_reject", "fail", "fail"),
            ("key server never answers", "127.0.0.21", "a@dmarc.example", "quiet.dmarc.example", None, 451,
             "4.7.1", "dmarc_temperror", "temperror", "temperror"),
            ("subdomain policy quarantine, marked", "127.0.0.22", "a@mail.dmarc.example", "dmarc.example",
             b"A changed line.", 250, None, "dmarc_quarantine", "fail", "fail"),
            ("local policy client", "127.0.0.29", "a@dmarc.example", "dmarc.example", b"A changed line.", 250, None,
             "pass", "fail", "fail"),
        ]
        for name, client, header_from, domain, change, code, status, outcome, dkim_result, dmarc in cases:
            with self.subTest(name):
                message, marker = signed_message(header_from, domain, body_change=change)
                got = mta_lab.submit(DMARC_MILTER_PORT, client, "mx.pass.mta.example", "a@pass.mta.example",
                                   forged + message)
                self.assertEqual(got[0], code, got[1] + self.diagnose())
                if status:
                    self.assertIn(status, got[1])
                pattern = r'decision client="%s".* checks="[^"]* dkim=%s dmarc=%s [^"]*" result=%s ' % (
                    re.escape(client), dkim_result, dmarc, outcome)
                self.assertTrue(self.dmarc_milter.wait_for_log(pattern), pattern + "\n" + self.dmarc_milter.log())
                if code == 550:
                    self.assertIn("DMARC policy of dmarc.example", got[1])
                if code != 250:
                    continue
                delivered = self.postfix.delivered(marker)
                self.assertIsNotNone(delivered, "not delivered" + self.diagnose())
                ours = self.our_results(delivered)
                self.assertEqual(len(ours), 1, delivered)
                self.assertIn("; dkim=%s " % dkim_result, ours[0])
                self.assertIn("header.d=%s header.s=rsa2048 header.b=" % domain, ours[0])
                self.assertIn("; dmarc=%s (p=" % dmarc, ours[0])
                self.assertIn("header.from=" + header_from.split("@")[1], ours[0])

    def test_dmarc_quarantine_holds_the_message(self):
        message, marker = signed_message("a@mail.dmarc.example", "dmarc.example", body_change=b"A changed line.")
        got = mta_lab.submit(HOLD_MILTER_PORT, "127.0.0.23", "mx.pass.mta.example", "a@pass.mta.example", message)
        self.assertEqual(got[0], 250, got[1] + self.diagnose())
        self.assertTrue(self.hold_milter.wait_for_log(r'decision client="127\.0\.0\.23".* result=dmarc_quarantine '
                                                      r'.*add headers, hold'), self.hold_milter.log())
        self.assertIsNone(self.postfix.delivered(marker, timeout=2), "delivered, not held")
        held = os.path.join(self.folder, "postfix", "queue", "hold")
        self.assertTrue(mta_lab.wait_until(lambda: os.path.isdir(held) and os.listdir(held), 10),
                        "nothing in the hold queue" + self.diagnose())


if __name__ == "__main__":
    mta_lab.require_private_namespace()
    POLICYD, MILTER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
