#include "RenderJob.h"
#include <juce_events/juce_events.h>
#include <csignal>
#include <limits>
#include <iostream>

namespace
{
// Text that is not UTF-8 would be misread (an extension not found, a name changed on its way to the disk);
// such an argument is shown with its stray bytes escaped.
bool isUtf8 (const char* arg, juce::String& shown)
{
    if (juce::CharPointer_UTF8::isValidString (arg, std::numeric_limits<int>::max()))
        return true;
    for (const auto* p = reinterpret_cast<const unsigned char*> (arg); *p != 0; ++p)
        shown << (*p < 0x80 ? juce::String::charToString ((juce::juce_wchar) *p)
                            : "\\x" + juce::String::toHexString ((int) *p).paddedLeft ('0', 2));
    return false;
}
} // namespace

int main (int argc, char* argv[])
{
    // Only what lands on disk decides the exit status: a reader that closed the pipe is no reason to stop
    // (the status lines are a courtesy), and a file size limit fails the write, which is reported and leaves
    // every file as it was, instead of ending the process mid-write.
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);

    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        juce::String shown;
        if (! isUtf8 (argv[i], shown))
        {
            std::cerr << "orvel-render: '" << shown << "' is not UTF-8 text; name files in UTF-8 (try --help)\n";
            return orvel::render::exitUsage;
        }
        args.add (juce::String::fromUTF8 (argv[i]));
    }

    return orvel::render::run (args, std::cout, std::cerr);
}
