// Whole-processor benchmark: real-time factor (thread CPU time) of 60 s of stereo audio at 48 kHz through OrvelAudioProcessor,
// for the defaults and for everything engaged (each GRIT mode at full drive, MIX 50 %), in several block sizes,
// with a bass-like signal and with silence. ORVEL_SIMD_TARGET=SSE4 (or ORVEL_SIMD_BASELINE=1) runs
// the kernels on that SIMD target instead of the best one.
#include "engine/PluginProcessor.h"
#include "tests/SimdBaseline.h"

#include <hwy/targets.h>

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
    return 0;
}
