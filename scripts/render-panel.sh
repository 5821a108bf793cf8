#!/usr/bin/env bash
# Renders the whole panel from the real modules in dist/, through dist/gaugehost:
#   dist/preview/panel.png   the four gauges at one moment of a climb-out at 350 ft
#   dist/preview/flight.gif  examples/flight.txt, a short sortie, encoded by ffmpeg (one
#                            palette for the whole flight, no dithering) and packed by gifsicle
# and copies them, with the gauges' own previews, to docs/images/ for the README and docs/.
# The same modules give the same bytes on every run. GAUGEHOST names another host program to use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
for gauge in orvikradalt orviktq orvikpwrlts orvikstab; do
  [ -f "dist/$gauge.gau" ] || { echo "render-panel: dist/$gauge.gau is missing (run scripts/build.sh)" >&2; exit 1; }
done
mkdir -p dist/preview docs/images
# The host of this machine with the modules in the i386 runner, whose PE loader runs the real
# modules (the tests hold it to the same bytes as under Wine).
host=${GAUGEHOST:-dist/gaugehost-linux}
[ -x "$host" ] || host=dist/gaugehost

# Climb-out at 350 ft: torque 88 %, TGT 722, Ng 95 %, engines and rotor at 100 %, stabilator
# 10 degrees down, tanks 22.6 and 24 (total 746); MSTR, NAV, STRB, BCN, AVNC, FUEL PUMP and PNL
# on, and a click on FLARE (PITOT) to light it.
"$host" panel --dir dist \
  --set 614=108.35111246571167 --set 61=112.5 \
  --set 156=12014.933333333333 --set 155=11602280.08 --set 135=15564.8 \
  --set 136=16384 --set 161=16384 --set 304=22.6 --set 303=24 --set 791=994.6666666666666 \
  --set 364=1 --set 619=1 --set 622=1 --set 368=1 --set 773=1 --set 621=1 --set 10=1 \
  --click orvikpwrlts 314,324 --png dist/preview/panel.png

echo "== flight: examples/flight.txt"
"$host" fly examples/flight.txt --dir dist --ppm - |
  ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -f image2pipe -framerate 12.5 -c:v ppm -i - \
    -filter_complex "split[a][b];[a]palettegen=max_colors=256:stats_mode=full[p];[b][p]paletteuse=dither=none:diff_mode=rectangle" \
    -f gif -y dist/preview/flight.tmp.gif
gifsicle -O3 dist/preview/flight.tmp.gif -o dist/preview/flight.gif
rm -f dist/preview/flight.tmp.gif
echo "flight: dist/preview/flight.gif ($(wc -c < dist/preview/flight.gif) bytes)"

cp dist/preview/*.png dist/preview/flight.gif docs/images/
echo "== docs/images/ updated"
