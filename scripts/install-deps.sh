#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quillon need.
# Idempotent: only missing packages are fetched, and apt's lists are refreshed
# only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ make
  qtbase5-dev qtbase5-dev-tools libqt5xmlpatterns5-dev
  libssl-dev libelf-dev libp11-kit-dev libxxhash-dev
  googletest libgtest-dev libgmock-dev
  binutils srecord python3
  openjdk-17-jdk-headless
  python3-cryptography-vectors
  python3-cryptography
  # the PSA ADAC tool stand-in reads its configuration as YAML
  python3-yaml
  # the put-back tests restore a folder from a copy the ways users do
  rsync
  # graphical program: its tests run it on a private X server (Xvfb) and
  # close it through Xlib and click through the X test extension;
  # screenshots are taken with ImageMagick's import
  xvfb xauth libx11-dev libxtst-dev x11-utils x11-apps imagemagick
  # the GTK platform theme that a desktop's Qt loads (libqt5gui5 recommends
  # it), so that the command line's runs under a GNOME profile's
  # QT_QPA_PLATFORMTHEME=gtk3 meet the real theme
  qt5-gtk-platformtheme
  # the sanitizer build and the fuzz targets: clang with its sanitizer and
  # libFuzzer runtimes, and its linker
  clang-14 libclang-rt-14-dev lld-14
  # the graphical program's start on the display there is: Qt's Wayland
  # platform and a Wayland compositor without a screen (weston's headless
  # backend) for its tests
  qtwayland5 weston
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
