#!/usr/bin/env bash
# Renders previews of the real modules in dist/ into dist/preview/, through dist/gaugehost. Each
# gauge folder keeps its previews in previews/NAME/, the options that make each in its
# options.txt (scripts/preview-options.sh). The module is the one the folder's CMakeLists.txt
# builds. Gauges whose .gau is not in dist/ are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/preview-options.sh
mkdir -p dist/preview

bash scripts/gauge-folders.sh | while read -r module folder; do
  [ -f "dist/$module.gau" ] || continue
  for preview in $(gauge_previews "$folder"); do
    name=$(basename "$preview")
    preview_options "$preview"
    if ! dist/gaugehost run "dist/$module.gau" "${preview_options[@]}" --png "dist/preview/$name.png" \
        </dev/null >/dev/null; then
      echo "preview $name of $module failed" >&2
      exit 1
    fi
    echo "preview: dist/preview/$name.png"
  done
done
