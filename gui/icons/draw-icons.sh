#!/usr/bin/env bash
# Draws the program's logo and tool-bar icons with ImageMagick. The PNG files
# are kept in the repository; run this again after changing a drawing.
set -euo pipefail
cd "$(dirname "$0")"

white=white
lime='#a4c639'
navy='#0b2d5b'
sky='#3aa4dc'

# Tool-bar icons: 48 x 48, light strokes on transparent ground for the navy bar.
icon() { convert -size 48x48 xc:none -stroke "$white" -strokewidth 3 -fill none "$@"; }

# check KPV/ZVL: a page under a magnifying glass
icon -draw "polyline 10,6 28,6 36,14 36,42 10,42 10,6" -draw "polyline 28,6 28,14 36,14" \
     -stroke "$lime" -strokewidth 4 -draw "circle 22,26 22,34" -draw "line 28,32 40,44" parse.png

# clear: an eraser wiping a line
icon -draw "polygon 8,30 26,12 40,26 22,44" -fill "$white" -draw "polygon 8,30 17,21 31,35 22,44" \
     -fill none -stroke "$lime" -draw "line 26,44 44,44" clear.png

# settings: a gear
icon -strokewidth 6 -draw "line 24,4 24,44" -draw "line 4,24 44,24" -draw "line 10,10 38,38" -draw "line 38,10 10,38" \
     -fill "$navy" -stroke "$white" -strokewidth 3 -draw "circle 24,24 24,38" -fill none -stroke "$lime" \
     -draw "circle 24,24 24,30" settings.png

# logs: a sheet with lines of text
icon -draw "rectangle 10,4 38,44" -stroke "$lime" -strokewidth 2 \
     -draw "line 15,13 33,13" -draw "line 15,20 33,20" -draw "line 15,27 33,27" -draw "line 15,34 27,34" logs.png

# close: a power switch
icon -strokewidth 4 -draw "arc 8,8 40,40 -50,230" -stroke "$lime" -draw "line 24,4 24,24" close.png

# The maker's logo, shown at the right of the menu bar and in the about box.
convert -size 170x40 xc:none -fill "$navy" -draw "polygon 4,34 18,6 32,34" -fill "$sky" -draw "polygon 18,34 30,10 42,34" \
        -fill "$navy" -font DejaVu-Sans-Bold -pointsize 20 -draw "text 50,29 'NORVANE'" Norvane.png
