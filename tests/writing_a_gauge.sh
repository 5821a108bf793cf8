#!/usr/bin/env bash
# Runs every command of docs/writing-a-gauge.md, in its order, in a copy of the sources with the
# real host of DIST, so the guide cannot drift from what works: the lines of its ```sh blocks
# (a line ending in \ goes on on the next). A `gaugehost serve` line runs in the background on a
# free port until its page lists the gauge, with one slider for each token of its panel file;
# with --watch it keeps running, and every later scripts/rebuild-gauge.sh must make it load the
# module again. Then what the guide leans on and does not show: what the scaffold makes of other
# parts, what it refuses, an art change rebuilt, a bitmap nobody paints.
# usage: tests/writing_a_gauge.sh SOURCE_DIR DIST_DIR
set -euo pipefail
src=$1 dist=$(cd "$2" && pwd)
guide="$src/docs/writing-a-gauge.md"
work=$(mktemp -d)
serve_pid=""
cleanup() {
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "writing_a_gauge: $*" >&2; exit 1; }

# What the guide's commands build from: the module sources, the painter and the scripts; the
# host is DIST's. dist/ is a folder of links to DIST's files, so what the guide copies into dist/
# stays in the copy.
for part in CMakeLists.txt cmake framework gauges scripts tools; do cp -a "$src/$part" "$work/"; done
mkdir "$work/dist"
for file in "$dist"/*; do ln -s "$file" "$work/dist/"; done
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
[ ${#commands[@]} -gt 0 ] || fail "found no commands in $guide"

# GET PATH from 127.0.0.1:PORT with bash alone; prints the body.
http_get() {
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$2" "$1" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}
# What the running serve's watch said last ("HH:MM:SS: GAUGE loaded again from FILE").
watch_note() { http_get "$port" /api/status | sed -n 's/.*"watch":{"note":"\([^"]*\)".*/\1/p'; }
stop_serve() {
  if [ -n "$serve_pid" ]; then
    kill "$serve_pid"
    wait "$serve_pid" 2>/dev/null || true
    serve_pid=""
  fi
}

port=""
for command in "${commands[@]}"; do
  echo "\$ $command"
  if [[ "$command" == "dist/gaugehost serve "* ]]; then
    stop_serve
    bash -c "$command --port 0" > serve.out 2>&1 &
    serve_pid=$!
    port=""
    for _ in $(seq 300); do
      port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' serve.out)
      [ -n "$port" ] && break
      kill -0 "$serve_pid" 2>/dev/null || break
      sleep 0.2
    done
    [ -n "$port" ] || { cat serve.out >&2; fail "serve did not start"; }
    panel=$(sed -n 's|.*--panel \([^ ]*\).*|\1|p' <<< "$command")
    gauge=$(sed -n 's|.*gauges/\([a-z0-9_]*\)/panel.cfg.*|\1|p' <<< "$command")
    info=$(http_get "$port" /api/info)
    [[ "$info" == *"{\"name\":\"$gauge\",\"module\":\"$gauge\"}"* ]] || fail "serve's page does not list $gauge: $info"
    # A slider for each token the panel file names, each token named once.
    names=$(sed -n '/^\[Tokens\]/,/^\[/{/^[a-z]/p}' "$panel" | wc -l)
    sliders=$(grep -o '"token":[0-9]*' <<< "$info" | sort | uniq -c | awk '$1 > 1 { twice = 1 } END { print NR, twice + 0 }')
    [ "$sliders" = "$names 0" ] || fail "serve's page has (sliders, a token twice) $sliders for the $names names of $panel: $info"
    echo "serve lists $gauge, $names sliders"
    if [[ "$command" != *--watch* ]]; then stop_serve; fi
  elif [[ "$command" == scripts/rebuild-gauge.sh* && "$command" != *--linux* && -n "$serve_pid" ]]; then
    before=$(watch_note)
    bash -c "set -euo pipefail; $command" || fail "the guide's command failed: $command"
    note=$before
    for _ in $(seq 600); do
      note=$(watch_note)
      [[ "$note" != "$before" && "$note" == *"loaded again"* ]] && break
      sleep 0.2
    done
    [[ "$note" != "$before" && "$note" == *"loaded again"* ]] ||
      fail "serve --watch did not load the rebuilt module (it says \"$note\"): $(cat serve.out)"
    echo "serve --watch: $note"
  elif ! bash -c "set -euo pipefail; $command"; then
    fail "the guide's command failed: $command"
  fi
done
stop_serve
echo "writing_a_gauge: ${#commands[@]} commands of the guide ran"
gauge=$(printf '%s\n' "${commands[@]}" | sed -n 's|^scripts/new-gauge.sh \([a-z0-9_]*\).*|\1|p' | head -n 1)
[ -n "$gauge" ] || fail "the guide makes no gauge with scripts/new-gauge.sh"

# Every placeholder of the template filled in, in every file made.
if grep -rnE '@[A-Z_]+@|^@[{}]' "gauges/$gauge"; then fail "the scaffold left a placeholder in gauges/$gauge"; fi

