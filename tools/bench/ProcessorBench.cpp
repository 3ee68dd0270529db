// Whole-processor benchmark: real-time factor (thread CPU time) of 60 s of stereo audio at 48 kHz through OrvelAudioProcessor,
// for the defaults and for everything engaged (each GRIT mode at full drive, MIX 50 %), in several block sizes,
// with a bass-like signal and with silence; then the single-block cost of GRIT's return from rest
// at 32 and 64 samples ("return" as the second argument runs that alone).
// ORVEL_SIMD_TARGET=SSE4 (or ORVEL_SIMD_BASELINE=1) runs the kernels on that SIMD target instead of the best one.
#include "engine/PluginProcessor.h"
#include "tests/SimdBaseline.h"

#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

struct Setting
{
    const char* id;
    float value;
};

struct Config
{
    const char* name;
    std::vector<Setting> settings;
};

void apply (OrvelAudioProcessor& p, const Config& c)
{
    for (const auto& s : c.settings)
    {
        auto* param = p.apvts.getParameter (s.id);
        param->setValueNotifyingHost (param->convertTo0to1 (s.value));
    }
}

std::vector<float> bassLike (int length, int channel)
{
    std::vector<float> x ((size_t) length);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / kRate;
        const double note = std::fmod (t, 0.5);                       // a new note every 500 ms
        const double f0 = (int (t / 0.5) % 4 == 3) ? 55.0 : 41.2;
        const double env = std::exp (-note * 4.0);
        double s = 0.0;
        for (int h = 1; h <= 8; ++h)
            s += std::sin (twoPi * f0 * h * t + 0.2 * channel) * std::exp (-note * h) / h;
        x[(size_t) i] = (float) (0.5 * env * s);
    }
    return x;
}

// CPU time of this thread: other processes sharing the machine do not count against us.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

double run (const Config& config, int blockSize, bool silent, double seconds)
{
    OrvelAudioProcessor p;
    apply (p, config);
    p.setRateAndBufferSizeDetails (kRate, blockSize);
    p.prepareToPlay (kRate, blockSize);

    const int length = (int) (seconds * kRate);
    std::vector<float> input[2] = { bassLike (length, 0), bassLike (length, 1) };
    if (silent)
        for (auto& ch : input)
            std::fill (ch.begin(), ch.end(), 0.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // One clock read around the whole loop (the copies in it are tiny), so short blocks are not
    // charged for the clock itself.
    const double start = threadSeconds();
    for (int pos = 0; pos < length; pos += blockSize)
    {
        const int n = std::min (blockSize, length - pos);
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (buffer.getWritePointer (ch), input[ch].data() + pos, sizeof (float) * (size_t) n);
        p.processBlock (buffer, midi);
    }
    return seconds / (threadSeconds() - start);
}

double percentile (std::vector<double> v, double q)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min (v.size() - 1, (size_t) (q * (double) v.size()))];
}

// Single-block costs (thread CPU time, microseconds) when GRIT comes back from rest: its drive goes
// to 0 for long enough that the 8x conversion hands over to the shortcut, then back up, when the
// shortcut warms the oversampler with its history inside one tick on top of the block's own work.
struct ReturnCosts
{
    double medianBlock; // every block while GRIT runs
    // The first block after the drive comes back (where the warm-up lands: a tick starts in it) and the
    // dearest block of the 20 ms from there, each as median, 95th percentile and the dearest of all
    // returns. On a shared machine the dearest of all is mostly someone else's noise.
    double first[3], window[3];
};

