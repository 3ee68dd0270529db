#!/bin/bash
# The main job: set up, build Orvel, and render a bass file through it.
#   tools/render.sh                       renders the built-in bass line to out/orvel-render.wav
#   tools/render.sh IN.wav [OUT.wav]      renders a WAV, AIFF or FLAC file
#   tools/render.sh [renderer options]    e.g. --preset "Deep Sub" --set xover=80 --bpm 96 (see --help)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/tools/setup-debian.sh"
# Configure once; after that the build re-runs CMake by itself when a CMake file changes.
if [ ! -f "$ROOT/build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$ROOT/build" --target orvel-render Orvel_VST3 Orvel_LV2 Orvel_Standalone
mkdir -p "$ROOT/out"
args=("$@")
has_output=0
positional=0
skip=0
for a in "$@"; do
  if [ $skip = 1 ]; then skip=0; continue; fi
  case "$a" in
    -o|--output) has_output=1; skip=1 ;;
    -i|--input|-p|--preset|-s|--set|-b|--block|--bpm|--bits|--state) skip=1 ;;
    -*) ;;
    *) positional=$((positional + 1)) ;;
  esac
done
# Without an explicit output the result goes to out/.
if [ $has_output = 0 ] && [ $positional -lt 2 ]; then args+=(-o "$ROOT/out/orvel-render.wav"); fi
exec "$ROOT/build/tools/render/orvel-render" "${args[@]}"
