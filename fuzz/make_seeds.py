#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

Each seed is a small DNS message, real in shape or crafted to reach one
corner of the decoders: compression, pointer loops, truncated records, MX
records whose data overruns, PTR answers behind a CNAME, an MX record whose
exchange is the root name. Run it again after changing it; it rewrites only
the files whose names start with "seed-".
"""

import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
TESTS = os.path.join(HERE, "..", "tests")

TYPE_A, TYPE_CNAME, TYPE_PTR, TYPE_MX, TYPE_TXT = 1, 5, 12, 15, 16
ID_LOW = 0x81


def name(text):
    """A name in label form with its zero byte; "" is the root."""
    out = b""
    if text:
        for label in text.split("."):
            raw = label.encode("latin-1")
            out += bytes([len(raw)]) + raw
    return out + b"\x00"


def labels(text):
    """Labels without the terminating zero byte (to end in a pointer)."""
    return name(text)[:-1]


def pointer(offset):
    return struct.pack(">H", 0xC000 | offset)


def header(qd=1, an=0, ns=0, ar=0, high=0x42, flags=0x8180):
    return struct.pack(">BBHHHHH", high, ID_LOW, flags, qd, an, ns, ar)


def question(qname, qtype):
    return name(qname) + struct.pack(">HH", qtype, 1)


def record(owner, rtype, rdata, ttl=300, rdlength=None):
    length = len(rdata) if rdlength is None else rdlength
    return owner + struct.pack(">HHIH", rtype, 1, ttl, length) + rdata


def a_data(*octets):
    return bytes(octets)


def mx_data(preference, exchange):
    return struct.pack(">H", preference) + exchange


Q = pointer(12)  # the question name, always at index 12


def message(qname, qtype, answers, authority=(), qd=1, an=None, ns=None, high=0x42):
    body = header(qd=qd, an=len(answers) if an is None else an,
                  ns=len(authority) if ns is None else ns, high=high)
    body += question(qname, qtype)
    for r in answers:
        body += r
    for r in authority:
        body += r
    return body


def a_seeds():
    q = "n1.bench.example.com"
    seeds = {
        "a-one": message(q, TYPE_A, [record(Q, TYPE_A, a_data(192, 0, 2, 1))]),
        "a-cname-then-two": message("www.example.com", TYPE_A, [
            record(Q, TYPE_CNAME, labels("host") + pointer(16)),
            record(pointer(45), TYPE_A, a_data(192, 0, 2, 1)),
            record(pointer(45), TYPE_A, a_data(192, 0, 2, 2)),
        ]),
        "a-only-cname": message("www.example.com", TYPE_A, [
            record(Q, TYPE_CNAME, name("other.example.net"))]),
        "a-nxdomain": message(q, TYPE_A, []),
        "a-zero-first-octet": message(q, TYPE_A, [
            record(Q, TYPE_A, a_data(0, 1, 2, 3)), record(Q, TYPE_A, a_data(10, 0, 0, 1))]),
        "a-wrong-length": message(q, TYPE_A, [
            record(Q, TYPE_A, a_data(192, 0, 2, 1, 9)), record(Q, TYPE_A, a_data(192, 0))]),
        "a-rdata-overrun": message(q, TYPE_A, [
            record(Q, TYPE_A, a_data(192, 0, 2, 1)),
            record(Q, TYPE_A, a_data(192, 0), rdlength=4)]),
        "a-count-too-high": message(q, TYPE_A, [record(Q, TYPE_A, a_data(192, 0, 2, 1))], an=0xFFFF),
        "a-full-owner-names": message(q, TYPE_A, [
            record(name(q), TYPE_A, a_data(198, 51, 100, 7)),
            record(name("N1.Bench.Example.Com"), TYPE_A, a_data(203, 0, 113, 255))]),
        "a-truncated-header": header(an=1) + name(q)[:5],
        "a-question-runs-out": header(an=1) + labels(q),
    }
    return seeds


def mx_seeds():
    d = "example.com"
    seeds = {
        "mx-ties": message(d, TYPE_MX, [
            record(Q, TYPE_MX, mx_data(20, labels("b") + Q)),
            record(Q, TYPE_MX, mx_data(10, labels("a") + Q)),
            record(Q, TYPE_MX, mx_data(10, labels("c") + Q)),
        ]),
        "mx-65535": message(d, TYPE_MX, [
            record(Q, TYPE_MX, mx_data(65535, name("last.example.net"))),
            record(Q, TYPE_MX, mx_data(10, name("first.example.net"))),
        ]),
        "mx-mail-plus-pointer": message("example.org", TYPE_MX, [
            record(Q, TYPE_MX, mx_data(5, labels("mail") + Q))]),
        "mx-cname-first": message(d, TYPE_MX, [
            record(Q, TYPE_CNAME, name("alias.example.net")),
            record(Q, TYPE_MX, mx_data(10, name("mx.example.net")))]),
        "mx-root-exchange": message(d, TYPE_MX, [record(Q, TYPE_MX, mx_data(0, name("")))]),
        "mx-root-then-host": message(d, TYPE_MX, [
            record(Q, TYPE_MX, mx_data(0, name(""))),
            record(Q, TYPE_MX, mx_data(10, name("mx.example.net")))]),
        "mx-space-exchange": message(d, TYPE_MX, [record(Q, TYPE_MX, mx_data(1, name("  ")))]),
        "mx-rdata-shorter-than-name": message(d, TYPE_MX, [
            record(Q, TYPE_MX, mx_data(10, name("mx.example.net")), rdlength=6),
            record(Q, TYPE_MX, mx_data(20, name("mx2.example.net")))]),
        "mx-rdata-past-end": message(d, TYPE_MX, [
            record(Q, TYPE_MX, mx_data(10, name("mx.example.net")), rdlength=400)]),
        "mx-preference-cut": message(d, TYPE_MX, [record(Q, TYPE_MX, b"\x00", rdlength=2)]),
        "mx-self-pointer": None,  # filled below: needs its own offset
        "mx-pointer-pair": None,
        "mx-count-too-high": message(d, TYPE_MX, [
            record(Q, TYPE_MX, mx_data(10, name("mx.example.net")))], an=300),
    }
    # An exchange that is a pointer to itself.
    base = header(an=1) + question(d, TYPE_MX)
    rec_start = len(base)
    exch = rec_start + 2 + 10 + 2
    seeds["mx-self-pointer"] = base + record(Q, TYPE_MX, mx_data(10, pointer(exch)))
    # Two labels that point at each other.
    first = exch
    second = exch + 4  # after "\x01a" + pointer
    seeds["mx-pointer-pair"] = base + record(
        Q, TYPE_MX, mx_data(10, b"\x01a" + pointer(second) + b"\x01b" + pointer(first)))
    # A name that lies beyond byte 255, reached by a later pointer.
    long_label = "x" * 60
    base = header(an=6) + question(d, TYPE_MX)
    body = base
    exchanges = []
    for i in range(5):
        exchanges.append(len(body) + 14)
        body += record(Q, TYPE_MX, mx_data(10 + i, name("%s%d.example.net" % (long_label, i))))
    assert exchanges[-1] > 255
    body += record(Q, TYPE_MX, mx_data(1, labels("near") + pointer(exchanges[-1])))
    seeds["mx-pointer-beyond-255"] = body
    # Many records, each exchange compressed against the question.
    many = [record(Q, TYPE_MX, mx_data((i * 37) % 50, labels("mx%02d" % i) + Q)) for i in range(60)]
    seeds["mx-many"] = message(d, TYPE_MX, many)
    return seeds


def ptr_seeds():
    q = "10.2.0.192.in-addr.arpa"
    seeds = {
        "ptr-one": message(q, TYPE_PTR, [record(Q, TYPE_PTR, name("mail.example.net"))]),
        "ptr-cname": message(q, TYPE_PTR, [
            record(Q, TYPE_CNAME, name("10.0/26.2.0.192.in-addr.arpa")),
            record(name("10.0/26.2.0.192.in-addr.arpa"), TYPE_PTR, name("host.example.net"))]),
        "ptr-two": message(q, TYPE_PTR, [
            record(Q, TYPE_PTR, name("host-a.example.net")),
            record(Q, TYPE_PTR, name("host-b.example.net"))]),
        "ptr-authority": message(q, TYPE_PTR, [record(Q, TYPE_PTR, name("mail.example.net"))],
                                 authority=[record(pointer(23), 2, name("ns.example.net"))]),
        "ptr-short-target": message(q, TYPE_PTR, [record(Q, TYPE_PTR, name("a.b.c"))]),
        "ptr-high-character": message(q, TYPE_PTR, [
            record(Q, TYPE_PTR, name("mail.example.ne\xe9"))]),
        "ptr-backslash": message(q, TYPE_PTR, [record(Q, TYPE_PTR, name("mail\\x.example.net"))]),
        "ptr-long-labels": message(q, TYPE_PTR, [
            record(Q, TYPE_PTR, name("averyveryverylonglabel1.anotherverylonglabel2.example"))]),
        "ptr-compressed-target": message(q, TYPE_PTR, [
            record(Q, TYPE_PTR, labels("host") + pointer(23))]),
        "ptr-rdata-overrun": message(q, TYPE_PTR, [
            record(Q, TYPE_PTR, name("mail.example.net"), rdlength=200)]),
        "ptr-self-pointer": None,
        "ptr-last-short": message(q, TYPE_PTR, [
            record(Q, TYPE_PTR, name("first.example.net")), record(Q, TYPE_PTR, name("a.b"))]),
    }
    base = header(an=1) + question(q, TYPE_PTR)
    data_start = len(base) + 12
    seeds["ptr-self-pointer"] = base + record(Q, TYPE_PTR, labels("x") + pointer(data_start))
    return seeds


def with_offset(offset, body):
    return struct.pack(">H", offset) + body


def name_seeds(mx, ptr):
    seeds = {
        "name-question": with_offset(12, mx["mx-ties"]),
        "name-root": with_offset(0, b"\x00"),
        "name-plain": with_offset(0, name("mail.example.com")),
        "name-cut-label": with_offset(0, b"\x04mai"),
        "name-cut-pointer": with_offset(0, b"\xc0"),
        "name-forward-pointer": with_offset(0, pointer(2) + name("example.com")),
        "name-self-pointer": with_offset(0, pointer(0)),
        "name-label-then-self": with_offset(0, b"\x01a" + pointer(0)),
        "name-pointer-pair": with_offset(4, b"\x01a" + pointer(4) + b"\x01b" + pointer(0)),
        "name-reserved-label-type": with_offset(0, b"\x41abc\x00"),
        "name-dot-in-label": with_offset(0, b"\x03a.b\x03com\x00"),
        "name-chain": with_offset(25, name("com") + labels("example") + pointer(0) +
                                  labels("mail") + pointer(5) + b"\x00" * 3 + labels("x") +
                                  pointer(13)),
        "name-exchange-compressed": with_offset(len(header()) + len(question("example.com", TYPE_MX)) + 14,
                                               mx["mx-mail-plus-pointer"]),
        "name-ptr-cname": with_offset(12 + len(name("10.2.0.192.in-addr.arpa")) + 4 + 12,
                                      ptr["ptr-cname"]),
        "name-offset-past-end": with_offset(0xFFFF, b"\x00\x00"),
    }
    return seeds


QUERIES = [
    ("mail.example.com", 0), ("n1.Bench.Example.COM", 1),
    ("10.2.0.192.in-addr.arpa", 2), ("example.org.", 3),
]


def accept_seeds():
    seeds = {}
    high = 0x5A

    def choice(name_index, type_index, flags=0):
        return bytes([name_index | (type_index << 2) | flags, high])

    types = [TYPE_A, TYPE_MX, TYPE_PTR, TYPE_TXT]
    for qname, index in QUERIES:
        for type_index, qtype in enumerate(types):
            if (index + type_index) % 2:
                continue
            answer = message(qname, qtype, [record(Q, TYPE_A, a_data(192, 0, 2, 1))], high=high)
            if qname.endswith("."):
                answer = header(an=1, high=high) + name(qname[:-1]) + b"\x00" + \
                    struct.pack(">HH", qtype, 1) + record(Q, TYPE_A, a_data(192, 0, 2, 1))
            seeds["accept-%d-%d" % (index, type_index)] = choice(index, type_index) + answer
    seeds["accept-upper-case"] = choice(0, 1) + message("MAIL.EXAMPLE.COM", TYPE_MX, [], high=high)
    seeds["accept-wrong-port"] = choice(0, 0, 0x20) + message("mail.example.com", TYPE_A, [], high=high)
    seeds["accept-wrong-address"] = choice(0, 0, 0x10) + message("mail.example.com", TYPE_A, [], high=high)
    seeds["accept-wrong-id"] = choice(0, 0) + message("mail.example.com", TYPE_A, [], high=high + 1)
    seeds["accept-wrong-question"] = choice(0, 0) + message("mail.example.net", TYPE_A, [], high=high)
    seeds["accept-wrong-type"] = choice(0, 0) + message("mail.example.com", TYPE_MX, [], high=high)
    seeds["accept-no-question"] = choice(0, 0) + header(qd=0, an=0, high=high)
    seeds["accept-no-question-answers"] = choice(0, 0) + header(qd=0, an=1, high=high) + \
        record(name("mail.example.com"), TYPE_A, a_data(192, 0, 2, 1))
    seeds["accept-short"] = choice(0, 0) + header(high=high)[:11]
    seeds["accept-question-cut"] = choice(0, 0) + header(high=high) + name("mail.example.com")
    seeds["accept-compressed-question"] = choice(0, 0) + header(high=high) + pointer(0) + \
        struct.pack(">HH", TYPE_A, 1)
    seeds["accept-long-label"] = choice(0, 0) + header(high=high) + b"\x50" + b"m" * 80 + b"\x00" + \
        struct.pack(">HH", TYPE_A, 1)
    return seeds


def txt_data(*strings):
    """TXT record data: each string after its length byte."""
    out = b""
    for text in strings:
        raw = text.encode("latin-1")
        out += bytes([len(raw)]) + raw
    return out


def txt_seeds():
    q = "example.org"
    spf = "v=spf1 ip4:192.0.2.0/24 a mx -all"
    seeds = {
        "txt-one": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data(spf))]),
        "txt-other-first": message(q, TYPE_TXT, [
            record(Q, TYPE_TXT, txt_data("site-verification=abc")),
            record(Q, TYPE_TXT, txt_data("v=spf1 mx"))]),
        "txt-spf-then-other": message(q, TYPE_TXT, [
            record(Q, TYPE_TXT, txt_data("v=spf1 a")),
            record(Q, TYPE_TXT, txt_data("site-verification=abc"))]),
        "txt-split": message(q, TYPE_TXT, [
            record(Q, TYPE_TXT, txt_data("v=spf1 ip4:192.0.2.0/24", " ipv4:198.51.100.1 ~all x"))]),
        "txt-split-ending-lengths": message(q, TYPE_TXT, [
            record(Q, TYPE_TXT, b"\x08v=spf1 a" + b"\xc1" + b" mx" + b"\xe0" + b" ?all")]),
        "txt-sender-id": message(q, TYPE_TXT, [
            record(Q, TYPE_TXT, txt_data("v=spf2.0/mfrom,pra ip4:192.0.2.1 -all"))]),
        "txt-upper-case": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data("V=SPF1 A -ALL"))]),
        "txt-high-tail": message(q, TYPE_TXT, [
            record(Q, TYPE_TXT, txt_data("v=spf1 a \xe9\xc9\xff\x9f\x8a"))]),
        "txt-blank-runs": message(q, TYPE_TXT, [
            record(Q, TYPE_TXT, txt_data("v=spf1" + " " * 40 + "a\t\tmx"))]),
        "txt-no-spf": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data("hello"))]),
    }
    full = message(q, TYPE_TXT, [])
    body = "v=spf1 " + "a" * (2048 - len(full) - 12 - 1 - 7)
    seeds["txt-fills-the-buffer"] = message(q, TYPE_TXT, [record(Q, TYPE_TXT, b"\xff" + body.encode())])
    return seeds


def macro_seeds():
    seeds = {
        "macros-supported": "192.0.2.1\nmail.example.org\nfirst-last+tag\n"
                            "v=spf1 exists:%{ir}.%{v}.%{d} a:%{s} %{l-} %{l+} %{l1r+} %{o2} %{d1} "
                            "%{p} %{p2} %{p1} %{i} %{h} %{r} -all",
        "macros-unsupported": "192.0.2.1\nexample.org\nuser\nv=spf1 %{c} %{t} %{d3} %{ir2} %% %_ %-",
        "macros-upper-case": "\nEXAMPLE.org\nUser\nV=SPF1 EXISTS:%{L}.%{D}",
        "macros-values-with-macros": "192.0.2.1\n%{d}%{h}%{r}%{o}\n%{d}%{s}\n" + "%{s}%{o}%{l}" * 40,
        "macros-no-braces": "192.0.2.1\nexample.org\nuser\nv=spf1 a mx -all",
        "macros-one-label": "\nlocalhost\n\n%{d2} %{d1} %{o2}",
    }
    return {key: value.encode("latin-1") for key, value in seeds.items()}


def check_seeds():
    seeds = {
        "check-every-mechanism": "v=spf1 a a/24 a:example.org a:example.org/24 a:192.0.2.1 mx mx/24 "
                                 "mx:example.org/16 ptr ptr:example.org ip4:192.0.2.0/24 "
                                 "ipv4:192.0.2.1 exists:1.2.0.192.bl.example.org -all",
        "check-qualifiers": "v=spf1 -ip4:192.0.2.1 ~a ?mx +ptr +all",
        "check-prefixes": "v=spf1 ip4:192.0.2.0/024 ip4:192.0.2.0/33 ip4:192.0.2.0/-1 "
                          "ip4:192.0.2.0/99999 a/abc mx/2.5 a:x/24/8",
        "check-repeats": "v=spf1 " + "A:EXAMPLE.org a:example.org " * 20 + "-all",
        "check-nothing-asks": "v=spf1 ip6:2001:db8::1 include:example.net redirect=x exp=y all",
        "check-blank-runs": "v=spf1    mx   ptr:   exists:  a:",
    }
    return {key: value.encode("latin-1") for key, value in seeds.items()}


def cid_answer_seeds():
    q = "_ep.example.com"
    record_text = '<ep xmlns="http://ms.net/1"><out><m><a>192.0.2.1</a><mx/></m></out></ep>'
    return {
        "cid-one-string": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data(record_text))]),
        "cid-split-strings": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data(
            '<ep xmlns="http://ms.net/1"><out>', "\t<a>192.0.2.1</a>\r\n", "</out></ep>"))]),
        "cid-upper-case": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data(
            "<EP XMLNS='HTTP://MS.NET/1'><OUT><A>192.0.2.1</A></OUT></EP>"))]),
        "cid-two-records": message(q, TYPE_TXT, [
            record(Q, TYPE_TXT, txt_data("v=spf1 -all")),
            record(Q, TYPE_TXT, txt_data(record_text))]),
        "cid-no-namespace": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data(
            "<ep xmlns='urn:x'><out></out></ep>"))]),
        "cid-high-bytes": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data(
            "<ep xmlns='http://ms.net/1'>\xc9\xa8[\x81\xc0tail"))]),
        "cid-rdata-overrun": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data(record_text),
                                                          rdlength=900)]),
        "cid-full-size": message(q, TYPE_TXT, [record(Q, TYPE_TXT, txt_data(
            "<ep xmlns='http://ms.net/1'>", *(["x" * 120] * 16)))]),
    }


def cid_record_seeds():
    """First byte: the connecting address; the rest: the record text."""
    def seed(address_index, text):
        return bytes([address_index]) + text
    head = b"<ep xmlns=http://ms.net/1><out><m>"
    tail = b"</m></out></ep>"
    return {
        "check-address": seed(0, head + b"<a>192.0.2.1</a>" + tail),
        "check-range": seed(2, head + b"<r>192.0.2.0/24</r><r>10.0.0.0/-8</r><r>x/99999</r>" + tail),
        "check-mx": seed(0, head + b"<mx/><mx><mx />" + tail),
        "check-self-reference": seed(0, head + b"<indirect>example.com</indirect>" + tail),
        "check-many-references": seed(3, head + b"<indirect>a.example</indirect>" * 30 + tail),
        "check-no-mail-servers": seed(0, head + b"<a>192.0.2.1</a><NoMailServers/>" + tail),
        "check-line-breaks": seed(0, head + b"<a>192.0.2.1\r\n</a><a>192.0.2.1\n</a><m\r\nx/>" + tail),
        "check-no-closing-tags": seed(1, b"<ep><out><a>192.0.2.1"),
        "check-inbound": seed(0, b"<ep><in><a>192.0.2.1</a></in><out></out></ep>"),
        # Empty labels that would end the name early, before a type of the
        # author's choosing (the empty label and the length 15 of the next
        # one read as type 15: a mail-exchanger question), and one trailing
        # dot, which is the root.
        "check-empty-labels": seed(0, head + b"<indirect>a...mxmxmxmxmxmxmxm</indirect>"
                                   b"<indirect>.example.com</indirect><indirect>example.com..</indirect>"
                                   b"<indirect>example.com.</indirect>" + tail),
    }


def zone_txt_records(path):
    """The TXT data of a zone file's records, its strings joined."""
    records = []
    with open(path, encoding="latin-1") as zone:
        for line in zone:
            line = line.split(";", 1)[0] if '"' not in line else line
            if re.search(r"\sTXT\s", line):
                records.append("".join(re.findall(r'"([^"]*)"', line)))
    return records


