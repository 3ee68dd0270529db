// The built renderer run as a process, against the sound tests' block loop with the same settings and input:
// the file it writes in every output format, and the latency and levels it prints.
#include "RenderTestSupport.h"
#include "../sound/RenderDriver.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace orvel::render::testing;

constexpr double rate = 48000.0;
constexpr double fileBpm = 120.0; // the renderer's transport for a file

struct Printed
{
    int code = -1;
    std::string text; // stdout and stderr together
};

Printed runRenderer (const juce::StringArray& args)
{
    juce::ChildProcess p;
    juce::StringArray command { ORVEL_RENDER_COMMAND };
    command.addArray (args);
    Printed r;
    if (! p.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    r.text = p.readAllProcessOutput().toStdString();
    if (p.waitForProcessToFinish (120000))
        r.code = (int) p.getExitCode();
    return r;
}

// The line of the printed report that starts with `label`, from just after it.
juce::String printedLine (const std::string& text, const char* label)
{
    for (const auto& line : juce::StringArray::fromLines (juce::String (text)))
        if (line.startsWith (label))
            return line.substring ((int) std::strlen (label)).trim();
    return {};
}

struct Levels
{
    double peakDb, rmsDb;
};

// "peak -3.21 dBFS, RMS -12.34 dBFS" as numbers.
Levels printedLevels (const juce::String& line)
{
    return { line.fromFirstOccurrenceOf ("peak ", false, false).getDoubleValue(),
             line.fromFirstOccurrenceOf ("RMS ", false, false).getDoubleValue() };
}

// Peak and RMS over every sample of every channel, as dB.
Levels measured (const juce::AudioBuffer<float>& b)
{
    double peak = 0.0, sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double x = b.getSample (ch, i);
            peak = std::max (peak, std::abs (x));
            sum += x * x;
        }
    const double rms = std::sqrt (sum / ((double) b.getNumSamples() * b.getNumChannels()));
    return { 20.0 * std::log10 (peak), 20.0 * std::log10 (rms) };
}

// Printed with two decimals: half a hundredth of rounding, and a little for the integer file's quantisation.
void expectLevels (const juce::String& line, const Levels& expected, const char* what)
{
    const auto printed = printedLevels (line);
    EXPECT_NEAR (printed.peakDb, expected.peakDb, 0.006) << what << " peak: " << line;
    EXPECT_NEAR (printed.rmsDb, expected.rmsDb, 0.006) << what << " RMS: " << line;
}

// A bass note with an overtone, the two channels apart in level and phase, on a 16-bit grid so that any
// integer reading of the input file gives these very samples.
juce::AudioBuffer<float> bassInput (int channels, double seconds)
{
    juce::AudioBuffer<float> b (channels, (int) (rate * seconds));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double t = i / rate;
            const double x = (ch == 0 ? 0.45 : 0.3) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t + ch)
                             + 0.12 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t);
            b.setSample (ch, i, (float) (std::round (x * 32768.0) / 32768.0));
        }
    return b;
}

// An output format: the file type, the bit depth, and whether the samples are float.
struct Format
{
    const char* extension;
    int bits;
    bool isFloat;
};

const Format formats[] = {
    { ".wav", 16, false }, { ".wav", 24, false }, { ".wav", 32, false }, { ".wav", 32, true },
    { ".aiff", 16, false }, { ".aiff", 24, false }, { ".flac", 16, false }, { ".flac", 24, false },
};

juce::String describe (const Format& f)
{
    return juce::String (f.extension) + " " + juce::String (f.bits) + (f.isFloat ? "-bit float" : "-bit");
}

juce::StringArray bitsArgs (const Format& f)
{
    // 32-bit integers come only from an input that has them; --bits 32 asks for float.
    if (f.bits == 32 && ! f.isFloat)
        return {};
    return { "--bits", juce::String (f.bits) };
}

