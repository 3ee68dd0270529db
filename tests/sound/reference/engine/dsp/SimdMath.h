#pragma once
// Two-lane double maths on plain SSE2, for channel pairs processed side by side. Each lane is
// computed on its own, so a lane's result never depends on what the other lane holds.
#include <emmintrin.h>

namespace orvel::simd
{
using V2 = __m128d;

inline V2 abs2 (V2 v) noexcept
{
    return _mm_andnot_pd (_mm_set1_pd (-0.0), v);
}

// e^x within about 2 ulp; 0 below -708 (where it would go subnormal), capped above 709.
inline V2 exp2Lanes (V2 x) noexcept
{
    constexpr double kLog2e = 1.4426950408889634074;
    constexpr double kLn2Hi = 6.93147180369123816490e-01; // low bits zero: k * kLn2Hi is exact
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    const V2 tooSmall = _mm_cmplt_pd (x, _mm_set1_pd (-708.0));
    x = _mm_min_pd (x, _mm_set1_pd (709.0));
    x = _mm_max_pd (x, _mm_set1_pd (-708.0));

    const __m128i ki = _mm_cvtpd_epi32 (_mm_mul_pd (x, _mm_set1_pd (kLog2e))); // round to nearest
    const V2 k = _mm_cvtepi32_pd (ki);
    const V2 r = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (k, _mm_set1_pd (kLn2Hi))), _mm_mul_pd (k, _mm_set1_pd (kLn2Lo)));

    // Taylor to r^12 on |r| <= ln2 / 2 (truncation below 1e-17), split for parallel evaluation.
    const V2 r2 = _mm_mul_pd (r, r);
    const V2 r4 = _mm_mul_pd (r2, r2);
    const V2 r6 = _mm_mul_pd (r4, r2);
    auto lin = [&] (double a, double b) { return _mm_add_pd (_mm_set1_pd (a), _mm_mul_pd (_mm_set1_pd (b), r)); };
    const V2 p23 = lin (1.0 / 2.0, 1.0 / 6.0);
    const V2 p45 = lin (1.0 / 24.0, 1.0 / 120.0);
    const V2 p67 = lin (1.0 / 720.0, 1.0 / 5040.0);
    const V2 p89 = lin (1.0 / 40320.0, 1.0 / 362880.0);
    const V2 p1011 = lin (1.0 / 3628800.0, 1.0 / 39916800.0);
    const V2 p12 = _mm_set1_pd (1.0 / 479001600.0);
    const V2 hi = _mm_add_pd (p89, _mm_mul_pd (r2, _mm_add_pd (p1011, _mm_mul_pd (r2, p12))));
    const V2 lo = _mm_add_pd (p23, _mm_mul_pd (r2, _mm_add_pd (p45, _mm_mul_pd (r2, p67))));
    const V2 tail = _mm_add_pd (lo, _mm_mul_pd (r6, hi)); // sum from r^2 on, divided by r^2
    const V2 er = _mm_add_pd (_mm_set1_pd (1.0), _mm_add_pd (r, _mm_mul_pd (r2, tail)));

    // 2^k from its exponent bits.
    const __m128i kk = _mm_shuffle_epi32 (_mm_add_epi32 (ki, _mm_set1_epi32 (1023)), _MM_SHUFFLE (1, 1, 0, 0));
    const V2 scale = _mm_castsi128_pd (_mm_slli_epi64 (kk, 52));
    return _mm_andnot_pd (tooSmall, _mm_mul_pd (er, scale));
}

