#!/usr/bin/env python3
"""Writes tests/lab/zones/budget.example.zone: records that make one verdict
ask thousands of questions or wait on a server that never answers, and one
deep but legitimate policy beside them. Every answer fits in 512 bytes.

Run it again after a change here and commit both files."""

import pathlib

ZONE = "budget.example"
# Mail exchangers per answer: 20 MX records under a name of about 40
# characters stay below 512 bytes.
EXCHANGERS = 20
LEVEL_ONE = "abcd"
LEVEL_TWO = 7
MX_TERMS = "abcdefghij"
CID_REFERENCES = 9
CID_MX_ELEMENTS = 75
CID_HEAD = "<ep xmlns='http://ms.net/1'><out><m>"
CID_TAIL = "</m></out></ep>"


def txt(*strings):
    """TXT data of several strings; each at most 255 bytes."""
    for piece in strings:
        assert len(piece) <= 255, piece
    return " ".join('"%s"' % piece for piece in strings)


def chunks(elements, size):
    return ["".join(elements[i:i + size]) for i in range(0, len(elements), size)]


def exchangers(owner):
    return ["%-34s MX    %d x%d.%s." % (owner, 10 + n, n, ZONE) for n in range(1, EXCHANGERS + 1)]


def spf_fan_out():
    lines = [
        "; The SPF fan-out: fanout includes four records, each of which includes",
        "; seven more (28 includes over two levels). Each of those 28 names ten",
        "; mail exchanger terms made distinct by %{d}, and every such name has",
        "; %d exchangers, each asked for its addresses: one verdict would ask" % EXCHANGERS,
        "; 33 records and 280 x %d further questions." % (EXCHANGERS + 1),
        "fanout %s TXT   %s" % (" " * 27, txt("v=spf1 " + " ".join(
            "include:%s.%%{d}" % one for one in LEVEL_ONE) + " -all")),
    ]
    for one in LEVEL_ONE:
        lines.append("%-34s TXT   %s" % ("%s.fanout" % one, txt("v=spf1 " + " ".join(
            "include:%d.%%{d}" % two for two in range(1, LEVEL_TWO + 1)) + " -all")))
    for one in LEVEL_ONE:
        for two in range(1, LEVEL_TWO + 1):
            leaf = "%d.%s.fanout" % (two, one)
            lines.append("%-34s TXT   %s" % (leaf, txt("v=spf1 " + " ".join(
                "mx:%s.%%{d}" % term for term in MX_TERMS) + " -all")))
            lines += exchangers("*." + leaf)
    lines += ["%-34s A     192.0.2.%d" % ("x%d" % n, n) for n in range(1, EXCHANGERS + 1)]
    return lines


def silent_chain():
    return [
        "; The silent chain: ten a terms into a zone whose only server, the",
        "; lab's silent server, never answers (%{d} is silent.budget.example).",
        "%-34s TXT   %s" % ("silent", txt("v=spf1 " + " ".join(
            "a:%d.quiet.%%{d}" % n for n in range(1, 11)) + " -all")),
        "%-34s NS    ns.quiet.silent.%s." % ("quiet.silent", ZONE),
        "%-34s A     127.0.0.4" % "ns.quiet.silent",
    ]


def cid_fan_out():
    lines = [
        "; The Caller-ID fan-out: nine references to records of %d <mx/>"
        % CID_MX_ELEMENTS,
        "; elements each; every element asks for the mail exchangers of cid",
        "; and their addresses: 9 x %d x %d questions." % (CID_MX_ELEMENTS, EXCHANGERS + 1),
    ]
    references = ["<indirect>r%d.cid.%s</indirect>" % (n, ZONE)
                  for n in range(1, CID_REFERENCES + 1)]
    lines.append("%-34s TXT   %s" % ("_ep.cid", txt(
        CID_HEAD + "".join(references[:4]), "".join(references[4:]) + CID_TAIL)))
    elements = ["<mx/>"] * CID_MX_ELEMENTS
    # String boundaries fall between elements: the length byte of the next
    # string then trails an element's ">", where the check ignores it.
    strings = chunks(elements, 40)
    strings[0] = CID_HEAD + strings[0]
    strings[-1] += CID_TAIL
    for n in range(1, CID_REFERENCES + 1):
        lines.append("%-34s TXT   %s" % ("_ep.r%d.cid" % n, txt(*strings)))
    lines += exchangers("cid")
    return lines


def deep_policy():
    return [
        "; A deep but legitimate policy: four include levels, mail exchangers",
        "; with several hosts at the deepest level, and a redirect when nothing",
        "; of that allowed the address.",
        "%-34s TXT   %s" % ("deep", txt(
            "v=spf1 ip4:203.0.113.200 include:d1.%s redirect=tail.%s" % (ZONE, ZONE))),
        "%-34s TXT   %s" % ("d1", txt("v=spf1 include:d2.%s -all" % ZONE)),
        "%-34s TXT   %s" % ("d2", txt("v=spf1 include:d3.%s ~all" % ZONE)),
        "%-34s TXT   %s" % ("d3", txt("v=spf1 include:d4.%s ?all" % ZONE)),
        "%-34s TXT   %s" % ("d4", txt("v=spf1 ip4:203.0.113.204 mx:mail.%s -all" % ZONE)),
        "%-34s MX    10 m1.%s." % ("mail", ZONE),
        "%-34s MX    20 m2.%s." % ("mail", ZONE),
        "%-34s MX    30 m3.%s." % ("mail", ZONE),
        "%-34s A     198.51.100.61" % "m1",
        "%-34s A     198.51.100.62" % "m2",
        "%-34s A     198.51.100.63" % "m3",
        "%-34s TXT   %s" % ("tail", txt("v=spf1 a:host.tail.%s -all" % ZONE)),
        "%-34s A     203.0.113.210" % "host.tail",
    ]


def main():
    lines = [
        "; %s: written by tests/lab/make_budget_zone.py; edit that, not this." % ZONE,
        "$ORIGIN %s." % ZONE,
        "$TTL 300",
        "@ SOA ns.%s. hostmaster.%s. 1 3600 600 86400 300" % (ZONE, ZONE),
        "@ NS  ns.%s." % ZONE,
        "ns A  127.0.0.2",
        "",
    ]
    for section in (spf_fan_out(), silent_chain(), cid_fan_out(), deep_policy()):
        lines += section + [""]
    target = pathlib.Path(__file__).resolve().parent / "zones" / (ZONE + ".zone")
    target.write_text("\n".join(lines))


if __name__ == "__main__":
    main()
