#!/usr/bin/env bash
# Holds a gauge's previews to the frames stored with them (picture and state, exactly), or stores
# them anew with --update. A gauge's previews are the folders of its previews/ folder; each holds
# options.txt, the gaugehost run options that make it, beside the stored frame0001.png and
# states.jsonl. Each is run as `gaugehost run MODULE_FILE --expect FOLDER`, which takes the options
# from there; so a change that moves one pixel of a preview, in a gauge's art, its records or the
# host's drawing, fails here with the difference pictured.
# usage: scripts/golden-previews.sh [--update] MODULE [MODULE_FILE]
#   MODULE        the module a gauge folder builds (orvikstab)
#   MODULE_FILE   the module file to run (default: dist/MODULE.gau)
# environment:
#   GAUGEHOST     the host program (default: dist/gaugehost)
#   GOLDEN_WORK   compare copies of the stored folders made here, so that the difference pictures
#                 go here and not into the sources (the tests set it); default: in place, the
#                 pictures in gauges/FOLDER/previews/NAME/diff/
# Exit status: 0 all match (or stored), 1 a preview differs, fails or has nothing stored, 2 usage.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: scripts/golden-previews.sh [--update] MODULE [MODULE_FILE]" >&2; exit 2; }
source "$root/scripts/preview-options.sh"

update=""
operands=()
for word in "$@"; do
  case "$word" in
    --update) update=1 ;;
    -*) echo "golden-previews: unknown option $word" >&2; usage ;;
    *) operands+=("$word") ;;
  esac
done
if [ ${#operands[@]} -lt 1 ] || [ ${#operands[@]} -gt 2 ]; then usage; fi
module=${operands[0]}
module_file=${operands[1]:-$root/dist/$module.gau}
host=${GAUGEHOST:-$root/dist/gaugehost}
work=${GOLDEN_WORK:-}

folder=$(bash "$root/scripts/gauge-folders.sh" | awk -v m="$module" '$1 == m { print $2 }') || exit 1
if [ -z "$folder" ]; then
  echo "golden-previews: no gauge folder builds the module \"$module\"" >&2
  exit 1
fi
[ -f "$module_file" ] || { echo "golden-previews: $module_file is missing (scripts/build.sh makes dist/)" >&2; exit 1; }

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# The run of one preview against FOLDER, with any more options; in $out its summary line, then
# what it said on standard error (the differing frame, or why it could not run), indented.
run_preview() {
  local expect=$1 status
  shift
  out=$("$host" run "$module_file" --expect "$expect" "$@" </dev/null 2>"$errors")
  status=$?
  [ ! -s "$errors" ] || out+=$'\n'$(sed 's/^/     /' "$errors")
  return "$status"
}

previews=0
failed=()
missing=()
while IFS= read -r stored; do
  name=$(basename "$stored")
  previews=$((previews + 1))
  if ! preview_options "$stored" 2>"$errors"; then
    echo "FAIL $name: $(cat "$errors")"
    failed+=("$name")
    continue
  fi
  if [ -n "$update" ]; then
    if ! run_preview "$stored" --update; then
      echo "FAIL $name: $out"
      failed+=("$name")
      continue
    fi
    echo "stored $name: $stored"
    continue
  fi
  if [ ! -f "$stored/states.jsonl" ]; then
    echo "FAIL $name: no stored frames in $stored"
    missing+=("$name")
    continue
  fi
  expect=$stored
  if [ -n "$work" ]; then
    expect="$work/$name"
    rm -rf "$expect" && mkdir -p "$work" && cp -R "$stored" "$expect" || exit 1
  fi
  if run_preview "$expect"; then
    echo "ok   $name"
  else
    echo "FAIL $name: $out"
    failed+=("$name")
  fi
done < <(gauge_previews "$folder")

[ "$previews" -gt 0 ] || { echo "golden-previews: $folder/previews holds no preview folders" >&2; exit 1; }
again="scripts/golden-previews.sh --update $module"
[ "$module_file" = "$root/dist/$module.gau" ] || again+=" $module_file"
if [ -n "$update" ]; then
  [ ${#failed[@]} -eq 0 ] || { echo "golden-previews: ${failed[*]} of $module could not be stored" >&2; exit 1; }
  echo "golden-previews: $previews previews of $module stored in $folder/previews; look at them before committing"
  exit 0
fi
status=0
if [ ${#failed[@]} -gt 0 ]; then
  echo "golden-previews: ${#failed[@]} of $previews previews of $module differ from their stored frames or failed:" \
       "${failed[*]} (the pictures of each difference in the folder its line names)." \
       "If the change was meant to move them, look at the new previews and store them again: $again" >&2
  status=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "golden-previews: ${#missing[@]} of $previews previews of $module have no stored frames: ${missing[*]}." \
       "Look at them (scripts/render-previews.sh draws them into dist/preview/) and store them: $again" >&2
  status=1
fi
[ "$status" -ne 0 ] || echo "golden-previews: all $previews previews of $module match their stored frames"
exit "$status"
