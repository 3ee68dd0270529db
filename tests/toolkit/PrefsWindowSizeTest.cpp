/*
 * Checks where product settings are stored, how they survive damaged files and failed writes, and
 * how an editor window derives its width from them and from the screen. PrefsFixture redirects the
 * home and config folders before a test body runs, so Prefs works inside a temporary folder;
 * WindowFixture builds on it and adds a processor, an editor and a WindowSize. Settings are
 * written through Prefs, a juce::PropertiesFile or as raw text, then read back by another route
 * where possible. The environment variables belong to the whole process, so these tests must not
 * run in parallel threads.
 */
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include "toolkit/surface/Prefs.h"
#include "toolkit/surface/WindowSize.h"
#include "ToolkitTestSupport.h"

using norvask::surface::Prefs;

namespace
{
// Points HOME and XDG_CONFIG_HOME into a fresh temporary folder and restores them afterwards.
class PrefsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A variable that is unset is not recorded, which lets TearDown leave it unset again.
        for (auto* name : { "HOME", "XDG_CONFIG_HOME" })
            if (auto* v = std::getenv (name))
                saved.emplace_back (name, v);
        // createTempFile only picks an unused name, so the folder has to be created separately.
        root = juce::File::createTempFile ("prefs");
        root.createDirectory();
        // Neither "home" nor "xdg" exists yet, so a first write has to create its whole folder
        // path.
        setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", root.getChildFile ("xdg").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        // Unsetting comes first so that a variable absent before the test ends up absent; the loop
        // then puts back the recorded ones.
        unsetenv ("HOME");
        unsetenv ("XDG_CONFIG_HOME");
        for (auto& [name, value] : saved)
            setenv (name.c_str(), value.c_str(), 1);
        root.deleteRecursively();
    }

    juce::File settings() const { return root.getChildFile ("xdg/Norvask DSP/Orvel.settings"); }

    void writeRaw (const juce::String& content) const
    {
        // SetUp creates nothing below root, and the file needs an existing parent folder.
        settings().getParentDirectory().createDirectory();
        settings().replaceWithText (content);
    }

    juce::File root;
    std::vector<std::pair<std::string, std::string>> saved;
};

// Makes every file write of this process fail, as a full disk would.
struct WritesFail
{
    // With a soft limit of 0 bytes, writing to a regular file fails with EFBIG. The signal must be
    // ignored before the limit drops, because the default action of SIGXFSZ ends the process.
    WritesFail()
    {
        getrlimit (RLIMIT_FSIZE, &old);
        previous = std::signal (SIGXFSZ, SIG_IGN);
        // Keeping the hard limit lets the destructor raise the soft one again without privileges.
        rlimit none { 0, old.rlim_max };
        setrlimit (RLIMIT_FSIZE, &none);
    }
    ~WritesFail()
    {
        // The limit is lifted while the signal is still ignored, so no write can meet the limit
        // with the default action back in force.
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, previous);
    }
    rlimit old {};
    void (*previous) (int) = nullptr;
};
} // namespace

TEST_F (PrefsFixture, FileLivesInTheXdgConfigFolderElseHomeConfig)
{
    // Whatever opens a file from `options` must land on the file that `set` writes.
    const auto check = [] (const juce::File& expected)
    {
        EXPECT_EQ (Prefs::file ("Orvel"), expected);
        EXPECT_EQ (Prefs::options ("Orvel").getDefaultFile(), expected);
    };
    check (settings());

    const auto homeConfig = root.getChildFile ("home/.config/Norvask DSP/Orvel.settings");
    // An empty or relative value counts as unset, since the XDG convention accepts absolute paths
    // only.
    for (const char* xdg : { "", "relative/path" })
    {
        SCOPED_TRACE (xdg);
        setenv ("XDG_CONFIG_HOME", xdg, 1);
        check (homeConfig);
    }
    unsetenv ("XDG_CONFIG_HOME");
    check (homeConfig);
    EXPECT_EQ (Prefs::file ("Other").getFileName(), "Other.settings");
}

