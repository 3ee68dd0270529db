#!/bin/bash
# Starts the Standalone under a virtual X server and checks that its window appears and is drawn.
# Usage: run-standalone.sh BUILD_DIR [SCREENSHOT.png]; ORVEL_STANDALONE names another copy of the program.
set -u
BUILD=$(cd "${1:?build dir}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wait.sh"
. "$HERE/../../tools/xvfb.sh"
SHOT=${2:-$BUILD/test-artefacts/standalone.png}
mkdir -p "$(dirname "$SHOT")"
WORK=$(mktemp -d)
export HOME=$WORK
APP="" OWN_X=""
cleanup() {
  [ -n "$APP" ] && kill "$APP" 2>/dev/null && wait "$APP" 2>/dev/null
  [ -n "$OWN_X" ] && kill "$OWN_X" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
# A display of its own: other tests' windows on a shared one would cover this one in the screenshot.
orvel_xvfb 1280x800x24 "$WORK/xvfb.log" || { echo "FAIL Standalone: no X server"; cat "$WORK/xvfb.log"; exit 1; }
OWN_X=$ORVEL_XVFB_PID
"${ORVEL_STANDALONE:-$BUILD/Orvel_artefacts/Release/Standalone/Orvel}" > "$WORK/app.log" 2>&1 & APP=$!
WID="" COLOURS=0
window() { WID=$(xdotool search --name '^Orvel$' 2>/dev/null | head -1); [ -n "$WID" ]; }
# A drawn window has more than a couple of distinct colours.
drawn() { import -window "$WID" "$SHOT" 2>/dev/null && COLOURS=$(convert "$SHOT" -format '%k' info:) && [ "$COLOURS" -gt 8 ]; }
wait_until 10 "a window named Orvel" window || { cat "$WORK/app.log"; exit 1; }
if wait_until 10 "the window to be drawn" drawn && kill -0 "$APP" 2>/dev/null; then
  echo "ok   Standalone: window shown ($COLOURS colours, $SHOT)"
else
  echo "FAIL Standalone: window blank or app gone ($COLOURS colours)"; cat "$WORK/app.log"; exit 1
fi