def dmarc_record_seeds():
    """The policy records of the lab's zones, one answer per name, and
    records of the unit tests that reach the parser's corners."""
    zones = os.path.join(TESTS, "lab", "zones")
    seeds = {}
    for zone in ("dmarc.example.zone", "policies.example.zone"):
        records = [r for r in zone_txt_records(os.path.join(zones, zone)) if "DMARC" in r]
        for index, record in enumerate(records):
            seeds["%s-%d" % (zone.split(".")[0], index)] = record
        seeds["%s-answer" % zone.split(".")[0]] = "\n".join(records)
    seeds.update({
        "blanks-around-version": "  v = DMARC1 ;p=reject",
        "every-tag": "v=DMARC1; p=Quarantine; sp=reject; adkim=s; aspf=S; pct=25; fo=1:d; "
                     "rua=mailto:agg@example.com,mailto:second@example.net!10m; "
                     "ruf=mailto:f@example.com; x=ignored",
        "bad-values": "v=DMARC1; p=none; pct=99999999999999999999; adkim=x; fo=2",
        "report-address-only": "v=DMARC1; p=block; rua=mailto:r@example.com",
        "tag-twice": "v=DMARC1; p=none; p=reject",
        "tag-without-value": "v=DMARC1; p",
        "lower-case-version": "v=dmarc1; p=none\nv=DMARC10; p=none\np=none; v=DMARC1",
    })
    return {key: value.encode("latin-1") for key, value in seeds.items()}


