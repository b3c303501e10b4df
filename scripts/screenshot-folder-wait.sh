#!/usr/bin/env bash
# Screenshots of the box that waits for a folder another run holds, in
# front of the main window at its minimum size (the whole screen), of the
# box alone, and of the box that tells the wait was given up, taken under a
# private Xvfb server.
#   bash scripts/screenshot-folder-wait.sh [build folder] [output folder]
# build folder defaults to build/asan, output to build/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/asan}")
output=$(realpath -m "${2:-$root/build/screenshots}")
# Sanitizer builds: Qt's process-lifetime allocations are not leaks of ours.
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$build/testbin/folder_wait_screenshots" "$output"
