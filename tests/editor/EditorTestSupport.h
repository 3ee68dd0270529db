#pragma once
// A real processor with its editor, a log of what the host hears, and synthetic mouse events.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/PluginEditor.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace orvel::test
{
inline void pumpMessages()
{
    for (int i = 0; i < 200 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// A press at p; a drag or release passes the press so the event carries where the button went down.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {},
                                 const juce::MouseEvent* down = nullptr)
{
    const auto now = juce::Time::getCurrentTime();
    const auto downPos = down != nullptr ? down->mouseDownPosition : p;
    const auto downTime = down != nullptr ? down->mouseDownTime : now;
    if (down != nullptr && mods.isAnyModifierKeyDown() == false)
        mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    else if (down == nullptr)
        mods = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPos, downTime, 1, false };
}

// Records what the host hears: "begin <id>", "set <id> <normalised>", "end <id>".
struct GestureLog : juce::AudioProcessorListener
{
    explicit GestureLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureLog() override { processor.removeListener (this); }

    std::string idOf (int index) const
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
        return p != nullptr ? p->getParameterID().toStdString() : std::to_string (index);
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override
    {
        events.push_back ("set " + idOf (index) + " " + juce::String (v, 3).toStdString());
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + idOf (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + idOf (index));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    std::vector<std::string> events;
};

inline std::vector<std::string> gesture (const std::string& id, const std::string& value)
{
    return { "begin " + id, "set " + id + " " + value, "end " + id };
}

// Preferences go to a private folder, so tests never touch the user's file.
inline void usePrivatePreferences()
{
    struct Folder
    {
        Folder()
        {
            dir.createDirectory();
            ::setenv ("XDG_CONFIG_HOME", dir.getFullPathName().toRawUTF8(), 1);
        }
        ~Folder() { dir.deleteRecursively(); }
        juce::File dir = juce::File::createTempFile ("orvel-editor-prefs");
    };
    static const Folder folder;
}

class EditorFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { usePrivatePreferences(); }

    void SetUp() override { reopen(); }
    void TearDown() override
    {
        editor.reset();
        pumpMessages();
    }

    void reopen()
    {
        editor.reset();
        editor.reset (dynamic_cast<OrvelAudioProcessorEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
    }

    OrvelAudioProcessor processor;
    std::unique_ptr<OrvelAudioProcessorEditor> editor;
};
} // namespace orvel::test
