#!/usr/bin/env bash
# Screenshots of the ZVL, YQT and ORX pages at the main window's minimum
# size (the ZVL page with an ELF file's sections listed and after a
# generation, the YQT page after a generation and in its Z21 layout, the ORX
# page with its files named and after a generation), and the boxes of the
# ZVL set's questions and of the pages' refusals, taken under a private Xvfb
# server.
#   bash scripts/screenshot-zvl-yqt-pages.sh [build folder] [output folder]
# build folder defaults to build/asan, output to build/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/asan}")
output=$(realpath -m "${2:-$root/build/screenshots}")
# Sanitizer builds: Qt's process-lifetime allocations are not leaks of ours.
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$build/testbin/zvl_yqt_page_screenshots" "$output"
