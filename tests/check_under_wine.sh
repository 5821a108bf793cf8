#!/usr/bin/env bash
# The real module under a Windows loader, both ways Wine runs it: gaugehost.exe under Wine, and
# the host of this machine with the module in gaugehost-runner.exe under Wine (as dist/gaugehost
# runs it where Wine works). At every state its previews list, the JSON state and the picture
# must match, byte for byte, what the host gives with the module in the i386 runner (with its own
# PE loader, which the rest of the suite uses) for the same run.
# With DAMAGE_MODULE (tests/core), also a copy of the module whose first element callback crashes:
# the host must name the same call under Wine (the runner's own report) as with the i386 runner.
# Usage: check_under_wine.sh DIST_DIR MODULE PREVIEWS_FILE [DAMAGE_MODULE]
# Exits 77 (skipped) where scripts/install-host.sh found that Wine cannot run here.
set -uo pipefail
dist=$(cd "$1" && pwd) module=$2 previews=$3 damage=${4:-}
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

failures=0
cases=0
while read -r name options; do
  case "$name" in ''|'#'*) continue ;; esac
  cases=$((cases + 1))
  # shellcheck disable=SC2086  # the options are words on purpose
  env -u GAUGEHOST_GAU_RUNNER "$dist/gaugehost-linux" run "$dist/$module.gau" $options --updates 3 --json \
    --png "$work/linux.png" </dev/null >"$work/linux.json" 2>"$work/linux.err"
  linux_status=$?
  for way in wine_run runner_run; do
    # shellcheck disable=SC2086
    "$way" run "$dist/$module.gau" $options --updates 3 --json --png "$work/wine.png" >"$work/wine.json" 2>"$work/wine.err"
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
done <"$previews"

# A file that is not there: the same message and a failure exit both ways.
for way in wine_run runner_run; do
  "$way" run "$dist/no-such-module.gau" >/dev/null 2>"$work/wine.err"
  wine_status=$?
  if [ "$wine_status" = 0 ] || ! grep -q "cannot open" "$work/wine.err"; then
    echo "FAIL a missing module under Wine ($way): exit $wine_status, $(cat "$work/wine.err")"
    failures=$((failures + 1))
  fi
done

# A crash in the module's code, under both runners: the same call named, status 1.
if [ -n "$damage" ]; then
  callback=$(env -u GAUGEHOST_GAU_RUNNER "$dist/gaugehost-linux" inspect "$dist/$module.gau" |
             sed -n 's/.*\(value\|update\)_callback +0x\([0-9A-F]*\).*/\2/p' | head -n 1)
  if [ -z "$callback" ] || ! "$damage" --crash-at "$dist/$module.gau" "$work/crash.gau" "$callback"; then
    echo "FAIL no crashing copy of $module (callback \"$callback\")"
    failures=$((failures + 1))
  else
    env -u GAUGEHOST_GAU_RUNNER "$dist/gaugehost-linux" run "$work/crash.gau" >/dev/null 2>"$work/linux.err"
    linux_status=$?
    runner_run run "$work/crash.gau" >/dev/null 2>"$work/wine.err"
    wine_status=$?
    linux_line=$(sed -n 's/ (SIGSEGV)$//p' "$work/linux.err")
    wine_line=$(sed -n 's/ (EXCEPTION_ACCESS_VIOLATION)$//p' "$work/wine.err")
    if [ "$linux_status" != 1 ] || [ "$wine_status" != 1 ] || [ -z "$linux_line" ] || [ "$linux_line" != "$wine_line" ]; then
      echo "FAIL a crashing copy: exit $linux_status and $wine_status; $(cat "$work/linux.err") / $(cat "$work/wine.err")"
      failures=$((failures + 1))
    else
      echo "ok   a crashing copy: $wine_line"
    fi
  fi
fi

[ "$cases" -gt 0 ] || { echo "no cases in $previews"; exit 1; }
echo "$module: $cases states under Wine, $failures failures"
[ "$failures" = 0 ]
