#!/bin/bash
# Loads the built VST3 and LV2 into Ardour 7, headless. Usage: run-ardour.sh BUILD_DIR
set -eu
BUILD=$(cd "${1:?build dir}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME" "$WORK/vst3" "$HOME/.config/ardour7/scripts"
# The Lua DSP helpers of the delay check, found in the user's script folder.
cp "$HERE"/ardour-scripts/*.lua "$HOME/.config/ardour7/scripts/"
cp -r "$BUILD/Orvel_artefacts/Release/VST3/Orvel.vst3" "$WORK/vst3/"
# Ardour treats a scan cache no newer than the module as stale, so age the fresh copy.
find "$WORK/vst3" -exec touch -d '-2 minutes' {} +
export LV2_PATH=$BUILD/Orvel_artefacts/Release/LV2
export ORVEL_HOST_WORKDIR=$WORK ORVEL_VST3_DIR=$WORK/vst3 ORVEL_LV2_URI=https://norvask.example/plugins/orvel
# The Lua session reads only the VST3 scan cache, so scan first; the scan is a load test of its own.
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q -f "$WORK/vst3/Orvel.vst3"
cd "$WORK"
timeout 180 ardour7-lua "$HERE/ardour-check.lua" 2>&1 | grep -vE '^(Scanning|Found|ERROR: Session:|\s*$)' ; exit "${PIPESTATUS[0]}"
