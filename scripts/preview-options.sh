# shellcheck shell=bash
# A gauge's previews: each is a folder in the gauge folder's previews/, named like the preview,
# whose options.txt holds the gaugehost run options that make it, one a line (gaugehost run
# --update writes it and reads it back with --expect). Sourced by render-previews.sh, which
# draws the previews, golden-previews.sh, which holds them to their stored frames, and the tests
# that run them other ways.

# The preview folders of gauge folder $1, one a line, in name order.
gauge_previews() {
  local dir
  for dir in "$1"/previews/*/; do
    [ -d "$dir" ] && echo "${dir%/}"
  done
}

# Sets the array preview_options to the options stored in $1/options.txt; fails, saying why, for
# a folder without one or a file not of `gaugehost run`.
preview_options() {
  local file="$1/options.txt" line seen=""
  preview_options=()
  if [ ! -f "$file" ]; then
    echo "$file is missing: it holds the gaugehost run options of the preview" >&2
    return 1
  fi
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    case "$line" in ''|'#'*) continue ;; esac
    if [ -z "$seen" ]; then
      [ "$line" = "gaugehost run" ] || { echo "$file: stored by \"$line\", not by gaugehost run" >&2; return 1; }
      seen=1
      continue
    fi
    case "$line" in
      *' '*) preview_options+=("${line%% *}" "${line#* }") ;;
      *) preview_options+=("$line") ;;
    esac
  done < "$file"
}
