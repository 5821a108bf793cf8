#!/usr/bin/env bash
# Runs every command of docs/writing-a-gauge.md, in its order, in a copy of the sources with the
# real host of DIST, so the guide cannot drift from what works: the lines of its ```sh blocks
# (a line ending in \ goes on on the next). A `gaugehost serve` line runs in the background on a
# free port until its page lists the gauge, then is stopped.
# usage: tests/writing_a_gauge.sh SOURCE_DIR DIST_DIR
set -euo pipefail
src=$1 dist=$2
guide="$src/docs/writing-a-gauge.md"
work=$(mktemp -d)
serve_pid=""
cleanup() {
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the guide's commands build from: the module sources, the painter and the scripts; the
# host is dist's.
for part in CMakeLists.txt cmake framework gauges scripts tools; do cp -a "$src/$part" "$work/"; done
ln -s "$(cd "$dist" && pwd)" "$work/dist"
cd "$work"

commands=()
line_so_far="" in_block=""
while IFS= read -r line; do
  case "$line" in
    '```sh') in_block=1; continue ;;
    '```') in_block=""; continue ;;
  esac
  [ -n "$in_block" ] || continue
  case "$line" in ''|'#'*) continue ;; esac
  if [[ "$line" == *'\' ]]; then
    line_so_far+="${line%\\} "
    continue
  fi
  commands+=("$line_so_far$line")
  line_so_far=""
done < "$guide"
[ ${#commands[@]} -ge 5 ] || { echo "writing_a_gauge: found ${#commands[@]} commands in $guide" >&2; exit 1; }

# GET PATH from 127.0.0.1:PORT with bash alone; prints the body.
http_get() {
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$2" "$1" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}

for command in "${commands[@]}"; do
  echo "\$ $command"
  if [[ "$command" == "dist/gaugehost serve "* ]]; then
    bash -c "$command --port 0" > serve.out 2>&1 &
    serve_pid=$!
    port=""
    for _ in $(seq 100); do
      port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' serve.out)
      [ -n "$port" ] && break
      kill -0 "$serve_pid" 2>/dev/null || break
      sleep 0.2
    done
    [ -n "$port" ] || { cat serve.out >&2; echo "writing_a_gauge: serve did not start" >&2; exit 1; }
    gauge=$(sed -n 's|.*--panel gauges/\([a-z0-9_]*\)/panel.cfg.*|\1|p' <<< "$command")
    info=$(http_get "$port" /api/info)
    if [[ "$info" != *"{\"name\":\"$gauge\",\"module\":\"$gauge\"}"* ]]; then
      echo "writing_a_gauge: serve's page does not list $gauge: $info" >&2
      exit 1
    fi
    echo "serve lists $gauge"
    kill "$serve_pid"
    wait "$serve_pid" 2>/dev/null || true
    serve_pid=""
  elif ! bash -c "set -euo pipefail; $command"; then
    echo "writing_a_gauge: the guide's command failed: $command" >&2
    exit 1
  fi
done
echo "writing_a_gauge: ${#commands[@]} commands of the guide ran"

# new-gauge.sh refuses what would give a gauge the build cannot take, and leaves no folder.
#        name                          why
refusals=("hydpress"                    # exists (made above)
          "Hydpress"                    # upper case: a panel file never matches it
          "1gauge"                      # not a letter first
          "hyd-press"                   # not a module name character
          "abcdefghijklmnopqrstuvwxyz0123456"  # 33 bytes
          "painter"                     # a build target already
          "")
for name in "${refusals[@]}"; do
  before=$(ls gauges)
  if scripts/new-gauge.sh "$name" >/dev/null 2>&1; then
    echo "writing_a_gauge: new-gauge.sh took \"$name\"" >&2
    exit 1
  fi
  [ "$(ls gauges)" = "$before" ] || { echo "writing_a_gauge: new-gauge.sh \"$name\" left a folder" >&2; exit 1; }
done
# A gauge folder missing one of its files stops the configure, naming the file.
rm gauges/hydpress/previews.txt
if out=$(bash scripts/gauge-folders.sh 2>&1) || [[ "$out" != *"gauges/hydpress has no previews.txt"* ]]; then
  echo "writing_a_gauge: a gauge folder without previews.txt was taken: $out" >&2
  exit 1
fi
echo "writing_a_gauge: ${#refusals[@]} names refused, a folder missing a file stopped"
