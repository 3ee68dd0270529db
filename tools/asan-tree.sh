# shellcheck shell=bash
# Sourced (ROOT set) by tools/sanitize.sh, tools/fuzz.sh and .ci/run, which share one tree, build-asan:
# Clang with AddressSanitizer and UBSan on everything (JUCE included) and the fuzzer's coverage, so
# instrumented JUCE compiles once for the sanitizer tests and the fuzz targets. -O1 rather than the
# Release -O3 that JUCE adds: instrumented JUCE compiles about 2.5 times faster, the tests still run in
# minutes and the fuzz targets thousands of inputs a second.
ASAN_BUILD="$ROOT/build-asan"
# shellcheck disable=SC2034 # read by the scripts that source this
# The VST3 state test loads the plug-in's VST3 binary, built instrumented here too.
ASAN_TEST_TARGETS=(orvel_dsp_tests orvel_engine_tests orvel_toolkit_tests orvel_editor_tests orvel_vst3_state_test)
# shellcheck disable=SC2034
ASAN_FUZZ_TARGETS=(orvel_fuzz_render_input orvel_fuzz_state)
asan_configure() {
  cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVEL_SANITIZE=address,undefined -DORVEL_FUZZ=ON > /dev/null
}
