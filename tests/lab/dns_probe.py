#!/usr/bin/env python3
"""Asks one DNS question over UDP and prints the answer, one record a line.

  dns_probe.py [--wait SECONDS] SERVER NAME [TYPE]

Used by with-lab to wait until a server answers (it asks again every 100 ms
until --wait runs out; exit status 1 when nothing answered) and by hand to
see what a lab server says.
"""

import argparse
import os
import socket
import struct
import sys
import time

TYPES = {"A": 1, "NS": 2, "CNAME": 5, "SOA": 6, "PTR": 12, "MX": 15, "TXT": 16}
NAMES = {number: name for name, number in TYPES.items()}


def encode_name(name):
    wire = b""
    for label in name.rstrip(".").split("."):
        if label:
            wire += bytes([len(label)]) + label.encode("latin-1")
    return wire + b"\0"


def read_name(message, position, depth=0):
    """(name, position after it)."""
    labels = []
    while True:
        length = message[position]
        if length == 0:
            return ".".join(labels), position + 1
        if length >= 0xC0:
            target = ((length & 0x3F) << 8) | message[position + 1]
            if depth < 16:
                labels.append(read_name(message, target, depth + 1)[0])
            return ".".join(label for label in labels if label), position + 2
        labels.append(message[position + 1:position + 1 + length].decode("latin-1"))
        position += 1 + length


def describe(message):
    query_id, flags, qdcount, ancount, nscount, arcount = struct.unpack("!HHHHHH", message[:12])
    lines = [f"rcode={flags & 0xF} answers={ancount} authority={nscount} additional={arcount}"]
    position = 12
    for _ in range(qdcount):
        _, position = read_name(message, position)
        position += 4
    for section, count in (("answer", ancount), ("authority", nscount), ("additional", arcount)):
        for _ in range(count):
            owner, position = read_name(message, position)
            rtype, _, _, rdlength = struct.unpack("!HHIH", message[position:position + 10])
            position += 10
            data = message[position:position + rdlength]
            if rtype == 1:
                text = socket.inet_ntoa(data)
            elif rtype in (2, 5, 12):
                text = read_name(message, position)[0]
            elif rtype == 15:
                text = f"{struct.unpack('!H', data[:2])[0]} {read_name(message, position + 2)[0]}"
            else:
                text = data.hex()
            lines.append(f"{section} {owner} {NAMES.get(rtype, rtype)} {text}")
            position += rdlength
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wait", type=float, default=0.0)
    parser.add_argument("server")
    parser.add_argument("name")
    parser.add_argument("type", nargs="?", default="A")
    options = parser.parse_args()

    query_id = struct.unpack("!H", os.urandom(2))[0]
    query = struct.pack("!HHHHHH", query_id, 0x0100, 1, 0, 0, 0)
    query += encode_name(options.name) + struct.pack("!HH", TYPES[options.type.upper()], 1)
    deadline = time.monotonic() + options.wait
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(0.1)
        while True:
            try:
                sock.sendto(query, (options.server, 53))
                while True:
                    message, sender = sock.recvfrom(4096)
                    if sender == (options.server, 53) and message[:2] == query[:2]:
                        print(describe(message))
                        return 0
            except OSError:  # time-out, or nothing listening yet
                pass
            if time.monotonic() >= deadline:
                print(f"no answer from {options.server}", file=sys.stderr)
                return 1


if __name__ == "__main__":
    sys.exit(main())
