#!/bin/bash
# Loads a built bundle (or starts the Standalone) with the system's libhwy out of reach, as on a machine
# without it: in a private mount namespace, an empty file is bound over the library. The bundle is
# loaded where it was built and from a copy elsewhere; a copy without its own libhwy must fail to load,
# which shows that the system's copy really is hidden.
# Usage: run-without-system-hwy.sh BUILD_DIR vst3|lv2|standalone TESTHOST
set -u
BUILD=$(cd "${1:?build dir}" && pwd)
KIND=${2:?vst3, lv2 or standalone}
TESTHOST=${3:?test host}
HERE=$(cd "$(dirname "$0")" && pwd)
SKIP=77

if [ -z "${ORVEL_HWY_HIDDEN:-}" ]; then
  # Root may unshare the mount namespace; otherwise a user namespace may allow it (a container may forbid both).
  for ns in "unshare --mount --propagation private" "unshare --user --map-root-user --mount --propagation private"; do
    # shellcheck disable=SC2086 # one word per argument
    $ns true 2>/dev/null && ORVEL_HWY_HIDDEN=1 exec $ns "$0" "$@"
  done
  echo "SKIP: cannot make a private mount namespace here (unshare --mount is not permitted for $(id -un))"
  exit $SKIP
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
HOME=$WORK/home; mkdir -p "$HOME"; export HOME
: > "$WORK/empty"
hidden=0
for lib in $(realpath -e /usr/lib/*/libhwy.so.1* /lib/*/libhwy.so.1* 2>/dev/null | sort -u); do
  mount --bind "$WORK/empty" "$lib" || { echo "FAIL: cannot hide $lib"; exit 1; }
  hidden=$((hidden + 1))
done
[ $hidden -gt 0 ] || { echo "SKIP: no system libhwy to hide"; exit $SKIP; }

OUT=$BUILD/Orvel_artefacts/Release
case $KIND in
  vst3) bundle=$OUT/VST3/Orvel.vst3 libdir=Contents/x86_64-linux ;;
  lv2) bundle=$OUT/LV2/Orvel.lv2 libdir=. ;;
  standalone) bundle=$OUT/Standalone libdir=. ;;
  *) echo "unknown kind $KIND"; exit 2 ;;
esac

name=$(basename "$bundle")
load() { # $1 = the folder holding the bundle; the exit status says whether it loaded and ran
  if [ "$KIND" = standalone ]; then
    ORVEL_STANDALONE=$1/$name/Orvel "$HERE/run-standalone.sh" "$BUILD" "$WORK/standalone.png"
  else
    "$TESTHOST" "$KIND" "$1/$name"
  fi > "$WORK/load.log" 2>&1
}
pass=0 fail=0
expect() { # $1 = should load (yes/no), $2 = label, $3 = folder holding the bundle
  if load "$3"; then got=yes; else got=no; fi
  if [ "$got" = "$1" ]; then echo "ok   $KIND $2  ($(tail -1 "$WORK/load.log"))"; pass=$((pass + 1))
  else echo "FAIL $KIND $2"; tail -20 "$WORK/load.log"; fail=$((fail + 1)); fi
}

mkdir -p "$WORK/copy" "$WORK/bare"
cp -r "$bundle" "$WORK/copy/"
cp -r "$bundle" "$WORK/bare/"
rm -f "$WORK/bare/$name/$libdir"/libhwy.so.*
expect no "without its own libhwy does not load (the system's is hidden)" "$WORK/bare"
expect yes "loads where it was built" "$(dirname "$bundle")"
expect yes "loads from a copy elsewhere" "$WORK/copy"
echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
