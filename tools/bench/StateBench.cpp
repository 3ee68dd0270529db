// What a damaged, hostile or merely large saved state costs inside setStateInformation: for each case,
// the time of a load and the peak extra resident memory of the first, each case in a child process of
// its own so that one case's heap does not hide another's. Then the resident memory of one instance
// across 100 different damaged states. Prints one line per case; `orvel-bench-state NAME` runs the cases whose name
// contains NAME.
#include "engine/PluginProcessor.h"
#include "engine/StateDocument.h"

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<char>;

// Beside our own root attributes and each parameter's id and value; beside the root and one child.
constexpr std::size_t mostExtraAttributes = orvel::StateDocumentLimits::attributes - 3 - 60;
constexpr std::size_t mostUnknownChildren = orvel::StateDocumentLimits::elements - 2;
static_assert (mostExtraAttributes == 4033 && mostUnknownChildren == 510, "the case names give these counts");

// kB from /proc/self/status ("VmRSS", "VmHWM").
long statusKb (const char* key)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    const auto prefix = std::string (key) + ":";
    while (std::getline (in, line))
        if (line.compare (0, prefix.size(), prefix) == 0)
            return std::atol (line.c_str() + prefix.size());
    return -1;
}

// The peak resident size starts again from the current one.
void resetPeak() { std::ofstream ("/proc/self/clear_refs") << "5"; }

Bytes envelope (const std::string& text)
{
    Bytes b (8 + text.size() + 1, 0);
    const std::uint32_t magic = 0x21324356u, length = (std::uint32_t) text.size();
    for (int i = 0; i < 4; ++i)
    {
        b[(size_t) i] = (char) (magic >> (8 * i));
        b[(size_t) (4 + i)] = (char) (length >> (8 * i));
    }
    std::memcpy (b.data() + 8, text.data(), text.size());
    return b;
}

// Our own save, its XML text.
std::string savedText()
{
    OrvelAudioProcessor p;
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return std::string (static_cast<const char*> (mb.getData()) + 8, mb.getSize() - 9);
}

// The save with `content` inserted right after the first `marker`.
std::string savedWith (const std::string& marker, const std::string& content)
{
    auto text = savedText();
    text.insert (text.find (marker) + marker.size(), content);
    return text;
}

std::string emptyAttributes (long count)
{
    std::string s;
    for (long i = 0; i < count; ++i)
        s += " a" + std::to_string (i) + "=\"\"";
    return s;
}

struct Case
{
    const char* name;
    std::function<std::string()> text;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all {
        { "4,000,000 empty attributes", [] { return savedWith ("<PARAMS", emptyAttributes (4000000)); } },
        { "1,000,000 empty attributes", [] { return savedWith ("<PARAMS", emptyAttributes (1000000)); } },
        { "one 150 MB attribute name", [] { return savedWith ("<PARAMS", " " + std::string (150u << 20, 'n') + "=\"1\""); } },
        { "one 60 MB unknown value", [] { return savedWith ("<PARAMS", " junk=\"" + std::string (60u << 20, 'x') + "\""); } },
        { "a 60 MB element name", [] { return savedWith ("\">", "<" + std::string (60u << 20, 'e') + "/>"); } },
        { "4,093 attributes totalling 64 MB",
          [] {
              std::string s;
              for (int i = 0; i < 4093; ++i)
                  s += " v" + std::to_string (i) + "=\"" + std::string (16390, 'x') + "\"";
              return savedWith ("<PARAMS", s);
          } },
        { "4,090 attribute names of 15 kB",
          [] {
              std::string s;
              for (int i = 0; i < 4090; ++i)
                  s += " n" + std::to_string (i) + std::string (15000, 'n') + "=\"1\"";
              return savedWith ("<PARAMS", s);
          } },
        { "a 60 MB anchor", [] {
              auto text = savedText();
              const std::string key = "linkAnchorBody=\"";
              const auto from = text.find (key) + key.size();
              return text.replace (from, text.find ('"', from) - from, "-6." + std::string (60u << 20, '0'));
          } },
        // The same shapes within the size a state may have, refused while the bytes are counted.
        { "40,000 empty attributes in 250 kB", [] { return savedWith ("<PARAMS", emptyAttributes (40000).substr (0, 250000)); } },
        { "one 250 kB attribute name", [] { return savedWith ("<PARAMS", " " + std::string (250000, 'n') + "=\"1\""); } },
        { "a 250 kB element name", [] { return savedWith ("\">", "<" + std::string (250000, 'e') + "/>"); } },
        { "4,033 empty attributes, the most accepted", [] { return savedWith ("<PARAMS", emptyAttributes (mostExtraAttributes)); } },
        { "510 unknown children, the most accepted",
          [] {
              std::string s = "<PARAMS>";
              for (std::size_t i = 0; i < mostUnknownChildren; ++i)
                  s += "<PARAM id=\"u" + std::to_string (i) + "\"/>";
              return s + "</PARAMS>";
          } },
        // Near every limit at once: 250 kB, of which 40,000 quotes written as references.
        { "the largest state still accepted",
          [] {
              std::string quotes;
              for (int i = 0; i < 40000; ++i)
                  quotes += "&quot;";
              return savedWith ("<PARAMS", " q=\"" + quotes + "\"" + std::string (4000, ' '));
          } },
        { "our own save", [] { return savedText(); } },
    };
    return all;
}

