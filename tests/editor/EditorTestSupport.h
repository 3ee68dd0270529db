#pragma once
// A real processor with its editor and private preferences; the widget tests' helpers serve the rest.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ToolkitTestSupport.h"
#include "editor/PluginEditor.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace orvel::test
{
using norvask::test::gesture;
using norvask::test::GestureLog;
using norvask::test::pumpMessages;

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
