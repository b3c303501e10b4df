#!/usr/bin/env bash
# Screenshots of the ULkey page at the main window's minimum size with the
# sample ULK template of examples/templates open (the form's top, the
# debug-permission table, the key-file rows, and the page after "Generate
# ULkey"), taken under a private Xvfb server.
#   bash scripts/screenshot-ulk-page.sh [build folder] [output folder]
# build folder defaults to build/asan, output to build/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/asan}")
output=$(realpath -m "${2:-$root/build/screenshots}")
# Sanitizer builds: Qt's process-lifetime allocations are not leaks of ours.
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$build/testbin/ulk_page_screenshots" \
  "$root/examples/templates/ulk-template.xml" "$output"
