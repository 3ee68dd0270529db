#include "RenderJob.h"
#include "AudioInput.h"
#include "AudioOutput.h"
#include "BassLine.h"
#include "BlockRender.h"
#include "Destinations.h"
#include "FileKind.h"
#include "Settings.h"
#include "TransportPlayHead.h"
#include "engine/PluginProcessor.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <unistd.h>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

namespace orvel::render
{
namespace
{
    constexpr double kDefaultRate = 48000.0;
    constexpr double kFileBpm = 120.0;
    constexpr double kMinBpm = 20.0, kMaxBpm = 400.0; // PUMP's own tempo limits
    constexpr int kMaxBlock = 65536;

    struct Levels
    {
        double peak = 0.0, rms = 0.0;
        juce::int64 overFullScale = 0;
    };

    // Peak, RMS and samples over full scale, gathered block by block as the audio streams past.
    class LevelMeter
    {
    public:
        explicit LevelMeter (int channels) : sums ((size_t) channels, 0.0) {}

        void add (const juce::AudioBuffer<float>& b, int start, int n)
        {
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
            {
                double sum = sums[(size_t) ch];
                for (int i = start; i < start + n; ++i)
                {
                    // A non-finite input sample counts as the 0 the processor's input clean-up makes of it.
                    const float raw = b.getSample (ch, i);
                    const bool finite = std::isfinite (raw);
                    const double x = finite ? std::abs (raw) : 0.0;
                    sum += x * x;
                    levels.peak = std::max (levels.peak, x);
                    levels.overFullScale += x > 1.0 ? 1 : 0;
                    nonFinite += finite ? 0 : 1;
                }
                sums[(size_t) ch] = sum;
            }
            frames += n;
        }

        Levels result() const
        {
            auto l = levels;
            double sum = 0.0;
            for (const auto s : sums)
                sum += s;
            const double n = (double) frames * (double) sums.size();
            l.rms = n > 0 ? std::sqrt (sum / n) : 0.0;
            return l;
        }

        juce::int64 frames = 0, nonFinite = 0;

    private:
        std::vector<double> sums; // per channel, so each adds up in sample order
        Levels levels;
    };

    juce::String dbfs (double g)
    {
        if (g <= 0.0)
            return "-inf dBFS";
        const double db = 20.0 * std::log10 (g);
        return (db >= 0.005 ? "+" : "") + juce::String (db, 2) + " dBFS";
    }

