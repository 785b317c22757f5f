#!/usr/bin/env bash
# Makes the demo friend's twelve tracks for a demo content host: each track
# in three constant bit rates, named by track number, variant and extension
# ("1-128.mp3", "1-64.mp3", "1-32.mp3", ...), every file tagged with the
# track's title, artist, album, year, track number and a front cover.
#
#   bash scripts/make-demo-tracks.sh FOLDER [TRACK...]
#
# Without TRACK numbers all twelve are made. The output is the same on every
# run with the same sox and lame, so the sizes the built-in demo catalogue
# lists for the 128 kbit/s files stay true (tests compare them).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 FOLDER [TRACK...]" >&2
  exit 2
fi
out=$1
shift
tracks=("$@")
[ ${#tracks[@]} -gt 0 ] || tracks=(1 2 3 4 5 6 7 8 9 10 11 12)

ARTIST="The Lantern Quarry"
ALBUM="Northbound Weather"
YEAR=2009
TITLES=("Harbour Lights" "Slow Ferry" "Copper Fields" "Paper Compass" "Winter Orchard" "Long Division"
        "Salt and Cedar" "Signal Hill" "The Quiet Mile" "Tin Roof Rain" "Low Tide Letters" "Northbound")
# Seconds: 125 s for track 1, then 14 s longer per track (279 s for track 12).
FIRST_SECONDS=125
STEP_SECONDS=14
# A pair of tones per track, so the tracks sound apart.
BASE_HZ=220

for tool in sox lame convert; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is needed" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The cover: drawn, not downloaded; -strip keeps dates out of the file.
convert -size 300x300 gradient:'#1d3557-#e9c46a' -strip -quality 85 "$work/cover.jpg"

for n in "${tracks[@]}"; do
  if ! [[ "$n" =~ ^([1-9]|1[0-2])$ ]]; then
    echo "$0: track numbers are 1 to 12, not $n" >&2
    exit 2
  fi
  seconds=$((FIRST_SECONDS + (n - 1) * STEP_SECONDS))
  low=$((BASE_HZ + n * 20))
  high=$((low * 3 / 2))
  sox -R -n -D -r 44100 -c 2 -b 16 "$work/$n.wav" synth "$seconds" sine "$low" sine "$high" remix 1,2 1,2 gain -6
  for rate in 128 64 32; do
    lame --quiet --cbr -b "$rate" --resample 44.1 -m j \
      --tt "${TITLES[$((n - 1))]}" --ta "$ARTIST" --tl "$ALBUM" --ty "$YEAR" --tn "$n/12" \
      --ti "$work/cover.jpg" "$work/$n.wav" "$out/$n-$rate.mp3"
  done
  rm -f "$work/$n.wav"
done
