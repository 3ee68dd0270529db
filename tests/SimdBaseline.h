#pragma once
#include <cstdint>

namespace orvel::test
{
// The one SIMD target this test program was forced onto (ORVEL_SIMD_BASELINE or
// ORVEL_SIMD_TARGET), or 0 when the dispatcher picks freely.
int64_t forcedSimdTarget();

// The SIMD target the run-time dispatch runs the kernels on: the forced one or the best available.
int64_t dispatchedSimdTarget();
} // namespace orvel::test