# An art change is painted and built, and replaces the module in dist/; a build that changed
# nothing leaves it alone.
before=$(cksum < "dist/$gauge.gau")
sed -i 's/0.20, 0.85, 0.35/0.95, 0.75, 0.20/' "gauges/$gauge/paint_$gauge.cpp"
out=$(scripts/rebuild-gauge.sh "$gauge" 2>&1) || fail "the rebuild after an art change failed: $out"
[[ "$out" == *"is the new build"* && "$(cksum < "dist/$gauge.gau")" != "$before" ]] ||
  fail "an art change did not reach dist/$gauge.gau: $out"
out=$(scripts/rebuild-gauge.sh "$gauge" 2>&1) || fail "a rebuild of nothing failed: $out"
[[ "$out" == *"is already this build"* ]] || fail "a rebuild of nothing replaced the module: $out"
# A bitmap the resource script lists and the painting does not paint stops the build, naming
# the painting, and leaves dist/ as it was.
before=$(cksum < "dist/$gauge.gau")
sed -i 's/^LANGUAGE 9, 1$/&\n0x9900 BITMAP "9900.bmp"/' "gauges/$gauge/resources.rc"
if out=$(scripts/rebuild-gauge.sh "$gauge" 2>&1); then fail "a bitmap nobody paints was built: $out"; fi
[[ "$out" == *"lists 9900.bmp, which gauges/$gauge/paint_$gauge.cpp"* ]] ||
  fail "a bitmap nobody paints is not laid to its painting: $out"
[ "$(cksum < "dist/$gauge.gau")" = "$before" ] || fail "a failed build changed dist/$gauge.gau"
sed -i '/^0x9900 /d' "gauges/$gauge/resources.rc"
echo "writing_a_gauge: an art change rebuilt, a bitmap nobody paints named"

# What the scaffold makes of other sets of parts: the bitmaps the module carries, and the token
# names of its panel, one for each token; the first is built and loaded too.
#      name        parts                                                    bitmaps                  token names
cases=("lampalone   --lamp 7 --lamp-above 0.5 --lamp-label WARN             0100,1200,1201           lampalone_lamp"
       "plain                                                                0100,1100                plain_needle,plain_readout"
       "buttonpair  --button 4 --button-event 70100 --tape 4 --readout 5    0100,1300,1301,1400,1401 buttonpair_readout,buttonpair_tape_button")
for row in "${cases[@]}"; do
  read -r name rest <<< "$row"
  read -r -a words <<< "$rest"
  parts=("${words[@]:0:${#words[@]}-2}") bitmaps=${words[-2]} token_names=${words[-1]}
  scripts/new-gauge.sh "$name" "${parts[@]}" >/dev/null || fail "new-gauge.sh $name ${parts[*]} failed"
  listed=$(sed -n 's/.*BITMAP "\([0-9A-F]*\)\.bmp".*/\1/p' "gauges/$name/resources.rc" | paste -sd,)
  [ "$listed" = "$bitmaps" ] || fail "$name (${parts[*]}): resources.rc lists $listed, not $bitmaps"
  named=$(sed -n '/^\[Tokens\]/,/^\[/{s/^\([a-z_0-9]*\) *=.*/\1/p}' "gauges/$name/panel.cfg" | paste -sd,)
  [ "$named" = "$token_names" ] || fail "$name (${parts[*]}): panel.cfg names $named, not $token_names"
  if grep -rnE '@[A-Z_]+@|^@[{}]' "gauges/$name"; then fail "$name: a placeholder left"; fi
done
scripts/rebuild-gauge.sh lampalone >/dev/null || fail "the lamp alone did not build"
out=$(dist/gaugehost run dist/lampalone.gau --set 7=1 --json) || fail "the lamp alone did not run: $out"
[[ "$out" == *'"kind":"icon"'*'"frame":1'* ]] || fail "the lamp alone is not lit above its limit: $out"
echo "writing_a_gauge: ${#cases[@]} sets of parts made, the first built and lit"

# new-gauge.sh refuses what would give a gauge the build cannot take, and leaves no folder.
#        arguments                                  why
refusals=("$gauge"                                   # exists (made above)
          "Hydpress"                                 # upper case: a panel file never matches it
          "1gauge"                                   # not a letter first
          "hyd-press"                                # not a module name character
          "abcdefghijklmnopqrstuvwxyz0123456"        # 33 bytes
          "painter"                                  # a build target already
          "gauge_painter"                            # the painter's own target
          ""
          "tokenless --needle 0"                     # token 0 is never refreshed
          "tokenless --tape 1e3"                     # not a whole number
          "tokenless --button 3"                     # a button without its key event
          "tokenless --button-event 5 --needle 1"    # a key event without a button
          "tokenless --lamp 3 --lamp-label low"      # a legend in lower case
          "tokenless --lamp 3 --lamp-above x")
for arguments in "${refusals[@]}"; do
  before=$(ls gauges)
  read -r -a words <<< "$arguments"
  if scripts/new-gauge.sh "${words[@]}" >/dev/null 2>&1; then fail "new-gauge.sh took \"$arguments\""; fi
  [ "$(ls gauges)" = "$before" ] || fail "new-gauge.sh \"$arguments\" left a folder"
done
# A gauge folder missing one of its parts stops the configure, naming it.
rm -r "gauges/$gauge/previews"
if out=$(bash scripts/gauge-folders.sh 2>&1) || [[ "$out" != *"gauges/$gauge has no previews"* ]]; then
  fail "a gauge folder without previews was taken: $out"
fi
echo "writing_a_gauge: ${#refusals[@]} scaffolds refused, a folder missing its previews stopped"