TEST_F (PrefsFixture, AFileOpenedFromTheOptionsSharesValuesWithSet)
{
    Prefs::set ("Orvel", "windowWidth", 1234);
    {
        // The block closes the PropertiesFile before Prefs reads again, so the value below has to
        // come from disk.
        juce::PropertiesFile props (Prefs::options ("Orvel"));
        EXPECT_EQ (props.getFile(), settings());
        EXPECT_EQ (props.getIntValue ("windowWidth"), 1234);
        props.setValue ("tooltips", false);
        EXPECT_TRUE (props.saveIfNeeded());
    }
    // The default passed is the opposite of the stored value, so false proves that the file was
    // read.
    EXPECT_FALSE (Prefs::getBool ("Orvel", "tooltips", true));
    EXPECT_FALSE (root.getChildFile ("home/Norvask DSP").exists());
}

TEST_F (PrefsFixture, ValuesRoundTripThroughTheXmlFile)
{
    EXPECT_FALSE (settings().exists()); // reading alone creates nothing
    EXPECT_TRUE (Prefs::getBool ("Orvel", "tooltips", true));
    EXPECT_FALSE (settings().exists());
    EXPECT_EQ (Prefs::getInt ("Orvel", "windowWidth", 0), 0);

    Prefs::set ("Orvel", "tooltips", false);
    // The second write goes to the same file and must keep the first value, which is checked
    // below.
    Prefs::set ("Orvel", "windowWidth", 1234);

    EXPECT_FALSE (Prefs::getBool ("Orvel", "tooltips", true));
    EXPECT_EQ (Prefs::getInt ("Orvel", "windowWidth", 0), 1234);

    const auto xml = juce::parseXML (settings());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    std::map<juce::String, juce::String> stored;
    for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
        stored[e->getStringAttribute ("name")] = e->getStringAttribute ("val");
    // A missing key would yield an empty string from the map and fail the comparison rather than
    // crash.
    EXPECT_EQ (stored["tooltips"], "0");
    EXPECT_EQ (stored["windowWidth"], "1234");

    // Another product name has a file of its own.
    EXPECT_TRUE (Prefs::getBool ("Other", "tooltips", true));
}

