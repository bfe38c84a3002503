#!/usr/bin/env bash
# Lays the rendered 16 x 16 pictures out on the two backgrounds they are seen
# on (the pane's blue and a light toolbar), scaled up without smoothing, with
# the @2x renderings beside them, to judge them together.
# Needs ImageMagick's montage. Usage: contact-sheet.sh [OUT.png]
set -euo pipefail

art=$(cd "$(dirname "$0")" && pwd)
res=$(dirname "$art")
out=${1:-/tmp/tessalink-contact-sheet.png}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

icons=()
for key in INCOMING BLANK CONNECTED DISCONNECTED UDP; do icons+=("$res/icons/windows/$key"); done
for key in HANDSHAK LIGHTON LIGHTOFF IMG11 Copy Cut Paste; do icons+=("$res/icons/toolbar/$key"); done
icons+=("$res/icons/app/tessalink-16")

# One row per picture: 1x and 2x on the pane's blue, then on a light toolbar.
rows=()
for icon in "${icons[@]}"; do
    name=$(basename "$icon")
    cells=()
    for bg in '#346294' '#EFEFEF'; do
        cell="$tmp/${name}-${bg#\#}-1x.png"
        convert "$icon.png" -background "$bg" -alpha remove -filter point -resize 400% "$cell"
        cells+=("$cell")
        if [ -e "$icon@2x.png" ]; then
            cell="$tmp/${name}-${bg#\#}-2x.png"
            convert "$icon@2x.png" -background "$bg" -alpha remove -filter point -resize 200% "$cell"
            cells+=("$cell")
        fi
    done
    montage "${cells[@]}" -tile "${#cells[@]}x1" -geometry +4+4 -background '#808080' "$tmp/row-$name.png"
    rows+=("$tmp/row-$name.png")
done
convert "${rows[@]}" -background '#808080' -append "$out"
echo "$out"
