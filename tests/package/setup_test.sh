#!/usr/bin/env bash
# setup_test.sh SOURCE_DIR
#
# scripts/setup on a machine whose package tools are stand-ins that only
# write down what they are asked: it installs what the job needs and is
# missing, nothing more; a policy-rc.d keeps daemons from starting while
# apt-get runs and goes away after; the daemons it installed are disabled
# for the next boot, and nothing that was there before is touched.
set -euo pipefail

source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kalvora-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "setup_test: $*" >&2
  failures=$((failures + 1))
}

# The stand-ins: dpkg-query knows the packages listed in $work/installed;
# apt-get, systemctl and update-rc.d append their arguments to $work/calls;
# apt-get also notes whether the policy file was in place while it ran.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
package=${!#}
grep -qx "$package" "$KALVORA_SETUP_TEST_DIR/installed" && echo "install ok installed"
exit 0
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$KALVORA_SETUP_TEST_DIR/calls"
if [[ " $* " == *" install "* ]]; then
  if [[ -x "$KALVORA_SETUP_POLICY_RC_D" ]]; then
    "$KALVORA_SETUP_POLICY_RC_D"
    echo "policy answered $?" >>"$KALVORA_SETUP_TEST_DIR/calls"
  else
    echo "no policy" >>"$KALVORA_SETUP_TEST_DIR/calls"
  fi
fi
STUB
# dpkg knows amd64 and the foreign architectures listed in $work/foreign.
cat >"$work/bin/dpkg" <<'STUB'
#!/usr/bin/env bash
case "$1" in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$KALVORA_SETUP_TEST_DIR/foreign" ;;
  *) echo "dpkg $*" >>"$KALVORA_SETUP_TEST_DIR/calls" ;;
esac
STUB
: >"$work/foreign"
for tool in systemctl update-rc.d; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$KALVORA_SETUP_TEST_DIR/calls"\n' "$tool" \
    >"$work/bin/$tool"
done
chmod +x "$work/bin"/*

export KALVORA_SETUP_TEST_DIR=$work
export KALVORA_SETUP_POLICY_RC_D=$work/policy-rc.d
export PATH=$work/bin:$PATH
# The conformance scenarios are fetched with apt-get download; not here.
export KALVORA_SETUP_NO_FETCH=1

# Runs scripts/setup for JOB on a machine that has the packages named after
# it installed already.
run_setup() {
  local job=$1
  shift
  printf '%s\n' "$@" >"$work/installed"
  : >"$work/calls"
  "$source_dir/scripts/setup" "$job" >"$work/out" 2>&1
}
installed_packages() { sed -n 's/^apt-get \(-o [^ ]* \)*install -y -qq --no-install-recommends //p' "$work/calls"; }
calls_of() { grep "^$1 " "$work/calls" || true; }

# A mail host with Unbound as its resolver already, and nothing else.
run_setup demo unbound || fail "setup demo failed: $(cat "$work/out")"
installed=$(installed_packages)
for wanted in cmake nsd rbldnsd libre2-dev nlohmann-json3-dev; do
  [[ " $installed " == *" $wanted "* ]] || fail "demo did not install $wanted ($installed)"
done
for unwanted in unbound clang libclang-rt-14-dev libbenchmark-dev googletest ninja-build; do
  [[ " $installed " != *" $unwanted "* ]] || fail "demo installed $unwanted"
done
grep -qx "policy answered 101" "$work/calls" || fail "no policy-rc.d answered 101 during the install"
[[ ! -e "$KALVORA_SETUP_POLICY_RC_D" ]] || fail "the policy-rc.d was left behind"
disabled=$(calls_of systemctl)
[[ "$disabled" == *"disable --quiet nsd.service"* ]] || fail "the new nsd stays enabled"
[[ "$disabled" == *"disable --quiet rbldnsd.service rbldnsd.socket"* ]] ||
  fail "the new rbldnsd stays enabled"
[[ "$disabled" != *unbound* ]] || fail "the Unbound that was there already was disabled"
if grep -Eq "(^| )(stop|mask|kill)( |$)" "$work/calls"; then
  fail "a service was stopped: $(cat "$work/calls")"
fi

# The jobs build on each other; the test job adds GoogleTest and Google
# Benchmark, and only sanitize brings clang.
run_setup test unbound nsd rbldnsd || fail "setup test failed: $(cat "$work/out")"
installed=$(installed_packages)
[[ " $installed " == *" libgtest-dev "* && " $installed " == *" libbenchmark-dev "* ]] ||
  fail "test did not install GoogleTest and Google Benchmark ($installed)"
[[ " $installed " != *" clang "* ]] || fail "test installed clang"
[[ -z "$(calls_of systemctl)" ]] || fail "no daemon was installed, yet one was disabled"

# Nothing missing: apt-get is not run at all.
everything=$(sed -n '/^demo_packages=(/,/^)/p;/^test_packages=/p' "$source_dir/scripts/setup" |
  tr -d '()' | sed 's/^[a-z_]*=//' | tr ' ' '\n' | grep -v '^$')
# shellcheck disable=SC2086
run_setup test $everything || fail "setup test failed with everything installed"
[[ ! -s "$work/calls" ]] || fail "apt-get ran with nothing missing: $(cat "$work/calls")"

# A policy-rc.d of the host's own is left exactly as it was.
printf '#!/bin/sh\nexit 0\n' >"$KALVORA_SETUP_POLICY_RC_D"
chmod 755 "$KALVORA_SETUP_POLICY_RC_D"
run_setup demo || fail "setup demo failed with a policy of the host's own"
[[ "$(cat "$KALVORA_SETUP_POLICY_RC_D")" == $'#!/bin/sh\nexit 0' ]] ||
  fail "the host's policy-rc.d was changed"
rm -f "$KALVORA_SETUP_POLICY_RC_D"

# The windows job brings 32-bit Wine: on a machine without the i386
# architecture it adds that first, before apt-get fetches the lists, and
# says so; where i386 is there already, dpkg is left alone.
run_setup windows || fail "setup windows failed: $(cat "$work/out")"
[[ "$(head -n 1 "$work/calls")" == "dpkg --add-architecture i386" ]] ||
  fail "windows did not add the i386 architecture first: $(cat "$work/calls")"
grep -q "Adding the i386 architecture" "$work/out" || fail "windows added i386 without saying so"
installed=$(installed_packages)
for wanted in wine32:i386 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix; do
  [[ " $installed " == *" $wanted "* ]] || fail "windows did not install $wanted ($installed)"
done
echo i386 >"$work/foreign"
run_setup windows || fail "setup windows failed with i386 there: $(cat "$work/out")"
[[ -z "$(calls_of dpkg)" ]] || fail "windows changed dpkg's architectures with i386 there"
: >"$work/foreign"

# An unknown job is a usage error and installs nothing.
set +e
run_setup frobnicate
status=$?
set -e
((status == 2)) || fail "an unknown job exited $status, not 2"
[[ ! -s "$work/calls" ]] || fail "an unknown job ran apt-get"

((failures == 0)) || exit 1
echo "scripts/setup: every case behaved"
