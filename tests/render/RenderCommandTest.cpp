// The renderer as a user runs it: the same command main() runs, called in-process on files in a scratch folder.
#include "RenderTestSupport.h"
#include "engine/PluginProcessor.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
using namespace orvel::render::testing;

// Keeps the first `keep` bytes of a file, as a cut-off download or copy would.
void cutTo (const juce::File& f, juce::int64 keep)
{
    // The cut works on raw bytes, so the header keeps the sizes it was written with and now
    // promises more audio than follows.
    juce::MemoryBlock data;
    ASSERT_TRUE (f.loadFileAsData (data));
    // Strictly less: a fixture already as short as `keep` would stay whole and make a "truncated"
    // case meaningless, so it fails here. A failed ASSERT returns from this function only; the
    // calling test carries on, marked as failed.
    ASSERT_LT (keep, (juce::int64) data.getSize());
    ASSERT_TRUE (f.replaceWithData (data.getData(), (size_t) keep));
}

class RenderCommand : public ScratchFolder
{
};

// Builds every bad file first, then runs a table of command lines through render(). Each row must
// give its exit code and message, leave no out.wav behind and leave the input's bytes as they
// were.
TEST_F (RenderCommand, RefusesBadFilesAndValuesWithoutWritingAnything)
{
    const auto in = input.getFullPathName();
    const auto out = path ("out.wav");

    // Fixtures the cases below name.
    {
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        juce::FlacAudioFormat flac;
        // Four seconds in stereo at 44.1 kHz are 176,400 frames: 705,600 bytes of audio at 16 bits
        // and 1,058,400 at 24. A cut at 100,000 bytes therefore lands well inside the audio of
        // both the WAV and the AIFF.
        const auto long16 = sine (2, 44100.0, 4.0, 55.0, 0.5f);
        writeWithJuce (wav, dir.getChildFile ("cut.wav"), long16, 44100.0, 16);
        cutTo (dir.getChildFile ("cut.wav"), 100000);
        writeWithJuce (aiff, dir.getChildFile ("cut.aiff"), long16, 44100.0, 24);
        cutTo (dir.getChildFile ("cut.aiff"), 100000);
        writeWithJuce (flac, dir.getChildFile ("cut.flac"), long16, 44100.0, 16);
        // FLAC's size depends on how well the tone compresses, so the cut is a share of the real
        // size; a fixed byte count could exceed the whole file and trip cutTo's check.
        cutTo (dir.getChildFile ("cut.flac"), dir.getChildFile ("cut.flac").getSize() / 3);
        writeWithJuce (wav, dir.getChildFile ("4k.wav"), sine (1, 4000.0, 0.5, 55.0, 0.5f), 4000.0, 16);
        // A valid header with zero frames, unlike empty.wav below, which has no bytes at all. Both
        // must be refused as empty.
        writeWithJuce (wav, dir.getChildFile ("silent-header.wav"), juce::AudioBuffer<float> (1, 0), 44100.0, 16);
        ASSERT_TRUE (dir.getChildFile ("empty.wav").create());
        ASSERT_TRUE (dir.getChildFile ("folder.wav").createDirectory());
        // A symlink can be resolved to the input's path, but a hard link is a second name for the
        // same file with no path leading back, so comparing names alone cannot catch it. The two
        // need separate cases.
        ASSERT_EQ (symlink (in.toRawUTF8(), path ("link.wav").toRawUTF8()), 0);
        ASSERT_EQ (link (in.toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);
    }

    // Each row holds a label, the arguments, the exit code and a text the message must contain.
    // Code 2 is for a command line that is wrong in form, such as an unknown option, a missing
    // value or an option given twice; code 1 is for a well-formed one whose file or value is
    // refused. In the last rows a doubled backslash is one backslash in the message: a line break
    // shows as \x0a, and a typed backslash as \x5c, so typed text cannot pass for an escape.
    const Refusal cases[] = {
        { "output is the input", { in, in }, 1, "is the input file" },
        { "output is the input, spelled differently", { in, dir.getFullPathName() + "/./bass.wav" }, 1, "is the input file" },
        { "output is a link to the input", { in, path ("link.wav") }, 1, "is the input file" },
        { "output is a hard link to the input", { in, path ("hard.wav") }, 1, "is the input file" },
        { "state file is the input", { in, out, "--state", in }, 1, "must differ" },
        { "truncated WAV", { path ("cut.wav"), out }, 1, "truncated" },
        { "truncated AIFF", { path ("cut.aiff"), out }, 1, "truncated" },
        { "truncated FLAC", { path ("cut.flac"), out }, 1, "truncated" },
        { "empty file", { path ("empty.wav"), out }, 1, "is empty" },
        { "WAV without frames", { path ("silent-header.wav"), out }, 1, "is empty" },
        { "folder as output", { in, path ("folder.wav") }, 1, "is a folder" },
        { "folder as input", { dir.getFullPathName(), out }, 1, "is a folder" },
        { "missing input", { path ("nope.wav"), out }, 1, "does not exist" },
        { "sample rate below 8 kHz", { path ("4k.wav"), out }, 1, "8 to 768 kHz" },
        { "no such output format", { in, path ("out.mp3") }, 1, ".wav, .aif, .aiff or .flac" },
        { "float into FLAC", { in, path ("out.flac"), "--bits", "32" }, 1, "16 or 24" },
        { "two dots", { in, out, "--set", "xover=1.2.3" }, 1, "not a number" },
        { "trailing arithmetic", { in, out, "--set", "xover=80-5" }, 1, "not a number" },
        { "out of range", { in, out, "--set", "xover=1000" }, 1, "30 to 200 Hz" },
        { "fractional choice", { in, out, "--set", "pumSync=0.5" }, 1, "not a whole number" },
        { "choice index past the end", { in, out, "--set", "gritColor=3" }, 1, "Tape, Tube, Overdrive" },
        { "switch text", { in, out, "--set", "bodyMute=maybe" }, 1, "Off, On" },
        { "unknown id", { in, out, "--set", "nope=1" }, 1, "pumSync" },
        { "unknown preset", { in, out, "--preset", "Nope" }, 1, "8 \"Pump 8ths\"" },
        { "preset index past the end", { in, out, "--preset", "9" }, 1, "0 \"Init (Neutral)\"" },
        { "loose tempo", { in, out, "--bpm", "1.2.3" }, 1, "20 to 400" },
        { "tempo out of range", { in, out, "--bpm", "500" }, 1, "20 to 400" },
        { "loose block size", { in, out, "--block", "64x" }, 1, "1 to 65536" },
        { "bit depth", { in, out, "--bits", "20" }, 1, "16, 24 or 32" },
        { "unknown option", { in, out, "--frobnicate" }, 2, "unknown option" },
        { "option without its value", { in, "-o" }, 2, "missing file" },
        { "three file names", { in, out, path ("third.wav") }, 2, "too many" },
        { "two outputs, one by -o", { in, out, "-o", path ("o5.wav") }, 2, "two outputs" },
        { "two outputs by --output", { in, "--output", out, "--output", path ("o5.wav") }, 2, "two outputs" },
        { "two inputs by -i", { "-i", in, "-i", in, out }, 2, "two inputs" },
        { "two state files", { in, out, "--state", path ("a.state"), "--state", path ("b.state") }, 2, "two state files" },
        { "set without =", { in, out, "--set", "xover" }, 2, "ID=VALUE" },
        { "two presets", { in, out, "--preset", "Deep Sub", "-p", "3" }, 2, "two presets: 'Deep Sub' and '3'" },
        { "two tempos", { in, out, "--bpm", "96", "--bpm", "120" }, 2, "two tempos: '96' and '120'" },
        { "two bit depths", { in, out, "--bits", "24", "--bits", "16" }, 2, "two bit depths: '24' and '16'" },
        { "two block sizes, even alike", { in, out, "-b", "64", "--block", "64" }, 2, "two block sizes: '64' and '64'" },
        { "a line break in a preset name", { in, out, "--preset", "Deep\nSub" }, 1, "unknown preset 'Deep\\x0aSub'" },
        { "a line break in a value", { in, out, "--set", "xover=8\n0" }, 1, "'8\\x0a0' for xover is not a number" },
        { "a terminal escape in an id", { in, out, "--set", "\x1b[2Jxover=80" }, 1, "unknown parameter '\\x1b[2Jxover'" },
        { "a line break in a missing folder's name", { in, path ("no\nwrote:    /x") + "/o.wav" }, 1, "no\\x0awrote:    /x' does not exist" },
        { "a backslash in a value", { in, out, "--set", "xover=\\x0a" }, 1, "'\\x5cx0a' for xover" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = render (c.args);
        expectRefusal (r, c.code, c.says);
        // The rows share one folder, so an out.wav written by one row also fails the rows after
        // it; the first trace reported is the one to follow.
        EXPECT_FALSE (juce::File (out).exists());
        juce::MemoryBlock now;
        // Read again after each row because several rows name the input as their own output,
        // directly or through a link, and a write there would destroy it.
        ASSERT_TRUE (input.loadFileAsData (now));
        EXPECT_TRUE (now == inputBytes) << "the input changed";
    }
}

TEST_F (RenderCommand, NamesAndSettingsReachTheTerminalEscaped)
{
    // A name may hold any byte but '/' and zero: printed raw, a line break would forge a line of its own.
    const auto out = path ("take\nwrote:    elsewhere.wav");
    const auto r = render ({ input.getFullPathName(), out, "--set", "bodyMute=off" });
    ASSERT_EQ (r.code, 0) << r.err;
    // The name must stay on one line with its break shown as \x0a, and the real line end must come
    // only after the bit depth.
    EXPECT_NE (r.out.find ("wrote:    " + dir.getFullPathName().toStdString() + "/take\\x0awrote:    elsewhere.wav (16-bit)\n"),
               std::string::npos)
        << r.out;
    // The leading line break matters: the escaped name also contains "wrote:    elsewhere", but
    // only a raw print would put it at the start of a line.
    EXPECT_EQ (r.out.find ("\nwrote:    elsewhere"), std::string::npos) << r.out;
    EXPECT_TRUE (juce::File (out).existsAsFile()) << "the file itself has the name given";
}

TEST_F (RenderCommand, TakesTextsNumbersWithUnitsAndChoiceIndexes)
{
    // Texts match whatever their case, and a unit may follow with or without a space. gritColor is
    // set twice, by text and then by index: indexes count from 0 over Tape, Tube, Overdrive, so 2
    // is Overdrive. Unlike a second --preset, a second --set of the same id is accepted.
    const auto r = render ({ input.getFullPathName(), path ("out.wav"), "--set", "gritColor=tube", "--set", "pumSync=1/8",
                             "--set", "bodyMute=On", "--set", "bypassGrit=1", "--set", "ompfFocus=90hz", "--set", "xover=80 Hz",
                             "--set", "master=-3dB", "--set", "lowCut=off", "--set", "ompf=2.5", "--set", "gritColor=2" });
    ASSERT_EQ (r.code, 0) << r.err;
    // Both gritColor lines are expected, so the report has to show each setting as it was given,
    // not just the final value.
    for (const char* line : { "gritColor = Tube", "pumSync = 1/8", "bodyMute = On", "bypassGrit = On", "ompfFocus = 90 Hz",
                              "xover = 80 Hz", "master = -3.0 dB", "lowCut = Off", "ompf = 2.5", "gritColor = Overdrive" })
        EXPECT_NE (r.out.find (line), std::string::npos) << line << "\n" << r.out;
}

TEST_F (RenderCommand, HelpListsEveryPresetAndParameter)
{
    const auto r = render ({ "--help" });
    ASSERT_EQ (r.code, 0);
    juce::StringArray lines;
    lines.addLines (r.out);

    // Finds the first help line that begins with `start`, ignoring indentation, or gives an empty
    // string. Callers end `start` with a space so that "ompf " does not stop at the ompfFocus
    // line.
    auto lineStarting = [&lines] (const juce::String& start) -> juce::String
    {
        for (const auto& l : lines)
            if (l.trimStart().startsWith (start))
                return l;
        return {};
    };

    // The expected texts come from a live processor, so a preset or parameter added or renamed
    // there fails this test until the help shows it.
    OrvelAudioProcessor processor;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        EXPECT_TRUE (lineStarting (juce::String (i) + " ").endsWith (processor.getProgramName (i))) << i;

    for (auto* param : processor.getParameters())
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (param);
        ASSERT_NE (p, nullptr);
        const auto line = lineStarting (p->getParameterID() + " ");
        SCOPED_TRACE (p->getParameterID().toStdString());
        ASSERT_TRUE (line.isNotEmpty());
        // The spaces on both sides make the default match as a whole word: a default of 5 must not
        // pass because the line mentions 50.
        EXPECT_TRUE (line.contains (" " + p->getText (p->getDefaultValue(), 100) + " "));
        EXPECT_TRUE (line.endsWith (p->getName (100)));
        // The order of these branches matters. A choice parameter's range runs to its last index,
        // so gritColor would otherwise be looked up as "0 to 2"; lowCut would be expected as a
        // plain range without its Off part. What remains, with a range ending at 1 or below, is
        // taken as a switch.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            EXPECT_TRUE (line.contains (choice->choices.joinIntoString (", ")));
        else if (p->getParameterID() == "lowCut")
        {
            // Off reaches up to 19.5, from the range's start; the cutoffs start one step above it.
            EXPECT_TRUE (line.contains ("19.6 to 100 Hz, or Off (19 to 19.5)")) << line;
            // Ties the two limits printed in the help to the parameter's own text: 19.6 must be
            // the first cutoff and 19.5 still Off.
            EXPECT_NE (p->getText (p->convertTo0to1 (19.6f), 100), "Off");
            EXPECT_EQ (p->getText (p->convertTo0to1 (19.5f), 100), "Off");
        }
        else if (p->getNormalisableRange().end > 1.0f)
            EXPECT_TRUE (line.contains (juce::String (p->getNormalisableRange().start) + " to "
                                        + juce::String (p->getNormalisableRange().end)));
        else
            EXPECT_TRUE (line.contains ("Off, On"));
    }
}

TEST_F (RenderCommand, WarnsAboveFullScaleAndClipsOnlyIntegerOutput)
{
    // Enough gain to push the test input over full scale, used for both the integer and the float
    // render.
    const auto loud = juce::StringArray { "--set", "inputTrim=24", "--set", "master=12" };

    auto r = render (juce::StringArray { input.getFullPathName(), path ("loud16.wav") } + loud);
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.err.find ("warning: the output peaks at +"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("over full scale and are clipped in the 16-bit file"), std::string::npos) << r.err;
    int bits = 0;
    // getMagnitude gives the highest absolute sample of all channels over the first 22,050 frames.
    EXPECT_LE (readBack (dir.getChildFile ("loud16.wav"), nullptr, &bits).getMagnitude (0, 22050), 1.0f);
    EXPECT_EQ (bits, 16);

    r = render (juce::StringArray { input.getFullPathName(), path ("loud32.wav"), "--bits", "32" } + loud);
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.err.find ("(kept in the float file)"), std::string::npos) << r.err;
    // Above 2.0 is more than 6 dB over full scale, which proves the peaks were stored as they are
    // and not clipped at 1.0.
    EXPECT_GT (readBack (dir.getChildFile ("loud32.wav")).getMagnitude (0, 22050), 2.0f);

    r = render ({ input.getFullPathName(), path ("quiet.wav") });
    ASSERT_EQ (r.code, 0);
    // An exact match, so an ordinary render may print no warning of any kind.
    EXPECT_EQ (r.err, "");
}

