#!/usr/bin/env bash
# A longer coverage-guided fuzzing run by hand (the test command runs each fuzzer briefly as a
# test): builds the native core build with clang and runs every fuzzer for SECONDS from its
# corpus in tests/fuzz/corpus/, keeping new finds in the build folder. A crash or a sanitizer
# report fails the run and leaves the input as BUILD_DIR/fuzz/crash-NAME-*.
# usage: tests/fuzz/run.sh [SECONDS] [BUILD_DIR]     (defaults: 60, build/core)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
build=${2:-$root/build/core}
cmake -S "$root/tests/core" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DGAUGE_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -R '^fuzz\.'
