#!/usr/bin/env bash
# The real module under a Windows loader, both ways Wine runs it: gaugehost.exe under Wine, and
# the host of this machine with the module in gaugehost-runner.exe under Wine (as dist/gaugehost
# runs it where Wine works). At every state of its previews (GAUGE_FOLDER/previews/*/options.txt,
# scripts/preview-options.sh), the JSON state and the picture
# must match, byte for byte, what the host gives with the module in the i386 runner (with its own
# PE loader, which the rest of the suite uses) for the same run.
# With DAMAGE_MODULE (tests/core), also a copy of the module whose first element callback crashes:
# run must name the same call under Wine as with the i386 runner; with I386_BUILD (the module's
# i386 build, and the runner of its build), also a copy that hangs there, both validated, and a validation of the .gau beside
# the i386 build.
# Usage: check_under_wine.sh DIST_DIR MODULE GAUGE_FOLDER [DAMAGE_MODULE [I386_BUILD I386_RUNNER]]
# Exits 77 (skipped) where scripts/install-host.sh found that Wine cannot run here.
set -uo pipefail
dist=$(cd "$1" && pwd) module=$2 gauge_folder=$3 damage=${4:-} i386_build=${5:-} i386_runner=${6:-}
prefix="$dist/wine-prefix"
if [ ! -f "$prefix/gaugehost-works" ]; then
  echo "Wine cannot run gaugehost.exe on this machine (see scripts/install-host.sh): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wine_run() {
  WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
    timeout 120 wine "$dist/gaugehost.exe" "$@" </dev/null
}
runner_run() {
  GAUGEHOST_GAU_RUNNER="$dist/gaugehost-runner-wine" timeout 120 "$dist/gaugehost-linux" "$@" </dev/null
}
native_run() {  # the i386 runner, against which both Wine ways are held
  env -u GAUGEHOST_GAU_RUNNER timeout 120 "$dist/gaugehost-linux" "$@" </dev/null
}

source "$(dirname "$0")/../scripts/preview-options.sh"
failures=0
cases=0
while IFS= read -r preview; do
  name=$(basename "$preview")
  preview_options "$preview" || { failures=$((failures + 1)); continue; }
  options=("${preview_options[@]}")
  cases=$((cases + 1))
  native_run run "$dist/$module.gau" "${options[@]}" --updates 3 --json --png "$work/linux.png" >"$work/linux.json" \
    2>"$work/linux.err"
  linux_status=$?
  for way in wine_run runner_run; do
    "$way" run "$dist/$module.gau" "${options[@]}" --updates 3 --json --png "$work/wine.png" >"$work/wine.json" 2>"$work/wine.err"
    wine_status=$?
    if [ "$wine_status" != 0 ] || [ "$linux_status" != 0 ]; then
      echo "FAIL $name ($way): exit $wine_status under Wine, $linux_status on Linux"
      cat "$work/wine.err" "$work/linux.err"
      failures=$((failures + 1))
    elif ! cmp -s "$work/wine.json" "$work/linux.json"; then
      echo "FAIL $name ($way): the states differ"
      echo "  Wine:  $(cat "$work/wine.json")"
      echo "  Linux: $(cat "$work/linux.json")"
      failures=$((failures + 1))
    elif ! cmp -s "$work/wine.png" "$work/linux.png"; then
      echo "FAIL $name ($way): the pictures differ"
      failures=$((failures + 1))
    else
      echo "ok   $name ($way)"
    fi
  done
done < <(gauge_previews "$gauge_folder")

# A file that is not there: the same message and a failure exit both ways.
for way in wine_run runner_run; do
  "$way" run "$dist/no-such-module.gau" >/dev/null 2>"$work/wine.err"
  wine_status=$?
  if [ "$wine_status" = 0 ] || ! grep -q "cannot open" "$work/wine.err"; then
    echo "FAIL a missing module under Wine ($way): exit $wine_status, $(cat "$work/wine.err")"
    failures=$((failures + 1))
  fi
