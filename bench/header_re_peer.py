#!/usr/bin/env python3
"""Times Python's re on one header pattern and one input, for header_bench.

    header_re_peer.py PATTERN_FILE INPUT_FILE BUDGET_SECONDS

Both files are read as bytes, so the pattern has the same rules as the
component's: letter case ignored, ASCII word characters and boundaries.
Searches the whole input (all matches, left to right) at least once and
again until BUDGET_SECONDS have gone by (at most 1000 times), then prints
the median seconds of one search and the number of matches.
"""

import re
import statistics
import sys
import time


def main():
    pattern_file, input_file, budget = sys.argv[1], sys.argv[2], float(sys.argv[3])
    with open(pattern_file, "rb") as f:
        pattern = re.compile(f.read(), re.IGNORECASE)
    with open(input_file, "rb") as f:
        text = f.read()
    times = []
    matches = 0
    started = time.perf_counter()
    while not times or (time.perf_counter() - started < budget and len(times) < 1000):
        begin = time.perf_counter()
        matches = len([m.group(0) for m in pattern.finditer(text)])
        times.append(time.perf_counter() - begin)
    print("%.9f %d" % (statistics.median(times), matches))


if __name__ == "__main__":
    main()