def header_section(path):
    """A message file up to the end of its header section."""
    with open(path, "rb") as message:
        body = message.read()
    for end in (b"\r\n\r\n", b"\n\n"):
        if end in body:
            return body[:body.index(end) + len(end)]
    return body


def dmarc_from_seeds():
    """The headers of the tests' messages, and From fields of the unit
    tests: groups, routes, comments, quoted strings, two fields."""
    seeds = {}
    messages = os.path.join(TESTS, "cli", "messages")
    for entry in ("crlf.eml", "maildir_lf.eml", "dkim_signed.eml", "list_post.eml", "exim_bounce.eml"):
        seeds["message-" + entry.split(".")[0]] = header_section(os.path.join(messages, entry))
    fields = {
        "display-name": "From: \"Doe, Joe\" <joe@example.com>\r\n\r\n",
        "address-in-name": "From: \"x@evil.example\" <joe@example.com>\r\n\r\n",
        "comment": "From: joe@example.com (Joe, the @ man)\r\n\r\n",
        "folded": "From: Joe\r\n <joe@example.com>\r\n\r\n",
        "route": "From: <@route.example:joe@example.com>\r\n\r\n",
        "quoted-local-part": "From: \"joe@\"@example.com.\r\n\r\n",
        "group": "From: team: joe@example.com;\r\n\r\n",
        "empty-group": "From: undisclosed:;\r\n\r\n",
        "two-fields": "From: a@example.com\r\nFrom: b@example.com\r\n\r\n",
        "two-addresses": "From: a@example.com, b@example.com\r\n\r\n",
        "literal": "From: joe@[192.0.2.1]\r\n\r\n",
        "from-in-body": "Subject: x\n\nFrom: a@example.com\n",
    }
    seeds.update({key: value.encode("latin-1") for key, value in fields.items()})
    return seeds


