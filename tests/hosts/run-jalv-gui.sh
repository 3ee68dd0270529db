#!/bin/bash
# Opens the LV2 plug-in's own editor in jalv.gtk3 on a JACK dummy server under a virtual X server, and keeps a
# screenshot of the window. Usage: run-jalv-gui.sh BUILD_DIR [SCREENSHOT.png]
set -u
BUILD=$(cd "${1:?build dir}" && pwd)
SHOT=${2:-$BUILD/test-artefacts/jalv-gtk3.png}
mkdir -p "$(dirname "$SHOT")"
WORK=$(mktemp -d)
HOME=$WORK/home; mkdir -p "$HOME"; export HOME
export LV2_PATH=$BUILD/Orvel_artefacts/Release/LV2 JACK_NO_AUDIO_RESERVATION=1
JACK_DEFAULT_SERVER=orvelui$$; export JACK_DEFAULT_SERVER
# A display of its own, so no other test's window can be taken for this one.
DISPLAY=:$((500 + RANDOM % 400)); export DISPLAY
Xvfb "$DISPLAY" -screen 0 1400x1000x24 -nolisten tcp > "$WORK/xvfb.log" 2>&1 & OWN_X=$!
sleep 1
jackd --no-realtime -d dummy -r 48000 -p 512 > "$WORK/jackd.log" 2>&1 & JACKD=$!
APP=""
cleanup() {
  [ -n "$APP" ] && kill $APP 2>/dev/null && wait $APP 2>/dev/null
  kill $JACKD 2>/dev/null; wait $JACKD 2>/dev/null
  [ -n "$OWN_X" ] && kill $OWN_X 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
for i in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jalv.gtk3 -n orvel https://norvask.example/plugins/orvel > "$WORK/jalv.log" 2>&1 & APP=$!
WID=""
for i in $(seq 150); do
  WID=$(xdotool search --onlyvisible --name 'Orvel' 2>/dev/null | head -1)
  [ -n "$WID" ] && break
  sleep 0.1
done
if [ -z "$WID" ]; then echo "FAIL jalv.gtk3: no Orvel window"; tail -20 "$WORK/jalv.log"; exit 1; fi
sleep 2
import -window "$WID" "$SHOT"
COLOURS=$(convert "$SHOT" -format '%k' info:)
SIZE=$(convert "$SHOT" -format '%wx%h' info:)
if kill -0 $APP 2>/dev/null && [ "${COLOURS:-0}" -gt 50 ]; then
  echo "ok   jalv.gtk3: the editor is shown ($SIZE, $COLOURS colours, $SHOT)"
else
  echo "FAIL jalv.gtk3: window blank or jalv gone ($SIZE, $COLOURS colours)"; tail -20 "$WORK/jalv.log"; exit 1
fi
