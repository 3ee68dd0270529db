#include "RenderJob.h"
#include "BassLine.h"
#include "engine/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <ostream>

namespace orvel::render
{
namespace
{
    constexpr double kDefaultRate = 48000.0;
    constexpr int kMaxBlock = 65536;

    struct Levels
    {
        double peak = 0.0, rms = 0.0;
    };

    Levels measure (const juce::AudioBuffer<float>& b, int start, int length)
    {
        Levels l;
        double sum = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = start; i < start + length; ++i)
            {
                const double x = b.getSample (ch, i);
                sum += x * x;
                l.peak = std::max (l.peak, std::abs (x));
            }
        const double n = (double) length * b.getNumChannels();
        l.rms = n > 0 ? std::sqrt (sum / n) : 0.0;
        return l;
    }

    juce::String dbfs (double g)
    {
        return g > 0.0 ? juce::String (20.0 * std::log10 (g), 2) + " dBFS" : juce::String ("-inf dBFS");
    }

    bool isNumber (const juce::String& text)
    {
        const auto t = text.trim();
        if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
            return false;
        const auto first = t[0];
        return juce::CharacterFunctions::isDigit (first) || first == '-' || first == '+' || first == '.';
    }

    bool isWholeNumber (const juce::String& text)
    {
        return text.isNotEmpty() && text.containsOnly ("0123456789");
    }

    std::unique_ptr<juce::AudioFormat> formatForOutput (const juce::File& f)
    {
        const auto ext = f.getFileExtension().toLowerCase();
        if (ext == ".wav")
            return std::make_unique<juce::WavAudioFormat>();
        if (ext == ".aif" || ext == ".aiff")
            return std::make_unique<juce::AiffAudioFormat>();
        if (ext == ".flac")
            return std::make_unique<juce::FlacAudioFormat>();
        return nullptr;
    }

    // Writes through a temporary file so a failed write never leaves a partial output behind.
    juce::String writeAudio (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate)
    {
        auto format = formatForOutput (target);
        juce::TemporaryFile temp (target);
        {
            auto stream = temp.getFile().createOutputStream();
            if (stream == nullptr)
                return "cannot write '" + target.getFullPathName() + "'";
            const int bits = format->getFormatName().containsIgnoreCase ("wav") ? 32 : 24;
            std::unique_ptr<juce::OutputStream> owned (stream.release());
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (owned.get(), rate,
                                                                                      (unsigned int) audio.getNumChannels(),
                                                                                      bits, {}, 0));
            if (writer == nullptr)
                return "cannot encode " + juce::String (audio.getNumChannels()) + " channels at " + juce::String (rate)
                       + " Hz as " + format->getFormatName();
            owned.release(); // the writer owns the stream now
            if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
                return "writing '" + target.getFullPathName() + "' failed";
        }
        if (! temp.overwriteTargetFileWithTemporary())
            return "cannot replace '" + target.getFullPathName() + "'";
        return {};
    }

    juce::String writeBlob (const juce::File& target, const juce::MemoryBlock& blob)
    {
        juce::TemporaryFile temp (target);
        if (! temp.getFile().replaceWithData (blob.getData(), blob.getSize()) || ! temp.overwriteTargetFileWithTemporary())
            return "cannot write '" + target.getFullPathName() + "'";
        return {};
    }

    juce::String choosePreset (OrvelAudioProcessor& p, const juce::String& which, int& index)
    {
        const int count = p.getNumPrograms();
        if (isWholeNumber (which))
        {
            index = which.getIntValue();
            if (which.length() > 3 || index >= count)
                return "preset index " + which + " is out of range 0.." + juce::String (count - 1);
            return {};
        }
        for (int i = 0; i < count; ++i)
            if (p.getProgramName (i).equalsIgnoreCase (which.trim()))
            {
                index = i;
                return {};
            }
        return "unknown preset '" + which + "'";
    }

    juce::String applySet (OrvelAudioProcessor& p, const juce::String& id, const juce::String& text, juce::String& shown)
    {
        auto* param = p.apvts.getParameter (id);
        if (param == nullptr)
            return "unknown parameter '" + id + "'";
        if (! isNumber (text))
            return "value '" + text + "' for " + id + " is not a number";
        const double v = text.trim().getDoubleValue();
        const auto& range = param->getNormalisableRange();
        if (! std::isfinite (v) || v < range.start || v > range.end)
            return "value " + text.trim() + " for " + id + " is out of range " + juce::String (range.start) + ".."
                   + juce::String (range.end);
        param->setValueNotifyingHost (param->convertTo0to1 ((float) v));
        shown = param->getCurrentValueAsText();
        return {};
    }
} // namespace

