#!/usr/bin/env bash
# Renders previews of the real modules in dist/ into dist/preview/, through dist/gaugehost,
# over a dark backdrop so that transparent parts read. One line per picture:
#   MODULE OUTPUT.png TOKEN=VALUE...
# Gauges whose .gau is not in dist/ are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p dist/preview

previews="
orvikstab stab_150.png 61=150
orvikstab stab_75.png  61=75
orvikstab stab_0.png   61=0
"

echo "$previews" | while read -r module output sets; do
  [ -n "$module" ] || continue
  [ -f "dist/$module.gau" ] || continue
  args=()
  for s in $sets; do args+=(--set "$s"); done
  dist/gaugehost run "dist/$module.gau" "${args[@]}" --updates 2 --backdrop 202020 \
    --png "dist/preview/$output" >/dev/null
  echo "preview: dist/preview/$output"
done
