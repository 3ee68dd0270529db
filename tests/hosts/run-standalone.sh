#!/bin/bash
# Starts the Standalone under a virtual X server and checks that its window appears and is drawn.
# Usage: run-standalone.sh BUILD_DIR [SCREENSHOT.png]; ORVEL_STANDALONE names another copy of the program.
set -u
BUILD=$(cd "${1:?build dir}" && pwd)
APP_PATH=${ORVEL_STANDALONE:-$BUILD/Orvel_artefacts/Release/Standalone/Orvel}
SHOT=${2:-$BUILD/test-artefacts/standalone.png}
mkdir -p "$(dirname "$SHOT")"
WORK=$(mktemp -d)
export HOME=$WORK
# A display of its own: other tests' windows on a shared one would cover this one in the screenshot.
DISPLAY=:$((100 + RANDOM % 100)); export DISPLAY
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp > "$WORK/xvfb.log" 2>&1 & OWN_X=$!
sleep 1
"$APP_PATH" > "$WORK/app.log" 2>&1 & APP=$!
cleanup() { kill $APP 2>/dev/null; wait $APP 2>/dev/null; [ -n "$OWN_X" ] && kill $OWN_X 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
WID=""
for i in $(seq 100); do
  WID=$(xdotool search --name '^Orvel$' 2>/dev/null | head -1)
  [ -n "$WID" ] && break
  sleep 0.1
done
if [ -z "$WID" ]; then echo "FAIL Standalone: no window named Orvel"; cat "$WORK/app.log"; exit 1; fi
sleep 1
import -window "$WID" "$SHOT"
# A drawn window has more than a couple of distinct colours.
COLOURS=$(convert "$SHOT" -format '%k' info:)
if kill -0 $APP 2>/dev/null && [ "${COLOURS:-0}" -gt 8 ]; then
  echo "ok   Standalone: window shown ($COLOURS colours, $SHOT)"
else
  echo "FAIL Standalone: window blank or app gone ($COLOURS colours)"; exit 1
fi
