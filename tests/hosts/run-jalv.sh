#!/bin/bash
# Runs the built LV2 in jalv on a JACK dummy server: a tone goes in through ecasound, and the
# recorded output must match the input at the defaults and follow "master" and "bypass" set at start-up.
# Usage: run-jalv.sh BUILD_DIR
set -u
BUILD=$(cd "${1:?build dir}" && pwd)
. "$(dirname "$0")/wait.sh"
WORK=$(mktemp -d)
HOME=$WORK/home; mkdir -p "$HOME"; export HOME
export LV2_PATH=$BUILD/Orvel_artefacts/Release/LV2 JACK_NO_AUDIO_RESERVATION=1
URI=https://norvask.example/plugins/orvel
JACK_DEFAULT_SERVER=orvel$$; export JACK_DEFAULT_SERVER
cd "$WORK" || exit 1
sox -n -r 48000 -c 2 -b 32 -e floating-point tone.wav synth 2 sine 220 gain -12
IN=$(sox tone.wav -n stats 2>&1 | awk '/RMS lev dB/{print $4}')
jackd --no-realtime -d dummy -r 48000 -p 512 > jackd.log 2>&1 & JACKD=$!
cleanup() { kill $JACKD 2>/dev/null; wait $JACKD 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
jack_up() { jack_lsp >/dev/null 2>&1; }
wait_until 10 "the JACK server" jack_up || { cat jackd.log; exit 1; }

pass=0 fail=0
jalv_ports() { jack_lsp 2>/dev/null | grep -q '^orvel:audio_out_2'; }
run() { # $1 = label, $2 = expected dB change, $3.. = jalv -c settings
  local label=$1 want=$2; shift 2
  local controls=()
  for c in "$@"; do controls+=(-c "$c"); done
  rm -f jalv.in; mkfifo jalv.in
  sleep 60 > jalv.in & local HOLD=$!
  # -s: console jalv forwards JUCE's parameter properties only with its "UI" on.
  jalv -s -x -n orvel "${controls[@]}" "$URI" < jalv.in > "jalv_$label.log" 2>&1 & local JALV=$!
  if ! wait_until 15 "jalv's ports ($label)" jalv_ports; then
    fail=$((fail+1)); kill $HOLD; wait $JALV 2>/dev/null; tail -5 "jalv_$label.log"; return
  fi
  ecasound -q -z:mixmode,sum -a:play -i tone.wav -o jack,orvel -a:rec -f:f32_le,2,48000 -i jack,orvel -o "out_$label.wav" -t:2 >/dev/null 2>&1
  kill $HOLD; wait $JALV 2>/dev/null
  # Skip the first half second: start-up and the 50 ms fades.
  local got
  got=$(sox "out_$label.wav" -n trim 0.5 1.0 stats 2>&1 | awk '/RMS lev dB/{print $4}')
  local ok=1
  if [ "$want" = silent ]; then
    { [ "$got" = "-inf" ] || awk -v g="$got" 'BEGIN{exit !(g < -90)}'; } || ok=0
  else
    awk -v g="$got" -v i="$IN" -v d0="$want" 'BEGIN{d=g-(i+d0); exit !(d<0.3 && d>-0.3)}' || ok=0
  fi
  if [ $ok = 1 ]; then
    pass=$((pass+1)); echo "ok   LV2 in jalv, $label: output RMS $got dB (input $IN dB, change $want dB)"
  else
    fail=$((fail+1)); echo "FAIL LV2 in jalv, $label: output RMS $got dB (input $IN dB, change $want dB)"; tail -5 "jalv_$label.log"
  fi
}
run defaults 0
run master-12 -12 orvel_master=-12
# "bypass" is the plug-in's own parameter in LV2: power off passes the input, so master no longer applies.
# (The host's own bypass is the "enabled" port, which console jalv does not expose.)
run bypass-over-master-12 0 orvel_master=-12 orvel_bypass=1
run both-bands-muted silent orvel_bodyMute=1 orvel_neckMute=1
run input-trim+6 6 orvel_inputTrim=6
echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
