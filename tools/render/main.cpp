#include "RenderJob.h"
#include <juce_events/juce_events.h>
#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    orvel::render::RenderOptions options;
    const auto error = orvel::render::parseArguments (args, options);
    if (error.isNotEmpty())
    {
        std::cerr << "orvel-render: " << error << " (try --help)\n";
        return 2;
    }
    if (options.help)
    {
        std::cout << orvel::render::usage();
        return 0;
    }
    return orvel::render::runRender (options, std::cout, std::cerr);
}
