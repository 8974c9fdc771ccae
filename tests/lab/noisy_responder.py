#!/usr/bin/env python3
"""A DNS responder that sends forged datagrams before each real answer.

It listens on ADDRESS:53 and answers every name: A questions with
192.0.2.77 and MX questions with "10 mx.noisy.example"; other types get an
answer without records. The first label of the question name chooses which
forgeries come first, in this order when several apply:

  port        the real answer, but from port 5353 of the same address
  address     the real answer, but from port 53 of 127.0.0.5
  id          the real answer with another query identifier
  question    the real answer to another question name
  type        the real answer to another question type
  short       the first 11 bytes of the real answer
  noquestion  an answer that carries a record but no question
  all         port, id and question
  forged      all of the above, and no real answer at all
  case        no forgery; the real answer spells the question name in the
              other letter case
  anything else: the real answer alone.

Every forgery carries the address 192.0.2.66 (MX: forged.noisy.example), so
a client that took one shows it in its result.
"""

import argparse
import socket
import struct

REAL_ADDRESS = "192.0.2.77"
FORGED_ADDRESS = "192.0.2.66"
REAL_EXCHANGE = "mx.noisy.example"
FORGED_EXCHANGE = "forged.noisy.example"
TYPE_A, TYPE_MX, TYPE_TXT = 1, 15, 16

SINGLE_FORGERIES = ["port", "address", "id", "question", "type", "short", "noquestion"]
FORGERY_SETS = {name: [name] for name in SINGLE_FORGERIES}
FORGERY_SETS["all"] = ["port", "id", "question"]
FORGERY_SETS["forged"] = SINGLE_FORGERIES


def encode_name(name):
    wire = b""
    for label in name.split("."):
        if label:
            wire += bytes([len(label)]) + label.encode("latin-1")
    return wire + b"\0"


def read_question(message):
    """(labels, type, class) of the first question, or None."""
    if len(message) < 12 or struct.unpack("!H", message[4:6])[0] < 1:
        return None
    labels, position = [], 12
    while position < len(message):
        length = message[position]
        position += 1
        if length == 0:
            break
        if length > 63:
            return None
        labels.append(message[position:position + length])
        position += length
    if position + 4 > len(message):
        return None
    qtype, qclass = struct.unpack("!HH", message[position:position + 4])
    return labels, qtype, qclass


def build_answer(query_id, labels, qtype, qclass, record_type, forged, with_question=True):
    """An answer to (labels, qtype, qclass) holding one record of record_type."""
    record = b""
    if record_type == TYPE_A:
        address = FORGED_ADDRESS if forged else REAL_ADDRESS
        record = struct.pack("!HHIH", TYPE_A, 1, 60, 4) + socket.inet_aton(address)
    elif record_type == TYPE_MX:
        data = struct.pack("!H", 10) + encode_name(FORGED_EXCHANGE if forged else REAL_EXCHANGE)
        record = struct.pack("!HHIH", TYPE_MX, 1, 60, len(data)) + data
    question = b"".join(bytes([len(label)]) + label for label in labels) + b"\0"
    if with_question:
        owner = b"\xc0\x0c"  # the question name
        header = struct.pack("!HHHHHH", query_id, 0x8180, 1, 1 if record else 0, 0, 0)
        return header + question + struct.pack("!HH", qtype, qclass) + (owner + record if record else b"")
    header = struct.pack("!HHHHHH", query_id, 0x8180, 0, 1 if record else 0, 0, 0)
    return header + (question + record if record else b"")


def swap_case(label):
    return bytes(c ^ 0x20 if chr(c).isalpha() else c for c in label)


def respond(listener, side_sockets, message, client):
    question = read_question(message)
    if question is None:
        return
    labels, qtype, qclass = question
    query_id = struct.unpack("!H", message[0:2])[0]
    kind = labels[0].decode("latin-1").lower() if labels else ""

    def forged(query_id=query_id, labels=labels, asked_type=qtype, with_question=True):
        return build_answer(query_id, labels, asked_type, qclass, qtype, True, with_question)

    for forgery in FORGERY_SETS.get(kind, []):
        if forgery == "port":
            side_sockets["port"].sendto(forged(), client)
        elif forgery == "address":
            side_sockets["address"].sendto(forged(), client)
        elif forgery == "id":
            listener.sendto(forged(query_id=query_id ^ 0x5a5a), client)
        elif forgery == "question":
            listener.sendto(forged(labels=[b"wrong"] + labels[1:]), client)
        elif forgery == "type":
            listener.sendto(forged(asked_type=TYPE_TXT if qtype != TYPE_TXT else TYPE_A), client)
        elif forgery == "short":
            listener.sendto(build_answer(query_id, labels, qtype, qclass, qtype, False)[:11], client)
        elif forgery == "noquestion":
            listener.sendto(forged(with_question=False), client)
    if kind == "forged":
        return
    answer_labels = [swap_case(label) for label in labels] if kind == "case" else labels
    listener.sendto(build_answer(query_id, answer_labels, qtype, qclass, qtype, False), client)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", required=True)
    parser.add_argument("--side-address", default="127.0.0.5")
    parser.add_argument("--ready-file", required=True)
    options = parser.parse_args()

    def bound(address, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, port))
        return sock

    listener = bound(options.address, 53)
    side_sockets = {"port": bound(options.address, 5353), "address": bound(options.side_address, 53)}
    with open(options.ready_file, "w") as ready:
        ready.write("ready\n")
    while True:
        message, client = listener.recvfrom(4096)
        respond(listener, side_sockets, message, client)


if __name__ == "__main__":
    main()
