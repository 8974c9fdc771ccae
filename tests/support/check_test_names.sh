#!/usr/bin/env bash
# check_test_names.sh BUILD_DIR
#
# Every test of the build has a name a person can read and type after -R:
# no parameterised case numbered only ("Suite/Test/3") or named by the
# printed bytes of its parameter. tests/support/case_name.h names them.
set -euo pipefail
build_dir=$1
names=$(ctest --test-dir "$build_dir" -N | sed -nE 's/^ *Test +#[0-9]+: //p')
[[ -n "$names" ]] || { echo "check_test_names: no tests listed in $build_dir" >&2; exit 1; }
unreadable=$(grep -E '/[0-9]+$|GetParam|byte object' <<<"$names" || true)
if [[ -n "$unreadable" ]]; then
  echo "check_test_names: these cases have no name of their own (see tests/support/case_name.h):" >&2
  echo "$unreadable" >&2
  exit 1
fi
echo "check_test_names: $(wc -l <<<"$names") names, each of its own"
