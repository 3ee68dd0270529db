/*
 * Turns float renders into 24-bit words scaled by a power of two, and back again. writeRender
 * measures the peak, picks the scale and returns its exponent, but the FLAC file holds only the
 * words. The caller therefore has to collect the exponents and hand them to writeScales, because
 * readRender cannot undo the scaling without the map that readScales loads. Failed writes throw,
 * while a render that cannot be read comes back as an empty optional.
 */
#include "StoredRender.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace orvel::sound
{
namespace
{
constexpr int kBits = 24;
// 2^23 - 1 = 8388607, the largest positive 24-bit word.
constexpr int kTop = (1 << (kBits - 1)) - 1;

juce::File renderFile (const juce::File& folder, const std::string& name)
{
    return folder.getChildFile (juce::String (name) + ".flac");
}
} // namespace

// A missing scales.txt loads as an empty string and gives an empty map, so every later readRender
// then reports its render as absent. Names end at the first whitespace, lines without both fields
// are skipped, and the last of two entries for one name wins.
Scales readScales (const juce::File& folder)
{
    Scales scales;
    std::istringstream lines (folder.getChildFile ("scales.txt").loadFileAsString().toStdString());
    std::string line;
    while (std::getline (lines, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        std::string name;
        int exponent = 0;
        if (fields >> name >> exponent)
            scales[name] = exponent;
    }
    return scales;
}

void writeScales (const juce::File& folder, const Scales& scales)
{
    juce::String text = "# Full scale of each render as a power of two (name, exponent). Written by\n"
                        "# tools/update-sound-references.sh with the renders; not edited by hand.\n";
    for (const auto& [name, exponent] : scales)
        text << juce::String (name) << ' ' << exponent << '\n';
    if (! folder.getChildFile ("scales.txt").replaceWithText (text, false, false, "\n"))
        throw std::runtime_error ("cannot write scales.txt");
}

std::optional<StoredRender> readRender (const juce::File& folder, const std::string& name, const Scales& scales)
{
    const auto scale = scales.find (name);
    const auto file = renderFile (folder, name);
    if (scale == scales.end() || ! file.existsAsFile())
        return std::nullopt;

    // Passing true makes JUCE delete the released stream even when no reader can be made.
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || (int) reader->bitsPerSample != kBits)
        return std::nullopt;

    const int channels = (int) reader->numChannels;
    const int length = (int) reader->lengthInSamples;
    std::vector<std::vector<int>> words ((size_t) channels, std::vector<int> ((size_t) length));
    std::vector<int*> pointers;
    for (auto& w : words)
        pointers.push_back (w.data());
    if (! reader->read (pointers.data(), channels, 0, length, false))
        return std::nullopt;

    // The reader hands samples back left-justified in 32 bits.
    const double step = std::ldexp (1.0, scale->second - (kBits - 1));
    // The arithmetic shift drops the 8 padding bits and keeps the sign. With exponent 1 the step
    // is 2^-22, so word 4194304 reads back as 1.0.
    StoredRender stored { juce::AudioBuffer<float> (channels, length), reader->sampleRate };
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            stored.samples.setSample (ch, i, (float) ((words[(size_t) ch][(size_t) i] >> (32 - kBits)) * step));
    return stored;
}

int writeRender (const juce::File& folder, const std::string& name, const juce::AudioBuffer<float>& samples, double rate)
{
    const int channels = samples.getNumChannels();
    const int length = samples.getNumSamples();
    double peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double x = samples.getSample (ch, i);
            // Checked before the maximum is taken, because std::max would let a NaN slip by
            // unnoticed.
            if (! std::isfinite (x))
                throw std::runtime_error (name + ": the render is not finite");
            peak = std::max (peak, std::abs (x));
        }
    if (peak == 0.0)
        throw std::runtime_error (name + ": the render is silent");

    int exponent = 0;
    // A peak of 0.75 gives exponent 0, and a peak of exactly 1.0 gives exponent 1.
    std::frexp (peak, &exponent); // peak < 2^exponent
    const double toWord = std::ldexp (1.0, (kBits - 1) - exponent);
    std::vector<std::vector<int>> words ((size_t) channels, std::vector<int> ((size_t) length));
    std::vector<const int*> pointers;
    for (int ch = 0; ch < channels; ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            const auto word = (int) std::lround (samples.getSample (ch, i) * toWord);
            // Rounding can reach 2^23, one past the top word, hence the clamp. Multiplying by 256
            // left-justifies the word, negative values included.
            words[(size_t) ch][(size_t) i] = juce::jlimit (-kTop, kTop, word) * (1 << (32 - kBits));
        }
        pointers.push_back (words[(size_t) ch].data());
    }
    // The writer takes a null-terminated list of channel pointers.
    pointers.push_back (nullptr);

    const auto file = renderFile (folder, name);
    // A JUCE output stream appends to an existing file, so the old render has to go first.
    file.deleteFile();
    juce::FlacAudioFormat flac;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
    const int bestCompression = flac.getQualityOptions().size() - 1;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (stream.get(), rate, (unsigned int) channels, kBits, {}, bestCompression));
    if (writer == nullptr)
        throw std::runtime_error ("cannot encode " + name);
    stream.release(); // the writer owns it now
    if (! writer->write (pointers.data(), length))
        throw std::runtime_error ("cannot encode " + name);
    return exponent;
}
} // namespace orvel::sound