const char* usage()
{
    return "usage: orvel-render [options] [INPUT [OUTPUT]]\n"
           "  Runs an audio file (WAV, AIFF or FLAC, mono or stereo) through Orvel and writes the result.\n"
           "  Without INPUT a built-in bass line is rendered. OUTPUT defaults to orvel-render.wav;\n"
           "  its extension (.wav, .aif/.aiff, .flac) picks the format.\n"
           "options:\n"
           "  -i, --input FILE       input file\n"
           "  -o, --output FILE      output file\n"
           "  -p, --preset NAME|N    factory preset by name or index (0-based)\n"
           "  -s, --set ID=VALUE     set a parameter to a plain value (repeatable; after the preset)\n"
           "  -b, --block N          host block size in samples (default 512)\n"
           "      --state FILE       write the saved-state blob after rendering\n"
           "  -h, --help             this text\n";
}

juce::String parseArguments (const juce::StringArray& args, RenderOptions& o)
{
    juce::StringArray positional;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto value = [&] (juce::String& into) -> bool
        {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };

        if (a == "-h" || a == "--help")
            o.help = true;
        else if (a == "-i" || a == "--input")
        {
            if (! value (o.input)) return "missing file after " + a;
        }
        else if (a == "-o" || a == "--output")
        {
            if (! value (o.output)) return "missing file after " + a;
        }
        else if (a == "-p" || a == "--preset")
        {
            if (! value (o.preset)) return "missing preset after " + a;
        }
        else if (a == "--state")
        {
            if (! value (o.stateOut)) return "missing file after " + a;
        }
        else if (a == "-b" || a == "--block")
        {
            juce::String n;
            if (! value (n)) return "missing size after " + a;
            if (! isWholeNumber (n) || n.length() > 6 || n.getIntValue() < 1 || n.getIntValue() > kMaxBlock)
                return "block size '" + n + "' must be a whole number from 1 to " + juce::String (kMaxBlock);
            o.blockSize = n.getIntValue();
        }
        else if (a == "-s" || a == "--set")
        {
            juce::String kv;
            if (! value (kv)) return "missing ID=VALUE after " + a;
            if (! kv.containsChar ('=')) return "'" + kv + "' is not ID=VALUE";
            o.sets.emplace_back (kv.upToFirstOccurrenceOf ("=", false, false).trim(),
                                 kv.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (a.startsWith ("-") && a.length() > 1)
            return "unknown option '" + a + "'";
        else
            positional.add (a);
    }

    if (positional.size() > 2)
        return "too many file names";
    if (positional.size() == 2)
    {
        o.input = positional[0];
        o.output = positional[1];
    }
    else if (positional.size() == 1)
    {
        if (o.input.isNotEmpty())
            o.output = positional[0];
        else
            o.input = positional[0];
    }
    return {};
}

int runRender (const RenderOptions& o, std::ostream& out, std::ostream& err)
{
    auto fail = [&err] (const juce::String& message)
    {
        err << "orvel-render: " << message << "\n";
        return 1;
    };

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outFile = cwd.getChildFile (o.output);
    if (formatForOutput (outFile) == nullptr)
        return fail ("output '" + o.output + "' must end in .wav, .aif, .aiff or .flac");
    if (! outFile.getParentDirectory().isDirectory())
        return fail ("output folder '" + outFile.getParentDirectory().getFullPathName() + "' does not exist");
    if (outFile.isDirectory())
        return fail ("output '" + o.output + "' is a folder");
    if (o.stateOut.isNotEmpty() && ! cwd.getChildFile (o.stateOut).getParentDirectory().isDirectory())
        return fail ("state folder for '" + o.stateOut + "' does not exist");

    // Input.
    juce::AudioBuffer<float> input;
    double rate = kDefaultRate;
    juce::String inputName = "built-in bass line";
    if (o.input.isNotEmpty())
    {
        const auto inFile = cwd.getChildFile (o.input);
        if (! inFile.existsAsFile())
            return fail ("input '" + o.input + "' does not exist");
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inFile));
        if (reader == nullptr)
            return fail ("cannot read '" + o.input + "': not a WAV, AIFF or FLAC file");
        if (reader->numChannels < 1 || reader->numChannels > 2)
            return fail ("'" + o.input + "' has " + juce::String (reader->numChannels) + " channels; Orvel takes mono or stereo");
        if (reader->lengthInSamples <= 0)
            return fail ("'" + o.input + "' holds no audio");
        if (reader->lengthInSamples > (juce::int64) 48000 * 60 * 60)
            return fail ("'" + o.input + "' is longer than an hour");
        if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
            return fail ("'" + o.input + "' has an unusable sample rate");
        rate = reader->sampleRate;
        input.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        if (! reader->read (&input, 0, input.getNumSamples(), 0, true, true))
            return fail ("reading '" + o.input + "' failed");
        inputName = inFile.getFileName();
    }
    else
    {
        input = makeBassLine (rate, 2);
    }

    const int channels = input.getNumChannels();
    OrvelAudioProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return fail ("the processor refused a " + set.getDescription() + " layout");

    // Settings.
    if (o.preset.isNotEmpty())
    {
        int index = 0;
        const auto error = choosePreset (processor, o.preset, index);
        if (error.isNotEmpty())
            return fail (error);
        processor.setCurrentProgram (index);
        out << "preset:   " << index << " \"" << processor.getProgramName (index) << "\"\n";
    }
    for (const auto& [id, text] : o.sets)
    {
        juce::String shown;
        const auto error = applySet (processor, id, text, shown);
        if (error.isNotEmpty())
            return fail (error);
        out << "set:      " << id << " = " << shown << "\n";
    }

    processor.setRateAndBufferSizeDetails (rate, o.blockSize);
    processor.prepareToPlay (rate, o.blockSize);
    const int latency = processor.getLatencySamples();
    const int tail = (int) std::ceil (processor.getTailLengthSeconds() * rate);
    const int inLength = input.getNumSamples();
    const int outLength = inLength + tail;
    const int total = outLength + latency;

    // Render, dropping the first `latency` samples so the output lines up with the input.
    juce::AudioBuffer<float> result (channels, outLength);
    juce::AudioBuffer<float> block (channels, o.blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += o.blockSize)
    {
        const int n = std::min (o.blockSize, total - pos);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < channels; ++ch)
            if (pos < inLength)
                block.copyFrom (ch, 0, input, ch, pos, std::min (n, inLength - pos));
        processor.processBlock (block, midi);

        for (int i = 0; i < n; ++i)
        {
            const int dest = pos + i - latency;
            if (dest >= 0 && dest < outLength)
                for (int ch = 0; ch < channels; ++ch)
                    result.setSample (ch, dest, block.getSample (ch, i));
        }
    }
    processor.releaseResources();

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < outLength; ++i)
            if (! std::isfinite (result.getSample (ch, i)))
                return fail ("the render produced a non-finite sample; nothing written");

    const auto inLevels = measure (input, 0, inLength);
    const auto outLevels = measure (result, 0, outLength);
    out << "input:    " << inputName << " (" << channels << " ch, " << rate << " Hz, "
        << juce::String (inLength / rate, 2) << " s)\n";
    out << "block:    " << o.blockSize << " samples\n";
    out << "latency:  " << latency << " samples (compensated), tail " << tail << " samples\n";
    out << "in:       peak " << dbfs (inLevels.peak) << ", RMS " << dbfs (inLevels.rms) << "\n";
    out << "out:      peak " << dbfs (outLevels.peak) << ", RMS " << dbfs (outLevels.rms) << "\n";

    if (const auto error = writeAudio (outFile, result, rate); error.isNotEmpty())
        return fail (error);
    out << "wrote:    " << outFile.getFullPathName() << "\n";

    if (o.stateOut.isNotEmpty())
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        if (const auto error = writeBlob (cwd.getChildFile (o.stateOut), blob); error.isNotEmpty())
            return fail (error);
        out << "state:    " << cwd.getChildFile (o.stateOut).getFullPathName() << " (" << (int) blob.getSize() << " bytes)\n";
    }
    return 0;
}
} // namespace orvel::render
