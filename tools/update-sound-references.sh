#!/bin/bash
# Rewrites the stored renders in tests/sound/renders/ from the engine as it now is, after an intended
# change of sound: builds the sound test and runs it with --regenerate on this machine's default SIMD
# target. Commit the renders with the change, and say in the message that they were regenerated and why.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ORVEL_BUILD_DIR:-$ROOT/build}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$BUILD" --target orvel_sound_tests
env -u ORVEL_SIMD_BASELINE "$BUILD/tests/sound/orvel_sound_tests" --regenerate
git -C "$ROOT" status --short tests/sound/renders
