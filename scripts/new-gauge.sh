#!/usr/bin/env bash
# Makes gauges/NAME/, a gauge module NAME from scripts/gauge-template/, of the parts asked for,
# each reading its own token (or one token shared):
#   --needle TOKEN          a needle over a 0 to 100 dial
#   --readout TOKEN         a three-digit green readout below the dial's centre
#   --lamp TOKEN            a red lamp, lit while the token is above --lamp-above (default 80),
#                           its legend --lamp-label (default HIGH)
#   --tape TOKEN            a green bar tape, 0 at the bottom to 100 at the top
#   --button TOKEN --button-event EVENT
#                           a push button whose click sends key EVENT, its lamp lit while TOKEN
#                           is above 0; its legend --button-label (default ON)
# With no part named: a needle on token 1 and a readout on token 2. The gauge's bitmaps are
# painted by the build, its previews (previews/NAME_0, _50, _100: their options, no frames yet)
# listed, and a panel file made for `gaugehost serve` with one slider for each token, whichever
# parts read it. The build finds the folder by itself (cmake/gauge_folders.cmake), and the tests
# hold its previews to stored frames, which it has none of until they are stored with
# scripts/golden-previews.sh --update NAME.
# usage: scripts/new-gauge.sh NAME [--needle TOKEN] [--readout TOKEN] [--lamp TOKEN [--lamp-above VALUE]
#                             [--lamp-label TEXT]] [--tape TOKEN] [--button TOKEN --button-event EVENT
#                             [--button-label TEXT]]
#   NAME is the module, file and gauge name: lower-case letters, digits and _, a letter first,
#   at most 32 bytes. A TOKEN or EVENT is a whole number from 1 to 999999999; a legend is 1 to 8
#   capitals, digits, spaces, '.', '%' or '-'. docs/writing-a-gauge.md goes on from here.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true  # an & in a value is an &
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: scripts/new-gauge.sh NAME [--needle TOKEN] [--readout TOKEN] [--lamp TOKEN [--lamp-above VALUE]" \
       "[--lamp-label TEXT]] [--tape TOKEN] [--button TOKEN --button-event EVENT [--button-label TEXT]]" >&2
  exit 2
}
fail() { echo "new-gauge: $*" >&2; exit 1; }

# The parts, in drawing order after the background, and each one's token ("" where not asked for).
parts=(tape lamp button readout needle)
declare -A token=()
name="" lamp_above=80 lamp_label=HIGH button_event="" button_label=ON
while [ $# -gt 0 ]; do
  case "$1" in
    --needle|--needle-token) [ $# -ge 2 ] || usage; token[needle]=$2; shift 2 ;;
    --readout|--readout-token) [ $# -ge 2 ] || usage; token[readout]=$2; shift 2 ;;
    --lamp) [ $# -ge 2 ] || usage; token[lamp]=$2; shift 2 ;;
    --lamp-above) [ $# -ge 2 ] || usage; lamp_above=$2; shift 2 ;;
    --lamp-label) [ $# -ge 2 ] || usage; lamp_label=$2; shift 2 ;;
    --tape) [ $# -ge 2 ] || usage; token[tape]=$2; shift 2 ;;
    --button) [ $# -ge 2 ] || usage; token[button]=$2; shift 2 ;;
    --button-event) [ $# -ge 2 ] || usage; button_event=$2; shift 2 ;;
    --button-label) [ $# -ge 2 ] || usage; button_label=$2; shift 2 ;;
    -*) echo "new-gauge: unknown option $1" >&2; usage ;;
    *) [ -z "$name" ] || usage; name=$1; shift ;;
  esac
done
[ -n "$name" ] || usage
if ! [[ "$name" =~ ^[a-z][a-z0-9_]{0,31}$ ]]; then
  fail "\"$name\" is no module name: lower-case letters, digits and _, a letter first, at most 32 bytes"
