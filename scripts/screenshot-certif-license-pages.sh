#!/usr/bin/env bash
# Screenshots of the License and certificate pages at the main window's
# minimum size (the License page with its files named, and its refusal box
# for a license whose folder does not exist; the certificate page with the
# K9 template loaded, after a root certificate was generated, with an
# intermediate certificate's chaining input, and with the focus frame of
# its microcontroller box), taken under a private
# Xvfb server. The certificate is made by the PSA ADAC tool's stand-in of
# the test build.
#   bash scripts/screenshot-certif-license-pages.sh [build folder] [output folder]
# build folder defaults to build/asan, output to build/screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/asan}")
output=$(realpath -m "${2:-$root/build/screenshots}")
# Sanitizer builds: Qt's process-lifetime allocations are not leaks of ours.
ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$build/testbin/certif_license_page_screenshots" "$output"
