#!/usr/bin/env bash
# Installs the host into dist/: gaugehost.exe (the Windows build), gaugehost-linux (the i386
# Linux build) and the launcher dist/gaugehost, which works from any directory with paths
# relative to the caller or absolute.
#
# The launcher runs gaugehost.exe under Wine, in a prefix of its own (dist/wine-prefix), so that
# the real modules are loaded by a Windows loader as the simulator loads them. Where Wine is
# missing or cannot run here (a kernel without 32-bit support, say), it runs the Linux build,
# whose own PE loader gives the same results (the tests hold the two to that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for built in build/linux/host/gaugehost build/windows/host/gaugehost.exe; do
  if [ ! -f "$built" ]; then
    echo "install-host: $built is not built (run scripts/build.sh)" >&2
    exit 1
  fi
done
mkdir -p dist
cp build/linux/host/gaugehost dist/gaugehost-linux
cp build/windows/host/gaugehost.exe dist/gaugehost.exe

# The prefix's first-start set-up, once, headless and without the prompts for optional runtimes.
prefix=dist/wine-prefix
wine_env=(env WINEPREFIX="$root/$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=)
rm -f "$prefix/gaugehost-works"
if command -v wine >/dev/null 2>&1; then
  mkdir -p "$prefix"
  if [ ! -f "$prefix/system.reg" ]; then
    echo "== setting up the Wine prefix $prefix (once)"
    timeout 300 "${wine_env[@]}" wineboot --init </dev/null >/dev/null 2>&1 || true
  fi
  if out=$(timeout 120 "${wine_env[@]}" wine dist/gaugehost.exe run dist/orvikstab.gau --set 61=75 --json </dev/null 2>/dev/null) &&
     [ "$out" = "$(dist/gaugehost-linux run dist/orvikstab.gau --set 61=75 --json </dev/null)" ]; then
    touch "$prefix/gaugehost-works"
  fi
  timeout 60 "${wine_env[@]}" wineserver -w 2>/dev/null || true
fi

cat > dist/gaugehost <<'LAUNCHER'
#!/bin/sh
# Runs gaugehost.exe under Wine in the prefix beside this script where Wine works here, else (and
# for serve) the i386 Linux build beside it. Paths are taken as the caller wrote them, relative or absolute.
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
# serve is the Linux build's: its panel runs in processes it starts and watches.
if [ -z "${GAUGEHOST_NATIVE:-}" ] && [ "${1:-}" != serve ] && [ -f "$here/wine-prefix/gaugehost-works" ]; then
  WINEPREFIX="$here/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
    exec wine "$here/gaugehost.exe" "$@"
fi
exec "$here/gaugehost-linux" "$@"
LAUNCHER
chmod +x dist/gaugehost dist/gaugehost-linux
if [ -f "$prefix/gaugehost-works" ]; then
  echo "== host installed: dist/gaugehost (gaugehost.exe under Wine)"
else
  echo "== host installed: dist/gaugehost (Linux build; Wine is not available here)"
fi
