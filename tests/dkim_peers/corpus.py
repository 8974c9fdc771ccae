#!/usr/bin/python3
"""corpus.py: DKIM agreement between Kalvora and independent verifiers.

Builds a corpus of generated messages signed by three independent signers
(dkimpy, Mail::DKIM, OpenDKIM's library), over every canonicalization pair,
both algorithms (Mail::DKIM signs RSA only), odd and folded header fields,
l=, over-signed fields, and tampered copies; then verifies every message with
Kalvora (`kalvora --json dkim`, its keys asked from the lab's DNS) and with
the three peers (their keys from the same records, without DNS). Where the
peers that support a message's algorithm agree with each other on pass or not
pass, Kalvora must agree; every other message is listed.

  corpus.py --kalvora PATH --opendkim-peer PATH [--count N] [--seed S] [--work DIR]
            [--keep] [--json OUT]

Runs inside tests/lab/with-lab (the key records are the zone dkim.example).
Exits 1 when Kalvora disagrees with agreeing peers, 77 when a peer is
missing.
"""

import argparse
import base64
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "dkim")
sys.path.insert(0, FIXTURES)

import make_key_zone  # noqa: E402  (the records the lab's zone publishes)

try:
    import dkim  # python3-dkim
except ImportError:
    dkim = None

DOMAIN = "dkim.example"
KEYS = {
    # selector: (key file, algorithm)
    "rsa2048": ("test-only-rsa2048.pem", "rsa-sha256"),
    "rsa1024": ("test-only-rsa1024.pem", "rsa-sha256"),
    "ed25519": ("test-only-ed25519.pem", "ed25519-sha256"),
}
CANONICALIZATIONS = [(h, b) for h in ("simple", "relaxed") for b in ("simple", "relaxed")]
SIGNED_FIELDS = ["from", "to", "subject", "date", "message-id", "reply-to", "cc"]
TAMPERS = ["none", "none", "none", "body-changed", "header-changed", "body-whitespace",
           "header-whitespace", "body-appended", "from-added", "blank-lines-added",
           "header-name-case", "header-refolded", "signature-b-changed"]


def key_material(work):
    """Key files in the forms each signer reads, and the key records."""
    keys = {}
    records = {}
    for selector, (name, algorithm) in KEYS.items():
        source = os.path.join(FIXTURES, "keys", name)
        records[selector] = "v=DKIM1; k=%s; p=%s" % (
            "ed25519" if algorithm.startswith("ed25519") else "rsa", make_key_zone.p_value(name))
        entry = {"algorithm": algorithm, "pem": source}
        if algorithm == "rsa-sha256":
            traditional = os.path.join(work, selector + ".rsa.pem")
            subprocess.run(["openssl", "rsa", "-in", source, "-traditional", "-out", traditional],
                           check=True, capture_output=True)
            entry["traditional"] = traditional
            with open(traditional, "rb") as f:
                entry["dkimpy"] = f.read()
        else:
            der = subprocess.run(["openssl", "pkey", "-in", source, "-outform", "DER"],
                                 check=True, capture_output=True).stdout
            entry["dkimpy"] = base64.b64encode(der[-32:])
        keys[selector] = entry
    key_file = os.path.join(work, "keys.txt")
    with open(key_file, "w") as f:
        for selector, record in records.items():
            f.write("%s._domainkey.%s %s\n" % (selector, DOMAIN, record))
    return keys, records, key_file


def random_words(rng, count):
    words = ["mail", "dinner", "report", "the", "and", "quarterly", "caf\u00e9", "status", "OK",
             "sign", "key", "DNS", "zone", "forward", "list"]
    return " ".join(rng.choice(words) for _ in range(count))


