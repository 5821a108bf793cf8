#!/usr/bin/env bash
# Installs every package the build and the tests need, on Debian, without questions.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-multilib                       # i386 test build of the modules and the host
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686   # the real .gau modules and gaugehost.exe
  wine wine32:i386                   # runs the real modules on Linux
  libcairo2-dev libimagequant-dev    # the bitmap painter
  libstb-dev                         # font rasterizer and PNG writer for the host
  fonts-dejavu-core                  # the readout font the host embeds
  googletest libbenchmark-dev
  valgrind gifsicle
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
