#!/usr/bin/env bash
# check_install.sh BUILD_DIR WITH_MILTER
#
# `cmake --install` into a fresh prefix puts the mail daemons in sbin, the
# example configuration in etc/kalvora and the systemd units in
# lib/systemd/system; the installed example is a configuration the daemons
# accept.
set -euo pipefail
build_dir=$1 with_milter=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvora-mta-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
# As root the check also needs the configured user, which a build machine
# has not made; an ordinary user's check reads the same file.
chmod 755 "$work"
as_ordinary_user=()
if ((EUID == 0)); then
  as_ordinary_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
fail() {
  echo "check_install: $*" >&2
  exit 1
}
cmake --install "$build_dir" --prefix "$work" >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
daemons=(kalvora-policyd)
[[ "$with_milter" == 1 ]] && daemons+=(kalvora-milter)
for daemon in "${daemons[@]}"; do
  [[ -x "$work/sbin/$daemon" ]] || fail "sbin/$daemon is not installed"
  unit=$work/lib/systemd/system/$daemon.service
  [[ -e "$unit" ]] || fail "lib/systemd/system/$daemon.service is not installed"
  grep -q "^ExecStart=.*/$daemon -f -c .*/kalvora-mta.conf" "$unit" || fail "$unit does not start $daemon"
  [[ -e "$work/share/man/man8/$daemon.8" ]] || fail "the manual page $daemon(8) is not installed"
  "${as_ordinary_user[@]}" "$work/sbin/$daemon" -t -c "$work/etc/kalvora/kalvora-mta.conf.example" >"$work/check.out" ||
    fail "$daemon does not accept the installed example configuration"
  [[ $(tail -n 1 "$work/check.out") == OK ]] || fail "$daemon -t does not end with OK"
done
echo "installed: ${daemons[*]}, the example configuration and the units"
