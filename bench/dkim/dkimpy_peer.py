#!/usr/bin/python3
"""dkimpy_peer.py KEYS ROUNDS FILE...: dkimpy's verification per message, in
microseconds, with the keys of KEYS (lines "name record") answered without
DNS; prints the microseconds and the messages that passed."""

import sys
import time

import dkim


def main():
    keys = {}
    with open(sys.argv[1]) as f:
        for line in f:
            name, record = line.rstrip("\n").split(" ", 1)
            keys[name.encode()] = record.encode()
    rounds = int(sys.argv[2])
    messages = []
    for path in sys.argv[3:]:
        with open(path, "rb") as f:
            messages.append(f.read())

    def dnsfunc(name, timeout=5):
        return keys.get(name.rstrip(b".").lower())

    def verify(message):
        try:
            return dkim.verify(message, dnsfunc=dnsfunc)
        except Exception:  # what dkimpy cannot read does not pass
            return False

    passed = sum(1 for message in messages if verify(message))
    start = time.perf_counter()
    for _ in range(rounds):
        for message in messages:
            verify(message)
    micros = (time.perf_counter() - start) * 1e6 / (rounds * len(messages))
    print("%.1f %d" % (micros, passed))


if __name__ == "__main__":
    main()