TEST_F (RenderCommand, PumpDucksOnTheQuarterNotesOfTheGivenTempo)
{
    // A steady 55 Hz tone in BODY: what moves its level is the ducking.
    constexpr double rate = 48000.0, bpm = 110.0;
    juce::WavAudioFormat wav;
    writeWithJuce (wav, dir.getChildFile ("tone.wav"), sine (1, rate, 8.0, 55.0, 0.3f), rate, 24);
    const auto r = render ({ path ("tone.wav"), path ("pumped.wav"), "--preset", "Synth Pump", "--bpm", "110" });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto out = readBack (dir.getChildFile ("pumped.wav"));

    // Level over one period of the tone, centred on each millisecond.
    const int period = (int) std::lround (rate / 55.0);
    // The period is 48000 / 55, rounded to 873 frames. Averaging over a whole period keeps the
    // tone's own swing out of the level; a shorter window would ripple with its phase and give
    // false minima. The window reaches half a period to each side, so `centre` must stay that far
    // from the ends of the file.
    auto level = [&] (int centre) { return out.getRMSLevel (0, centre - period / 2, period); };

    // Every duck reaches its deepest point at the same short time after its beat, and the level is back up by
    // the next beat. Each search spans half a beat either side, so a duck that comes early shows as a negative
    // offset. Where the lowest level lands: the ducker aims deepest 5 % of a beat after it (27.3 ms at 110 BPM);
    // its 2 ms gain smoothing, still falling then, meets the release, which sets off almost flat, 9 ms later;
    // and the level window, one period of the tone, spans that quick fall and the slow rise, which puts its
    // lowest reading 4 ms later still: 40.3 ms. PUMP acts on the band after the split, so the crossover's delay
    // does not move the ducks, and the renderer takes the latency off. A transport a few ms off shows.
    constexpr double expectedLag = 0.0403, lagTolerance = 0.003;
    // 26,181.8 frames at 110 BPM, kept unrounded so that each beat is rounded once from its exact
    // position and no error builds up over the beats.
    const double beat = 60.0 / bpm * rate;
    std::vector<double> offsets;
    // Beat 0 is left out because its search would begin before the file does. The last search, for
    // k = 12, ends at 12.5 beats, about frame 327,273 of the tone's 384,000.
    for (int k = 2; k < 13; ++k)
    {
        const int start = (int) std::lround (k * beat);
        const int from = (int) std::lround ((k - 0.5) * beat);
        int lowest = from, loudest = from;
        // Steps of 48 frames are 1 ms at 48 kHz, which is fine enough for the 3 ms tolerance.
        for (int c = from; c < (int) ((k + 0.5) * beat); c += 48)
        {
            lowest = level (c) < level (lowest) ? c : lowest;
            loudest = level (c) > level (loudest) ? c : loudest;
        }
        // For k = 2 the beat is at frame 52,364, so the expected lag of 40.3 ms puts the lowest
        // level near frame 54,298.
        offsets.push_back ((lowest - start) / rate);
        SCOPED_TRACE (k);
        EXPECT_NEAR (offsets.back(), expectedLag, lagTolerance);
        // Some lowest point exists even in a flat level, so the offset alone proves nothing. The
        // dip must also be real: below 0.6 of the loudest level, about 4.4 dB down.
        EXPECT_LT (level (lowest), 0.6f * level (loudest));
    }
    // Stricter than the check per beat, which would let one duck be 3 ms early and another 3 ms
    // late, 6 ms apart.
    const auto [first, last] = std::minmax_element (offsets.begin(), offsets.end());
    EXPECT_LT (*last - *first, 0.003) << "the ducks drift against the beat";
}

