#!/usr/bin/env bash
# Builds the four gauge modules into dist/ (the real PE32 .gau files), the host (dist/gaugehost,
# dist/gaugehost.exe) and renders the previews into dist/preview/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== painting bitmaps"
cmake -S tools/painter -B build/tools -G Ninja >/dev/null
cmake --build build/tools -j "$jobs"
build/tools/painter build/bitmaps

echo "== Windows modules and host"
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DGAUGE_BITMAP_DIR="$root/build/bitmaps" >/dev/null
cmake --build build/windows -j "$jobs"

echo "== Linux host (and the benchmarks, built but not run)"
cmake -S . -B build/linux -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" \
  -DGAUGE_BITMAP_DIR="$root/build/bitmaps" -DGAUGE_BENCH=ON >/dev/null
cmake --build build/linux -j "$jobs"

mkdir -p dist
for gau in build/windows/gauges/*/*.gau; do cp "$gau" dist/; done
if [ -f build/windows/host/gaugehost.exe ]; then cp build/windows/host/gaugehost.exe dist/; fi
if [ -x scripts/install-host.sh ]; then bash scripts/install-host.sh; fi
if [ -x scripts/render-previews.sh ]; then bash scripts/render-previews.sh; fi
if [ -x scripts/render-panel.sh ]; then bash scripts/render-panel.sh; fi
echo "== done: $(ls dist | tr '\n' ' ')"
