#!/bin/bash
# Builds the DSP, engine, toolkit and editor tests once more with sanitizers and runs them:
# AddressSanitizer and UBSan with Clang in build-asan (label asan, the default; CI runs this; the tree
# tools/fuzz.sh builds its targets in), or ThreadSanitizer with GCC in build-tsan (label tsan) with
# ORVEL_SANITIZER=thread. Only the test programs are built (JUCE compiles once more, instrumented), and
# with AddressSanitizer the VST3 binary, which its state test loads; the other plug-in formats are not.
# Extra arguments go to ctest.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/tools/step.sh"
. "$ROOT/tools/asan-tree.sh"
case "${ORVEL_SANITIZER:-address}" in
  address) BUILD=$ASAN_BUILD; LABEL=asan ;;
  thread)  BUILD="$ROOT/build-tsan"; LABEL=tsan ;;
  *) echo "ORVEL_SANITIZER is address or thread" >&2; exit 2 ;;
esac
if [ "$LABEL" = asan ]; then
  step "$LABEL configure" asan_configure
else
  # -O1 as in the AddressSanitizer tree.
  step "$LABEL configure" cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DORVEL_SANITIZE=thread > /dev/null
fi
TARGETS=()
for t in "${ASAN_TEST_TARGETS[@]}"; do
  # The VST3 state test needs an instrumented host binary, which only the AddressSanitizer tree builds.
  [ "$LABEL" = tsan ] && [ "$t" = orvel_vst3_state_test ] && continue
  TARGETS+=("$t")
done
step "$LABEL build" cmake --build "$BUILD" --target "${TARGETS[@]}"
. "$ROOT/tools/display.sh"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1"
# ThreadSanitizer programs run without address randomisation (tools/no-aslr.sh says why).
RUN=()
[ "$LABEL" = tsan ] && RUN=("$ROOT/tools/no-aslr.sh")
step "$LABEL tests" "${RUN[@]}" ctest --test-dir "$BUILD" --output-on-failure -L "$LABEL" -j "$(nproc)" "$@"
