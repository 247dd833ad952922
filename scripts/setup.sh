#!/usr/bin/env bash
# Installs every Debian package the build, the tests and their peers need.
# Safe to re-run: installs only what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libasound2-dev libmspack-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev python3
  stress-ng
  # test peers and reference emulators
  lrzsz socat ckermit gkermit mscompress
  # the desktop opener that received files are handed to, and `file`, which it asks for a file's type
  xdg-utils file
  libvterm-dev libvterm-bin python3-pyte vttest
  # host programs whose screens the terminal tests replay
  dialog whiptail less vim-tiny bash ncurses-term
  inetutils-telnetd telnet busybox
  dbus dbus-x11 xvfb xauth
  # fonts for the terminal window
  fonts-dejavu-core
  # the printer: metric-compatible fonts, and pdftotext for its tests
  fonts-liberation2 poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
