#!/usr/bin/env bash
# The host as users run it (built for this machine's own target, as dist/gaugehost-linux is),
# every module in a runner process: validate, each phase in a runner process, passes a good
# module and names a crashing phase; a module that crashes or hangs is named with status 1; a
# runner that cannot be started is said.
# usage: native_host.sh HOST RUNNER DIST_DIR BROKEN_MODULE
set -uo pipefail
native=$1 runner=$2 dist=$3 broken=$4
export GAUGEHOST_RUNNER=$runner
unset GAUGEHOST_GAU_RUNNER
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

out=$("$native" validate "$dist/orvikstab.gau" --strictness 1 2>/dev/null); status=$?
[ "$status" = 0 ] && grep -q "orvikstab.gau: PASS" <<<"$out" || fail "validate through the runner: status $status, $out"
# A phase whose module crashes (in a runner process) is a FAIL naming the step, the call and
# what the fault handler saw; the next phase still runs.
out=$(BROKENTEST_FAULT=14 ASAN_OPTIONS=handle_segv=0:detect_leaks=0 "$native" validate "$broken" --strictness 1 --seed 7 \
        2>/dev/null </dev/null); status=$?
if [ "$status" = 1 ] &&
   grep -qE "^  FAIL calls\.update: the module crashed in element 2 \(string at \+0x[0-9A-F]+\) update_callback \(SIGSEGV\), during update 1 with every token at 0: a write past the end of the text buffer of element 2" <<<"$out" &&
   grep -qE "^  FAIL calls\.text_buffers: .*wrote past the end of its 32-byte text buffer \(a write at byte 132\)" <<<"$out" &&
   grep -qE "^  (PASS|FAIL) life\.before_start: " <<<"$out"; then
  echo "ok   validate: a crashing phase"
else
  fail "validate: a crashing phase: status $status, $out"
fi

# Faults of the module: named, status 1, the host ends cleanly.
check_fault() {  # name fault message words...
  local name=$1 fault=$2 message=$3; shift 3
  BROKENTEST_FAULT=$fault GAUGEHOST_CALL_TIMEOUT=0.5 ASAN_OPTIONS=handle_segv=0:detect_leaks=0 \
    "$native" "$@" >"$work/out" 2>"$work/err" </dev/null
  local status=$?
  if [ "$status" != 1 ] || ! grep -qF "$message" "$work/err"; then
    fail "$name: status $status, $(cat "$work/err")"
  else
    echo "ok   $name"
  fi
}
check_fault "a crash" 1 "gaugehost: the module crashed in the value_callback of element 1 (needle) (SIGSEGV)" run "$broken"
check_fault "a hang" 2 "gaugehost: the module did not return from the value_callback of element 1 (needle) within 0.5 s: stopped" run "$broken"
check_fault "a crash in a click" 12 "the module crashed in the mouse_function of mouse rectangle 1" run "$broken" --click 12,12
GAUGEHOST_RUNNER=/nonexistent/gaugehost-runner "$native" run "$dist/orvikstab.gau" >/dev/null 2>"$work/err"
status=$?
[ "$status" = 1 ] && grep -q "^gaugehost: cannot start the module runner /nonexistent/gaugehost-runner" "$work/err" ||
  fail "no runner: status $status, $(cat "$work/err")"

echo "$failures failures"
[ "$failures" = 0 ]
