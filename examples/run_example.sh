#!/usr/bin/env bash
# run_example.sh PROGRAM EXPECTED
#
# Runs an example against the DNS lab (its zones under tests/lab/zones) and
# compares what it prints with EXPECTED. Outside tests/lab/with-lab it is
# skipped (77), so that no example asks the machine's own resolver.
set -euo pipefail
[[ -n "${KALVORA_LAB_DIR:-}" ]] || { echo "needs the DNS lab"; exit 77; }
diff -u "$2" <("$1")
