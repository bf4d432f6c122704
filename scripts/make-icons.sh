#!/usr/bin/env bash
# Renders the committed PNG icons from packaging/example.bremlock.quorlane.svg (run after editing
# the SVG; needs rsvg-convert from librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../packaging"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" example.bremlock.quorlane.svg -o "icons/${size}.png"
done
