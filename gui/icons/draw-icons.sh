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

# Side-panel icons: 32 x 32 (hamburger 35 x 35), white strokes on the navy panel.
panel() { convert -size 32x32 xc:none -stroke "$white" -strokewidth 3 -fill none "$@"; }

# hamburger: three bars; rotated: the same bars upright (the panel is open)
convert -size 35x35 xc:none -stroke "$white" -strokewidth 4 \
        -draw "line 6,9 29,9" -draw "line 6,17 29,17" -draw "line 6,25 29,25" hamburger.png
convert hamburger.png -rotate 90 rotateHamburger.png

# KPV set: a package box
panel -draw "polygon 4,10 16,4 28,10 28,24 16,30 4,24" -draw "polyline 4,10 16,16 28,10" -draw "line 16,16 16,30" kpvIcon.png

# YQT set: a chip with pins
panel -draw "rectangle 8,8 24,24" -stroke "$lime" -strokewidth 2 \
      -draw "line 12,3 12,8" -draw "line 20,3 20,8" -draw "line 12,24 12,29" -draw "line 20,24 20,29" \
      -draw "line 3,12 8,12" -draw "line 3,20 8,20" -draw "line 24,12 29,12" -draw "line 24,20 29,20" yqtIcon.png

# J2 set: a pen signing a line
panel -draw "polygon 8,24 22,6 26,10 12,28" -stroke "$lime" -draw "line 4,29 28,29" j2Icon.png

# K9 set: a key
panel -draw "circle 10,16 10,22" -draw "line 16,16 29,16" -draw "line 24,16 24,22" -draw "line 28,16 28,21" k9Icon.png

# help: a question mark in a ring
panel -draw "circle 16,16 16,30" -fill "$white" -stroke none -font DejaVu-Sans-Bold -pointsize 18 \
      -draw "text 10,23 '?'" helpIcon.png
