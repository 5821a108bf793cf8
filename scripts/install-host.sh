#!/usr/bin/env bash
# Installs the Linux host into dist/: the i386 program as dist/gaugehost-linux and a launcher
# dist/gaugehost that runs it from any directory (paths given to it stay as the caller wrote
# them, relative or absolute).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
built=build/linux/host/gaugehost
if [ ! -x "$built" ]; then
  echo "install-host: $built is not built (run scripts/build.sh)" >&2
  exit 1
fi
mkdir -p dist
cp "$built" dist/gaugehost-linux
cat > dist/gaugehost <<'LAUNCHER'
#!/bin/sh
# Runs the i386 Linux gaugehost that lies beside this script.
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
exec "$here/gaugehost-linux" "$@"
LAUNCHER
chmod +x dist/gaugehost dist/gaugehost-linux
echo "== host installed: dist/gaugehost"
