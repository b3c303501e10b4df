#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quillon need, and,
# as root, generates the locales in which the suite tries the programs (the
# user's own language: German and Turkish).
# Idempotent: only missing packages are fetched, and apt's lists are refreshed
# only when something is missing; a locale is generated only when missing.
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
  # graphical program: its tests run it on a private X server (Xvfb) and
  # close it through Xlib and click through the X test extension;
  # screenshots are taken with ImageMagick's import
  xvfb xauth libx11-dev libxtst-dev x11-utils x11-apps imagemagick
  # the sanitizer build and the fuzz targets: clang with its sanitizer and
  # libFuzzer runtimes, and its linker
  clang-14 libclang-rt-14-dev lld-14
)

# Packages only some tests use, each of which skips, saying why, where its
# package is missing: root installs them with the others, and a user who is
# not root on a machine where root installed an earlier list goes on
# without them (said in one line) instead of stopping.
test_packages=(
  # the put-back tests restore a folder from a copy the ways users do
  rsync
  # the GTK platform theme that a desktop's Qt loads (libqt5gui5 recommends
  # it), so that the command line's runs under a GNOME profile's
  # QT_QPA_PLATFORMTHEME=gtk3 meet the real theme
  qt5-gtk-platformtheme
  # the graphical program's start on the display there is: Qt's Wayland
  # platform and a Wayland compositor without a screen (weston's headless
  # backend) for its tests
  qtwayland5 weston
  # the suite's runs in the user's language: the locales' data and
  # locale-gen, and the C library's translated messages
  locales libc-l10n
)

missing_from() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      printf '%s\n' "$p"
    fi
  done
}
mapfile -t missing < <(missing_from "${packages[@]}")
mapfile -t missing_tests < <(missing_from "${test_packages[@]}")

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: missing packages (${missing[*]} ${missing_tests[*]}); run as root" >&2
    exit 1
  fi
  if [ ${#missing_tests[@]} -gt 0 ]; then
    echo "install-deps: not installed (${missing_tests[*]}): the tests that need them skip or run without them; run this script as root to install them" >&2
  fi
elif [ $(( ${#missing[@]} + ${#missing_tests[@]} )) -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" "${missing_tests[@]}"
fi

# The locales the suite runs the programs in besides the C locale; a test
# whose locale is missing skips and says so. Only root can generate them:
# for anyone else the tests skip.
test_locales=(de_DE.UTF-8 tr_TR.UTF-8)
if [ "$(id -u)" -eq 0 ]; then
  installed=$(locale -a 2>/dev/null || true)
  generate=0
  for l in "${test_locales[@]}"; do
    # "locale -a" lists de_DE.UTF-8 as de_DE.utf8.
    if ! grep -qix "${l%%.*}\.utf-\?8" <<<"$installed"; then
      # Debian's locale-gen makes what /etc/locale.gen names (commented
      # out there until chosen).
      if grep -q "^# *$l UTF-8\$" /etc/locale.gen 2>/dev/null; then
        sed -i "s/^# *$l UTF-8\$/$l UTF-8/" /etc/locale.gen
      elif ! grep -q "^$l UTF-8\$" /etc/locale.gen 2>/dev/null; then
        echo "$l UTF-8" >> /etc/locale.gen
      fi
      generate=1
    fi
  done
  if [ "$generate" -eq 1 ]; then
    locale-gen --keep-existing
  fi
fi
