#!/usr/bin/env bash
# Runs every test, in one ctest run whose summary is the last line:
#   - the host's core (file checks, bitmaps, drawing, PNG, scripts, JSON) built for this
#     machine's own 64-bit target under AddressSanitizer, LeakSanitizer and
#     UndefinedBehaviorSanitizer, with a short run of each coverage-guided fuzzer (tests/core);
#   - the i386 suite: the native modules and the real .gau files through the host, and the real
#     modules under Wine where Wine works. Where the kernel runs i386 programs it is built under
#     AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer; where they go through
#     qemu's user-mode emulator, whose memory layout AddressSanitizer cannot use, under
#     UndefinedBehaviorSanitizer alone. scripts/i386-mode.sh tells which (GAUGE_I386=emulated
#     or native forces it; forced emulation runs the test programs through qemu-i386-static).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc)
mode=$(bash scripts/i386-mode.sh)

# The native core tree needs nothing build.sh makes, so it builds beside it at the lowest
# priority: its compiles take the time build.sh leaves a core idle (configuring, linking,
# painting, rendering the previews and the flight in one process) and little else.
echo "== native core: tests and fuzzers under ASan, LSan and UBSan, built beside the rest (build/core.log)"
mkdir -p build
( cmake -S tests/core -B build/core -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DGAUGE_DIST_DIR="$root/dist" >/dev/null &&
  nice -n 19 cmake --build build/core -j "$jobs" ) >build/core.log 2>&1 &
core_build=$!
if ! bash scripts/build.sh; then
  wait "$core_build" || true
  exit 1
fi

emulator=()
optimise=()
if [ "$mode" = native ]; then
  sanitize=address,undefined
  build=build/i386-asan
  echo "== i386 suite: i386 programs run natively here, so under ASan, LSan and UBSan"
else
  sanitize=undefined
  build=build/i386-ubsan
  echo "== i386 suite: i386 programs are emulated here (qemu user mode), so under UBSan alone:" \
       "AddressSanitizer and LeakSanitizer cannot run under the emulator"
  # The validator's run over both builds of our modules, the suite's longest, at strictness 5
  # (validate.dist still checks the real modules at 10).
  export GAUGE_TEST_STRICTNESS=5
  echo "   the validator's run over our modules in both builds at strictness 5 instead of 10"
  # Every test that runs a module runs the runner through the emulator, which spends three times
  # as long on code built without optimisation; built with -O1 (UBSan's checks all stand), the
  # suite runs in a third of the time for a minute more of building.
  optimise=(-DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1")
  echo "   built with -O1: the emulator runs unoptimised code three times slower"
  if [ -n "${GAUGE_I386:-}" ] && [ "$(env -u GAUGE_I386 bash scripts/i386-mode.sh)" = native ]; then
    emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/qemu-i386-static)
    echo "   (emulation forced: the test programs run through qemu-i386-static)"
  fi
fi
if [ ! -f dist/wine-prefix/gaugehost-works ]; then
  echo "   the wine.* tests are skipped: Wine cannot run gaugehost.exe on this machine"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DGAUGE_SANITIZE="$sanitize" -DGAUGE_TESTS=ON "${emulator[@]}" "${optimise[@]}" \
  -DGAUGE_BITMAP_DIR="$root/build/bitmaps" -DGAUGE_PAINTER_BUILD="$root/build/tools" -DGAUGE_DIST_DIR="$root/dist" \
  -DGAUGE_CORE_BUILD="$root/build/core" >/dev/null
# Built while the native core still builds (at its lower priority), so that neither waits for
# the other; the tests need both.
if ! cmake --build "$build" -j "$jobs"; then
  wait "$core_build" || true
  exit 1
fi
if ! wait "$core_build"; then
  cat build/core.log
  echo "test: the native core build failed" >&2
  exit 1
fi
echo "== native core built: $(tail -n 1 build/core.log)"

echo "== tests"
cd "$build"
ctest --output-on-failure -j "$jobs"
