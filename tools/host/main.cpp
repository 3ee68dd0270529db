// Loads the built Orvel bundle through JUCE's own VST3 or LV2 hosting classes and checks it as a host would.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <cmath>
#include <iostream>
#include <X11/Xlib.h>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace
{
int failures = 0, passes = 0;

void check (bool ok, const juce::String& what, const juce::String& detail = {})
{
    (ok ? passes : failures)++;
    std::cout << (ok ? "ok   " : "FAIL ") << what << (detail.isNotEmpty() ? "  (" + detail + ")" : juce::String()) << std::endl;
}

const char* const kLv2Uri = "https://norvask.example/plugins/orvel";

const char* const kExpectedNames[] = {
    "Input Trim", "Bypass Squeeze", "Bypass Ompf", "Bypass Pump", "Bypass Crush", "Bypass Grit", "Crossover Freq",
    "Link Levels", "Body Mute", "Body Solo", "Squeeze Amount", "Ompf Intensity", "Ompf Focus", "Pump Depth",
    "Pump Sync", "Body Level", "Neck Mute", "Neck Solo", "Crush Input", "Crush Output", "Grit Drive", "Grit Color",
    "Neck Level", "Master Out", "Bypass", "Mix", "Body Mono", "Low Cut", "Body Tone", "Neck Tone"
};

// A host may keep the unsnapped value it sent, so compare what each instance shows and a close normalised value.
bool sameSetting (juce::AudioProcessorParameter& a, juce::AudioProcessorParameter& b)
{
    if (a.isDiscrete() || a.isBoolean())
        return a.getCurrentValueAsText() == b.getCurrentValueAsText();
    return std::abs (a.getValue() - b.getValue()) < 0.01f;
}

// How many of `params` (one instance's) another instance shows differently.
int mismatches (const juce::Array<juce::AudioProcessorParameter*>& params, juce::AudioPluginInstance& other)
{
    int n = 0;
    for (auto* param : params)
        n += sameSetting (*param, *other.getParameters()[param->getParameterIndex()]) ? 0 : 1;
    return n;
}

juce::AudioProcessorParameter* findByName (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

double rmsOf (const juce::AudioBuffer<float>& b, int from)
{
    double s = 0;
    int n = 0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < b.getNumSamples(); ++i, ++n)
            s += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return n ? std::sqrt (s / n) : 0.0;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

// Runs `seconds` of a 110 Hz sine through the plug-in in 512-sample blocks and returns the last half second.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& p, int channels, double rate, double seconds)
{
    const int block = 512;
    const int total = (int) (seconds * rate);
    const int keep = (int) (0.5 * rate);
    juce::AudioBuffer<float> out (channels, keep), buf (channels, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += block)
    {
        const int n = std::min (block, total - pos);
        buf.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buf.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (pos + i) / rate));
        p.processBlock (buf, midi);
        for (int i = 0; i < n; ++i)
        {
            const int dest = pos + i - (total - keep);
            if (dest >= 0)
                for (int ch = 0; ch < channels; ++ch)
                    out.setSample (ch, dest, buf.getSample (ch, i));
        }
    }
    return out;
}

std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format,
                                                        const juce::PluginDescription& desc, double rate)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (desc, rate, 512, error);
    if (instance == nullptr)
        check (false, "instantiate", error);
    return instance;
}