TEST_F (PrefsFixture, UnreadableOrOddContentGivesDefaults)
{
    // The expected values are those read with the defaults true and 0.
    struct Case { const char* name; juce::String content; bool tooltips; int width; };
    // A key that is present is converted even if its text is no number: "yes" becomes 0 and so
    // false, not the default true. The width -5 comes back as stored, without clamping.
    const Case cases[] = {
        { "garbage", "\x01\x02 not xml at all", true, 0 },
        { "truncated xml", "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"tooltips\" val=", true, 0 },
        { "other root", "<OTHER><VALUE name=\"tooltips\" val=\"0\"/></OTHER>", true, 0 },
        { "non-number text", "<PROPERTIES><VALUE name=\"tooltips\" val=\"yes\"/></PROPERTIES>", false, 0 },
        { "stored zero", "<PROPERTIES><VALUE name=\"tooltips\" val=\"0\"/><VALUE name=\"windowWidth\" val=\"-5\"/></PROPERTIES>", false, -5 },
        { "empty file", "", true, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeRaw (c.content);
        EXPECT_EQ (Prefs::getBool ("Orvel", "tooltips", true), c.tooltips);
        EXPECT_EQ (Prefs::getInt ("Orvel", "windowWidth", 0), c.width);
    }

    // A corrupt file does not stop a later write.
    writeRaw ("\x01\x02 not xml at all");
    Prefs::set ("Orvel", "windowWidth", 900);
    EXPECT_EQ (Prefs::getInt ("Orvel", "windowWidth", 0), 900);

    // The folder itself being a file: reads give defaults, writes are dropped.
    root.getChildFile ("xdg").deleteRecursively();
    // With a plain file in place of the config folder, the product folder below it cannot be
    // created.
    root.getChildFile ("xdg").create();
    root.getChildFile ("xdg").replaceWithText ("x");
    Prefs::set ("Orvel", "tooltips", false);
    EXPECT_TRUE (Prefs::getBool ("Orvel", "tooltips", true));
}

TEST_F (PrefsFixture, FailedWriteLeavesThePreviousFileIntact)
{
    Prefs::set ("Orvel", "tooltips", false);
    Prefs::set ("Orvel", "windowWidth", 1000);
    const auto before = settings().loadFileAsString();
    // Without this guard an empty snapshot would match an empty file later and prove nothing.
    ASSERT_TRUE (before.contains ("windowWidth"));

    {
        // The block ends the write failure before the checks. Both values set here differ from the
        // stored ones, so a partly applied write would show.
        WritesFail failing;
        Prefs::set ("Orvel", "windowWidth", 1500);
        Prefs::set ("Orvel", "tooltips", true);
    }

    EXPECT_EQ (settings().loadFileAsString(), before);
    EXPECT_EQ (Prefs::getInt ("Orvel", "windowWidth", 0), 1000);
    EXPECT_FALSE (Prefs::getBool ("Orvel", "tooltips", true));
    // No temporary file is left beside it.
    EXPECT_EQ (settings().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
}

//==============================================================================
namespace
{
struct TestEditor : juce::AudioProcessorEditor
{
    explicit TestEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) {}
};

// Declaration order matters: the editor needs the processor and WindowSize needs the editor, and
// destruction runs in reverse. These members are constructed before SetUp redirects the
// environment, so the tests call initialise from their bodies.
struct WindowFixture : PrefsFixture
{
    norvask::test::TestProcessor processor;
    TestEditor editor { processor };
    norvask::WindowSize size { editor, "Orvel" };
};

using Size = norvask::WindowSize::Size;
} // namespace

TEST_F (WindowFixture, HeightFollowsTheCanvasAspect)
{
    // Heights are width * 871 / 1180, rounded: 590 gives 435.5 and so 436, 826 gives 609.7 and so
    // 610.
    for (auto [w, h] : { std::pair { 590, 436 }, { 1180, 871 }, { 2360, 1742 }, { 826, 610 }, { 1757, 1297 } })
        EXPECT_EQ (size.heightFor (w), h) << w;
}

TEST_F (WindowFixture, DefaultAndFittedWidthsForScreenSizes)
{
    struct Case { int wanted; Size screen; int defaultWidth; int fitted; };
    // The heights in the notes are the screen height less 118: 900 - 118 = 782 and 1415 - 118 =
    // 1297. By the same sum 500 leaves 382, enough for a width of 517, so the minimum of 590 takes
    // over.
    const Case cases[] = {
        { 1000, { 1440, 900 }, 826, 1000 },  // height-bound default at the 70 % floor
        { 2000, { 1440, 900 }, 826, 1059 },  // 1180 x 782 / 871
        { 3000, { 2560, 1415 }, 990, 1757 }, // 1180 x 1297 / 871
        { 400, { 640, 480 }, 826, 590 },     // never below the minimum, even on a small screen
        { 700, { 800, 500 }, 826, 590 },     // the screen fits less than the minimum
        { 5000, { 7680, 4320 }, 1180, 2360 },// scale capped at 1, width at the maximum
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.screen.width << "x" << c.screen.height << " wanted " << c.wanted);
        EXPECT_EQ (size.defaultWidthFor (c.screen), c.defaultWidth);
        EXPECT_EQ (size.fitWidthFor (c.wanted, c.screen), c.fitted);
    }
}

