// Names the SIMD target in the benchmark run's context, so every result says what it measured.
#include "tests/SimdBaseline.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

namespace
{
const bool named = []
{
    benchmark::AddCustomContext ("simd_target", hwy::TargetName (orvel::test::dispatchedSimdTarget()));
    return true;
}();
} // namespace
