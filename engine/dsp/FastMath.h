#pragma once
#include <cstdint>
#include <cstring>

namespace orvel::fastmath
{
// Level and gain conversions for the compressors' per-sample gain computers. Plain
// arithmetic and bit moves, so loops over them can vectorise; valid for finite x > 0
// (zero and subnormals must be floored by the caller).

// 10 log10 x over the normal float range: within 4e-6 dB for results within +-60 dB; further out
// the float result itself rounds coarser, up to 3.5e-5 dB (about one ulp) at the ends of the range.
inline float powerToDb (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    int e = (int) ((bits >> 23) & 0xffu) - 127;
    const std::uint32_t mbits = (bits & 0x7fffffu) | 0x3f800000u;
    float m;
    std::memcpy (&m, &mbits, sizeof m);
    // Mantissa into [sqrt 0.5, sqrt 2) keeps the series argument small.
    const bool big = m > 1.41421356f;
    m = big ? m * 0.5f : m;
    e += big ? 1 : 0;

    // ln m = 2 atanh s, s = (m - 1) / (m + 1), |s| < 0.172: series to s^9 (truncation < 1e-9).
    const float s = (m - 1.0f) / (m + 1.0f);
    const float z = s * s;
    const float series = 2.0f + z * (2.0f / 3.0f + z * (2.0f / 5.0f + z * (2.0f / 7.0f + z * (2.0f / 9.0f))));
    constexpr float kDbPerOctave = 3.01029995663981195f; // 10 log10 2
    constexpr float kDbPerNeper = 4.34294481903251828f;  // 10 / ln 10
    return (float) e * kDbPerOctave + kDbPerNeper * (s * series);
}

// 20 log10 x, twice the error of powerToDb (7e-5 dB at the ends of the float range).
inline float amplitudeToDb (float x) noexcept
{
    return 2.0f * powerToDb (x);
}

// 10^(db / 20): within 2 float ulp for |db| up to 20, then the rounding of db * log2(10) / 20 in
// float grows with |db|: 6 ulp by 60 dB, 12 ulp (8e-7 relative) by 150 dB, 25 ulp (1.6e-6) beyond.
// Exactly 1 at db = 0.
// Results below 2^-126 may come out as 0.
inline float dbToGain (float db) noexcept
{
    constexpr float kOctavesPerDb = 0.166096404744368118f; // log2 10 / 20
    float y = db * kOctavesPerDb;
    y = y < -126.0f ? -126.0f : (y > 127.0f ? 127.0f : y);
    constexpr float kRound = 12582912.0f; // 1.5 * 2^23: adding and removing it rounds to an integer
    const float k = (y + kRound) - kRound;
    const float t = (y - k) * 0.693147180559945309f; // |t| <= ln2 / 2
    // e^t by Taylor to t^7 (truncation below 3e-9 relative).
    const float p = 1.0f + t * (1.0f + t * (0.5f + t * (1.0f / 6.0f + t * (1.0f / 24.0f + t * (1.0f / 120.0f + t * (1.0f / 720.0f + t * (1.0f / 5040.0f)))))));
    const std::uint32_t sbits = (std::uint32_t) ((int) k + 127) << 23;
    float scale;
    std::memcpy (&scale, &sbits, sizeof scale);
    return p * scale;
}
} // namespace orvel::fastmath
