#!/usr/bin/env bash
# Builds the four gauge modules into dist/ (the real PE32 .gau files), the host (dist/gaugehost
# and the programs it runs, dist/gaugehost.exe) and renders the previews into dist/preview/.
# usage: scripts/build.sh [--modules-only]   (only the four .gau files, with a lighter set-up)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
modules_only=""
case "${1:-}" in
  --modules-only) modules_only=1 ;;
  '') ;;
  *) echo "usage: scripts/build.sh [--modules-only]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh ${modules_only:+--modules-only}
jobs=$(nproc)

# Both builds paint the bitmaps as they need them (cmake/gauge_module.cmake), with one painter
# (build/tools) into one folder (build/bitmaps).
art=(-DGAUGE_BITMAP_DIR="$root/build/bitmaps" -DGAUGE_PAINTER_BUILD="$root/build/tools")

echo "== Windows modules and host"
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  "${art[@]}" -DGAUGE_HOST="$([ -n "$modules_only" ] && echo OFF || echo ON)" >/dev/null
cmake --build build/windows -j "$jobs"

if [ -n "$modules_only" ]; then
  mkdir -p dist
  for gau in build/windows/gauges/*/*.gau; do cp "$gau" dist/; done
  echo "== done: $(cd dist && echo *.gau)"
  exit 0
fi

echo "== Linux host (and the benchmarks, built but not run)"
cmake -S . -B build/linux -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" \
  "${art[@]}" -DGAUGE_BENCH=ON >/dev/null
cmake --build build/linux -j "$jobs"

echo "== the host for this machine's own target (every module in a runner process) and its benchmark"
cmake -S host/native -B build/native -G Ninja -DGAUGE_BENCH=ON >/dev/null
cmake --build build/native -j "$jobs"

mkdir -p dist
for gau in build/windows/gauges/*/*.gau; do cp "$gau" dist/; done
if [ -x scripts/install-host.sh ]; then bash scripts/install-host.sh; fi
if [ -x scripts/render-previews.sh ]; then bash scripts/render-previews.sh; fi
if [ -x scripts/render-panel.sh ]; then bash scripts/render-panel.sh; fi
echo "== done: $(ls dist | tr '\n' ' ')"
