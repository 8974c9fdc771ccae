#!/usr/bin/env python3
"""Turns the public SPF conformance scenarios (YAML, several documents) into
one JSON file for the C++ runner: per document its description, its zone
(each record as type and value; TXT strings as hex of their bytes) and its
scenarios (host, mailfrom, helo, the acceptable results, the explanation).

usage: scenarios_to_json.py SCENARIOS.yml OUT.json
"""
import json
import sys

import yaml


def as_bytes(text):
    # The scenarios write non-ASCII bytes as \xNN escapes, which YAML reads
    # as the code points 0-255.
    if isinstance(text, bytes):
        return text
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError:
        return text.encode("utf-8")


def record(entry):
    if entry == "TIMEOUT":
        return {"type": "TIMEOUT"}
    ((kind, value),) = entry.items()
    if kind in ("TXT", "SPF"):
        if value == "NONE":
            return {"type": kind, "none": True}
        strings = value if isinstance(value, list) else [value]
        return {"type": kind, "strings": [as_bytes(s).hex() for s in strings]}
    if kind == "MX":
        return {"type": kind, "preference": int(value[0]), "host": str(value[1])}
    return {"type": kind, "value": str(value)}


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as stream:
        documents = list(yaml.safe_load_all(stream))
    groups = []
    for document in documents:
        zone = {str(name).lower(): [record(entry) for entry in entries or []]
                for name, entries in (document.get("zonedata") or {}).items()}
        scenarios = []
        for name, scenario in document["tests"].items():
            result = scenario["result"]
            scenarios.append({
                "name": name,
                "host": str(scenario["host"]),
                "mailfrom": str(scenario.get("mailfrom", "")),
                "helo": str(scenario.get("helo", "")),
                "results": result if isinstance(result, list) else [result],
                "explanation": scenario.get("explanation"),
            })
        groups.append({"description": document["description"], "zone": zone,
                       "scenarios": scenarios})
    with open(target, "w") as stream:
        json.dump({"groups": groups}, stream)


if __name__ == "__main__":
    main()
