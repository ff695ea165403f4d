#!/usr/bin/env bash
# scripts/lib/deps.sh with a stand-in apt-get: ensure_packages waits while another apt or dpkg
# holds the package lock (and says so), gives up after its bound with a message, does not wait
# on other errors; run_packages adds the virtual display where there is no display.
#   deps_test.sh SOURCE-DIR
set -euo pipefail

ROOT=$1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumora-deps.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
FAILURES=0
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

# The stand-in apt-get: its first $LOCKED calls fail as apt does when the lock is held, then
# it succeeds; $OTHER_ERROR makes every call fail for another reason. Each call is counted.
mkdir "$WORK/bin"
cat >"$WORK/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
N=$(($(cat "$CALLS" 2>/dev/null || echo 0) + 1))
echo "$N" >"$CALLS"
if [[ -n ${OTHER_ERROR:-} ]]; then
  echo "E: Unable to locate package $*" >&2
  exit 100
fi
if ((N <= LOCKED)); then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
  exit 100
fi
echo "apt-get $*"
STUB
chmod +x "$WORK/bin/apt-get"

# ensure_packages of a package that is not installed, in a subshell (it exits on failure).
# Prints the status; standard error goes to $WORK/err.
run_ensure() {
  rm -f "$WORK/calls"
  local Status=0
  (
    export PATH="$WORK/bin:$PATH" CALLS="$WORK/calls"
    # shellcheck source=../../scripts/lib/deps.sh
    source "$ROOT/scripts/lib/deps.sh"
    deps_as_root() { "$@"; }
    ensure_packages lumora-test-no-such-package
  ) >"$WORK/out" 2>"$WORK/err" || Status=$?
  echo "$Status"
}

# The lock is held for the first three calls: one message, then success.
Status=$(LOCKED=3 DEPS_LOCK_POLL=0.1 DEPS_LOCK_WAIT=60 run_ensure)
[[ $Status -eq 0 ]] || fail "a lock held for a while: status $Status; $(cat "$WORK/err")"
[[ $(grep -c 'waiting for it' "$WORK/err") -eq 1 ]] || fail "no single waiting message: $(cat "$WORK/err")"
grep -q 'apt-get install -y lumora-test-no-such-package' "$WORK/out" ||
  fail "the install did not run after the wait: $(cat "$WORK/out")"
[[ $(cat "$WORK/calls") -eq 5 ]] || fail "apt-get ran $(cat "$WORK/calls") times, not 5"

# The lock is never released: the bound ends the wait with a message and a failure.
Status=$(LOCKED=1000000 DEPS_LOCK_POLL=0.1 DEPS_LOCK_WAIT=1 run_ensure)
[[ $Status -ne 0 ]] || fail "a lock held for ever reported success"
grep -q 'still holds the package lock after 1 s' "$WORK/err" || fail "no message at the bound: $(cat "$WORK/err")"

# Another error is no reason to wait.
Status=$(OTHER_ERROR=1 LOCKED=0 DEPS_LOCK_POLL=0.1 DEPS_LOCK_WAIT=60 run_ensure)
[[ $Status -eq 100 ]] || fail "another apt-get error: status $Status"
[[ $(cat "$WORK/calls") -eq 1 ]] || fail "another apt-get error was tried $(cat "$WORK/calls") times"
grep -q 'waiting' "$WORK/err" && fail "another apt-get error made it wait"
grep -q 'Unable to locate package' "$WORK/err" || fail "apt-get's own message was lost"

# ./scripts/run installs xvfb-run with its packages where there is no display, only there.
Packages=$(env -u DISPLAY -u WAYLAND_DISPLAY bash -c "source '$ROOT/scripts/lib/deps.sh'; run_packages")
grep -qx xvfb <<<"$Packages" || fail "no xvfb without a display: $Packages"
grep -qx qt6-base-dev <<<"$Packages" || fail "no viewer packages without a display: $Packages"
Packages=$(DISPLAY=:7 bash -c "source '$ROOT/scripts/lib/deps.sh'; run_packages")
grep -qx xvfb <<<"$Packages" && fail "xvfb with a display: $Packages"

[[ $FAILURES -eq 0 ]] || exit 1
echo "deps.sh: all checks passed"
