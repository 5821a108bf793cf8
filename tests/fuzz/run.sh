#!/usr/bin/env bash
# A short coverage-guided fuzzing run of the readers that take untrusted bytes (see
# CMakeLists.txt here): builds the fuzzers with clang, runs each for SECONDS from its corpus in
# tests/fuzz/corpus/, keeping new finds in the build folder. A crash or a sanitizer report
# fails the run and leaves the input as BUILD_DIR/crash-NAME-*.
# usage: tests/fuzz/run.sh [SECONDS] [BUILD_DIR]     (defaults: 20, build/fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
build=${2:-$root/build/fuzz}
cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"
for fuzzer in module_file:20000 bitmap:4096; do
  name=${fuzzer%%:*}
  max_len=${fuzzer##*:}
  mkdir -p "$build/found/$name"
  echo "== fuzzing $name for ${seconds} s"
  if ! "$build/fuzz_$name" "$build/found/$name" "$root/tests/fuzz/corpus/$name" -max_len="$max_len" \
      -max_total_time="$seconds" -artifact_prefix="$build/crash-$name-" >"$build/$name.log" 2>&1; then
    tail -n 40 "$build/$name.log"
    echo "fuzz: $name failed; the input is in $build/crash-$name-*" >&2
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$build/$name.log" || true
done
