# shellcheck shell=bash
# The gaugehost run options every preview is drawn with, after the options of its line in the
# gauge folder's previews.txt: two updates, over a dark backdrop so that transparent parts read.
# Sourced by render-previews.sh, which draws the previews, and golden-previews.sh, which holds
# them to their stored frames.
# shellcheck disable=SC2034  # used by the scripts that source this
preview_options=(--updates 2 --backdrop 202020)
