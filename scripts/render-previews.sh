#!/usr/bin/env bash
# Renders previews of the real modules in dist/ into dist/preview/, through dist/gaugehost,
# with the options of preview-options.sh. Each gauge folder lists its pictures in previews.txt,
# one per line:
#   NAME [gaugehost run options]...
# The module is the one the folder's CMakeLists.txt builds. Gauges whose .gau is not in dist/
# are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/preview-options.sh
mkdir -p dist/preview

bash scripts/gauge-folders.sh | while read -r module folder; do
  list="$folder/previews.txt"
  [ -f "$list" ] && [ -f "dist/$module.gau" ] || continue
  while read -r name options; do
    case "$name" in ''|'#'*) continue ;; esac
    # shellcheck disable=SC2086  # the options are words on purpose
    if ! dist/gaugehost run "dist/$module.gau" $options "${preview_options[@]}" \
        --png "dist/preview/$name.png" </dev/null >/dev/null; then
      echo "preview $name of $module failed" >&2
      exit 1
    fi
    echo "preview: dist/preview/$name.png"
  done < "$list"
done