def make_message(rng, number):
    """A message with CRLF lines: ordinary fields, some odd ones, a body of
    several shapes."""
    fields = [
        ("From", " Alice Example <alice@%s>" % DOMAIN),
        ("To", " Bob <bob@example.net>"),
        ("Subject", " %s %d" % (random_words(rng, rng.randint(1, 6)), number)),
        ("Date", " Sun, 3 Jan 2027 07:%02d:00 +0000" % (number % 60)),
        ("Message-ID", " <%d.%d@%s>" % (number, rng.randint(0, 10 ** 6), DOMAIN)),
    ]
    shape = rng.choice(["plain", "folded", "tabs", "empty-value", "upper-name", "odd-name", "long",
                        "repeated", "cc"])
    if shape == "folded":
        fields[2] = ("Subject", " %s\r\n\t%s\r\n  %s" % (random_words(rng, 3), random_words(rng, 2),
                                                       random_words(rng, 2)))
    elif shape == "tabs":
        fields[1] = ("To", "\t Bob\t\t<bob@example.net>  \t")
    elif shape == "empty-value":
        fields.append(("Cc", ""))
    elif shape == "upper-name":
        fields[2] = ("SUBJECT", fields[2][1])
    elif shape == "odd-name":
        fields.append(("X-Odd.Name_9", "no space after the colon"))
    elif shape == "long":
        fields.append(("X-Long", " " + "x" * 900))
    elif shape == "repeated":
        fields.insert(0, ("Received", " from a by b; Sun, 3 Jan 2027 07:00:00 +0000"))
        fields.insert(0, ("Received", " from b by c; Sun, 3 Jan 2027 07:00:01 +0000"))
    elif shape == "cc":
        fields.append(("Cc", " carol@example.org,\r\n dave@example.org"))
    header = "".join("%s:%s\r\n" % field for field in fields)
    body_shape = rng.choice(["lines", "trailing-space", "blank-end", "empty", "no-final-crlf",
                             "whitespace-lines", "eight-bit", "long-lines"])
    lines = [random_words(rng, rng.randint(0, 12)) for _ in range(rng.randint(1, 30))]
    if body_shape == "lines":
        body = "\r\n".join(lines) + "\r\n"
    elif body_shape == "trailing-space":
        body = "\r\n".join(line + "  \t" for line in lines) + "\r\n"
    elif body_shape == "blank-end":
        body = "\r\n".join(lines) + "\r\n\r\n\r\n\r\n"
    elif body_shape == "empty":
        body = ""
    elif body_shape == "no-final-crlf":
        body = "\r\n".join(lines)
    elif body_shape == "whitespace-lines":
        body = "\r\n".join(lines + ["   ", "\t", ""] + lines) + "\r\n"
    elif body_shape == "eight-bit":
        body = "\r\n".join(lines) + "\r\nGr\u00fc\u00dfe, \u00e9t\u00e9\r\n"
    else:
        body = "\r\n".join(lines) + "\r\n" + ("y" * 2000) + "\r\n"
    return (header + "\r\n" + body).encode("utf-8"), shape, body_shape


def tamper(message, how, rng):
    head, _, body = message.partition(b"\r\n\r\n")
    if how == "body-changed":
        body = body + b"tampered\r\n" if not body.strip() else body.replace(b"a", b"A", 1) if b"a" in body else b"X" + body
    elif how == "header-changed":
        head = head.replace(b"Bob <bob@example.net>", b"Eve <eve@example.net>")
    elif how == "body-whitespace":
        body = body.replace(b" ", b"  ", 3).replace(b"\r\n", b"  \r\n", 1)
    elif how == "header-whitespace":
        head = head.replace(b"To: ", b"To:     ", 1).replace(b"To:\t", b"To:  \t", 1)
    elif how == "body-appended":
        body = body + b"-- \r\nappended after signing\r\n"
    elif how == "from-added":
        head = b"From: Mallory <m@evil.example>\r\n" + head
    elif how == "blank-lines-added":
        body = body + b"\r\n\r\n"
    elif how == "header-name-case":
        head = head.replace(b"\r\nTo:", b"\r\nTO:", 1)
    elif how == "header-refolded":
        head = head.replace(b"Bob <bob", b"Bob\r\n <bob", 1)
    elif how == "signature-b-changed":
        at = head.find(b"b=", head.find(b"bh=") + 3)
        while at > 0 and head[at - 1:at] not in (b" ", b";", b"\t", b"\n"):
            at = head.find(b"b=", at + 2)
        if at > 0:
            i = at + 2
            while head[i:i + 1] in (b" ", b"\t", b"\r", b"\n"):
                i += 1
            c = head[i:i + 1]
            head = head[:i] + (b"B" if c != b"B" else b"C") + head[i + 1:]
    return head + b"\r\n\r\n" + body


