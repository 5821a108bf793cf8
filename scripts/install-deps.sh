#!/usr/bin/env bash
# Installs every package the build and the tests need, on Debian, without questions.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-multilib                       # i386 test build of the modules and the host
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686   # the real .gau modules and gaugehost.exe
  libcairo2-dev libimagequant-dev    # the bitmap painter
  libstb-dev                         # font rasterizer and PNG writer for the host
  fonts-dejavu-core                  # the readout font the host embeds
  googletest libbenchmark-dev
  libbenchmark-dev:i386 libcairo2:i386   # the benchmarks (bench/), built for i386 like the host
  valgrind gifsicle
  ffmpeg                             # encodes the recorded flight (dist/preview/flight.gif)
  qemu-user-static                   # runs i386 code where the kernel cannot
  wine wine32:i386                   # a Windows loader for gaugehost.exe and the real modules
  clang libclang-rt-14-dev           # the coverage-guided fuzzers (tests/fuzz/, libFuzzer)
)

missing=()
have_i386=$(dpkg --print-foreign-architectures | grep -c '^i386$' || true)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "$have_i386" = 0 ] || [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  [ "$have_i386" = 0 ] && $SUDO dpkg --add-architecture i386
  echo "installing: ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi


# Some virtual machines run no 32-bit x86 code. There, i386 programs go through qemu's
# user-mode emulator, registered with binfmt_misc; elsewhere this step finds nothing to do.
# (GAUGE_I386=emulated only changes how the tests are built and run, and registers nothing.)
if [ "$(env -u GAUGE_I386 bash "$(dirname "$0")/i386-mode.sh")" = emulated ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  [ -e /proc/sys/fs/binfmt_misc/register ] || $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' | $SUDO tee /proc/sys/fs/binfmt_misc/register >/dev/null
  fi
  probe=$(mktemp -d)
  printf 'int main(void){return 0;}\n' > "$probe/p.c"
  gcc -m32 "$probe/p.c" -o "$probe/p"
  "$probe/p" || { echo "cannot run i386 programs on this machine" >&2; exit 1; }
  rm -rf "$probe"
fi