// What a correct integer file reads back as for a float sample: the nearest code at a scale of 2^(n-1), the
// one reading uses too, with full scale clamped to the largest code; a float file holds the float itself.
void expectSameAudio (const juce::AudioBuffer<float>& file, const juce::AudioBuffer<float>& expected, const Format& f)
{
    ASSERT_EQ (file.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (file.getNumSamples(), expected.getNumSamples());
    const double scale = std::ldexp (1.0, f.bits - 1);
    for (int ch = 0; ch < file.getNumChannels(); ++ch)
        for (int i = 0; i < file.getNumSamples(); ++i)
        {
            const float x = expected.getSample (ch, i), got = file.getSample (ch, i);
            if (f.isFloat)
            {
                ASSERT_EQ (got, x) << "channel " << ch << " sample " << i;
                continue;
            }
            const double clamped = juce::jlimit (-1.0, (scale - 1.0) / scale, (double) x);
            // A float holds a 32-bit code only to its own precision.
            const double tolerance = std::max (0.5 / scale, 2.0 * std::abs (clamped) * std::ldexp (1.0, -24));
            ASSERT_NEAR (got, clamped, tolerance + 1.0e-12) << "channel " << ch << " sample " << i << " of "
                                                             << file.getNumSamples();
        }
}

class RenderEndToEnd : public ScratchFolder
{
protected:
    // Writes `audio` under `name` as WAV: 16 or 24-bit integers or 32-bit float through JUCE, 32-bit integers
    // (which JUCE's writer does not make) by hand, full scale as 2^31 clamped to the largest code. Returns
    // what a reader gets back.
    juce::AudioBuffer<float> writeInput (const char* name, const juce::AudioBuffer<float>& audio, int bits, bool isFloat)
    {
        const auto f = dir.getChildFile (name);
        if (bits == 32 && ! isFloat)
        {
            juce::MemoryOutputStream wav;
            const int channels = audio.getNumChannels(), frames = audio.getNumSamples();
            const int dataBytes = 4 * channels * frames;
            wav.write ("RIFF", 4);
            wav.writeInt (36 + dataBytes);
            wav.write ("WAVEfmt ", 8);
            wav.writeInt (16);
            wav.writeShort (1);
            wav.writeShort ((short) channels);
            wav.writeInt ((int) rate);
            wav.writeInt ((int) rate * 4 * channels);
            wav.writeShort ((short) (4 * channels));
            wav.writeShort (32);
            wav.write ("data", 4);
            wav.writeInt (dataBytes);
            for (int i = 0; i < frames; ++i)
                for (int ch = 0; ch < channels; ++ch)
                {
                    const double code = std::round ((double) audio.getSample (ch, i) * 2147483648.0);
                    wav.writeInt ((int) juce::jlimit (-2147483648.0, 2147483647.0, code));
                }
            EXPECT_TRUE (f.replaceWithData (wav.getData(), wav.getDataSize()));
        }
        else
        {
            juce::WavAudioFormat wav;
            writeWithJuce (wav, f, audio, rate, bits);
        }
        auto back = readFile (f);
        EXPECT_EQ (back.bits, bits);
        EXPECT_EQ (back.isFloat, isFloat);
        return std::move (back.samples);
    }
};

// A setting as the test loop takes it and as the command line spells it.
struct Setting
{
    const char* name;
    int preset;
    orvel::sound::Settings values;
    int block = 512;
};

juce::StringArray commandLine (const Setting& s)
{
    juce::StringArray args;
    if (s.preset >= 0)
        args.addArray ({ "--preset", juce::String (s.preset) });
    for (const auto& [id, v] : s.values)
        args.addArray ({ "--set", juce::String (id) + "=" + juce::String (v) });
    if (s.block != 512)
        args.addArray ({ "--block", juce::String (s.block) });
    return args;
}

// The processor's own delay, measured: with power off it passes the input through its latency.
int measuredDelay()
{
    OrvelAudioProcessor p;
    p.apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    p.setRateAndBufferSizeDetails (rate, 256);
    p.prepareToPlay (rate, 256);
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    b.setSample (0, 0, 1.0f);
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (b.getSample (0, i) != 0.0f)
            return i;
    return -1;
}
} // namespace

// The file holds what the test loop renders, in every format, and the report's figures are the file's.
TEST_F (RenderEndToEnd, WritesWhatTheBlockLoopRendersInEveryFormat)
{
    const auto source = writeInput ("in32.wav", bassInput (2, 1.0), 32, false);
    const Setting settings[] = {
        { "defaults", -1, {} },
        // PUMP on the transport, and a block that is no divisor of the control tick.
        { "Synth Pump in blocks of 100", 4, {}, 100 },
        // Louder than full scale: clamped, never wrapped, in an integer file.
        { "Pick Rock pushed over full scale", 3, { { "inputTrim", 6.0f }, { "master", 12.0f } } },
        // Power off: the input itself, in place, whatever the chain's delay.
        { "power off", 5, { { "bypass", 1.0f } } },
    };
    const int delay = measuredDelay();
    ASSERT_GT (delay, 0);

    for (const auto& s : settings)
    {
        const auto expected = orvel::sound::render (source, rate, s.preset, s.values, s.block, {}, { fileBpm });
        const bool overFullScale = expected.getMagnitude (0, expected.getNumSamples()) > 1.0f;
        if (s.values == orvel::sound::Settings { { "bypass", 1.0f } })
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < source.getNumSamples(); ++i)
                    ASSERT_EQ (expected.getSample (ch, i), source.getSample (ch, i)) << "the block loop's own alignment, sample " << i;
        }

        for (const auto& f : formats)
        {
            SCOPED_TRACE (juce::String (s.name) + ", " + describe (f));
            const auto out = dir.getChildFile (juce::String ("out") + f.extension);
            const auto r = runRenderer (juce::StringArray { path ("in32.wav"), out.getFullPathName() } + bitsArgs (f)
                                        + commandLine (s));
            ASSERT_EQ (r.code, 0) << r.text;
            const auto file = readFile (out);
            ASSERT_EQ (file.rate, rate);
            ASSERT_EQ (file.bits, f.bits);
            ASSERT_EQ (file.isFloat, f.isFloat);
            expectSameAudio (file.samples, expected, f);

            // What it says: the delay it took off is the processor's own, and the levels are those of the
            // input and of what it wrote (of the float render where an integer file had to clip it).
            EXPECT_EQ (printedLine (r.text, "latency:").upToFirstOccurrenceOf (" ", false, false).getIntValue(), delay)
                << r.text;
            EXPECT_TRUE (printedLine (r.text, "latency:").contains ("(compensated)")) << r.text;
            expectLevels (printedLine (r.text, "in:"), measured (source), "input");
            expectLevels (printedLine (r.text, "out:"), measured (overFullScale && ! f.isFloat ? expected : file.samples),
                          "output");
        }
    }
}

