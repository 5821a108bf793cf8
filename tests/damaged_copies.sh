#!/usr/bin/env bash
# The damaged-copy sweep of one real module: copies with one word of a header or a data section
# replaced (damage_module, from SEED), each through `inspect`, `run --png` and `validate`. Every
# command must end by itself within its time limit with status 0 or 1 (and a `gaugehost:` line
# when it refuses the copy): no crash, no hang, no sanitizer report. One test per module, so
# that the sweeps run beside the other tests.
# usage: damaged_copies.sh HOST DAMAGE_MODULE MODULE_FILE COPIES SEED
set -uo pipefail
host=$1 damage=$2 module_file=$3 copies=$4 seed=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 runs=0
check() {  # name status stderr-file
  runs=$((runs + 1))
  case $2 in
    0) ;;
    1) if ! grep -q '^gaugehost: \|FAIL' "$3"; then echo "FAIL $1: status 1 without a message"; failures=$((failures + 1)); fi ;;
    124) echo "FAIL $1: no answer within its time limit"; failures=$((failures + 1)) ;;
    *) echo "FAIL $1: status $2"; tail -n 5 "$3"; failures=$((failures + 1)) ;;
  esac
}
module=$(basename "$module_file" .gau)
mkdir -p "$work/$module"
"$damage" "$module_file" "$work/$module" "$copies" "$seed" || exit 1
for copy in "$work/$module"/*.gau; do
  name="$module/$(basename "$copy")"
  timeout 60 "$host" inspect "$copy" >/dev/null 2>"$work/err"; check "inspect $name" $? "$work/err"
  timeout 60 "$host" run "$copy" --updates 2 --png "$work/out.png" >/dev/null 2>"$work/err"
  check "run $name" $? "$work/err"
  timeout 120 "$host" validate "$copy" --strictness 1 --seed 1 --timeout 10 >"$work/out" 2>"$work/err"
  check "validate $name" $? "$work/out"
done
echo "$runs runs over damaged copies of $module, $failures failed"
[ "$failures" = 0 ]
