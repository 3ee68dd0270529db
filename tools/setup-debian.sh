#!/bin/sh
# Installs everything the build, the tests and the real-host checks need, from Debian's packages only.
# Safe to run again; needs root (or sudo) on Debian 12. It asks dpkg which listed packages are missing
# and installs only those, so a machine set up from an older list gets the newly listed ones, and a
# machine that has them all returns at once. ORVEL_SETUP_FORCE=1 installs the whole list again.
set -eu
PACKAGES="build-essential clang libclang-rt-14-dev cmake ninja-build ccache pkg-config git ca-certificates patch
  juce-modules-source juce-tools
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libgl-dev lv2-dev libflac-dev libsndfile1-dev libexpat1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libhwy-dev
  g++-aarch64-linux-gnu qemu-user libhwy-dev:arm64 libgtest-dev:arm64 zlib1g-dev:arm64
  libfreetype-dev:arm64 libx11-dev:arm64 libxcomposite-dev:arm64 libxcursor-dev:arm64 libxext-dev:arm64
  libxinerama-dev:arm64 libxrandr-dev:arm64 libxrender-dev:arm64 libflac-dev:arm64 libexpat1-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64
  xvfb xauth x11-utils xdotool imagemagick sox sndfile-programs flac exfatprogs exfat-fuse strace e2fsprogs util-linux python3
  ardour jalv jackd2 ecasound"
# Foreign architecture of the ":arch" packages above (the cross-built DSP tests run under qemu-user).
FOREIGN=arm64

# One dpkg query for the whole system; a listed name without ":arch" may be the native or an "all" package.
missing_packages() {
  native=$(dpkg --print-architecture)
  installed="
$(dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Status}\n' 2>/dev/null | awk '$2 == "installed" { print $1 }')
"
  for p in $PACKAGES; do
    case $p in
      *:*) keys=$p ;;
      *) keys="$p:$native $p:all" ;;
    esac
    found=0
    for k in $keys; do
      case $installed in *"
$k
"*) found=1 ;; esac
    done
    [ $found = 1 ] || printf '%s\n' "$p"
  done
}

# Mirrors fail now and then: apt retries each download, and the whole step runs up to three times.
retry() {
  n=1
  until "$@"; do
    [ $n -lt 3 ] || return 1
    echo "orvel setup: '$*' failed, trying again ($n of 2)" >&2
    sleep $((n * 10))
    n=$((n + 1))
  done
}

arch_added=1
dpkg --print-foreign-architectures | grep -qx "$FOREIGN" || arch_added=0
if [ "${ORVEL_SETUP_FORCE:-0}" = 0 ]; then
  MISSING=$(missing_packages)
else
  MISSING=$PACKAGES
fi
[ -z "$MISSING" ] && [ $arch_added = 1 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086 # one word per package; $APT is a command with its options
echo "orvel setup: installing Debian packages:" $MISSING
[ $arch_added = 1 ] || $SUDO dpkg --add-architecture "$FOREIGN"
APT="$SUDO apt-get -o Acquire::Retries=5"
# shellcheck disable=SC2086
retry $APT update
# shellcheck disable=SC2086
retry $APT install -y --no-install-recommends $MISSING
