#!/usr/bin/env bash
# Screenshots of the HSM page at the main window's minimum size (a device
# chosen, the files named and a card read from the stand-in card module; a
# locked card read; the page in the YQT set; the refusals that come before
# the questions, with their boxes), under a private Xvfb server.
#   bash scripts/screenshot-hsm-page.sh [build folder] [output folder]
# build folder defaults to build/asan, output to build/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/asan}")
output=$(realpath -m "${2:-$root/build/screenshots}")
# Sanitizer builds: Qt's process-lifetime allocations are not leaks of ours.
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$build/testbin/hsm_page_screenshots" "$output"
