#!/usr/bin/env python3
"""Holds ADDRESS:53 and never answers: queries are read and dropped, so the
client sees neither an answer nor an ICMP port-unreachable."""

import argparse
import socket


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", required=True)
    parser.add_argument("--ready-file", required=True)
    options = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((options.address, 53))
    with open(options.ready_file, "w") as ready:
        ready.write("ready\n")
    while True:
        sock.recvfrom(4096)


if __name__ == "__main__":
    main()
