#!/usr/bin/env bash
# Takes a screenshot of the graphical program's main window under a private
# Xvfb server.
#   bash scripts/screenshot-gui.sh [program] [output.png] [program arguments...]
# program defaults to build/asan/bin/Quillon, output to build/screenshots/main-window.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/asan/bin/Quillon}")
output=${2:-$root/build/screenshots/main-window.png}
shift $(( $# > 2 ? 2 : $# ))
mkdir -p "$(dirname "$output")"

workdir=$(mktemp -d)
xvfb_pid=; app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the pipe.
mkfifo "$workdir/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -noreset -nolisten tcp 3>"$workdir/display" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display < "$workdir/display"
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
# The screen holds the window at its own size: a scale factor of the profile
# would make it larger than the screen and cut the picture.
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
# Sanitizer builds: Qt's process-lifetime allocations are not leaks of ours.
export ASAN_OPTIONS=detect_leaks=0

(cd "$workdir" && exec "$program" "$@") &
app_pid=$!

# Wait (at most a minute) for the main window (the one with the program's
# class) to be mapped, then give it time to paint.
for _ in $(seq 1 600); do
  window=$(xwininfo -root -tree 2>/dev/null | awk '/"Quillon": \("Quillon" "Quillon"\)/ {print $1; exit}')
  if [ -n "$window" ] && xwininfo -id "$window" 2>/dev/null | grep -q IsViewable; then break; fi
  window=
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "screenshot-gui: the main window did not appear" >&2
  exit 1
fi
sleep 3
import -window root "$output"
echo "$output"