    std::optional<Failure> badValue (const juce::String& message) { return Failure { exitBadInput, message }; }
    std::optional<Failure> badUsage (const juce::String& message) { return Failure { exitUsage, message }; }
} // namespace

juce::String usage()
{
    OrvelAudioProcessor processor;
    juce::String s;
    s << "usage: orvel-render [options] [INPUT [OUTPUT]]\n"
         "  Runs an audio file (WAV, AIFF or FLAC, mono or stereo, 8 to 768 kHz) through Orvel and writes the\n"
         "  result. Without INPUT a built-in bass line at "
      << juce::String (bassLineBpm) << " BPM is rendered. OUTPUT defaults to orvel-render.wav\n"
         "  and must not be the input; its extension (.wav, .aif/.aiff, .flac) picks the format.\n"
         "options:\n"
         "  -i, --input FILE       input file\n"
         "  -o, --output FILE      output file\n"
         "  -p, --preset NAME|N    factory preset by name or index (below)\n"
         "  -s, --set ID=VALUE     set a parameter (below; repeatable; applied after the preset)\n"
         "  -b, --block N          host block size in samples, 1 to "
      << kMaxBlock << " (default 512)\n"
         "      --bpm N            tempo for PUMP, "
      << juce::String (kMinBpm) << " to " << juce::String (kMaxBpm) << " (default " << juce::String (bassLineBpm)
      << " for the built-in line, " << juce::String (kFileBpm) << " for a file);\n"
         "                         the transport plays from position 0, so PUMP locks to the bar\n"
         "      --bits 16|24|32    output bit depth, 32 is float (default: the input's, 32-bit integer\n"
         "                         included; float for the built-in line; AIFF and FLAC hold 16 or 24)\n"
         "      --state FILE       also write the saved-state blob; an existing FILE is replaced only if\n"
         "                         it is such a blob\n"
         "      --                 ends the options: what follows are file names\n"
         "  -h, --help             this text\n"
         "presets (--preset):\n"
      << describePresets (processor)
      << "parameters (--set ID=VALUE; a number may carry the unit, as in xover=80Hz; texts in any letter case):\n"
      << describeParameters (processor)
      << "The output and the state file appear only when the whole render has succeeded, both or neither.\n"
         "A file they replace keeps its permissions, owner, group and extended attributes where this user may\n"
         "set them; a name that is a symbolic link is written through to the file it points to, and the link\n"
         "stays. Only a regular file is replaced, never a FIFO or a device, and only the one checked before the\n"
         "render: a name taken meanwhile is left as it is.\n"
         "exit status: 0 done, 1 a bad file or value, 2 a command line that can't be read.\n";
    return s;
}

std::optional<Failure> parseArguments (const juce::StringArray& args, RenderOptions& o)
{
    juce::StringArray positional;
    bool inputByOption = false, outputByOption = false, stateGiven = false, optionsEnded = false;
    // Each of these once, as a file name: the last of two would win without a word.
    juce::String presetGiven, blockGiven, bpmGiven, bitsGiven;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (optionsEnded)
        {
            if (a.isEmpty())
                return badUsage ("an empty file name");
            positional.add (a);
            continue;
        }
        auto value = [&] (juce::String& into) -> bool
        {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        // An empty name is most often an unset shell variable: never read it as "none".
        auto named = [&] (juce::String& into, const juce::String& what) -> std::optional<Failure>
        {
            if (! value (into))
                return badUsage ("missing " + what + " after " + a);
            if (into.isEmpty())
                return badUsage ("empty " + what + " after " + a);
            return {};
        };
        // A file name given twice is a choice the command can't make for the user.
        auto namedOnce = [&] (juce::String& into, bool& given, const juce::String& what) -> std::optional<Failure>
        {
            const auto earlier = into;
            if (auto f = named (into, "file"))
                return f;
            if (given)
                return badUsage ("two " + what + ": " + quoted (earlier) + " and " + quoted (into));
            given = true;
            return {};
        };

        auto givenOnce = [&] (juce::String& earlier, const juce::String& text, const juce::String& what) -> std::optional<Failure>
        {
            if (earlier.isNotEmpty())
                return badUsage ("two " + what + ": " + quoted (earlier) + " and " + quoted (text));
            earlier = text;
            return {};
        };

        if (a == "--")
            optionsEnded = true;
        else if (a == "-h" || a == "--help")
            o.help = true;
        else if (a == "-i" || a == "--input")
        {
            if (auto f = namedOnce (o.input, inputByOption, "inputs")) return f;
        }
        else if (a == "-o" || a == "--output")
        {
            if (auto f = namedOnce (o.output, outputByOption, "outputs")) return f;
        }
        else if (a == "-p" || a == "--preset")
        {
            if (auto f = named (o.preset, "preset")) return f;
            if (auto f = givenOnce (presetGiven, o.preset, "presets")) return f;
        }
        else if (a == "--state")
        {
            if (auto f = namedOnce (o.stateOut, stateGiven, "state files")) return f;
        }
        else if (a == "-b" || a == "--block")
        {
            juce::String n;
            if (! value (n)) return badUsage ("missing size after " + a);
            if (auto f = givenOnce (blockGiven, n, "block sizes")) return f;
            const auto size = parseWhole (n);
            if (! size || *size < 1 || *size > kMaxBlock)
                return badValue ("block size " + quoted (n) + " must be a whole number from 1 to " + juce::String (kMaxBlock));
            o.blockSize = *size;
        }
        else if (a == "--bpm")
        {
            juce::String n;
            if (! value (n)) return badUsage ("missing tempo after " + a);
            if (auto f = givenOnce (bpmGiven, n, "tempos")) return f;
            const auto bpm = parseNumber (n);
            if (! bpm || *bpm < kMinBpm || *bpm > kMaxBpm)
                return badValue ("tempo " + quoted (n) + " must be a number from " + juce::String (kMinBpm) + " to "
                                 + juce::String (kMaxBpm) + " BPM");
            o.bpm = *bpm;
        }
        else if (a == "--bits")
        {
            juce::String n;
            if (! value (n)) return badUsage ("missing bit depth after " + a);
            if (auto f = givenOnce (bitsGiven, n, "bit depths")) return f;
            const auto bits = parseWhole (n);
            if (! bits || (*bits != 16 && *bits != 24 && *bits != 32))
                return badValue ("bit depth " + quoted (n) + " must be 16, 24 or 32 (float)");
            o.bits = *bits;
        }
        else if (a == "-s" || a == "--set")
        {
            juce::String kv;
            if (! value (kv)) return badUsage ("missing ID=VALUE after " + a);
            if (! kv.containsChar ('=')) return badUsage (quoted (kv) + " is not ID=VALUE");
            o.sets.emplace_back (kv.upToFirstOccurrenceOf ("=", false, false).trim(),
                                 kv.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (a.startsWith ("-") && a.length() > 1)
            return badUsage ("unknown option " + quoted (a));
        else if (a.isEmpty())
            return badUsage ("an empty file name");
        else
            positional.add (a);
    }

    // Names without an option fill the input, then the output, where no option named them.
    bool hasInput = inputByOption, hasOutput = outputByOption;
    for (const auto& name : positional)
    {
        if (! hasInput)
        {
            o.input = name;
            hasInput = true;
        }
        else if (! hasOutput)
        {
            o.output = name;
            hasOutput = true;
        }
        else if (outputByOption)
            return badUsage ("two outputs: " + quoted (o.output) + " and " + quoted (name));
        else if (inputByOption)
            return badUsage ("two inputs: " + quoted (o.input) + " and " + quoted (name));
        else
            return badUsage ("too many file names");
    }
    return {};
}

int runRender (const RenderOptions& o, std::ostream& out, std::ostream& err)
{
    // A failure once the hidden files exist removes them first, so the one line can name any that stays.
    Destinations destinations;
    auto fail = [&err, &destinations] (const juce::String& message)
    {
        auto line = message;
        if (const auto note = PendingFile::discardAll ({ destinations.output.get(), destinations.state.get() }); note.isNotEmpty())
            line << "; " << note;
        err << "orvel-render: " << line << "\n";
        return (int) exitBadInput;
    };

    // Everything the command line names is checked before any audio is read or written.
    // Each name as the kernel reads it: JUCE alone would trim a '..' after a linked folder as text.
    // The working folder as the system gives it: one it can't give (removed, or past what getcwd returns)
    // is said so, rather than read as a missing input.
    std::string cwdText (PATH_MAX, '\0');
    while (::getcwd (cwdText.data(), cwdText.size()) == nullptr)
    {
        if (errno != ERANGE)
            return fail ("cannot tell the working folder: " + errnoText (errno));
        cwdText.resize (cwdText.size() * 2);
    }
    const juce::File cwd (juce::String::fromUTF8 (cwdText.c_str()));
    juce::File outFile, inFile, stateFile;
    if (const auto error = resolveName (cwd, o.output, outFile); error.isNotEmpty())
        return fail ("output " + quoted (o.output) + ": " + error);
    if (o.input.isNotEmpty())
        if (const auto error = resolveName (cwd, o.input, inFile); error.isNotEmpty())
            return fail ("input " + quoted (o.input) + ": " + error);
    if (o.stateOut.isNotEmpty())
        if (const auto error = resolveName (cwd, o.stateOut, stateFile); error.isNotEmpty())
            return fail ("state file " + quoted (o.stateOut) + ": " + error);
    const std::optional<SampleFormat> askedFormat = o.bits == 0 ? std::nullopt
                                                                : std::optional<SampleFormat> ({ o.bits, o.bits == 32 });
    if (askedFormat)
        if (const auto error = checkOutputFormat (outFile, *askedFormat); error.isNotEmpty())
            return fail (error);
    if (const auto error = prepareDestinations (inFile, outFile, o.output, stateFile, o.stateOut, destinations);
        error.isNotEmpty())
        return fail (error);
    // The state file is replaced only if it still holds a saved state when the render is done.
    if (destinations.state != nullptr)
        destinations.state->replaceOnlyIf (stillSavedState);

    // Settings, before the input so a typo costs no reading. The processor is large: on the heap, a
    // memory limit fails its allocation as a bad_alloc rather than the stack's growth as a crash.
    const auto processorOwner = std::make_unique<OrvelAudioProcessor>();
    auto& processor = *processorOwner;
    juce::StringArray settingLines;
    if (o.preset.isNotEmpty())
    {
        int index = 0;
        if (const auto error = findPreset (processor, o.preset, index); error.isNotEmpty())
            return fail (error);
        processor.setCurrentProgram (index);
        settingLines.add ("preset:   " + juce::String (index) + " \"" + processor.getProgramName (index) + "\"");
    }
    for (const auto& [id, text] : o.sets)
    {
        juce::String shown;
        if (const auto error = applySetting (processor, id, text, shown); error.isNotEmpty())
            return fail (error);
        settingLines.add ("set:      " + escapedArgument (id) + " = " + escapedArgument (shown));
    }

    // Input.
    std::unique_ptr<AudioInput> input;
    juce::String inputName = "built-in bass line";
    if (o.input.isNotEmpty())
    {
        if (const auto error = openAudioFile (inFile, o.input, input); error.isNotEmpty())
            return fail (error);
        inputName = inFile.getFileName();
    }
    else
        input = inputFromBuffer (makeBassLine (kDefaultRate, 2), kDefaultRate);
    const double rate = input->sampleRate;
    const double bpm = o.bpm.value_or (o.input.isEmpty() ? bassLineBpm : kFileBpm);
    const auto format = askedFormat.value_or (defaultOutputFormat (outFile, input->bitsPerSample, input->floatingPoint));

    const int channels = input->channels;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
        return fail ("the processor refused a " + set.getDescription() + " layout");

    TransportPlayHead playHead (rate, bpm);
    processor.setPlayHead (&playHead);
    const juce::ScopeGuard detachPlayHead { [&processor] { processor.setPlayHead (nullptr); } }; // also on a failure
    processor.setRateAndBufferSizeDetails (rate, o.blockSize);
    processor.prepareToPlay (rate, o.blockSize);
    const int latency = processor.getLatencySamples();
    const int tail = (int) std::ceil (processor.getTailLengthSeconds() * rate);
    // A length the output type can't hold is refused before any work; a stream without a length is
    // caught when it gets there.
    if (input->promisedFrames >= 0)
        if (const auto error = checkOutputLength (outFile, format, channels, input->promisedFrames + tail); error.isNotEmpty())
            return fail (error);

    for (const auto& line : settingLines)
        out << line << "\n";

    juce::String writerError;
    auto writer = AudioWriter::create (destinations.output->handle(), outFile, rate, channels, format, writerError);
    if (writer == nullptr)
        return fail (writerError);

    // Read, processed and written a block at a time into the hidden file, which takes its name only at
    // the end: a fault found late (a failed check, a cut file) still leaves nothing behind.
    LevelMeter inMeter (channels), outMeter (channels);
    const bool finished = streamInBlocks (
        processor, channels, o.blockSize, latency, tail,
        [&] (juce::AudioBuffer<float>& into, int n)
        {
            const int got = input->read (into, n);
            if (input->failure().isNotEmpty())
                return -1;
            inMeter.add (into, 0, got);
            return got;
        },
        [&] (const juce::AudioBuffer<float>& block, int start, int count)
        {
            // The meter counts non-finite samples as it goes: one is the end of the render.
            outMeter.add (block, start, count);
            return outMeter.nonFinite == 0 && writer->write (block, start, count);
        },
        [&playHead] (juce::int64 pos, int) { playHead.setPosition (pos); });
    processor.releaseResources();

    if (input->failure().isNotEmpty())
        return fail (input->failure());
    if (outMeter.nonFinite > 0)
        return fail ("the render produced a non-finite sample; nothing written");
    if (const auto problem = writer->finish(); problem.isNotEmpty() || ! finished)
        return fail (problem.isNotEmpty() ? problem : "writing " + quoted (outFile) + " failed");

    if (inMeter.nonFinite > 0)
        err << "orvel-render: warning: " << quoted (o.input) << " holds " << inMeter.nonFinite
            << " non-finite samples (NaN or infinite); they render as 0\n";
    const auto inLevels = inMeter.result();
    const auto outLevels = outMeter.result();
    out << "input:    " << inputName << " (" << channels << " ch, " << rate << " Hz, "
        << juce::String ((double) inMeter.frames / rate, 2) << " s)\n";
    out << "block:    " << o.blockSize << " samples\n";
    out << "tempo:    " << juce::String (bpm) << " BPM, transport from 0\n";
    out << "latency:  " << latency << " samples (compensated), tail " << tail << " samples\n";
    out << "in:       peak " << dbfs (inLevels.peak) << ", RMS " << dbfs (inLevels.rms) << "\n";
    out << "out:      peak " << dbfs (outLevels.peak) << ", RMS " << dbfs (outLevels.rms) << "\n";
    if (outLevels.overFullScale > 0)
        err << "orvel-render: warning: the output peaks at " << dbfs (outLevels.peak) << "; "
            << outLevels.overFullScale << " samples are over full scale"
            << (format.isFloat ? " (kept in the float file)" : " and are clipped in the " + format.describe() + " file")
            << "\n";

    juce::MemoryBlock blob;
    if (destinations.state != nullptr)
    {
        processor.getStateInformation (blob);
        if (const auto error = writeBytes (destinations.state->handle(), blob); error.isNotEmpty())
            return fail ("writing " + quoted (stateFile) + " failed: " + error);
    }

    // Both files are whole: only now do they take their names, both or neither. A signal that comes
    // meanwhile waits until what was done is printed, then ends the process with its own status.
    const SignalsHeld signalsWait;
    juce::StringArray notKept;
    const auto error = PendingFile::commitAll ({ destinations.output.get(), destinations.state.get() }, notKept);
    for (const auto& warning : notKept)
        err << "orvel-render: warning: " << warning << "\n";
    if (error.isNotEmpty())
        return fail (error);
    out << "wrote:    " << escapedArgument (outFile.getFullPathName()) << " (" << format.describe() << ")\n";
    if (destinations.state != nullptr)
        out << "state:    " << escapedArgument (stateFile.getFullPathName()) << " (" << (int) blob.getSize() << " bytes)\n";
    out.flush();
    err.flush();
    return exitOk;
}

int run (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    RenderOptions options;
    if (const auto failure = parseArguments (args, options))
    {
        err << "orvel-render: " << failure->message << (failure->code == exitUsage ? " (try --help)" : "") << "\n";
        return failure->code;
    }
    if (options.help)
    {
        out << usage();
        return exitOk;
    }
    // Out of memory is one line like any other failure. By the time it lands here the unfinished files
    // are gone: their owners were destroyed on the way out.
    try
    {
        return runRender (options, out, err);
    }
    catch (const std::bad_alloc&)
    {
        err << "orvel-render: out of memory\n";
        return exitBadInput;
    }
}
} // namespace orvel::render
