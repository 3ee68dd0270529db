#!/bin/sh
# Installs everything the build, the tests and the real-host checks need, from Debian's packages only.
# Safe to run again; needs root (or sudo) on Debian 12. After the first run it returns at once.
set -eu
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
STAMP=/var/tmp/orvel-setup.v3
[ -f "$STAMP" ] && [ "${ORVEL_SETUP_FORCE:-0}" = 0 ] && exit 0
PACKAGES="build-essential clang cmake ninja-build ccache pkg-config git ca-certificates
  juce-modules-source juce-tools
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libgl-dev lv2-dev libflac-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libhwy-dev
  g++-aarch64-linux-gnu qemu-user libhwy-dev:arm64 libgtest-dev:arm64 zlib1g-dev:arm64
  xvfb xauth x11-utils xdotool imagemagick sox sndfile-programs
  ardour jalv jackd2 ecasound"
echo "orvel setup: installing Debian packages (first run only):" $PACKAGES
export DEBIAN_FRONTEND=noninteractive
# arm64 packages for the cross-built DSP tests (run under qemu-user).
$SUDO dpkg --add-architecture arm64
$SUDO apt-get update
# shellcheck disable=SC2086 # one word per package
$SUDO apt-get install -y --no-install-recommends $PACKAGES
$SUDO touch "$STAMP" 2>/dev/null || true
