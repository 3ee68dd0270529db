#pragma once
// What the renderer's tests share: the command called in-process, small audio fixtures and a scratch folder.
#include <gtest/gtest.h>
#include "RenderJob.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <cstdlib>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace orvel::render::testing
{
struct Result
{
    int code;
    std::string out, err;
};

inline Result render (const juce::StringArray& args)
{
    std::ostringstream out, err;
    const int code = run (args, out, err);
    return { code, out.str(), err.str() };
}

// A command line the renderer must refuse, with the exit status and the words of its one-line error.
struct Refusal
{
    const char* what;
    juce::StringArray args;
    int code;
    const char* says;
};

// A refusal: the expected exit status, and one line on stderr that says why.
inline void expectRefusal (const Result& r, int code, const std::string& says)
{
    EXPECT_EQ (r.code, code);
    EXPECT_NE (r.err.find (says), std::string::npos) << r.err;
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << "one line per error: " << r.err;
}

inline juce::StringArray operator+ (juce::StringArray a, const juce::StringArray& b)
{
    a.addArray (b);
    return a;
}

inline juce::AudioBuffer<float> sine (int channels, double rate, double seconds, double freq, float amp)
{
    juce::AudioBuffer<float> b (channels, (int) (rate * seconds));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / rate));
    return b;
}

inline void writeWithJuce (juce::AudioFormat& format, const juce::File& f, const juce::AudioBuffer<float>& audio, double rate,
                           int bits)
{
    f.deleteFile();
    auto stream = f.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate,
                                                                             (unsigned int) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// The samples, and what the header says about them.
struct ReadBack
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

inline ReadBack readFile (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new juce::FlacAudioFormat(), false); // only the renderer's code has the codec
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
    ReadBack r;
    if (reader == nullptr)
        return r;
    r.rate = reader->sampleRate;
    r.bits = (int) reader->bitsPerSample;
    r.isFloat = reader->usesFloatingPointData;
    r.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&r.samples, 0, r.samples.getNumSamples(), 0, true, true);
    return r;
}

inline juce::AudioBuffer<float> readBack (const juce::File& f, double* rate = nullptr, int* bits = nullptr)
{
    auto r = readFile (f);
    if (rate != nullptr)
        *rate = r.rate;
    if (bits != nullptr)
        *bits = r.bits;
    return std::move (r.samples);
}

// A FLAC file's bytes with the length its STREAMINFO promises (36 bits from byte 21; that block comes
// first, as FLAC requires) set to `frames`, whatever the audio holds.
inline std::string withPromisedFrames (std::string flac, juce::uint64 frames)
{
    flac[21] = (char) ((flac[21] & 0xf0) | (int) ((frames >> 32) & 0x0f));
    for (size_t i = 0; i < 4; ++i)
        flac[22 + i] = (char) ((frames >> (24 - 8 * i)) & 0xff);
    return flac;
}

// The files of a folder (hidden ones too) and their bytes, to show that nothing appeared, went or changed.
inline std::map<juce::String, juce::MemoryBlock> snapshot (const juce::File& dir)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (! f.loadFileAsData (files[f.getFileName()]))
            files[f.getFileName()].reset();
    return files;
}

inline juce::String names (const std::map<juce::String, juce::MemoryBlock>& files)
{
    juce::StringArray list;
    for (const auto& [name, bytes] : files)
        list.add (name);
    return list.joinIntoString (" ");
}

// A refusal made before rendering: nothing printed on stdout and the folder as it was, byte for byte.
inline void expectRefusedBeforeRendering (const Result& r, int code, const std::string& says, const juce::File& dir,
                                          const std::map<juce::String, juce::MemoryBlock>& before)
{
    expectRefusal (r, code, says);
    EXPECT_EQ (r.out, "") << "refused before rendering";
    const auto after = snapshot (dir);
    EXPECT_EQ (names (after), names (before));
    EXPECT_TRUE (after == before) << "a file changed";
}