void runCase (const Case& c)
{
    OrvelAudioProcessor p;
    const auto blob = envelope (c.text());
    resetPeak();
    const auto before = statusKb ("VmRSS");
    auto timed = [&]
    {
        const auto start = std::chrono::steady_clock::now();
        p.setStateInformation (blob.data(), (int) blob.size());
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    };
    auto ms = timed();
    const auto peak = statusKb ("VmHWM") - before;
    const auto after = statusKb ("VmRSS") - before;
    // The time is the least of up to 20 loads within about a second, so a busy machine shows less.
    for (auto spent = ms, i = 1.0; i < 20 && spent < 1000.0; ++i)
    {
        const auto again = timed();
        spent += again;
        ms = std::min (ms, again);
    }
    std::printf ("%-36s %9.1f kB %11.3f ms   peak +%8.1f MB   after +%8.1f MB\n", c.name, blob.size() / 1024.0, ms,
                 peak / 1024.0, after / 1024.0);
    std::fflush (stdout);
}

// 100 different damaged states into one instance: each with an attribute name of its own (1 MB), or too
// many attributes, or cut short, or a parameter value of 1 MB; then a normal save.
void runRepeated()
{
    OrvelAudioProcessor p;
    const auto normal = envelope (savedText());
    p.setStateInformation (normal.data(), (int) normal.size());
    const auto start = statusKb ("VmRSS");
    long half = 0;
    for (int i = 0; i < 100; ++i)
    {
        if (i == 50)
            half = statusKb ("VmRSS");
        std::string text;
        switch (i % 4)
        {
            case 0: text = savedWith ("<PARAMS", " n" + std::to_string (i) + std::string (1u << 20, 'n') + "=\"1\""); break;
            case 1: text = savedWith ("<PARAMS", emptyAttributes (5000 + i)); break;
            case 2: text = savedText().substr (0, 600 + (size_t) i); break;
            default: text = savedWith ("id=\"mix\"", " v" + std::to_string (i) + "=\"" + std::string (1u << 20, 'x') + "\""); break;
        }
        const auto blob = envelope (text);
        p.setStateInformation (blob.data(), (int) blob.size());
    }
    const auto damaged = statusKb ("VmRSS");
    p.setStateInformation (normal.data(), (int) normal.size());
    std::printf ("%-36s resident %.1f MB before, +%.1f MB after 50 damaged states, +%.1f MB after 100, +%.1f MB after a normal one\n",
                 "100 different damaged states", start / 1024.0, (half - start) / 1024.0, (damaged - start) / 1024.0,
                 (statusKb ("VmRSS") - start) / 1024.0);
}

template <typename Fn>
void inChild (Fn&& fn)
{
    std::fflush (stdout);
    const auto pid = fork();
    if (pid == 0)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        fn();
        std::fflush (stdout);
        _exit (0);
    }
    int status = 0;
    waitpid (pid, &status, 0);
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        std::printf ("(the case's process ended abnormally: status %d)\n", status);
}
} // namespace

int main (int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    for (const auto& c : cases())
        if (only.empty() || std::string (c.name).find (only) != std::string::npos)
            inChild ([&] { runCase (c); });
    if (only.empty() || std::string ("100 different damaged states").find (only) != std::string::npos)
        inChild ([] { runRepeated(); });
    return 0;
}
