#!/usr/bin/env bash
# Makes gauges/NAME/, a gauge module NAME from scripts/gauge-template/: a needle on a 0 to 100 dial
# and a readout, one token each, its bitmaps painted by the painter, previews listed and a panel
# file for `gaugehost serve`. The build finds the folder by itself (cmake/gauge_folders.cmake),
# and the tests hold its previews to stored frames, which it has none of until they are stored
# with scripts/golden-previews.sh --update NAME.
# usage: scripts/new-gauge.sh NAME [--needle-token N] [--readout-token N]
#   NAME is the module, file and gauge name: lower-case letters, digits and _, a letter first,
#   at most 32 bytes. docs/writing-a-gauge.md goes on from here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: scripts/new-gauge.sh NAME [--needle-token N] [--readout-token N]" >&2; exit 2; }

name="" needle_token=1 readout_token=2
while [ $# -gt 0 ]; do
  case "$1" in
    --needle-token) [ $# -ge 2 ] || usage; needle_token=$2; shift 2 ;;
    --readout-token) [ $# -ge 2 ] || usage; readout_token=$2; shift 2 ;;
    -*) echo "new-gauge: unknown option $1" >&2; usage ;;
    *) [ -z "$name" ] || usage; name=$1; shift ;;
  esac
done
[ -n "$name" ] || usage
if ! [[ "$name" =~ ^[a-z][a-z0-9_]{0,31}$ ]]; then
  echo "new-gauge: \"$name\" is no module name: lower-case letters, digits and _, a letter first, at most 32 bytes" >&2
  exit 1
fi
for token in "$needle_token" "$readout_token"; do
  if ! [[ "$token" =~ ^[1-9][0-9]{0,8}$ ]]; then
    echo "new-gauge: token \"$token\" is not a whole number from 1 to 999999999" >&2
    exit 1
  fi
done
folder="$root/gauges/$name"
if [ -e "$folder" ]; then
  echo "new-gauge: $folder exists" >&2
  exit 1
fi
# The module name becomes a build target: no other gauge's module nor any other target may
# have it.
modules=$(bash "$root/scripts/gauge-folders.sh" | cut -d' ' -f1)
if grep -qx -- "$name" <<< "$modules"; then
  echo "new-gauge: a gauge folder already builds the module $name" >&2
  exit 1
fi
targets=$(cd "$root" && grep -rhoE --include=CMakeLists.txt --include='*.cmake' --exclude-dir=build --exclude-dir=dist \
            'add_(library|executable|custom_target)\([A-Za-z0-9_.-]+' -- * 2>/dev/null | sed 's/.*(//' || true)
if grep -qx -- "$name" <<< "$targets"; then
  echo "new-gauge: $name is already the name of a build target" >&2
  exit 1
fi

label=$(echo "$name" | tr 'a-z_' 'A-Z ')
tmp=$(mktemp -d "$root/.new-gauge.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for template in "$root"/scripts/gauge-template/*; do
  base=$(basename "$template")
  sed -e "s/@NAME@/$name/g" -e "s/@LABEL@/$label/g" -e "s/@NEEDLE_TOKEN@/$needle_token/g" \
      -e "s/@READOUT_TOKEN@/$readout_token/g" "$template" > "$tmp/${base//@NAME@/$name}"
done
mv "$tmp" "$folder"
trap - EXIT
echo "new-gauge: made gauges/$name (needle token $needle_token, readout token $readout_token)"
echo "new-gauge: once it is built and its previews look right, store them for the tests:" \
     "scripts/golden-previews.sh --update $name [MODULE_FILE]"
