#!/bin/bash
# Sets up, builds everything and runs every test: DSP, engine, toolkit (under Xvfb), renderer, real
# hosts, the SIMD baseline and SSE4 reruns, the arm64 cross-build under qemu and the Clang build. Each step
# reports its time.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/tools/step.sh"
step setup "$ROOT/tools/setup-debian.sh"
step configure cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
step build cmake --build "$ROOT/build"
# The JUCE-free DSP modules, their tests, the oversampler and the processor against the stored
# renders, cross-built for arm64 (label arm64, run under qemu-user).
step "arm64 configure" cmake -S "$ROOT" -B "$ROOT/build-arm64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64-linux-gnu.cmake" -DORVEL_DSP_ONLY=ON -DORVEL_DSP_WITH_OVERSAMPLER=ON \
  -DORVEL_DSP_WITH_SOUND=ON > /dev/null
step "arm64 build" cmake --build "$ROOT/build-arm64"
# The same DSP tree built with Clang (label clang), as the product's main platform compiles it.
step "clang configure" cmake -S "$ROOT" -B "$ROOT/build-clang" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVEL_DSP_ONLY=ON -DORVEL_DSP_WITH_OVERSAMPLER=ON > /dev/null
step "clang build" cmake --build "$ROOT/build-clang"
. "$ROOT/tools/display.sh"
step tests ctest --test-dir "$ROOT/build" --output-on-failure -j "$(nproc)" "$@"
step "arm64 tests" ctest --test-dir "$ROOT/build-arm64" --output-on-failure -j "$(nproc)" "$@"
step "clang tests" ctest --test-dir "$ROOT/build-clang" --output-on-failure -j "$(nproc)" "$@"
