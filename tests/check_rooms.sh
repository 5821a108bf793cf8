#!/usr/bin/env bash
# The host's rooms include only downward, and the framework's ABI stands alone:
#   host/commands > validator | live > runtime | remote > scripts > output > protocol > formats > common
# A file may include from its own room or a room below it. runtime (the runner's side) and remote
# (the host's side of the runners) stand side by side on protocol: neither includes the other;
# so do validator and live (the running panel of serve), and live holds no module code (no runtime). The host reaches the framework only
# through framework/abi (and framework/module/version.h, the version it prints); framework/abi
# includes nothing of framework/module. Prints every include that breaks this; exit 1 if any.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
rooms=(common formats protocol output scripts remote:runtime validator:live commands)
rank() {
  local i
  for i in "${!rooms[@]}"; do
    case ":${rooms[$i]}:" in *":$1:"*) echo "$i"; return ;; esac
  done
  echo -1
}
bad=0
complain() { echo "$1: includes $2 ($3)"; bad=1; }
while IFS= read -r file; do
  room=${file#host/}; room=${room%%/*}
  own=$(rank "$room")
  if [ "$own" -lt 0 ]; then
    case "$file" in host/*/*) echo "$file: in no room of the host"; bad=1 ;; esac
    continue
  fi
  while IFS= read -r target; do
    case "$target" in
      framework/abi/*|framework/module/version.h) ;;
      framework/*) complain "$file" "$target" "the host reaches the framework through framework/abi" ;;
      */*)
        other=$(rank "${target%%/*}")
        if [ "$other" -lt 0 ]; then
          complain "$file" "$target" "not a room of the host"
        elif [ "$other" -gt "$own" ]; then
          complain "$file" "$target" "${target%%/*} is above $room"
        elif [ "$other" = "$own" ] && [ "${target%%/*}" != "$room" ]; then
          complain "$file" "$target" "${target%%/*} and $room stand side by side"
        fi ;;
      *) complain "$file" "$target" "name the room" ;;
    esac
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find host -name '*.h' -o -name '*.cpp' | sort)
while IFS= read -r file; do
  if grep -n '#include "framework/module/' "$file"; then
    echo "$file: the ABI must stand without the module helpers"; bad=1
  fi
done < <(find framework/abi -name '*.h' | sort)
# The runner's side draws nothing and reads no script: the host does both from what it answers.
while IFS= read -r line; do
  echo "$line: the runner's side includes no output or scripts"; bad=1
done < <(grep -rn '#include "\(output\|scripts\)/' host/runtime || true)
# The live panel drives its gauges through their runners alone.
while IFS= read -r line; do
  echo "$line: the live panel includes no runtime"; bad=1
done < <(grep -rn '#include "runtime/' host/live || true)
if [ "$bad" = 0 ]; then echo "rooms: every include points downward"; fi
exit "$bad"