// ln(1 + e) for e in [0, 1], absolute error within about 2 ulp of ln 2.
inline V2 log1pUnit2Lanes (V2 e) noexcept
{
    constexpr double kLn2Hi = 6.93147180369123816490e-01;
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    const V2 one = _mm_set1_pd (1.0);
    const V2 u = _mm_add_pd (one, e);
    // What rounding 1 + e lost, relative to u: ln(1 + e) = ln u + c to first order.
    const V2 c = _mm_div_pd (_mm_sub_pd (e, _mm_sub_pd (u, one)), u);

    // Halve u above sqrt 2, so f = u / 2^k sits in [sqrt2 / 2, sqrt2].
    const V2 big = _mm_cmpgt_pd (u, _mm_set1_pd (1.4142135623730951));
    const V2 k = _mm_and_pd (big, one);
    const V2 f = _mm_sub_pd (_mm_mul_pd (u, _mm_sub_pd (one, _mm_mul_pd (k, _mm_set1_pd (0.5)))), one); // exact

    // ln(1 + f) = f - hfsq + s (hfsq + R(s^2)), s = f / (2 + f), minimax R.
    const V2 s = _mm_div_pd (f, _mm_add_pd (_mm_set1_pd (2.0), f));
    const V2 z = _mm_mul_pd (s, s);
    const V2 w = _mm_mul_pd (z, z);
    auto cst = [] (double a) { return _mm_set1_pd (a); };
    const V2 t1 = _mm_mul_pd (w, _mm_add_pd (cst (3.999999999940941908e-01),
                                             _mm_mul_pd (w, _mm_add_pd (cst (2.222219843214978396e-01),
                                                                        _mm_mul_pd (w, cst (1.531383769920937332e-01))))));
    const V2 t2 = _mm_mul_pd (z, _mm_add_pd (cst (6.666666666666735130e-01),
                                             _mm_mul_pd (w, _mm_add_pd (cst (2.857142874366239149e-01),
                                                                        _mm_mul_pd (w, _mm_add_pd (cst (1.818357216161805012e-01),
                                                                                                   _mm_mul_pd (w, cst (1.479819860511658591e-01))))))));
    const V2 R = _mm_add_pd (t1, t2);
    const V2 hfsq = _mm_mul_pd (_mm_set1_pd (0.5), _mm_mul_pd (f, f));
    const V2 lowPart = _mm_add_pd (_mm_mul_pd (k, _mm_set1_pd (kLn2Lo)), c);
    const V2 inner = _mm_sub_pd (hfsq, _mm_add_pd (_mm_mul_pd (s, _mm_add_pd (hfsq, R)), lowPart));
    return _mm_add_pd (_mm_mul_pd (k, _mm_set1_pd (kLn2Hi)), _mm_sub_pd (f, inner));
}

// ln cosh v without overflow: |v| + ln(1 + e^(-2|v|)) - ln 2.
// exp(-2|v|), the one exponential that both ln cosh v and tanh v need.
inline V2 expMinusTwoAbs2Lanes (V2 v) noexcept
{
    return exp2Lanes (_mm_mul_pd (_mm_set1_pd (-2.0), abs2 (v)));
}

// ln cosh v, given e = exp(-2|v|).
inline V2 logCoshFromExp2Lanes (V2 v, V2 e) noexcept
{
    constexpr double kLn2 = 0.693147180559945309417;
    return _mm_sub_pd (_mm_add_pd (abs2 (v), log1pUnit2Lanes (e)), _mm_set1_pd (kLn2));
}

inline V2 logCosh2Lanes (V2 v) noexcept
{
    return logCoshFromExp2Lanes (v, expMinusTwoAbs2Lanes (v));
}

// tanh v, given e = exp(-2|v|); exactly odd.
inline V2 tanhFromExp2Lanes (V2 v, V2 e) noexcept
{
    const V2 signBit = _mm_and_pd (_mm_set1_pd (-0.0), v);
    const V2 one = _mm_set1_pd (1.0);
    const V2 t = _mm_div_pd (_mm_sub_pd (one, e), _mm_add_pd (one, e));
    return _mm_or_pd (t, signBit);
}

// tanh from one exp, exactly odd.
inline V2 tanh2Lanes (V2 v) noexcept
{
    return tanhFromExp2Lanes (v, expMinusTwoAbs2Lanes (v));
}
} // namespace orvel::simd
