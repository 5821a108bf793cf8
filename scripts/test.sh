#!/usr/bin/env bash
# Runs every test: the real modules are built first (scripts/build.sh), then the native i386
# modules, host and tests under AddressSanitizer and UndefinedBehaviorSanitizer; the same
# suite runs against the native modules and the real .gau files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build.sh
jobs=$(nproc)
echo "== sanitized test build"
cmake -S . -B build/native-asan -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DGAUGE_SANITIZE=ON -DGAUGE_TESTS=ON \
  -DGAUGE_BITMAP_DIR="$root/build/bitmaps" -DGAUGE_DIST_DIR="$root/dist" >/dev/null
cmake --build build/native-asan -j "$jobs"
cd build/native-asan
ctest --output-on-failure -j "$jobs"
cd "$root"
echo "== fuzzing"
bash tests/fuzz/run.sh 20
