/*
 * Checks the spectrum analyzer by pushing known sines into its ring, calling timerCallback by hand
 * and comparing the displayed levels, rendered pixels or slider values with figures worked out
 * here. No test waits for a real timer, so each tick happens exactly where it is written. One test
 * also runs a writer thread against the reader to show that a spectrum is taken from a consistent
 * stretch of samples. The mouse tests drive the handlers directly and read the result from the
 * sliders.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <thread>
#include "engine/AnalyzerRing.h"
#include "toolkit/NorvaskLookAndFeel.h"
#include "toolkit/ui/Analyzer.h"
#include "TestArtefacts.h"
#include "ToolkitTestSupport.h"

using norvask::ui::Analyzer;
using namespace norvask::test;

namespace
{
constexpr double rate = 44100.0;

// Writes a sine of `bins` cycles per 16384 samples, continuing its phase across calls.
struct SineWriter
{
    double bins;
    float amplitude;
    // Running sample count, kept between calls so that consecutive writes join without a phase
    // jump.
    long long n = 0;

    void write (norvask::AnalyzerRing& ring, int count)
    {
        for (int i = 0; i < count; ++i, ++n)
        {
            // Reducing to a fraction of a cycle keeps the sine argument small, so accuracy does
            // not fade as n grows.
            const auto phase = std::fmod (bins * (double) n / Analyzer::fftSize, 1.0);
            ring.push (amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * phase));
        }
    }
};

// Highest of three bins, as the end of the range is exclusive. The bin needs a neighbour on both
// sides.
float peakAround (const std::vector<float>& d, int bin)
{
    return *std::max_element (d.begin() + bin - 1, d.begin() + bin + 2);
}
} // namespace

TEST (Analyzer, SineLandsInItsBinAtTheRightLevel)
{
    struct Case { int bin; float amplitude; float expectedDb; };
    // The expected level is 20 log10 of the amplitude plus 6.02 dB: 0.1 gives -20 + 6.02 = -13.98.
    // Whole-number bins fit complete cycles into the transform, so the result does not depend on
    // where the window starts.
    const Case cases[] = { { 1000, 1.0f, 6.02f }, { 200, 0.1f, -13.98f }, { 5000, 0.001f, -53.98f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bin);
        norvask::AnalyzerRing ring;
        SineWriter { (double) c.bin, c.amplitude }.write (ring, 20000); // ring wrapped part-way
        Analyzer analyzer ([] { return rate; });
        analyzer.addTrace ({ &ring, norvask::amber, {} });
        analyzer.timerCallback();

        const auto& d = analyzer.display (0);
        EXPECT_NEAR (d[(size_t) c.bin], c.expectedDb, 0.05);
        // Hann leakage stays within the neighbouring bins.
        EXPECT_LT (d[(size_t) c.bin + 3], c.expectedDb - 40.0f);
        EXPECT_LT (d[(size_t) c.bin - 3], c.expectedDb - 40.0f);
        // The level check alone would pass if a stronger false peak sat elsewhere, so the maximum
        // itself must be at the tone's bin.
        EXPECT_EQ (std::max_element (d.begin(), d.end()) - d.begin(), c.bin);
    }
}

TEST (Analyzer, DisplayRisesAtOnceAndFallsBy28PercentPerTick)
{
    norvask::AnalyzerRing ring;
    norvask::AnalyzerRing silent;
    Analyzer analyzer ([] { return rate; });
    analyzer.addTrace ({ &ring, norvask::amber, {} });
    analyzer.addTrace ({ &silent, norvask::green, {} });
    // A trace without a ring must still get a display of its own, which the last loop reads by
    // index.
    analyzer.addTrace ({ nullptr, norvask::red, {} });

    SineWriter sine { 1000.0, 1.0f };
    sine.write (ring, 16384);
    analyzer.timerCallback();
    const auto top = analyzer.display (0)[1000];
    EXPECT_NEAR (top, 6.02f, 0.05f);

    // A full transform length of zeros pushes the whole tone out, leaving the fall of the display
    // as the only thing measured.
    SineWriter { 1000.0, 0.0f }.write (ring, 16384);
    float expected = top;
    for (int tick = 0; tick < 3; ++tick)
    {
        analyzer.timerCallback();
        // Each tick closes 28 % of the remaining distance to the floor, so after three ticks 0.72
        // cubed, about 37 %, is left. The recurrence starts from the measured top, so a small
        // level error there does not add up.
        expected += (Analyzer::floorDb - expected) * 0.28f;
        EXPECT_NEAR (analyzer.display (0)[1000], expected, 1e-3) << tick;
    }

    for (size_t t : { 1u, 2u }) // silence and a missing ring stay on the floor
    {
        const auto& d = analyzer.display (t);
        EXPECT_EQ (*std::max_element (d.begin(), d.end()), Analyzer::floorDb) << t;
    }
}

TEST (Analyzer, ReadingWhileAWriterFillsTheRingNeverTears)
{
    // Half-bin offset: a copy that mixed samples from two laps of the ring would break the phase
    // and spread energy into far bins.
    norvask::AnalyzerRing ring;
    // A quarter of a bin above bin 1000, so the window does not hold whole cycles and the tone
    // spreads a little into its neighbours.
    SineWriter sine { 1000.25, 0.5f };
    // Filled before the thread starts, so even the first tick sees a complete window. From then on
    // only the writer touches the sine.
    sine.write (ring, 16384);

    std::atomic<bool> stop { false };
    std::thread writer ([&]
    {
        while (! stop)
        {
            sine.write (ring, 512); // about ten times real time
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    Analyzer analyzer ([] { return rate; });
    analyzer.addTrace ({ &ring, norvask::amber, {} });
    // Both start beyond any plausible reading, so the first tick replaces them.
    float worstFar = -200.0f, lowestPeak = 100.0f;
    for (int tick = 0; tick < 60; ++tick)
    {
        analyzer.timerCallback();
        const auto& d = analyzer.display (0);
        lowestPeak = std::min (lowestPeak, peakAround (d, 1000));
        // These bins lie far from the tone, where only a break in the waveform would put
        // noticeable energy.
        for (int k : { 100, 3000, 6000, 8000 })
            worstFar = std::max (worstFar, d[(size_t) k]);
        // The display falls slowly, so look at a fresh reading each time.
        std::fill (analyzer.displays[0].begin(), analyzer.displays[0].end(), Analyzer::floorDb);
        // Gives the writer time to move on, so successive ticks read different positions in the
        // ring.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // The thread uses the ring and the sine by reference, so it must be joined before they go out
    // of scope. Destroying a joinable std::thread would also end the program.
    stop = true;
    writer.join();

    // An amplitude of 0.5 reads close to 0 dB on this scale, so the limit of -7.52 dB leaves room
    // for the off-centre tone.
    EXPECT_GT (lowestPeak, -6.02f - 1.5f);
    EXPECT_LT (worstFar, -80.0f);
}

TEST (Analyzer, LogAxisPlacesDecades)
{
    // The axis covers three decades, so each takes 200 of the 600 pixels. The way back is checked
    // with a tolerance relative to the frequency, as float error grows with the value.
    for (auto [hz, fraction] : { std::pair { 20.0f, 0.0f }, { 200.0f, 1.0f / 3.0f }, { 2000.0f, 2.0f / 3.0f }, { 20000.0f, 1.0f } })
    {
        EXPECT_NEAR (Analyzer::xForFrequency (hz, 600.0f), 600.0f * fraction, 1e-3) << hz;
        EXPECT_NEAR (Analyzer::frequencyForX (600.0f * fraction, 600.0f), hz, hz * 1e-5f);
    }
    // Positions outside the plot are held at the ends of the axis.
    EXPECT_FLOAT_EQ (Analyzer::frequencyForX (-10.0f, 600.0f), 20.0f);
    EXPECT_FLOAT_EQ (Analyzer::frequencyForX (700.0f, 600.0f), 20000.0f);
}

TEST (Analyzer, RendersTracesGridAndDimmedTraces)
{
    NorvaskLookAndFeel lf;
    norvask::AnalyzerRing ring;
    // A 1 kHz tone (one bin is 44100/16384 Hz).
    SineWriter { 1000.0 / (rate / Analyzer::fftSize), 0.5f }.write (ring, 16384);

    struct Case { const char* name; double sampleRate; bool visible; bool drawn; };
    const Case cases[] = {
        { "visible", rate, true, true },
        { "dimmed", rate, false, true },
        { "no sample rate", 0.0, true, false },
    };

    // Reference picture without traces, compared pixel by pixel with the case that must draw
    // nothing.
    Analyzer empty ([] { return rate; });
    empty.setLookAndFeel (&lf);
    empty.setSize (600, 214);
    const auto gridOnly = render (empty);
    keepPng (gridOnly, "analyzer-grid");
    empty.setLookAndFeel (nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The callbacks capture the loop's case by reference, which works because the analyzer
        // lives only within the iteration.
        Analyzer analyzer ([&] { return c.sampleRate; });
        analyzer.setLookAndFeel (&lf);
        analyzer.setSize (600, 214);
        analyzer.addTrace ({ &ring, norvask::amber, [&] { return c.visible; } });
        analyzer.timerCallback();
        const auto image = render (analyzer);
        keepPng (image, juce::String ("analyzer-") + juce::String (c.name).replaceCharacter (' ', '-'));

        // Top of the peak: 1 kHz at x = 600 ln 50 / ln 1000; 0 dB at y = 200 x 6 / 84.
        const int x = juce::roundToInt (Analyzer::xForFrequency (1000.0f, 600.0f));
        const int y = juce::roundToInt (200.0f * 6.0f / 84.0f);
        bool traceNearPeak = false;
        // One matching pixel in a box 7 wide and 30 high, reaching down from the peak, is enough.
        // This allows for antialiasing and for a tone that falls between two bins.
        for (int dy = 0; dy < 30; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
            {
                const auto p = image.getPixelAt (x + dx, y + dy);
                // A hidden trace is still drawn, in a translucent grey, so its expected colour is
                // that grey blended over the display background.
                traceNearPeak |= c.visible ? near (p, norvask::amber, 30)
                                           : near (p, norvask::display.overlaidWith (juce::Colour (0x8c5a6472)), 10);
            }
        EXPECT_EQ (traceNearPeak, c.drawn);

        if (! c.drawn)
        {
            bool same = true;
            for (int py = 0; py < image.getHeight() && same; ++py)
                for (int px = 0; px < image.getWidth() && same; ++px)
                    same = image.getPixelAt (px, py) == gridOnly.getPixelAt (px, py);
            EXPECT_TRUE (same) << "only the grid is drawn";
        }
        analyzer.setLookAndFeel (nullptr);
    }
}

TEST (Analyzer, PressNearANodeTakesItElseTheCrossoverJumps)
{
    juce::Slider freq, gain, crossover;
    freq.setRange (20.0, 20000.0);
    freq.setValue (1000.0);
    // Much wider than the curve's range, so the drag above the plot can show that only the slider
    // limits the gain.
    gain.setRange (-100.0, 100.0);
    crossover.setRange (30.0, 200.0);
    crossover.setValue (100.0);

    struct Case { float offset; bool takesNode; };
    // The two offsets sit on either side of the grab distance: 15 pixels still takes the node, 16
    // does not.
    for (const auto c : { Case { 15.0f, true }, Case { 16.0f, false } })
    {
        SCOPED_TRACE (c.offset);
        // The sliders are shared by both cases and the first one moves them, so each case sets its
        // own starting values.
        freq.setValue (1000.0);
        gain.setValue (0.0);
        crossover.setValue (100.0);
        Analyzer analyzer ([] { return rate; });
        analyzer.setSize (600, 214);
        analyzer.crossover = &crossover;
        analyzer.nodes.push_back ({ &freq, &gain, norvask::amber, "N", {}, {}, {}, {}, {} });

        const auto nodeX = Analyzer::xForFrequency (1000.0f, 600.0f);
        analyzer.mouseDown (mouseAt (analyzer, { nodeX, 100.0f - c.offset }));
        // dragging holds the index of the grabbed node, or -1 when there is none.
        EXPECT_EQ (analyzer.dragging, c.takesNode ? 0 : -1);
        // A node follows the exact mouse position. Rounding x from 339.79 to 340 would give about
        // 1002.4 Hz, outside the 1 Hz tolerance.
        if (c.takesNode)
        {
            // Dragged to the press: same frequency, gain from the height over the curve scale.
            EXPECT_NEAR (freq.getValue(), 1000.0, 1.0);
            // 86 pixels of height correspond to 24 dB, so a press 15 pixels above the middle sets
            // about 4.19 dB.
            EXPECT_NEAR (gain.getValue(), c.offset / (0.86 * 100.0) * 24.0, 1e-3);
            EXPECT_EQ (crossover.getValue(), 100.0);

            // Above the plot the gain goes past the curve's range, limited by the slider only.
            analyzer.mouseDrag (mouseAt (analyzer, { nodeX, -200.0f }));
            // 300 pixels above the middle gives about 83.7 dB, still inside the slider's limit of
            // 100.
            EXPECT_NEAR (gain.getValue(), 300.0 / 86.0 * 24.0, 1e-3);
            analyzer.mouseUp (mouseAt (analyzer, { nodeX, -200.0f }));
            EXPECT_EQ (analyzer.dragging, -1);
        }
        else
        {
            EXPECT_EQ (crossover.getValue(), 200.0); // 1 kHz, limited to the slider's range
            EXPECT_EQ (freq.getValue(), 1000.0);
        }
    }
}

TEST (Analyzer, CrossoverJumpFollowsTheWholePixelUnderTheMouse)
{
    juce::Slider crossover;
    // The slider spans the whole axis, so its limits cannot hide a wrong position.
    crossover.setRange (20.0, 20000.0);
    crossover.setValue (100.0);
    Analyzer analyzer ([] { return rate; });
    analyzer.setSize (600, 214);
    analyzer.crossover = &crossover;

    // 299.6 is pixel 300, the middle of the 20 Hz to 20 kHz axis.
    analyzer.mouseDown (mouseAt (analyzer, { 299.6f, 50.0f }));
    // The result is about 632.46 Hz. Using 299.6 unrounded would give roughly 629.5, far outside
    // the tolerance.
    EXPECT_NEAR (crossover.getValue(), 20.0 * std::sqrt (1000.0), 1e-3);
    analyzer.mouseDrag (mouseAt (analyzer, { 449.6f, 50.0f }));
    // Dragging rounds in the same way: 449.6 becomes pixel 450, three quarters along the axis, or
    // about 3557 Hz.
    EXPECT_NEAR (crossover.getValue(), 20.0 * std::pow (1000.0, 0.75), 1e-2);
}
