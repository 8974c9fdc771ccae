#!/usr/bin/python3
"""Runs the cases of the SPF benchmark through pyspf, the peer.

    pyspf_peer.py CASES SERVER

CASES holds one case a line: sender, address and HELO name, separated by
blanks. SERVER is the name server to ask, which must be a loopback address.
Prints one JSON object: the seconds the checks took (without start-up) and
the pyspf result of each case, in order.
"""

import ipaddress
import json
import sys
import time

import DNS
import spf


def main():
    cases_file, server = sys.argv[1], sys.argv[2]
    if not ipaddress.ip_address(server).is_loopback:
        sys.exit("pyspf_peer: %s is not a loopback address" % server)
    DNS.defaults["server"] = [server]
    with open(cases_file) as f:
        cases = [line.split() for line in f if line.strip()]
    results = []
    start = time.perf_counter()
    for sender, address, helo in cases:
        result, _ = spf.check2(i=address, s=sender, h=helo)
        results.append(result)
    seconds = time.perf_counter() - start
    if any(not ipaddress.ip_address(s).is_loopback for s in DNS.defaults["server"]):
        sys.exit("pyspf_peer: pyspf asked a server that is not on loopback")
    print(json.dumps({"seconds": seconds, "results": results}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