def sign_dkimpy(message, key, selector, canonicalization, length, oversign):
    fields = [f.encode() for f in SIGNED_FIELDS]
    if oversign:
        fields = [b"from", b"subject"] + fields
    signature = dkim.sign(message, selector.encode(), DOMAIN.encode(), key["dkimpy"],
                          canonicalize=(canonicalization[0].encode(), canonicalization[1].encode()),
                          include_headers=fields, length=length,
                          signature_algorithm=key["algorithm"].encode())
    return signature + message


def build(count, seed, work, opendkim_peer):
    rng = random.Random(seed)
    keys, records, key_file = key_material(work)
    messages_dir = os.path.join(work, "messages")
    os.makedirs(messages_dir, exist_ok=True)
    manifest = []
    mail_dkim_jobs = []
    for number in range(count):
        signer = ("dkimpy", "mail-dkim", "opendkim")[number % 3]
        selector = rng.choice(list(KEYS))
        if signer == "mail-dkim" and selector == "ed25519":
            selector = "rsa2048"  # Debian's Mail::DKIM signs RSA only
        key = keys[selector]
        canonicalization = CANONICALIZATIONS[(number // 3) % 4]
        length = signer != "mail-dkim" and rng.random() < 0.2
        oversign = rng.random() < 0.3
        how = rng.choice(TAMPERS)
        message, shape, body_shape = make_message(rng, number)
        entry = {"file": "%04d.eml" % number, "signer": signer, "selector": selector,
                 "algorithm": key["algorithm"], "c": "%s/%s" % canonicalization, "l": length,
                 "oversign": oversign, "tamper": how, "header_shape": shape, "body_shape": body_shape}
        path = os.path.join(messages_dir, entry["file"])
        if signer == "dkimpy":
            signed = sign_dkimpy(message, key, selector, canonicalization, length, oversign)
            with open(path, "wb") as f:
                f.write(tamper(signed, how, rng))
        elif signer == "opendkim":
            # OpenDKIM's signer refuses a body without a final CRLF.
            if not message.endswith(b"\r\n"):
                message += b"\r\n"
            signed = subprocess.run([opendkim_peer, "sign", key["traditional" if "traditional" in key else "pem"],
                                     selector, DOMAIN, canonicalization[0], canonicalization[1],
                                     key["algorithm"], "1" if length else "0", "1" if oversign else "0"],
                                    input=message, check=True, capture_output=True).stdout
            with open(path, "wb") as f:
                f.write(tamper(signed, how, rng))
        else:
            unsigned = path + ".unsigned"
            with open(unsigned, "wb") as f:
                f.write(message)
            mail_dkim_jobs.append((unsigned, path, key["traditional"], selector, DOMAIN, "%s/%s" % canonicalization,
                                   key["algorithm"], "1" if oversign else "0", how))
        manifest.append(entry)
    if mail_dkim_jobs:
        jobs = "".join(" ".join(job[:8]) + "\n" for job in mail_dkim_jobs)
        subprocess.run(["perl", os.path.join(HERE, "mail_dkim_peer.pl"), "sign"], input=jobs.encode(),
                       check=True)
        for job in mail_dkim_jobs:
            with open(job[1], "rb") as f:
                signed = f.read()
            with open(job[1], "wb") as f:
                f.write(tamper(signed, job[8], rng))
            os.remove(job[0])
    return manifest, key_file, messages_dir


def results_of_lines(output):
    results = {}
    for line in output.splitlines():
        path, result = line.rsplit(" ", 1)
        results[os.path.basename(path)] = result
    return results


def verify_all(manifest, key_file, messages_dir, kalvora, opendkim_peer):
    paths = [os.path.join(messages_dir, entry["file"]) for entry in manifest]
    verdicts = {entry["file"]: {} for entry in manifest}
    records = {}
    with open(key_file) as f:
        for line in f:
            name, record = line.rstrip("\n").split(" ", 1)
            records[name.encode()] = record.encode()
    for path in paths:
        name = os.path.basename(path)
        with open(path, "rb") as f:
            text = f.read()
        run = subprocess.run([kalvora, "--json", "dkim", path], capture_output=True)
        signatures = json.loads(run.stdout)["signatures"] if run.stdout else []
        verdicts[name]["kalvora"] = signatures[0]["result"] if signatures else "none"
        verdicts[name]["kalvora_reason"] = signatures[0]["reason"] if signatures else ""
        try:
            ok = dkim.verify(text, dnsfunc=lambda qname, timeout=5: records.get(qname.rstrip(b".").lower(), None))
            verdicts[name]["dkimpy"] = "pass" if ok else "fail"
        except Exception:  # dkimpy raises on what it cannot read
            verdicts[name]["dkimpy"] = "permerror"
    for peer, command in (("mail-dkim", ["perl", os.path.join(HERE, "mail_dkim_peer.pl"), "verify", key_file]),
                          ("opendkim", [opendkim_peer, "verify", key_file])):
        output = subprocess.run(command + paths, check=True, capture_output=True, text=True).stdout
        for name, result in results_of_lines(output).items():
            verdicts[name][peer] = result
    return verdicts


# The RFC sections that decide the cases where the peers do not agree.
DECIDING_SECTION = {
    "body-whitespace": "RFC 6376 3.4.4 (relaxed body) / 3.4.3 (simple body)",
    "header-whitespace": "RFC 6376 3.4.2 (relaxed header)",
    "header-refolded": "RFC 6376 3.4.2 (relaxed header unfolds)",
    "header-name-case": "RFC 6376 3.4.2 (relaxed header lower-cases names)",
    "body-appended": "RFC 6376 3.5 l= and 8.2",
    "blank-lines-added": "RFC 6376 3.4.3 / 3.4.4 (empty lines at the end)",
    "from-added": "RFC 6376 5.4.2 and 8.15 (over-signing)",
}


def compare(manifest, verdicts):
    peers = ("dkimpy", "mail-dkim", "opendkim")
    agreed = disagreed = undecided = 0
    listed = []
    for entry in manifest:
        verdict = verdicts[entry["file"]]
        usable = [p for p in peers if not (p == "mail-dkim" and entry["algorithm"].startswith("ed25519"))]
        passes = {verdict[p] == "pass" for p in usable}
        kalvora_pass = verdict["kalvora"] == "pass"
        if len(passes) == 1:
            if kalvora_pass == passes.pop():
                agreed += 1
            else:
                disagreed += 1
                listed.append(("KALVORA DIFFERS", entry, verdict))
        else:
            undecided += 1
            listed.append(("peers differ", entry, verdict))
    return agreed, disagreed, undecided, listed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kalvora", required=True)
    parser.add_argument("--opendkim-peer", required=True)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=6376)
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--json")
    args = parser.parse_args()
    if dkim is None or shutil.which("perl") is None:
        print("corpus.py: needs python3-dkim and libmail-dkim-perl", file=sys.stderr)
        return 77
    if not os.environ.get("KALVORA_LAB_DIR"):
        print("corpus.py: needs the DNS lab: run it under tests/lab/with-lab", file=sys.stderr)
        return 77
    work = args.work or tempfile.mkdtemp(prefix="kalvora-dkim-corpus-")
    os.makedirs(work, exist_ok=True)
    try:
        manifest, key_file, messages_dir = build(args.count, args.seed, work, args.opendkim_peer)
        verdicts = verify_all(manifest, key_file, messages_dir, args.kalvora, args.opendkim_peer)
        agreed, disagreed, undecided, listed = compare(manifest, verdicts)
        for label, entry, verdict in listed:
            section = DECIDING_SECTION.get(entry["tamper"], "RFC 6376 6.1")
            print("%s: %s (%s, %s %s, l=%s, tamper %s, header %s, body %s): %s; decided by %s" % (
                label, entry["file"], entry["signer"], entry["algorithm"], entry["c"], entry["l"],
                entry["tamper"], entry["header_shape"], entry["body_shape"],
                ", ".join("%s=%s" % (k, v) for k, v in sorted(verdict.items())), section))
        passed = sum(1 for v in verdicts.values() if v["kalvora"] == "pass")
        print("messages: %d (Kalvora passes %d); peers agree on %d, Kalvora agrees with them on %d, "
              "differs on %d; peers differ among themselves on %d" % (
                  len(manifest), passed, agreed + disagreed, agreed, disagreed, undecided))
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"manifest": manifest, "verdicts": verdicts}, f, indent=1)
        return 1 if disagreed else 0
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
