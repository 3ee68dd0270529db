#!/bin/bash
# Builds the libFuzzer targets in build-asan (the tree tools/sanitize.sh shares: Clang, AddressSanitizer
# and UBSan, JUCE and our shared code instrumented too) and fuzzes them.
#
# Usage: tools/fuzz.sh [--long] [target...]   (targets: render_input state; default both)
#
# CI mode (the default): replays each checked-in corpus (tests/fuzz/corpus/<target>: every file must
# pass), then fuzzes each target from that corpus for a fixed number of inputs from a fixed seed, with
# no time limit, no address randomisation and no rereading of its own output folder (-reload=0, which
# runs on a clock), so a run does not depend on the machine's speed or layout: the same commit tries the
# same inputs in the same order every time. The coverage that steers it leaves JUCE out
# (tests/fuzz/coverage-ignore.txt): its clocks and string pool reach different code from run to run.
# The targets run side by side, one core each. New inputs go to a scratch folder, never into the
# checked-in corpus;
# a crash, hang, leak or failed check stops the run with the input saved as
# build-asan/findings/<target>-crash-… (or -timeout-, -leak-, -oom-).
#
# Long mode (--long, or ORVEL_FUZZ_MODE=long), before a release: random seeds, ORVEL_FUZZ_SECONDS per
# target (default an hour, the targets one after the other), ORVEL_FUZZ_JOBS processes each (default
# every core). It goes on past what it finds and keeps it: faults in build-asan/findings/, inputs that
# reach new code in build-asan/fuzz-new/<target>/. At the end it lists both and says how to turn them
# into corpus files.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/tools/step.sh"
. "$ROOT/tools/asan-tree.sh"

# CI's fixed seed and number of inputs per target: about 90 and 45 s on one core. Seed 1 with the
# corpus re-finds the FLAC frame-buffer overflow after 10,682 reader inputs when its guard is taken out
# (README, developer notes); ORVEL_FUZZ_RUNS sets both counts.
declare -A RUNS=([render_input]=${ORVEL_FUZZ_RUNS:-250000} [state]=${ORVEL_FUZZ_RUNS:-10000})
SEED=${ORVEL_FUZZ_SEED:-1}

MODE=${ORVEL_FUZZ_MODE:-ci}
if [ "${1:-}" = --long ]; then
  MODE=long
  shift
fi
case "$MODE" in
  ci|long) ;;
  *) echo "ORVEL_FUZZ_MODE is ci or long" >&2; exit 2 ;;
esac
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(render_input state)
BUILD=$ASAN_BUILD
FINDINGS="$BUILD/findings"

step "fuzz configure" asan_configure
step "fuzz build" cmake --build "$BUILD" --target "${TARGETS[@]/#/orvel_fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A slow input is a hang; one allocation or a resident size past the limit is a fault too.
OPTIONS=(-timeout="${ORVEL_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -malloc_limit_mb=1024 -detect_leaks=1
         -print_final_stats=1)
mkdir -p "$FINDINGS"

# Replay, then a deterministic run: the corpus files go in as a list in name order (a folder would be
# read in the file system's order), the scratch folder starts empty, and the seed and count are fixed.
ci_target() {
  local target=$1 program="$BUILD/tests/fuzz/orvel_fuzz_$1" corpus="$ROOT/tests/fuzz/corpus/$1"
  local scratch="$BUILD/scratch/$1" list="$BUILD/scratch/$1.list"
  # Files, not the folder: libFuzzer runs each once and stops at the first that fails.
  step "fuzz replay $target" "$program" "${OPTIONS[@]}" -artifact_prefix="$FINDINGS/$target-" "$corpus"/* || return
  rm -rf "$scratch"
  mkdir -p "$scratch"
  # shellcheck disable=SC2012 # the corpus names are ours: no newlines or commas
  (cd "$corpus" && LC_ALL=C ls | sed "s|^|$corpus/|" | paste -sd, -) > "$list"
  # Without address randomisation: libFuzzer files the values its comparisons see by code address.
  step "fuzz $target" "$ROOT/tools/no-aslr.sh" "$program" "${OPTIONS[@]}" -seed="$SEED" -reload=0 -runs="${RUNS[$target]}" -seed_inputs=@"$list" \
    -dict="$ROOT/tests/fuzz/$target.dict" -artifact_prefix="$FINDINGS/$target-" "$scratch"
}

if [ "$MODE" = ci ]; then
  # Each target on one core, its output in a log printed when both are done (in full if it failed).
  declare -A pids
  for target in "${TARGETS[@]}"; do
    ci_target "$target" > "$BUILD/scratch-$target.log" 2>&1 &
    pids[$target]=$!
  done
  status=0
  for target in "${TARGETS[@]}"; do
    rc=0
    wait "${pids[$target]}" || rc=$?
    echo "---- fuzz $target ----"
    if [ $rc = 0 ]; then
      grep -E '^(==|stat::|Done|INFO: (seed|Seed|Running))' "$BUILD/scratch-$target.log" || true
    else
      cat "$BUILD/scratch-$target.log"
      status=$rc
    fi
  done
  exit $status
fi

# Long mode: libFuzzer's fork mode runs the jobs and carries on past a crash, a hang or a leak.
SECONDS_EACH=${ORVEL_FUZZ_SECONDS:-3600}
JOBS=${ORVEL_FUZZ_JOBS:-$(nproc)}
for target in "${TARGETS[@]}"; do
  program="$BUILD/tests/fuzz/orvel_fuzz_$target"
  new="$BUILD/fuzz-new/$target"
  mkdir -p "$new"
  # New inputs land in the first folder; the checked-in corpus is only read.
  step "fuzz $target (long)" "$program" "${OPTIONS[@]}" -fork="$JOBS" -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 -max_total_time="$SECONDS_EACH" -dict="$ROOT/tests/fuzz/$target.dict" \
    -artifact_prefix="$FINDINGS/$target-" "$new" "$ROOT/tests/fuzz/corpus/$target" || true
done
echo
echo "== What the long run kept"
for target in "${TARGETS[@]}"; do
  shopt -s nullglob
  found=("$FINDINGS/$target"-*)
  shopt -u nullglob
  echo "$target: ${#found[@]} finding(s) in $FINDINGS, $(find "$BUILD/fuzz-new/$target" -type f | wc -l) new input(s) in $BUILD/fuzz-new/$target"
  for f in "${found[@]}"; do echo "  $f"; done
done
cat <<EOF

A finding: replay it with build-asan/tests/fuzz/orvel_fuzz_<target> FILE, shrink it with
  build-asan/tests/fuzz/orvel_fuzz_<target> -minimize_crash=1 -runs=100000 -exact_artifact_path=small FILE
file an issue with it, and once the fault is fixed add it to the corpus as
tests/fuzz/corpus/<target>/found-<what>.
New inputs: keep only those that reach code the corpus does not (the corpus folder comes first):
  build-asan/tests/fuzz/orvel_fuzz_<target> -merge=1 tests/fuzz/corpus/<target> build-asan/fuzz-new/<target>
then look at what it added (git status) and commit the files worth keeping.
EOF