// Parameter changes reach the plug-in inside the next block (LV2 as messages in run(), VST3 as parameter
// changes), and VST3 reports a program change or a new state back through the message loop, from the
// plug-in's own queue: so run blocks and the loop until `done` sees the effect. False after 5 s without it.
bool pump (juce::AudioPluginInstance& p, const std::function<bool()>& done = [] { return true; })
{
    juce::AudioBuffer<float> buf (p.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    p.prepareToPlay (48000.0, 512);
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    for (;;)
    {
        buf.clear();
        p.processBlock (buf, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        if (done())
            return true;
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
    }
}

bool setLayout (juce::AudioPluginInstance& p, const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return p.setBusesLayout (layout);
}

void runChecks (juce::AudioPluginFormat& format, const juce::String& bundle)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    check (found.size() == 1, format.getName() + ": bundle scanned", juce::String (found.size()) + " plug-ins found");
    if (found.isEmpty())
        return;
    const auto& desc = *found[0];
    check (desc.name == "Orvel", format.getName() + ": name", desc.name);
    check (desc.manufacturerName == "Norvask DSP", format.getName() + ": maker", desc.manufacturerName);
    check (! desc.isInstrument, format.getName() + ": is an effect");

    const double rate = 48000.0;
    auto p = instantiate (format, desc, rate);
    if (p == nullptr)
        return;

    // Parameters: count, names and order.
    // Hosts add parameters of their own (a program switch for VST3, a second "Bypass" for LV2): keep ours.
    const bool lv2 = format.getName() == "LV2";
    const juce::StringArray ours (kExpectedNames, 30);
    juce::Array<juce::AudioProcessorParameter*> params;
    juce::StringArray names;
    for (auto* param : p->getParameters())
        if (ours.contains (param->getName (100)) && ! names.contains (param->getName (100)))
        {
            names.add (param->getName (100));
            params.add (param);
        }
    check (names.size() == 30, format.getName() + ": 30 parameters", juce::String (names.size()) + " of " + juce::String (params.size()));
    // LV2 parameters are properties without an order, so LV2 checks the set of names.
    auto expectedNames = juce::StringArray (kExpectedNames, 30);
    if (lv2)
    {
        names.sort (false);
        expectedNames.sort (false);
    }
    check (names == expectedNames, format.getName() + (lv2 ? ": parameter names" : ": parameter names in order"),
           names.joinIntoString (", "));

    // Texts through the host's parameter interface.
    if (auto* xover = findByName (*p, "Crossover Freq"))
        check (xover->getCurrentValueAsText().startsWith ("100"), format.getName() + ": crossover default text",
               xover->getCurrentValueAsText());
    if (auto* master = findByName (*p, "Master Out"))
    {
        master->setValueNotifyingHost (master->getValueForText ("-12"));
        check (master->getCurrentValueAsText().startsWith ("-12"), format.getName() + ": master follows -12 dB",
               master->getCurrentValueAsText());
        master->setValueNotifyingHost (master->getDefaultValue());
    }

    // Layouts.
    // JUCE 7's LV2 wrapper publishes one fixed stereo port set, so mono is a VST3 check only.
    if (! lv2)
        check (setLayout (*p, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()), format.getName() + ": mono/mono accepted");
    check (! setLayout (*p, juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()), format.getName() + ": mono/stereo refused");
    check (setLayout (*p, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()), format.getName() + ": stereo/stereo accepted");

    // Audio.
    for (int channels : { 2, 1 })
    {
        if (lv2 && channels == 1)
            continue;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        setLayout (*p, set, set);
        p->prepareToPlay (rate, 512);
        auto out = render (*p, channels, rate, 1.0);
        const double level = 20.0 * std::log10 (std::max (rmsOf (out, 0), 1e-12));
        const double expected = 20.0 * std::log10 (0.25 / std::sqrt (2.0));
        check (allFinite (out) && std::abs (level - expected) < 1.0,
               format.getName() + ": " + juce::String (channels) + " ch audio at the defaults passes at unity",
               juce::String (level, 2) + " dB, expected " + juce::String (expected, 2));

        if (auto* master = findByName (*p, "Master Out"))
        {
            master->setValueNotifyingHost (master->getValueForText ("-12"));
            auto quiet = render (*p, channels, rate, 1.0);
            const double q = 20.0 * std::log10 (std::max (rmsOf (quiet, 0), 1e-12));
            check (std::abs (q - (expected - 12.0)) < 1.0, format.getName() + ": " + juce::String (channels)
                   + " ch output follows master -12 dB", juce::String (q, 2) + " dB");
            master->setValueNotifyingHost (master->getDefaultValue());
        }
        p->releaseResources();
    }
    check (p->getLatencySamples() == 7, format.getName() + ": latency 7 samples", juce::String (p->getLatencySamples()));

    // State round trip into a second instance, with every parameter moved off its default.
    for (int i = 0; i < params.size(); ++i)
        params[i]->setValueNotifyingHost (std::fmod (0.37f + 0.11f * (float) i, 1.0f));
    pump (*p);
    juce::MemoryBlock blob;
    p->getStateInformation (blob);
    check (blob.getSize() > 0, format.getName() + ": state saved", juce::String ((int) blob.getSize()) + " bytes");
    if (auto q = instantiate (format, desc, rate))
    {
        q->setStateInformation (blob.getData(), (int) blob.getSize());
        pump (*q, [&] { return mismatches (params, *q) == 0; });
        for (int i = 0; i < params.size(); ++i)
            if (! sameSetting (*params[i], *q->getParameters()[params[i]->getParameterIndex()]))
                std::cout << "     " << params[i]->getName (100) << ": " << params[i]->getCurrentValueAsText()
                          << " vs " << q->getParameters()[params[i]->getParameterIndex()]->getCurrentValueAsText() << "\n";
        check (mismatches (params, *q) == 0, format.getName() + ": state restores all 30 parameters in a second instance");
    }

    // A factory preset chosen through the program interface survives the same trip.
    const int programs = p->getNumPrograms();
    check (programs == 9, format.getName() + ": nine factory presets", juce::String (programs));
    int pickRock = -1;
    for (int i = 0; i < programs; ++i)
        if (p->getProgramName (i) == "Pick Rock")
            pickRock = i;
    check (pickRock >= 0, format.getName() + ": preset \"Pick Rock\" listed", juce::String (pickRock));
    if (pickRock >= 0)
    {
        p->setCurrentProgram (pickRock);
        auto* squeeze = findByName (*p, "Squeeze Amount");
        pump (*p, [&] { return squeeze == nullptr || squeeze->getCurrentValueAsText().startsWith ("3"); });
        if (squeeze != nullptr)
            check (squeeze->getCurrentValueAsText().startsWith ("3"),
                   format.getName() + ": the preset moved the parameters", squeeze->getCurrentValueAsText());
        juce::MemoryBlock presetBlob;
        p->getStateInformation (presetBlob);
        if (auto q = instantiate (format, desc, rate))
        {
            q->setStateInformation (presetBlob.getData(), (int) presetBlob.getSize());
            pump (*q, [&] { return mismatches (params, *q) == 0; });
            check (mismatches (params, *q) == 0, format.getName() + ": preset state restores in a second instance");
        }
    }
}

// Under a bare X server without a window manager, window-manager atoms don't exist; Xlib's default handler
// would end the process on the first request that names one. Count the errors instead.
int xErrors = 0;
int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

// Depth of the deepest viewable window below w (0: w alone), or -1 when w itself is not viewable: the
// X server's own view, asked over a connection of our own.
int viewableDepth (Display* x, Window w)
{
    XWindowAttributes atts;
    if (! XGetWindowAttributes (x, w, &atts) || atts.map_state != IsViewable)
        return -1;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    int deepest = 0;
    if (XQueryTree (x, w, &root, &parent, &children, &n))
    {
        for (unsigned int k = 0; k < n; ++k)
            deepest = std::max (deepest, 1 + viewableDepth (x, children[k]));
        if (children != nullptr)
            XFree (children);
    }
    return deepest;
}

// Runs the message loop until `done` holds and every call posted before this one has run; false after 10 s.
bool settle (const std::function<bool()>& done)
{
    auto reached = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (! (*reached && done()))
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

// Hosts open and close editors while audio runs: the editor must never touch what the audio thread walks.
void editorChurn (juce::AudioPluginFormat& format, const juce::String& bundle, int cycles)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    if (found.isEmpty())
    {
        check (false, format.getName() + ": bundle scanned for the editor run");
        return;
    }
    auto p = instantiate (format, *found[0], 48000.0);
    if (p == nullptr)
        return;
    p->prepareToPlay (48000.0, 512);

    std::atomic<bool> running { true }, finite { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buf (p->getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        for (int pos = 0; running.load(); pos += 512)
        {
            for (int ch = 0; ch < buf.getNumChannels(); ++ch)
                for (int i = 0; i < 512; ++i)
                    buf.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (pos + i) / 48000.0));
            p->processBlock (buf, midi);
            finite = finite.load() && allFinite (buf);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    int opened = 0, shown = 0;
    XSetErrorHandler (countXError);
    auto* server = XOpenDisplay (nullptr);
    for (int i = 0; i < cycles; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
        if (editor == nullptr)
            continue;
        ++opened;
        editor->setVisible (true);
        editor->addToDesktop (0);
        // Open means the plug-in's own window is mapped inside the host's and everything the opening
        // posted has run. The extra 0 to 15 ms varies the moment of closing against the editor's timers.
        const auto window = (Window) editor->getPeer()->getNativeHandle();
        const bool open = server != nullptr && settle ([&] { return viewableDepth (server, window) >= 2; });
        shown += open ? 1 : 0;
        juce::MessageManager::getInstance()->runDispatchLoopUntil ((i % 4) * 5);
        const auto shot = juce::SystemStats::getEnvironmentVariable ("ORVEL_SCREENSHOT", {});
        if (i == 0 && shot.isNotEmpty())
        {
            // Let the analyzer and meters fill, then keep a picture of the whole screen.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
            juce::ChildProcess grab;
            if (grab.start (juce::StringArray { "import", "-window", "root", shot }))
                grab.waitForProcessToFinish (20000);
            check (juce::File (shot).getSize() > 0, format.getName() + ": screenshot of the hosted editor", shot);
        }
        // JUCE's own embedding component answers a client's resize with an asynchronous call on itself
        // that nothing cancels: hide first and let those calls run before the editor goes, that is once the
        // server has taken the window down and what was posted by then has run.
        editor->setVisible (false);
        editor->removeFromDesktop();
        settle ([&] { return server == nullptr || viewableDepth (server, window) < 0; });
        // Deleted from the queue itself, behind every call already posted.
        bool deleted = false;
        juce::MessageManager::callAsync ([&] { editor.reset(); deleted = true; });
        while (! deleted)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        // A plug-in's own copy of the window system may put its previous handler back when it closes.
        XSetErrorHandler (countXError);
        if (! open)
            break; // the checks below report it; more 10 s waits would only hit the test's timeout
    }
    if (server != nullptr)
        XCloseDisplay (server);
    running = false;
    audio.join();
    p->releaseResources();
    check (opened == cycles, format.getName() + ": editor opened and closed " + juce::String (cycles) + " times while audio ran",
           juce::String (opened) + " editors, " + juce::String (blocks.load()) + " blocks, "
               + juce::String (xErrors) + " X errors ignored");
    check (shown == opened, format.getName() + ": every editor was on screen, embedded, before it closed",
           juce::String (shown) + " of " + juce::String (opened));
    check (blocks.load() > cycles && finite.load(), format.getName() + ": audio kept running, finite");
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI init;
    const bool editorRun = argc == 4 && juce::String (argv[3]) == "editors";
    if (argc != 3 && ! editorRun)
    {
        std::cerr << "usage: orvel-testhost vst3|lv2 BUNDLE [editors]\n";
        return 2;
    }
    const juce::String kind (argv[1]);
    const auto bundleFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    auto bundle = bundleFile.getFullPathName();

    std::unique_ptr<juce::AudioPluginFormat> format;
    if (kind == "vst3")
        format = std::make_unique<juce::VST3PluginFormat>();
    else if (kind == "lv2")
        format = std::make_unique<juce::LV2PluginFormat>();
    else
    {
        std::cerr << "orvel-testhost: unknown format '" << kind << "'\n";
        return 2;
    }

    if (kind == "lv2")
    {
        // LV2 plug-ins are found by URI once their folder has been scanned.
        const auto uris = format->searchPathsForPlugins (juce::FileSearchPath (bundleFile.getParentDirectory().getFullPathName()), true);
        check (uris.contains (kLv2Uri), "LV2: scan finds " + juce::String (kLv2Uri), uris.joinIntoString (", "));
        bundle = kLv2Uri;
    }
    if (editorRun)
        editorChurn (*format, bundle, 200);
    else
        runChecks (*format, bundle);
    std::cout << passes << " passed, " << failures << " failed\n";
    return failures == 0 ? 0 : 1;
}