def write(target, seeds):
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    for entry in os.listdir(directory):
        if entry.startswith("seed-"):
            os.remove(os.path.join(directory, entry))
    for key, body in sorted(seeds.items()):
        with open(os.path.join(directory, "seed-" + key), "wb") as out:
            out.write(body)
    return len(seeds)


def main():
    a = a_seeds()
    mx = mx_seeds()
    ptr = ptr_seeds()
    total = 0
    total += write("decode_a_answers", {**a, **{k: v for k, v in mx.items() if k in ("mx-ties",)}})
    total += write("decode_mx_answers", {**mx, "a-one": a["a-one"], "a-truncated-header": a["a-truncated-header"]})
    total += write("decode_ptr_answer", {**ptr, "a-one": a["a-one"]})
    total += write("decode_dns_name", name_seeds(mx, ptr))
    total += write("is_acceptable_answer", accept_seeds())
    total += write("extract_spf_record", txt_seeds())
    total += write("expand_macros", macro_seeds())
    total += write("check_spf", check_seeds())
    total += write("extract_cid_record", cid_answer_seeds())
    total += write("check_cid", cid_record_seeds())
    total += write("dmarc_record", dmarc_record_seeds())
    total += write("dmarc_from", dmarc_from_seeds())
    print("wrote %d seeds under %s" % (total, CORPUS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
