#!/bin/bash
# Builds the libFuzzer targets in build-fuzz with Clang, AddressSanitizer and UBSan (JUCE and our shared
# code instrumented too), replays each checked-in corpus (tests/fuzz/corpus/<target>: every file must
# pass), then fuzzes each target for ORVEL_FUZZ_SECONDS (default 120). New inputs go to a scratch folder
# in the build tree, never into the checked-in corpus; a crash, hang, leak or failed check stops the run
# with the input saved as build-fuzz/findings/<target>-crash-… (or -timeout-, -leak-, -oom-).
# Usage: tools/fuzz.sh [target...]   (targets: render_input state; default both)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/tools/step.sh"
BUILD="$ROOT/build-fuzz"
SECONDS_EACH=${ORVEL_FUZZ_SECONDS:-120}
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(render_input state)

# -O1 as in the sanitizer build: instrumented JUCE compiles far faster, and the targets still run
# thousands of inputs a second.
step "fuzz configure" cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVEL_FUZZ=ON -DORVEL_BUILD_TESTS=OFF > /dev/null
step "fuzz build" cmake --build "$BUILD" --target "${TARGETS[@]/#/orvel_fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A slow input is a hang; one allocation or a resident size past the limit is a fault too.
OPTIONS=(-timeout="${ORVEL_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -malloc_limit_mb=1024 -detect_leaks=1
         -print_final_stats=1)
mkdir -p "$BUILD/findings"
for target in "${TARGETS[@]}"; do
  program="$BUILD/tests/fuzz/orvel_fuzz_$target"
  corpus="$ROOT/tests/fuzz/corpus/$target"
  # Files, not the folder: libFuzzer runs each once and stops at the first that fails.
  step "fuzz replay $target" "$program" "${OPTIONS[@]}" -artifact_prefix="$BUILD/findings/$target-" "$corpus"/*
  scratch="$BUILD/scratch/$target"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  step "fuzz $target" "$program" "${OPTIONS[@]}" -max_total_time="$SECONDS_EACH" \
    -dict="$ROOT/tests/fuzz/$target.dict" -artifact_prefix="$BUILD/findings/$target-" "$scratch" "$corpus"
done