// The files a render under way (process `pid`) is writing in `folder`, one path each that reaches it through
// the process: a file made without a name shows there as '#<inode> (deleted)'; where the filesystem can't make
// one, it is a hidden '.orvel-*.part' file.
inline std::vector<std::string> filesBeingWritten (pid_t pid, const juce::File& folder)
{
    std::vector<std::string> found;
    std::vector<ino_t> seen;
    const auto fds = "/proc/" + std::to_string (pid) + "/fd";
    const auto prefix = folder.getFullPathName().toStdString() + "/";
    DIR* d = ::opendir (fds.c_str());
    if (d == nullptr)
        return found;
    while (const auto* e = ::readdir (d))
    {
        const auto link = fds + "/" + e->d_name;
        char target[4096];
        const auto n = ::readlink (link.c_str(), target, sizeof (target) - 1);
        if (n <= 0)
            continue;
        const std::string t (target, (size_t) n);
        if (t.compare (0, prefix.size(), prefix) != 0)
            continue;
        const auto rest = t.substr (prefix.size());
        const auto ends = [&rest] (const std::string& tail)
        { return rest.size() >= tail.size() && rest.compare (rest.size() - tail.size(), tail.size(), tail) == 0; };
        const bool nameless = rest.rfind ("#", 0) == 0 && ends (" (deleted)");
        const bool hidden = rest.rfind (".orvel-", 0) == 0 && ends (".part");
        struct stat st {};
        if ((nameless || hidden) && ::stat (link.c_str(), &st) == 0 && S_ISREG (st.st_mode)
            && std::find (seen.begin(), seen.end(), st.st_ino) == seen.end())
        {
            seen.push_back (st.st_ino);
            found.push_back (link);
        }
    }
    ::closedir (d);
    return found;
}

// Waits (30 s at most) until a render under way (process `pid`) writes `count` files in `folder`, and, with
// `withAudio`, one of them holds some: every check before the render is behind.
inline void waitForRender (pid_t pid, const juce::File& folder, size_t count, bool withAudio = false)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    auto ready = [&]
    {
        const auto files = filesBeingWritten (pid, folder);
        if (files.size() < count)
            return false;
        if (! withAudio)
            return true;
        for (const auto& f : files)
        {
            struct stat st {};
            if (::stat (f.c_str(), &st) == 0 && st.st_size > 0)
                return true;
        }
        return false;
    };
    while (! ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// In a forked child, before it runs a command: signals at their defaults and none blocked, as a shell
// starts a command, whatever the test runner inherited.
inline void signalsAsAShellLeavesThem()
{
    for (int sig = 1; sig < NSIG; ++sig)
        std::signal (sig, SIG_DFL);
    sigset_t none;
    sigemptyset (&none);
    sigprocmask (SIG_SETMASK, &none, nullptr);
}

// A scratch folder per test, holding a short stereo 16-bit input. CTest runs tests as parallel processes,
// and a name that is merely free when looked at can be taken by another test before it is created.
class ScratchFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("orvel-render-test-" + juce::Uuid().toString());
        ASSERT_TRUE (dir.createDirectory());
        input = dir.getChildFile ("bass.wav");
        juce::WavAudioFormat wav;
        writeWithJuce (wav, input, sine (2, 44100.0, 0.5, 55.0, 0.5f), 44100.0, 16);
        ASSERT_TRUE (input.loadFileAsData (inputBytes));
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }

    juce::File dir, input;
    juce::MemoryBlock inputBytes;
};
// A scratch exFAT volume, mounted through FUSE from an image on a loop device: a filesystem that can
// neither exchange two names nor hard-link, and takes names in any letter case as one.
class ExfatScratchFolder : public ScratchFolder
{
protected:
    void SetUp() override
    {
        ScratchFolder::SetUp();
        if (HasFatalFailure())
            return;
        image = dir.getSiblingFile (dir.getFileName() + ".exfat");
        volume = dir.getChildFile ("exfat");
        ASSERT_TRUE (volume.createDirectory());
        const auto img = "'" + image.getFullPathName().toStdString() + "'";
        const auto devFile = dir.getSiblingFile (dir.getFileName() + ".loop");
        const auto made = std::system (("truncate -s 64M " + img + " && mkfs.exfat " + img + " > /dev/null 2>&1 && losetup -f --show "
                                        + img + " > '" + devFile.getFullPathName().toStdString() + "' 2> /dev/null")
                                           .c_str());
        loopDevice = devFile.loadFileAsString().trim().toStdString();
        devFile.deleteFile();
        if (made != 0 || loopDevice.empty()
            || std::system (("mount.exfat-fuse " + loopDevice + " '" + volume.getFullPathName().toStdString() + "' > /dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "cannot mount an exFAT image here (needs root, a loop device, exfatprogs and exfat-fuse)";
        mounted = true;
    }

    void TearDown() override
    {
        if (mounted)
            std::system (("umount '" + volume.getFullPathName().toStdString() + "'").c_str());
        if (! loopDevice.empty())
            std::system (("losetup -d " + loopDevice).c_str());
        image.deleteFile();
        ScratchFolder::TearDown();
    }

    juce::File image, volume;
    std::string loopDevice;
    bool mounted = false;
};

} // namespace orvel::render::testing
