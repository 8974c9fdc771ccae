#!/usr/bin/env python3
"""Forwards DNS queries on ADDRESS:53 to UPSTREAM:53 after a delay, so that
every question costs a realistic round trip (a resolver a few hops away).
Each query is held for the delay on its own thread, then asked upstream
through a socket of its own; the answer goes back to the asker unchanged."""

import argparse
import socket
import threading
import time


def forward(server, query, client, upstream, delay):
    time.sleep(delay)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as asking:
        asking.settimeout(5)
        asking.connect((upstream, 53))
        asking.send(query)
        try:
            answer = asking.recv(65535)
        except OSError:
            return
    server.sendto(answer, client)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", required=True)
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("--ready-file", required=True)
    options = parser.parse_args()
    for address in (options.address, options.upstream):
        if not address.startswith("127."):
            parser.error("%s is not a loopback address" % address)
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((options.address, 53))
    with open(options.ready_file, "w") as ready:
        ready.write("ready\n")
    delay = options.delay_ms / 1000.0
    while True:
        query, client = server.recvfrom(65535)
        threading.Thread(target=forward, args=(server, query, client, options.upstream, delay),
                         daemon=True).start()


if __name__ == "__main__":
    main()
