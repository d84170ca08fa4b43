#!/usr/bin/env bash
# Redraws the PNG icons of dist/icons/ from dist/icons/tilvara.svg. Run it by
# hand after changing the SVG and commit its output; the build only copies them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
ensure_packages librsvg2-bin
for size in 48 256; do
    rsvg-convert -w "$size" -h "$size" dist/icons/tilvara.svg -o "dist/icons/tilvara-$size.png"
done