// With rest false the drive stays up: the same windows, without a return, as the control.
ReturnCosts gritReturn (const std::vector<Setting>& settings, int blockSize, int returns, bool rest)
{
    OrvelAudioProcessor p;
    apply (p, { "", settings });
    p.setRateAndBufferSizeDetails (kRate, blockSize);
    p.prepareToPlay (kRate, blockSize);

    const int length = (int) kRate; // one second of the line, looped
    std::vector<float> input[2] = { bassLike (length, 0), bassLike (length, 1) };
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int pos = 0;
    auto block = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (buffer.getWritePointer (ch), input[ch].data() + pos, sizeof (float) * (size_t) blockSize);
        pos = pos + 2 * blockSize <= length ? pos + blockSize : 0;
        const double start = threadSeconds();
        p.processBlock (buffer, midi);
        return 1.0e6 * (threadSeconds() - start);
    };
    auto setDrive = [&] (float v) { apply (p, { "", { { "gritDrive", v } } }); };

    const int restBlocks = (int) (0.2 * kRate) / blockSize;   // the drive smoother settles, then 320 idle samples
    const int returnBlocks = (int) (0.02 * kRate) / blockSize; // the warm lands at the first tick after the change
    const int runBlocks = (int) (0.1 * kRate) / blockSize;
    std::vector<double> running, returnFirst, returnWorst;
    // The first round only touches the memory; it is not counted.
    for (int r = 0; r <= returns; ++r)
    {
        setDrive (rest ? 0.0f : 10.0f);
        for (int b = 0; b < restBlocks; ++b)
            block();
        setDrive (10.0f);
        const double first = block();
        double worst = first;
        for (int b = 1; b < returnBlocks; ++b)
            worst = std::max (worst, block());
        for (int b = 0; b < runBlocks; ++b)
        {
            const auto t = block();
            if (r > 0)
                running.push_back (t);
        }
        if (r > 0)
        {
            returnFirst.push_back (first);
            returnWorst.push_back (worst);
        }
    }
    return { percentile (running, 0.5),
             { percentile (returnFirst, 0.5), percentile (returnFirst, 0.95), percentile (returnFirst, 1.0) },
             { percentile (returnWorst, 0.5), percentile (returnWorst, 0.95), percentile (returnWorst, 1.0) } };
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI init;
    const double seconds = argc > 1 ? std::atof (argv[1]) : 60.0;
    const juce::String only = argc > 2 ? juce::String (argv[2]) : juce::String(); // run configurations containing this
    const juce::String input = argc > 3 ? juce::String (argv[3]) : juce::String(); // "bass" or "silence" alone

    // Everything engaged: each module at full amount, MIX 50 %, tones +-3 dB, low cut and BODY MONO on.
    const std::vector<Setting> everything = {
        { "squeeze", 10 }, { "ompf", 10 }, { "pum", 100 }, { "crushIn", 10 }, { "gritDrive", 10 },
        { "mix", 50 }, { "bodyMono", 1 }, { "lowCut", 40 }, { "bodyTone", 3 }, { "neckTone", -3 },
    };
    std::vector<Config> configs = { { "defaults", {} } };
    const char* modes[] = { "TAPE", "TUBE", "DRIVE" };
    for (int m = 0; m < 3; ++m)
    {
        Config c { nullptr, everything };
        c.settings.push_back ({ "gritColor", (float) m });
        static std::string names[3];
        names[m] = std::string ("everything, GRIT ") + modes[m];
        c.name = names[m].c_str();
        configs.push_back (c);
    }
    // The same with GRIT resting (drive 0), to show what the rest of the chain costs.
    Config rest { "everything but GRIT", everything };
    rest.settings.push_back ({ "gritDrive", 0 });
    configs.push_back (rest);

    std::printf ("real-time factor (higher is better), %.0f s of stereo audio at 48 kHz, one core, SIMD target %s\n",
                 seconds, hwy::TargetName (orvel::test::dispatchedSimdTarget()));
    std::printf ("%-24s %-7s %10s %10s %10s\n", "configuration", "input", "64", "512", "1024");
    for (const auto& c : configs)
        for (bool silent : { false, true })
            if ((only.isEmpty() || juce::String (c.name).containsIgnoreCase (only))
                && (input.isEmpty() || input == (silent ? "silence" : "bass")))
            {
            std::printf ("%-24s %-7s", c.name, silent ? "silence" : "bass");
            for (int block : { 64, 512, 1024 })
                std::printf (" %9.1fx", run (c, block, silent, seconds));
            std::printf ("\n");
            std::fflush (stdout);
            }

    if (only.isEmpty() || only.containsIgnoreCase ("return"))
    {
        const int returns = 200;
        std::printf ("\nGRIT back from rest, everything engaged, %d returns: single-block thread CPU time in microseconds\n"
                     "(median / 95th percentile / dearest). \"first\": the block after the drive comes back; \"window\":\n"
                     "the dearest block of the 20 ms from there; \"no rest\": the same when the drive never went to 0\n",
                     returns);
        std::printf ("%-6s %5s %6s %6s | %-20s | %-20s | %-20s | %-20s\n", "colour", "block", "budget", "median", "first",
                     "first, no rest", "window", "window, no rest");
        const auto row = [] (const double (&v)[3]) { std::printf (" | %6.1f %6.1f %6.1f", v[0], v[1], v[2]); };
        for (int m = 0; m < 3; ++m)
            for (int blockSize : { 32, 64 })
            {
                auto settings = everything;
                settings.push_back ({ "gritColor", (float) m });
                const auto back = gritReturn (settings, blockSize, returns, true);
                const auto control = gritReturn (settings, blockSize, returns, false);
                std::printf ("%-6s %5d %6.0f %6.1f", modes[m], blockSize, 1.0e6 * blockSize / kRate, back.medianBlock);
                for (const auto* v : { &back.first, &control.first, &back.window, &control.window })
                    row (*v);
                std::printf ("\n");
                std::fflush (stdout);
            }
    }
    return 0;
}
