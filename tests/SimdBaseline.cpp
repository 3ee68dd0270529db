// With ORVEL_SIMD_BASELINE set, every test in the program runs its vector code on the lowest
// compiled SIMD target; with ORVEL_SIMD_TARGET=<name> (e.g. SSE4) on the named one. So each path
// the run-time dispatch can take is exercised on one machine.
#include "SimdBaseline.h"

#include <hwy/highway.h>

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace
{
int64_t force()
{
    int64_t target = 0;
    const char* name = std::getenv ("ORVEL_SIMD_TARGET");
    if (name != nullptr && *name != '\0')
    {
        for (const int64_t t : hwy::SupportedAndGeneratedTargets())
            if (strcasecmp (hwy::TargetName (t), name) == 0)
                target = t;
        if (target == 0)
        {
            // A run that silently fell back to another target would pass without testing anything.
            std::fprintf (stderr, "ORVEL_SIMD_TARGET=%s is not compiled in or not supported by this CPU; available:", name);
            for (const int64_t t : hwy::SupportedAndGeneratedTargets())
                std::fprintf (stderr, " %s", hwy::TargetName (t));
            std::fprintf (stderr, "\n");
            std::exit (2);
        }
    }
    else if (std::getenv ("ORVEL_SIMD_BASELINE") != nullptr)
    {
        target = HWY_STATIC_TARGET;
    }
    if (target != 0)
        hwy::DisableTargets (~target);
    return target;
}

// At start-up, before any test or benchmark dispatches.
const int64_t forcedAtStart = orvel::test::forcedSimdTarget();
} // namespace

int64_t orvel::test::forcedSimdTarget()
{
    static const int64_t forced = force();
    return forced;
}

int64_t orvel::test::dispatchedSimdTarget()
{
    const int64_t forced = forcedSimdTarget();
    return forced != 0 ? forced : hwy::SupportedAndGeneratedTargets().front();
}
