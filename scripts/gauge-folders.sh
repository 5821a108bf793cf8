#!/usr/bin/env bash
# Prints "MODULE FOLDER" for every gauge folder, by the build's own rule (cmake/gauge_folders.cmake);
# fails, naming the file, when a folder under gauges/ lacks one of a gauge's files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec cmake -DGAUGES_DIR="$root/gauges" -P "$root/cmake/gauge_folders.cmake"
