#!/usr/bin/env bash
# Renders the SVG sources in this folder into the PNGs that the resource
# library embeds. Run it after changing any SVG here and commit its output:
# the build itself only needs the PNGs. Needs rsvg-convert (librsvg2-bin);
# the banner and About picture set their text in DejaVu Sans (fonts-dejavu-core).
set -euo pipefail

art=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$art")

command -v rsvg-convert >/dev/null || { echo "render.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }

# render SVG WIDTH HEIGHT PNG: one picture at 1x and its @2x twin beside it.
render() {
    local svg=$1 w=$2 h=$3 png=$4
    mkdir -p "$(dirname "$png")"
    rsvg-convert -w "$w" -h "$h" -o "$png" "$svg"
    rsvg-convert -w $((w * 2)) -h $((h * 2)) -o "${png%.png}@2x.png" "$svg"
}

for key in INCOMING BLANK CONNECTED DISCONNECTED UDP; do
    render "$art/windows/$key.svg" 16 16 "$out/icons/windows/$key.png"
done

for key in HANDSHAK LIGHTON LIGHTOFF IMG11 Copy Cut Paste; do
    render "$art/toolbar/$key.svg" 16 16 "$out/icons/toolbar/$key.png"
done

render "$art/images/banner.svg" 134 43 "$out/images/banner.png"
render "$art/images/about.svg" 261 81 "$out/images/about.png"

# The small sizes come from a simplified drawing that keeps to the pixel grid;
# the large ones from the full mark.
mkdir -p "$out/icons/app"
for size in 16 22 24; do
    rsvg-convert -w $size -h $size -o "$out/icons/app/tessalink-$size.png" "$art/app/tessalink-small.svg"
done
for size in 32 48 64 128 256; do
    rsvg-convert -w $size -h $size -o "$out/icons/app/tessalink-$size.png" "$art/app/tessalink.svg"
done
cp "$art/app/tessalink.svg" "$out/icons/app/tessalink.svg"
