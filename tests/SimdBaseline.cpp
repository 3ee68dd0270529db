// With ORVEL_SIMD_BASELINE set, every test in the program runs its vector code on the lowest
// compiled SIMD target, so each path the run-time dispatch can take is exercised.
#include <hwy/highway.h>

#include <cstdlib>

namespace
{
const bool baselineForced = []
{
    if (std::getenv ("ORVEL_SIMD_BASELINE") == nullptr)
        return false;
    hwy::DisableTargets (~HWY_STATIC_TARGET);
    return true;
}();
} // namespace
