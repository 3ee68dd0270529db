#!/bin/bash
# Opens the LV2 plug-in's own editor in jalv.gtk3 on a JACK dummy server under a virtual X server, and keeps a
# screenshot of the window. Usage: run-jalv-gui.sh BUILD_DIR [SCREENSHOT.png]
set -u
BUILD=$(cd "${1:?build dir}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/wait.sh"
. "$HERE/../../tools/xvfb.sh"
SHOT=${2:-$BUILD/test-artefacts/jalv-gtk3.png}
mkdir -p "$(dirname "$SHOT")"
WORK=$(mktemp -d)
HOME=$WORK/home; mkdir -p "$HOME"; export HOME
export LV2_PATH=$BUILD/Orvel_artefacts/Release/LV2 JACK_NO_AUDIO_RESERVATION=1
JACK_DEFAULT_SERVER=orvelui$$; export JACK_DEFAULT_SERVER
APP="" JACKD="" OWN_X=""
cleanup() {
  [ -n "$APP" ] && kill "$APP" 2>/dev/null && wait "$APP" 2>/dev/null
  [ -n "$JACKD" ] && kill "$JACKD" 2>/dev/null && wait "$JACKD" 2>/dev/null
  [ -n "$OWN_X" ] && kill "$OWN_X" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
# A display of its own, so no other test's window can be taken for this one.
orvel_xvfb 1400x1000x24 "$WORK/xvfb.log" || { echo "FAIL jalv.gtk3: no X server"; cat "$WORK/xvfb.log"; exit 1; }
OWN_X=$ORVEL_XVFB_PID
jackd --no-realtime -d dummy -r 48000 -p 512 > "$WORK/jackd.log" 2>&1 & JACKD=$!
jack_up() { jack_lsp >/dev/null 2>&1; }
wait_until 10 "the JACK server" jack_up || { cat "$WORK/jackd.log"; exit 1; }
jalv.gtk3 -n orvel https://norvask.example/plugins/orvel > "$WORK/jalv.log" 2>&1 & APP=$!
WID="" COLOURS=0 SIZE=""
window() { WID=$(xdotool search --onlyvisible --name 'Orvel' 2>/dev/null | head -1); [ -n "$WID" ]; }
# The editor is drawn once its analyzer, knobs and meters give the picture many colours.
drawn() {
  import -window "$WID" "$SHOT" 2>/dev/null && COLOURS=$(convert "$SHOT" -format '%k' info:) && [ "$COLOURS" -gt 50 ]
}
wait_until 15 "an Orvel window" window || { tail -20 "$WORK/jalv.log"; exit 1; }
if wait_until 15 "the editor to be drawn" drawn && kill -0 "$APP" 2>/dev/null; then
  SIZE=$(convert "$SHOT" -format '%wx%h' info:)
  echo "ok   jalv.gtk3: the editor is shown ($SIZE, $COLOURS colours, $SHOT)"
else
  echo "FAIL jalv.gtk3: window blank or jalv gone ($COLOURS colours)"; tail -20 "$WORK/jalv.log"; exit 1
fi
