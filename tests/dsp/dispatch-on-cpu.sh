#!/bin/bash
# Runs the DSP tests' dispatch check on an emulated x86 CPU model and checks which SIMD target the run-time
# dispatch picks there, so the CPUs this machine is not still get the target meant for them.
# Usage: dispatch-on-cpu.sh CPU_MODEL EXPECTED_TARGET DSP_TEST_PROGRAM
# Exits 77 (skipped) without qemu-x86_64 (Debian's qemu-user).
set -u
model=${1:?cpu model} expected=${2:?target} program=${3:?test program}
if ! command -v qemu-x86_64 > /dev/null; then
  echo "skipped: qemu-x86_64 is not installed (Debian package qemu-user)"
  exit 77
fi
# A forced target would hide what the dispatcher picks on its own.
out=$(env -u ORVEL_SIMD_TARGET -u ORVEL_SIMD_BASELINE \
        qemu-x86_64 -cpu "$model" "$program" --gtest_filter='SimdDispatch.Runs*' 2>&1)
status=$?
got=$(sed -n 's/^SIMD target: //p' <<< "$out")
if [ $status -eq 0 ] && [ "$got" = "$expected" ]; then
  echo "ok: $model runs $got"
  exit 0
fi
echo "$out" | grep -v "TCG doesn't support requested feature"
echo "FAIL: $model runs '${got:-nothing}' (exit $status), expected $expected"
exit 1