TEST_F (RenderCommand, BitDepthFollowsTheInputAndHeadersReadCleanly)
{
    juce::WavAudioFormat wav;
    writeWithJuce (wav, dir.getChildFile ("in24.wav"), sine (1, 44100.0, 0.3, 55.0, 0.5f), 44100.0, 24);
    writeWithJuce (wav, dir.getChildFile ("in32.wav"), sine (2, 44100.0, 0.3, 55.0, 0.5f), 44100.0, 32);

    struct Case
    {
        const char* in;
        const char* out;
        juce::StringArray extra;
        int bits;
    };
    // Without --bits the depth follows the input, except that a 32-bit input written to FLAC drops
    // to 24, since FLAC output takes only 16 or 24. Asking for 32 bits in FLAC outright is refused
    // instead, as the refusal table checks.
    const Case cases[] = {
        { "bass.wav", "o16.wav", {}, 16 },
        { "in24.wav", "o24.wav", {}, 24 },
        { "in32.wav", "o32.wav", {}, 32 },
        { "in32.wav", "o32.flac", {}, 24 },
        { "bass.wav", "forced24.wav", { "--bits", "24" }, 24 },
        { "in24.wav", "forced32.wav", { "--bits", "32" }, 32 },
    };
    // Checked up front because a missing sndfile-info would leave grep with nothing to match, and
    // its empty result would look like a pass.
    ASSERT_EQ (std::system ("command -v sox > /dev/null && command -v sndfile-info > /dev/null"), 0)
        << "sox and sndfile-info (sndfile-programs) read the headers; tools/setup-debian.sh installs them";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        const auto r = render (juce::StringArray { path (c.in), path (c.out) } + c.extra);
        ASSERT_EQ (r.code, 0) << r.err;
        int bits = 0;
        EXPECT_GT (readBack (dir.getChildFile (c.out), nullptr, &bits).getNumSamples(), 0);
        EXPECT_EQ (bits, c.bits);

        // The single quotes keep the shell from splitting or expanding the path, which must not
        // contain a single quote itself.
        const auto quotedPath = "'" + path (c.out).toStdString() + "'";
        // Collects what a command prints to its standard output. The exit status is not looked at:
        // grep returns non-zero when it finds nothing, which is the result wanted here.
        auto output = [] (const std::string& command)
        {
            std::string text;
            if (auto* pipe = popen (command.c_str(), "r"))
            {
                char buf[512];
                // fgets returns at most 511 characters at a time, so a longer line arrives in
                // pieces that the append joins again.
                while (fgets (buf, sizeof (buf), pipe) != nullptr)
                    text += buf;
                pclose (pipe);
            }
            return text;
        };
        // The order of the redirections counts: stderr is first sent to the pipe, then stdout
        // alone is dropped. The other way round both would vanish and warnings would go unseen.
        EXPECT_EQ (output ("sox --i " + quotedPath + " 2>&1 >/dev/null"), "");
        EXPECT_EQ (output ("sndfile-info " + quotedPath + " | grep '\\*\\*\\*'"), "");
    }
}

TEST (RenderCommandTempo, TheBuiltInLineRunsAtItsOwnTempoAndFilesAt120)
{
    // No fixture here, so the test makes its own folder; the random part of the name keeps runs at
    // the same time apart.
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvel-tempo-" + juce::Uuid().toString());
    ASSERT_TRUE (dir.createDirectory());
    // With no input named, the renderer plays its built-in line, which brings its own tempo of
    // 110.
    auto r = render ({ "-o", dir.getChildFile ("line.wav").getFullPathName() });
    EXPECT_NE (r.out.find ("tempo:    110 BPM"), std::string::npos) << r.out;
    // The same audio, now read from a file, gets the default of 120: the tempo of the first render
    // does not carry over through the WAV.
    r = render ({ dir.getChildFile ("line.wav").getFullPathName(), dir.getChildFile ("again.wav").getFullPathName() });
    EXPECT_NE (r.out.find ("tempo:    120 BPM"), std::string::npos) << r.out;
    dir.deleteRecursively();
}
} // namespace
