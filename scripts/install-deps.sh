#!/usr/bin/env bash
# Installs every package the build and the tests need, on Debian 12 or later, without questions.
# Safe to run again: it only installs what is missing.
# usage: scripts/install-deps.sh [--modules-only]   (only what building the .gau files needs)
set -euo pipefail

modules=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686   # the real .gau modules and gaugehost.exe
  libcairo2-dev libimagequant-dev    # the bitmap painter (and cairo, a peer in runner_bench)
)
packages=("${modules[@]}"
  g++-multilib                       # i386 test build of the modules and the host
  libstb-dev                         # font rasterizer and PNG writer for the host; stb_image_resize, a peer in runner_bench
  fonts-dejavu-core                  # the readout font the host embeds
  libgtest-dev libgtest-dev:i386 libbenchmark-dev   # GoogleTest for the native core and the i386 suite
  libbenchmark-dev:i386 libcairo2:i386   # the benchmarks (bench/), built for i386 like the host
  valgrind gifsicle
  ffmpeg                             # encodes the recorded flight (dist/preview/flight.gif)
  qemu-user-static                   # runs i386 code where the kernel cannot
  bubblewrap                         # the sandbox every module runner starts in
  wine wine32:i386                   # a Windows loader for gaugehost.exe and the real modules
  clang                              # the native core's tests and fuzzers (tests/core, libFuzzer)
  libcpp-httplib-dev libcpp-httplib-dev:i386   # the HTTP server of `gaugehost serve`
  zlib1g-dev                         # cpp-httplib's compression, in the host built for this machine
  libqrencode-dev                    # the QR code of serve's pairing address
  libssl-dev openssl                 # serve --tls (and cpp-httplib's header); its test makes a certificate
  libexpat1-dev                      # reads a simulator's generic-protocol file (live input)
)
if [ "${1:-}" = --modules-only ]; then
  packages=("${modules[@]}")
fi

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
[ "${1:-}" = --modules-only ] && exit 0

# libFuzzer and the sanitizers' runtimes come with the compiler-rt package of the clang version
# this Debian installs (14 on Debian 12, 19 on Debian 13).
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
runtime=libclang-rt-$clang_major-dev
if ! dpkg-query -W -f='${Status}' "$runtime" 2>/dev/null | grep -q 'install ok installed'; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "installing: $runtime" >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$runtime" >/dev/null
fi

# The browser test of `gaugehost serve` (tests/browser): Debian's chromium, node and npm (a node
# already installed, from wherever, is kept), and puppeteer-core from npm, which fetches no
# browser of its own.
browser=()
command -v chromium >/dev/null 2>&1 || browser+=(chromium)
command -v node >/dev/null 2>&1 || browser+=(nodejs)
command -v npm >/dev/null 2>&1 || browser+=(npm)
if [ ${#browser[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "installing: ${browser[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${browser[@]}" >/dev/null
fi
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -f "$browser_tests/node_modules/.package-lock.json" ] ||
   [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
  echo "installing: puppeteer-core (npm, tests/browser)" >&2
  (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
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
