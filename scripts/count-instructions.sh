#!/usr/bin/env bash
# Instructions of one update of each gauge, counted by callgrind (repeatable on a busy machine),
# against the budgets. The readouts' formatted printing is the standard library's and counted
# apart: the budgets hold everything else.
#
#   scripts/count-instructions.sh [BUILD_DIR]
#
# BUILD_DIR (default build/bench) is configured as a Release i386 tree with GAUGE_BENCH=ON if it
# is not configured yet, and the driver bench/update_instructions is built in it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
case $build in /*) ;; *) build=$PWD/$build ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "== configuring $build" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DGAUGE_BITMAP_DIR="$root/build/bitmaps" -DGAUGE_BENCH=ON >/dev/null
fi
echo "== building the driver" >&2
cmake --build "$build" --target update_instructions -j "$(nproc)" >/dev/null
driver=$build/bench/update_instructions
command -v valgrind >/dev/null || { echo "count-instructions: valgrind is not installed (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# callgrind with collection off until the driver switches it on around the measured call.
measure() {
  local name=$1
  shift
  echo "== callgrind: $name" >&2
  if ! valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/$name.out" \
      "$driver" "$@" >"$work/$name.txt" 2>"$work/$name.log"; then
    cat "$work/$name.log" >&2
    exit 1
  fi
}
total() { awk '/^totals:/ {print $2}' "$work/$1.out"; }
# Instructions spent inside the standard library's snprintf during the measured call.
formatting() {
  callgrind_annotate --inclusive=yes --threshold=100 "$work/$1.out" 2>/dev/null |
    awk '/:_*snprintf[ []/ {gsub(",", "", $1); sum += $1} END {print sum + 0}'
}

# One formatting on its own, with each gauge's format and a value of the size it prints.
measure format_radalt --format '%00004.0f' 1005.7
measure format_whole --format '%.0f' 650.3
f_radalt=$(total format_radalt)
f_whole=$(total format_whole)

#       gauge        title              formattings  one formatting  allowance
gauges=("orvikstab   stabilator         0            0               300"
        "orvikradalt radar-altimeter    1            $f_radalt       500"
        "orvikpwrlts lights-panel       0            0               2500"
        "orviktq     engine-display     7            $f_whole        3000")

printf '\nInstructions of one update (callgrind, %s)\n\n' "$(date -u '+%Y-%m-%d')"
printf '%-16s %12s %6s %14s %14s %14s %14s  %s\n' gauge instructions texts "in formatting" "everything else" \
  "allowance" "budget" verdict
status=0
for row in "${gauges[@]}"; do
  read -r gauge title n one allowance <<<"$row"
  measure "$gauge" "$gauge"
  all=$(total "$gauge")
  inside=$(formatting "$gauge")
  rest=$((all - inside))
  budget=$((n * one + allowance))
  verdict=holds
  if [ "$rest" -ge "$allowance" ] || [ "$all" -ge "$budget" ]; then
    verdict=MISSED
    status=1
  fi
  printf '%-16s %12d %6d %14d %14d %14d %14d  %s\n' "${title//-/ }" "$all" "$n" "$inside" "$rest" "$allowance" \
    "$budget" "$verdict"
done
printf '\none snprintf("%%.0f", 650.3) alone: %d instructions; snprintf("%%00004.0f", 1005.7): %d\n' "$f_whole" "$f_radalt"
printf 'everything else = instructions - in formatting (the update'"'"'s own snprintf calls); it must stay under\n'
printf 'the allowance, and the whole update under budget = texts x one formatting alone + allowance.\n'
exit $status
