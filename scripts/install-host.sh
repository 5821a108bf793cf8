#!/usr/bin/env bash
# Installs the host into dist/: gaugehost-linux (the host built for this machine's own 64-bit
# target, with no module code in it), gaugehost-runner (the i386 module runner, one process per
# module, with our PE loader), gaugehost-runner.exe and gaugehost.exe (the Windows builds), and
# the launcher dist/gaugehost, which works from any directory with paths relative to the caller
# or absolute.
#
# The launcher runs gaugehost-linux. Where Wine works here, the .gau modules run in
# gaugehost-runner.exe under Wine, in a prefix of its own (dist/wine-prefix), so that the real
# modules are loaded by a Windows loader as the simulator loads them, while everything else runs
# natively. Where Wine is missing or cannot run (a kernel without 32-bit support, say), they run
# in gaugehost-runner, whose own PE loader gives the same results (the tests hold the two to that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for built in build/native/gaugehost build/linux/host/gaugehost-runner build/windows/host/gaugehost.exe \
             build/windows/host/gaugehost-runner.exe; do
  if [ ! -f "$built" ]; then
    echo "install-host: $built is not built (run scripts/build.sh)" >&2
    exit 1
  fi
done
mkdir -p dist
cp build/native/gaugehost dist/gaugehost-linux
cp build/linux/host/gaugehost-runner dist/gaugehost-runner
cp build/windows/host/gaugehost.exe build/windows/host/gaugehost-runner.exe dist/
cat > dist/gaugehost-runner-wine <<'RUNNER'
#!/bin/sh
# The module runner under Wine, in the prefix beside this script (the launcher's choice for .gau
# modules where Wine works).
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
WINEPREFIX="$here/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
  exec wine "$here/gaugehost-runner.exe" "$@"
RUNNER
chmod +x dist/gaugehost-runner-wine

# The prefix's first-start set-up, once, headless and without the prompts for optional runtimes.
prefix=dist/wine-prefix
wine_env=(env WINEPREFIX="$root/$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=)
rm -f "$prefix/gaugehost-works"
# Wine runs Windows programs as i386 code; where the kernel cannot run that code and qemu's
# user-mode emulator does, Wine does not start (and its first start alone takes minutes there).
if [ "$(bash scripts/i386-mode.sh)" = emulated ]; then
  echo "== Wine is not set up: this machine runs i386 code only through an emulator"
elif command -v wine >/dev/null 2>&1; then
  mkdir -p "$prefix"
  if [ ! -f "$prefix/system.reg" ]; then
    echo "== setting up the Wine prefix $prefix (once)"
    timeout 300 "${wine_env[@]}" wineboot --init </dev/null >/dev/null 2>&1 || true
  fi
  if out=$(GAUGEHOST_GAU_RUNNER=dist/gaugehost-runner-wine timeout 120 dist/gaugehost-linux run dist/orvikstab.gau \
              --set 61=75 --json </dev/null 2>/dev/null) &&
     [ "$out" = "$(dist/gaugehost-linux run dist/orvikstab.gau --set 61=75 --json </dev/null)" ] &&
     [ "$out" = "$(timeout 120 "${wine_env[@]}" wine dist/gaugehost.exe run dist/orvikstab.gau --set 61=75 --json \
                     </dev/null 2>/dev/null)" ]; then
    touch "$prefix/gaugehost-works"
  fi
  timeout 60 "${wine_env[@]}" wineserver -w 2>/dev/null || true
fi

cat > dist/gaugehost <<'LAUNCHER'
#!/bin/sh
# Runs gaugehost-linux beside this script. Where Wine works here, its .gau modules run in
# gaugehost-runner.exe under Wine in the prefix beside it; else (or with GAUGEHOST_NATIVE set)
# in the i386 gaugehost-runner. Paths are taken as the caller wrote them, relative or absolute.
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
if [ -z "${GAUGEHOST_NATIVE:-}" ] && [ -f "$here/wine-prefix/gaugehost-works" ]; then
  GAUGEHOST_GAU_RUNNER="$here/gaugehost-runner-wine"
  export GAUGEHOST_GAU_RUNNER
fi
exec "$here/gaugehost-linux" "$@"
LAUNCHER
chmod +x dist/gaugehost dist/gaugehost-linux
if [ -f "$prefix/gaugehost-works" ]; then
  echo "== host installed: dist/gaugehost (the .gau modules run under Wine)"
else
  echo "== host installed: dist/gaugehost (the .gau modules run in the i386 runner; Wine is not available here)"
fi