done

# A crash and a hang in the module's code name the same call with the same words under Wine as
# with the i386 runner, status 1: run in the Wine runner, and validate both ways (its check
# processes started by the host as it starts runners, or by the Windows program as its own; the
# Windows program runs its modules in its own process, so only its validator outlives them).
# Only the fault's name differs: an exception under Wine, a signal on Linux. A validation of a
# .gau beside an i386 build runs each in its own runner.
same_words() {  # same_words WHAT WAYS COMMAND...: the command's words, each way, against the i386 runner's
  local what=$1 ways=$2
  shift 2
  native_run "$@" >"$work/linux.out" 2>"$work/linux.err"
  linux_status=$?
  sed -e 's/ (SIGSEGV)//' "$work/linux.out" "$work/linux.err" | grep -v '^validate: .*: ' >"$work/linux.words"
  for way in $ways; do
    "$way" "$@" >"$work/wine.out" 2>"$work/wine.err"
    wine_status=$?
    tr -d '\r' <"$work/wine.out" >"$work/wine.out.unix"
    sed -e 's/ (EXCEPTION_ACCESS_VIOLATION)//' "$work/wine.out.unix" "$work/wine.err" |
      grep -v '^validate: .*: ' | grep -v 'LoadLibraryA and FreeLibrary' >"$work/wine.words"
    if [ "$linux_status" != 1 ] || [ "$wine_status" != 1 ] || ! grep -q "the module \(crashed in\|did not return from\)" "$work/linux.words" ||
       ! cmp -s "$work/linux.words" "$work/wine.words"; then
      echo "FAIL $what ($way): exit $linux_status and $wine_status"
      diff "$work/linux.words" "$work/wine.words" | head -n 20
      failures=$((failures + 1))
    else
      echo "ok   $what ($way): $(grep -m 1 'the module' "$work/wine.words")"
    fi
  done
}
if [ -n "$damage" ]; then
  callback=$(native_run inspect "$dist/$module.gau" |
             sed -n 's/.*\(value\|update\)_callback +0x\([0-9A-F]*\).*/\2/p' | head -n 1)
  if [ -z "$callback" ] || ! "$damage" --crash-at "$dist/$module.gau" "$work/crash.gau" "$callback" ||
     ! "$damage" --hang-at "$dist/$module.gau" "$work/hang.gau" "$callback"; then
    echo "FAIL no crashing or hanging copy of $module (callback \"$callback\")"
    failures=$((failures + 1))
  else
    same_words "a crashing copy, run" runner_run run "$work/crash.gau"
  fi
  if [ -n "$i386_build" ] && [ -f "$work/crash.gau" ]; then
    # (Wine starts in well under the 3 s a call may take.)
    GAUGEHOST_CALL_TIMEOUT=3 same_words "a hanging copy, run" runner_run run "$work/hang.gau"
    same_words "a crashing copy, validated" "wine_run runner_run" validate "$work/crash.gau" --strictness 1 --seed 1
    same_words "a hanging copy, validated" "wine_run runner_run" validate "$work/hang.gau" --strictness 1 --seed 1 \
      --timeout 2
    # A .gau and an i386 build validated in one run: each in its runner.
    if GAUGEHOST_RUNNER=$i386_runner runner_run validate "$dist/$module.gau" "$i386_build" --strictness 1 --seed 1 \
         >"$work/both.out" 2>&1 &&
       grep -q "validate: 2 modules, 0 failed" "$work/both.out"; then
      echo "ok   a .gau beside an i386 build, validated"
    else
      echo "FAIL a .gau beside an i386 build, validated: $(tail -n 5 "$work/both.out")"
      failures=$((failures + 1))
    fi
  fi
fi

[ "$cases" -gt 0 ] || { echo "no previews in $gauge_folder/previews"; exit 1; }
echo "$module: $cases states under Wine, $failures failures"
[ "$failures" = 0 ]
