#!/bin/bash
# Builds the DSP, engine, toolkit and editor tests once more with sanitizers and runs them:
# AddressSanitizer and UBSan in build-asan (label asan, the default; CI runs this), or
# ThreadSanitizer in build-tsan (label tsan) with ORVEL_SANITIZER=thread.
# Only the test programs are built (JUCE compiles once more, instrumented), and with AddressSanitizer the
# VST3 binary, which its state test loads; the other plug-in formats are not.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/tools/step.sh"
case "${ORVEL_SANITIZER:-address}" in
  address) SANITIZE=address,undefined; BUILD="$ROOT/build-asan"; LABEL=asan ;;
  thread)  SANITIZE=thread; BUILD="$ROOT/build-tsan"; LABEL=tsan ;;
  *) echo "ORVEL_SANITIZER is address or thread" >&2; exit 2 ;;
esac
# -O1 rather than the Release -O3 that JUCE adds: instrumented JUCE compiles about 2.5 times faster,
# and the tests still run in about a minute.
step "$LABEL configure" cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DORVEL_SANITIZE="$SANITIZE" > /dev/null
# The AddressSanitizer tree also builds the VST3 binary, whose state a test loads through its entry.
VST3=()
[ "$LABEL" = asan ] && VST3=(orvel_vst3_state_test)
step "$LABEL build" cmake --build "$BUILD" --target orvel_dsp_tests orvel_engine_tests orvel_toolkit_tests orvel_editor_tests "${VST3[@]}"
. "$ROOT/tools/display.sh"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1"
# ThreadSanitizer programs run without address randomisation (tools/no-aslr.sh says why).
RUN=()
[ "$LABEL" = tsan ] && RUN=("$ROOT/tools/no-aslr.sh")
step "$LABEL tests" "${RUN[@]}" ctest --test-dir "$BUILD" --output-on-failure -L "$LABEL" -j "$(nproc)" "$@"
