#!/usr/bin/env bash
# Screenshots of the signing page (an image chosen, then signed, and its
# refusals of an output named like the key or that is a folder) and of the
# Image Gen page with the sample MCUboot template open (also as the
# configuration tool opens it, with "Save Configuration"), at the main
# window's minimum size, taken under a private Xvfb server.
#   bash scripts/screenshot-sign-imagegen.sh [build folder] [output folder]
# build folder defaults to build/asan, output to build/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/asan}")
output=$(realpath -m "${2:-$root/build/screenshots}")
# Sanitizer builds: Qt's process-lifetime allocations are not leaks of ours.
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$build/testbin/sign_imagegen_screenshots" "$output"
