#!/bin/bash
# Sets up, builds everything and runs every test: DSP, engine, toolkit (under Xvfb), renderer, real
# hosts, the SIMD baseline and SSE4 reruns, the arm64 cross-build under qemu and the Clang build.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/tools/setup-debian.sh"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$ROOT/build"
# The JUCE-free DSP modules, their tests and the oversampler, cross-built for arm64 (label arm64,
# run under qemu-user).
cmake -S "$ROOT" -B "$ROOT/build-arm64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64-linux-gnu.cmake" -DORVEL_DSP_ONLY=ON -DORVEL_DSP_WITH_OVERSAMPLER=ON > /dev/null
cmake --build "$ROOT/build-arm64"
# The same DSP tree built with Clang (label clang), as the product's main platform compiles it.
cmake -S "$ROOT" -B "$ROOT/build-clang" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVEL_DSP_ONLY=ON -DORVEL_DSP_WITH_OVERSAMPLER=ON > /dev/null
cmake --build "$ROOT/build-clang"
. "$ROOT/tools/display.sh"
ctest --test-dir "$ROOT/build" --output-on-failure -j "$(nproc)" "$@"
ctest --test-dir "$ROOT/build-arm64" --output-on-failure -j "$(nproc)" "$@"
ctest --test-dir "$ROOT/build-clang" --output-on-failure -j "$(nproc)" "$@"