fi
if [ ${#token[@]} -eq 0 ]; then
  token[needle]=1 token[readout]=2
  echo "new-gauge: no part named: a needle on token 1 and a readout on token 2"
fi
for part in "${!token[@]}"; do
  [[ "${token[$part]}" =~ ^[1-9][0-9]{0,8}$ ]] || fail "--$part token \"${token[$part]}\" is not a whole number from 1 to 999999999"
done
if [ -n "${token[button]:-}" ]; then
  [ -n "$button_event" ] || fail "--button needs --button-event EVENT, the key event a click sends"
  [[ "$button_event" =~ ^[1-9][0-9]{0,8}$ ]] || fail "--button-event \"$button_event\" is not a whole number from 1 to 999999999"
elif [ -n "$button_event" ]; then
  fail "--button-event goes with --button TOKEN"
fi
[[ "$lamp_above" =~ ^-?[0-9]{1,9}(\.[0-9]{1,6})?$ ]] || fail "--lamp-above \"$lamp_above\" is not a number such as 80 or 92.5"
for legend in "$lamp_label" "$button_label"; do
  [[ "$legend" =~ ^[A-Z0-9\ .%-]{1,8}$ ]] || fail "legend \"$legend\" is not 1 to 8 capitals, digits, spaces, '.', '%' or '-'"
done
folder="$root/gauges/$name"
[ ! -e "$folder" ] || fail "$folder exists"
# The module name becomes a build target: no other gauge's module nor any other target may
# have it.
modules=$(bash "$root/scripts/gauge-folders.sh" | cut -d' ' -f1)
if grep -qx -- "$name" <<< "$modules"; then
  fail "a gauge folder already builds the module $name"
fi
targets=$(cd "$root" && grep -rhoE --include=CMakeLists.txt --include='*.cmake' --exclude-dir=build --exclude-dir=dist \
            'add_(library|executable|custom_target)\([A-Za-z0-9_.-]+' -- * 2>/dev/null | sed 's/.*(//' || true)
if grep -qx -- "$name" <<< "$targets"; then
  fail "$name is already the name of a build target"
fi

has() { [ -n "${token[$1]:-}" ]; }
# What each part is, for the summary lines.
describe() {
  case "$1" in
    needle) echo "a needle over a 0 to 100 dial following token ${token[needle]}" ;;
    readout) echo "a readout of token ${token[readout]}" ;;
    lamp) echo "a red $lamp_label lamp lit while token ${token[lamp]} is above $lamp_above" ;;
    tape) echo "a bar tape of token ${token[tape]} (0 to 100)" ;;
    button) echo "a push button that sends key event $button_event, its $button_label lamp lit while token ${token[button]} is above 0" ;;
  esac
}
phrases=()
for part in needle readout lamp tape button; do has "$part" && phrases+=("$(describe "$part")"); done
summary=${phrases[0]}
for ((i = 1; i < ${#phrases[@]}; ++i)); do
  if [ $((i + 1)) -eq ${#phrases[@]} ]; then summary+=" and ${phrases[i]}"; else summary+=", ${phrases[i]}"; fi
done

# One name for each token, from the parts that read it; a token only a button reads is 0 or 1.
declare -A readers=()
tokens=()
for part in needle readout lamp tape button; do
  has "$part" || continue
  t=${token[$part]}
  [ -n "${readers[$t]:-}" ] || tokens+=("$t")
  readers[$t]+="${readers[$t]:+ }$part"
done
token_name() { echo "${name}_${readers[$1]// /_}"; }
button_only() { [ "${readers[$1]}" = button ]; }
token_lines="" token_table=""
for t in "${tokens[@]}"; do
  high=100
  button_only "$t" && high=1
  token_lines+="$(token_name "$t") = $t, 1, 0, , 0, $high"$'\n'
  token_table+="| $t | \`$(token_name "$t")\` | ${readers[$t]// /, } |"$'\n'
done

bitmaps="0x100 (the face)"
has needle && bitmaps+=", 0x1100 (the needle)"
has lamp && bitmaps+=", 0x1200 and 0x1201 (the lamp, unlit and lit)"
has tape && bitmaps+=", 0x1300 and 0x1301 (the tape's strip and its window)"
has button && bitmaps+=", 0x1400 and 0x1401 (the button's lamp, unlit and lit)"
face_width=256
if has lamp || has tape || has button; then face_width=336; fi

declare -A value=(
  [NAME]=$name [FOLDER]=$name [LABEL]=$(echo "$name" | tr 'a-z_' 'A-Z ')
  [SUMMARY]=$summary [SUMMARY_SENTENCE]="${summary^}. It publishes nothing."
  [FACE_WIDTH]=$face_width [PANEL_WIDTH]=$((face_width + 44))
  [NEEDLE_TOKEN]=${token[needle]:-} [READOUT_TOKEN]=${token[readout]:-} [LAMP_TOKEN]=${token[lamp]:-}
  [LAMP_ABOVE]=$lamp_above [LAMP_LABEL]=$lamp_label [TAPE_TOKEN]=${token[tape]:-}
  [BUTTON_TOKEN]=${token[button]:-} [BUTTON_EVENT]=$button_event [BUTTON_LABEL]=$button_label
  [BUTTON_TOKEN_NAME]=$(has button && token_name "${token[button]}" || true)
  [TOKEN_LINES]=${token_lines%$'\n'} [TOKEN_TABLE]=${token_table%$'\n'} [BITMAP_LIST]=$bitmaps
)
present=" "
for part in "${parts[@]}"; do has "$part" && present+="$part "; done

# A template file made into the gauge's: the lines between "@{PART..." and "@}" kept only where one
# of those parts was asked for (the blocks may nest), then each @KEY@ filled in.
make_file() {
  local text key
  text=$(awk -v present="$present" '
    /^@\{/ {
      keep = 0
      n = split(substr($0, 3), wanted, " ")
      for (i = 1; i <= n; ++i) if (index(present, " " wanted[i] " ")) keep = 1
      depth++; kept[depth] = keep && (depth == 1 || kept[depth - 1]); next
    }
    /^@\}/ { depth--; next }
    depth == 0 || kept[depth] { print }' "$1")
  for key in "${!value[@]}"; do text=${text//@$key@/${value[$key]}}; done
  # Lines the values made longer than 100 columns, wrapped: a comment as comment lines, a list
  # item indented under itself, a table row left whole.
  text=$(awk '
    length($0) <= 100 || /^\|/ { print; next }
    {
      lead = ""; more = ""
      if (match($0, /^ *\/\/ /)) { lead = substr($0, 1, RLENGTH); more = lead }
      else if (match($0, /^ *- /)) { lead = substr($0, 1, RLENGTH); more = sprintf("%*s", RLENGTH, "") }
      rest = substr($0, length(lead) + 1); line = lead; first = 1
      n = split(rest, words, " ")
      for (i = 1; i <= n; ++i) {
        if (!first && length(line) + 1 + length(words[i]) > 100) { print line; line = more; first = 1 }
        line = line (first ? "" : " ") words[i]; first = 0
      }
      print line
    }' <<< "$text")
  if grep -qE '@[A-Z_]+@|^@[{}]' <<< "$text"; then
    fail "scripts/gauge-template/$(basename "$1") left $(grep -oE '@[A-Z_]+@|^@[{}].*' <<< "$text" | head -n 1) unfilled"
  fi
  printf '%s\n' "$text"
}

tmp=$(mktemp -d "$root/.new-gauge.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for template in "$root"/scripts/gauge-template/*; do
  base=$(basename "$template")
  make_file "$template" > "$tmp/${base//@NAME@/$name}"
done

# The previews, as --update stores their options: every token at 0, at 50 and at 100 (a token
# only a button reads at 0, 0 and 1).
for level in 0 50 100; do
  mkdir -p "$tmp/previews/${name}_$level"
  {
    echo "# The options these frames were made with, one a line, paths from this folder (written"
    echo "# by --update): \`gaugehost run MODULE --expect THIS_FOLDER\` runs with them when it is given none."
    echo "gaugehost run"
    for t in "${tokens[@]}"; do
      v=$level
      if button_only "$t"; then v=$([ "$level" = 100 ] && echo 1 || echo 0); fi
      echo "--set $t=$v"
    done
    echo "--updates 2"
    echo "--backdrop 202020"
  } > "$tmp/previews/${name}_$level/options.txt"
done
# A short flight on the gauge's panel, for `gaugehost fly` (and `fly --expect` to hold it): every
# token at 0, then each but a button's rising to 90 over three frames, then a click on the button,
# which the panel's switch answers by lighting its lamp.
{
  echo "# A short flight of $name on its panel.cfg, for \`gaugehost fly\`: every token at 0, each but"
  echo "# the button's rising to 90 over three frames$(has button && echo ", then a click on the button")."
  for t in "${tokens[@]}"; do echo "set $(token_name "$t") 0"; done
  echo "frames 1"
  for t in "${tokens[@]}"; do button_only "$t" || echo "ramp $(token_name "$t") 90"; done
  echo "frames 3"
  if has button; then
    echo "click $name 296 224"
    echo "frames 1"
  fi
} > "$tmp/flight.txt"
mv "$tmp" "$folder"
trap - EXIT
echo "new-gauge: made gauges/$name: $summary"
echo "new-gauge: build it and copy it where serve --watch looks with scripts/rebuild-gauge.sh $name;" \
     "once its previews look right, store them for the tests: scripts/golden-previews.sh --update $name [MODULE_FILE]"