// One channel: the levels over a mono file, and the same block loop.
TEST_F (RenderEndToEnd, MonoFilesToo)
{
    const auto source = writeInput ("mono.wav", bassInput (1, 0.5), 24, false);
    const auto expected = orvel::sound::render (source, rate, 1, {}, 512, {}, { fileBpm });
    const Format f { ".wav", 24, false };
    const auto r = runRenderer ({ path ("mono.wav"), path ("mono-out.wav"), "--preset", "1" });
    ASSERT_EQ (r.code, 0) << r.text;
    const auto file = readFile (dir.getChildFile ("mono-out.wav"));
    expectSameAudio (file.samples, expected, f);
    expectLevels (printedLine (r.text, "in:"), measured (source), "input");
    expectLevels (printedLine (r.text, "out:"), measured (file.samples), "output");
}

// Positive full scale, and anything that rounds to it, is the largest code in every integer format: never
// wrapped round to the most negative one.
TEST_F (RenderEndToEnd, PositiveFullScaleNeverTurnsNegative)
{
    // Power off passes the input through, so these values reach the writer as they are.
    juce::AudioBuffer<float> loud (2, 2400);
    loud.clear();
    std::vector<float> values { 1.0f, 1.5f, 32.0f, -1.0f, -1.5f, 0.5f, -0.5f };
    // Just below full scale: the first few round to the largest code at 24 bits, and the first few of the
    // coarser steps at 16.
    for (int k = 0; k <= 8; ++k)
        for (int step : { -24, -18 })
            values.push_back (1.0f - (float) k * std::ldexp (1.0f, step));
    for (size_t k = 0; k < values.size(); ++k)
        for (int ch = 0; ch < 2; ++ch)
            loud.setSample (ch, 100 + 10 * (int) k, values[k]);
    const auto floatInput = writeInput ("loud.wav", loud, 32, true);
    // The largest 32-bit code reads as 1.0f.
    const auto intInput = writeInput ("loud32.wav", loud, 32, false);

    for (const auto& f : formats)
    {
        if (f.isFloat)
            continue;
        SCOPED_TRACE (describe (f));
        const bool from32 = f.bits == 32;
        const auto& source = from32 ? intInput : floatInput;
        const auto out = dir.getChildFile (juce::String ("loud-out") + f.extension);
        const auto r = runRenderer (juce::StringArray { path (from32 ? "loud32.wav" : "loud.wav"), out.getFullPathName(),
                                                        "--set", "bypass=On" }
                                    + bitsArgs (f));
        ASSERT_EQ (r.code, 0) << r.text;
        const auto file = readFile (out).samples;
        ASSERT_GE (file.getNumSamples(), source.getNumSamples());
        const double scale = std::ldexp (1.0, f.bits - 1);
        const float largest = (float) ((scale - 1.0) / scale);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < source.getNumSamples(); ++i)
            {
                const float x = source.getSample (ch, i), got = file.getSample (ch, i);
                if (x >= 1.0 - 0.5 / scale)
                {
                    ASSERT_EQ (got, largest) << "input " << x << " at sample " << i;
                }
                ASSERT_FALSE (x > 0.0f && got < 0.0f) << "input " << x << " came out as " << got << " at sample " << i;
                ASSERT_FALSE (x < 0.0f && got > 0.0f) << "input " << x << " came out as " << got << " at sample " << i;
            }
    }
}
