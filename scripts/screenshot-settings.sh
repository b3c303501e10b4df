#!/usr/bin/env bash
# Screenshot of the box that a settings file which cannot be written shows
# when the main window, at its minimum size, closes; taken under a private
# Xvfb server. The settings file beside the program keeps its bytes.
#   bash scripts/screenshot-settings.sh [build folder] [output folder]
# build folder defaults to build/asan, output to build/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/asan}")
output=$(realpath -m "${2:-$root/build/screenshots}")
# Sanitizer builds: Qt's process-lifetime allocations are not leaks of ours.
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$build/testbin/settings_screenshots" "$output"
