// The analyzer reads its rings on the message thread while the audio thread writes them. This
// program is built with ThreadSanitizer: it fails on any data race between push and copyLatest,
// and on a copy that mixes two laps of the ring.
#include <gtest/gtest.h>
#include "engine/AnalyzerRing.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST (AnalyzerRingRace, ReaderSeesConsecutiveSamplesWhileTheWriterRuns)
{
    static norvask::AnalyzerRing ring;
    constexpr int count = 16384; // what the analyzer reads
    constexpr int wrap = 1 << 20; // counter values stay exact in a float

    int next = 0;
    for (; next < count; ++next)
        ring.push ((float) next);

    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        int value = next;
        while (! stop.load())
        {
            for (int i = 0; i < 512; ++i, value = (value + 1) % wrap)
                ring.push ((float) value);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    std::vector<float> copy ((size_t) count);
    int torn = 0, reads = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
    while (std::chrono::steady_clock::now() < until)
    {
        ring.copyLatest (copy.data(), count);
        ++reads;
        for (int k = 1; k < count; ++k)
            torn += (int) copy[(size_t) k] != ((int) copy[(size_t) k - 1] + 1) % wrap ? 1 : 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    stop = true;
    writer.join();

    EXPECT_GT (reads, 10);
    EXPECT_EQ (torn, 0);
}