TEST_F (WindowFixture, DisplayUnderTheMouseElseTheNearest)
{
    // The user area starts 30 px lower than the total area, so a lookup by the wrong one shows up
    // at the top edge.
    auto display = [] (juce::Rectangle<int> total, bool isMain)
    {
        juce::Displays::Display d;
        d.totalArea = total;
        d.userArea = total.withTrimmedTop (30);
        d.isMain = isMain;
        return d;
    };
    juce::Array<juce::Displays::Display> two { display ({ 0, 0, 1440, 900 }, true),
                                               display ({ 1440, 0, 2560, 1440 }, false) };
    juce::Array<juce::Displays::Display> mirrored { display ({ 0, 0, 100, 100 }, false),
                                                    display ({ 200, 0, 100, 100 }, true) };

    struct Case { const char* name; const juce::Array<juce::Displays::Display>* list; juce::Point<int> mouse; std::optional<int> expected; };
    // Point (1440, 0) is inside the second total area but above its user area. It is about 849 px
    // from the first centre and 1469 px from the second, so a nearest-centre choice would wrongly
    // give 0. In the tie, (150, 50) is 100 px from both centres.
    const Case cases[] = {
        { "on the first", &two, { 10, 10 }, 0 },
        { "on the second", &two, { 2000, 700 }, 1 },
        { "left edge belongs to the right display", &two, { 1440, 0 }, 1 },
        { "outside both, nearer the second centre", &two, { 3000, 2000 }, 1 },
        { "equally near: the later wins", &mirrored, { 150, 50 }, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (norvask::WindowSize::chooseDisplay (*c.list, c.mouse), c.expected) << c.name;

    EXPECT_FALSE (norvask::WindowSize::chooseDisplay ({}, { 0, 0 }).has_value());
}

TEST_F (WindowFixture, InitialiseSizesFromRememberedSavedOrScreen)
{
    // Under the test X server the user area is the whole 1280 x 800 screen.
    const auto screen = size.usableScreen();
    ASSERT_GT (screen.width, 0);
    const auto fallback = size.defaultWidthFor (screen);

    // Zero stands for "none" in both saved and remembered.
    struct Case { const char* name; int saved; int remembered; int width; };
    const Case cases[] = {
        { "nothing saved or remembered", 0, 0, fallback },
        { "saved default", 700, 0, size.fitWidthFor (700, screen) },
        { "saved too wide for the screen", 3000, 0, size.fitWidthFor (3000, screen) },
        { "remembered wins over saved", 700, 1000, size.fitWidthFor (1000, screen) },
        { "remembered below the minimum", 0, 400, 590 },
        { "negative saved counts as none", -20, 0, fallback },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removing the file keeps one case's saved width from reaching the next.
        settings().deleteFile();
        if (c.saved != 0)
            Prefs::set ("Orvel", "windowWidth", c.saved);

        // A new editor per case starts without a size from the case before.
        TestEditor ed { processor };
        norvask::WindowSize ws { ed, "Orvel" };
        ws.initialise (c.remembered);

        EXPECT_TRUE (ws.sizeApplied);
        EXPECT_EQ (ws.savedDefaultWidth, c.saved);
        EXPECT_EQ (ed.getWidth(), c.width);
        EXPECT_EQ (ed.getHeight(), ws.heightFor (c.width));
        // A width that came from the saved value or the screen is not reported. A remembered one
        // is reported as applied after fitting, so 400 would come back as 590.
        EXPECT_EQ (ws.widthToRemember(), c.remembered > 0 && c.width != ws.expectedWidth() ? c.width : 0);

        auto* limits = ed.getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (limits->getMinimumWidth(), 590);
        EXPECT_EQ (limits->getMinimumHeight(), 436);
        EXPECT_EQ (limits->getMaximumWidth(), 2360);
        EXPECT_EQ (limits->getMaximumHeight(), 1742);
        // The ratio has to come from 1180 x 871, about 1.3548; the rounded minimum 590 x 436 would
        // give about 1.3532.
        EXPECT_DOUBLE_EQ (limits->getFixedAspectRatio(), 1180.0 / 871.0);
        EXPECT_TRUE (ed.isResizable());
    }
}

TEST_F (WindowFixture, OnlyASizeOtherThanTheExpectedOneIsRemembered)
{
    size.initialise (0);
    EXPECT_EQ (size.widthToRemember(), 0);

    // The height follows at once: 1000 * 871 / 1180 = 738.1, so 738.
    size.setWidth (1000);
    EXPECT_EQ (editor.getHeight(), 738);
    EXPECT_EQ (size.widthToRemember(), 1000);

    // Going back to the expected width clears what would be remembered.
    size.setWidth (size.expectedWidth());
    EXPECT_EQ (size.widthToRemember(), 0);
}
