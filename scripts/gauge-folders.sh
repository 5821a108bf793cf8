#!/usr/bin/env bash
# Prints "MODULE FOLDER" for every gauge folder: the module each gauges/*/CMakeLists.txt builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for cmake_list in "$root"/gauges/*/CMakeLists.txt; do
  folder=$(dirname "$cmake_list")
  module=$(sed -n 's/^add_gauge_module(\([A-Za-z0-9_]*\).*/\1/p' "$cmake_list" | head -n 1)
  [ -n "$module" ] && echo "$module $folder"
done
