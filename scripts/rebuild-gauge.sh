#!/usr/bin/env bash
# One gauge built after any change, to its records or its art, and put where a running
# `gaugehost serve --watch --dir DIST` loads it again: the module built (its bitmaps painted
# again first when its paint_<folder>.cpp or a header it includes changed), then copied into DIST
# beside its target and renamed over it, so a watching serve never loads half a file. A module
# built the same as the one in DIST is left alone.
# usage: scripts/rebuild-gauge.sh NAME [--dist DIR] [--linux] [--build DIR]
#   NAME      the module a gauge folder builds (its CMakeLists.txt's add_gauge_module)
#   --dist    where it goes (default: dist, the folder `gaugehost serve --dir dist` looks in)
#   --linux   the i386 Linux build (NAME.so and its bitmaps, NAME.bitmaps/) instead of the
#             Windows module (NAME.gau)
#   --build   the build folder (default: build/gauges-windows, or build/gauges-linux with
#             --linux), configured the first time with the gauges alone (no host)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: scripts/rebuild-gauge.sh NAME [--dist DIR] [--linux] [--build DIR]" >&2; exit 2; }
fail() { echo "rebuild-gauge: $*" >&2; exit 1; }

name="" dist=dist linux="" build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dist) [ $# -ge 2 ] || usage; dist=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
    --linux) linux=1; shift ;;
    -*) echo "rebuild-gauge: unknown option $1" >&2; usage ;;
    *) [ -z "$name" ] || usage; name=$1; shift ;;
  esac
done
[ -n "$name" ] || usage
modules=$(bash "$root/scripts/gauge-folders.sh")
if ! awk -v m="$name" '$1 == m { found = 1 } END { exit !found }' <<< "$modules"; then
  fail "no gauge folder builds the module \"$name\" (they build: $(cut -d' ' -f1 <<< "$modules" | tr '\n' ' '))"
fi
if [ -n "$linux" ]; then
  build=${build:-build/gauges-linux} toolchain=linux-i386.cmake suffix=so
else
  build=${build:-build/gauges-windows} toolchain=mingw-i686.cmake suffix=gau
fi
[ -d "$dist" ] || fail "$dist is no folder"

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "rebuild-gauge: configuring $build (the gauges alone, no host)"
  # One painter for both builds and scripts/build.sh's (build/tools).
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DGAUGE_HOST=OFF \
    -DGAUGE_PAINTER_BUILD="$root/build/tools" >/dev/null
fi
# A gauge folder made since the last build is found here: the build checks the folders first.
cmake --build "$build" --target "$name"
module=$(find "$build/gauges" -name "$name.$suffix" -type f | head -n 1)
[ -n "$module" ] || fail "the build made no $name.$suffix under $build/gauges"

# Copied beside the target and renamed over it. A .so's bitmaps go first: the module file is what
# serve watches, and when it changes its bitmaps are already there.
put() {  # put FROM TO [always]: false when TO held the same bytes already (and not always)
  local from=$1 to=$2 temporary
  if [ -z "${3:-}" ] && cmp -s "$from" "$to"; then return 1; fi
  temporary=$(mktemp "$(dirname "$to")/.$(basename "$to").XXXXXX")
  cp "$from" "$temporary"
  chmod --reference="$from" "$temporary"
  mv -f "$temporary" "$to"
}
changed=""
if [ -n "$linux" ]; then
  mkdir -p "$dist/$name.bitmaps"
  for bitmap in "$(dirname "$module")/$name.bitmaps"/*.bmp; do
    if put "$bitmap" "$dist/$name.bitmaps/$(basename "$bitmap")"; then changed=1; fi
  done
fi
if put "$module" "$dist/$name.$suffix" "$changed"; then changed=1; fi
if [ -n "$changed" ]; then
  echo "rebuild-gauge: $dist/$name.$suffix is the new build: a serve --watch --dir $dist loads it again"
else
  echo "rebuild-gauge: $dist/$name.$suffix is already this build"
fi
