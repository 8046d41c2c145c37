#include "app/AudioPlayerAppApplication.h"
#include "app/PreviousStateFile.h"
#include "app/ProductConstants.h"
#include "support/AppProcess.h"
#include "support/StackingOrder.h"
#include "support/TestSupport.h"
#include "ui/DesktopWindowComponent.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

TEST (MainWindow, FirstStartOpensCentred850By720WithOwnTitleStrip)
{
    AudioPlayerAppApplication::MainWindow window ("Quorvin");
    QuorvinTest::pumpMessages (200);

    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getWidth(), 850);
    EXPECT_EQ (window.getHeight(), 720);
    EXPECT_FALSE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getTitleBarHeight(), 0);

    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR (window.getBounds().getCentreX(), display.getCentreX(), 1);
    EXPECT_NEAR (window.getBounds().getCentreY(), display.getCentreY(), 1);

    auto* host = window.getHost();
    ASSERT_NE (host, nullptr);
    EXPECT_EQ (host->getNumDecks(), 1);
    EXPECT_TRUE (Quorvin::crashLogFile.existsAsFile());
    EXPECT_EQ (Quorvin::crashLogFile.getFileName(), "CrashLog.log");
    EXPECT_EQ (Quorvin::crashLogFile.getParentDirectory().getFileName(), "Quorvin");

    const auto shot = QuorvinTest::renderComponent (*host);
    QuorvinTest::writePng (shot, "main-window");

    // Not blank: the top strip, the logo and the MUTE control differ from the background.
    const auto background = juce::Colour (0xff0f110f);
    EXPECT_EQ (shot.getPixelAt (3, 300).withAlpha (1.0f), background);
    EXPECT_EQ (shot.getPixelAt (20, 45).withAlpha (1.0f), juce::Colour (0xff282a28));

    int logoPixels = 0;
    const auto logo = host->getLogoArea();

    for (int x = logo.getX(); x < logo.getRight(); ++x)
        if (shot.getPixelAt (x, logo.getCentreY()) != juce::Colour (0xff282a28))
            ++logoPixels;

    EXPECT_GT (logoPixels, logo.getWidth() / 4);

    // Never smaller than 850 x 720.
    // (The window's draggers and edge resizers go through its constrainer.)
    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    constrainer->setBoundsForComponent (&window, window.getBounds().withSize (400, 300), false, false, true, true);
    EXPECT_EQ (window.getWidth(), 850);
    EXPECT_EQ (window.getHeight(), 720);

    // The top edge stays on screen while the other edges may leave it.
    constrainer->setBoundsForComponent (&window, window.getBounds().withPosition (display.getX() - 200, display.getY() - 300),
                                        false, false, false, false);
    EXPECT_GE (window.getY(), display.getY());
    EXPECT_EQ (window.getX(), display.getX() - 200);

}

// Coming back to the main window from another program's window: the output equaliser's window
// stands directly behind the main window, as the X server stacks them.
TEST (MainWindow, ActivatedItKeepsTheOpenDesktopWindowsDirectlyBehindIt)
{
    AudioPlayerAppApplication::MainWindow window ("Quorvin");
    auto& eqWindow = window.getHost()->getOutputEqWindow();
    QuorvinTest::pumpMessages (100);
    Quorvin::showAsDesktopWindow (eqWindow, true, false);
    QuorvinTest::pumpMessages (300);

    juce::DocumentWindow other ("Another program", juce::Colours::black, 0, true);
    other.setBounds (0, 0, 300, 200);
    other.setVisible (true);

    // Other test processes share the X server and may take the focus, and the equaliser window's
    // own arrival may still be on its way: go away and come back until it has settled.
    bool directlyBehind = false;

    for (int round = 0; round < 4 && ! directlyBehind; ++round)
    {
        ASSERT_TRUE (QuorvinTest::pumpUntil ([&]
        {
            if (! other.isActiveWindow())
                other.grabKeyboardFocus();

            return other.isActiveWindow() && ! window.isActiveWindow();
        }, 3000));

        ASSERT_TRUE (QuorvinTest::pumpUntil ([&]
        {
            if (! window.isActiveWindow())
                window.getHost()->focusCurrentDeck();

            return window.isActiveWindow();
        }, 3000));

        QuorvinTest::pumpMessages (100);
        directlyBehind = QuorvinTest::isDirectlyBehind (eqWindow, window);
    }

    EXPECT_TRUE (directlyBehind);
    Quorvin::showAsDesktopWindow (eqWindow, false, true);
}

// A saved window larger than the screen, or off it, opens within the display, never smaller than
// 850 x 720, and what opens is what is saved again and opens again at the next start. The
// framework's own text on this system ends in the window's frame ("frame 0 0 0 0").
TEST (MainWindow, SavedWindowStateOpensWithinTheDisplay)
{
    const auto stateFile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                               .getChildFile ("Quorvin").getChildFile ("PreviousState.cfg");
    ASSERT_TRUE (stateFile.getParentDirectory().createDirectory());

    struct Case { const char* saved; juce::Rectangle<int> expected; };   // empty: anywhere on the display

    for (const auto& c : { Case { "100 100 99999 99999", {} }, Case { "0 0 20000 20000", {} }, Case { "-5000 -5000 900 800", {} },
                           Case { "2000000000 2000000000 2000000000 2000000000", {} },
                           Case { "300 200 400 300", { 300, 200, 850, 720 } }, Case { "200 150 1000 800", { 200, 150, 1000, 800 } },
                           Case { "210 160 1010 810 frame 0 0 0 0", { 210, 160, 1010, 810 } },
                           Case { "-5000 -5000 900 800 frame 0 0 0 0", {} } })
    {
        SCOPED_TRACE (c.saved);
        juce::XmlElement state ("PREVIOUS_STATE");
        state.setAttribute ("window_state", c.saved);
        ASSERT_TRUE (Quorvin::writeEncryptedXmlFile (state, stateFile, Quorvin::savedStateKeyText()));

        juce::String shown;
        juce::Rectangle<int> opened;
        {
            AudioPlayerAppApplication::MainWindow window ("Quorvin");
            QuorvinTest::pumpMessages (100);

            const auto display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getBounds())->userArea;
            EXPECT_TRUE (display.contains (window.getBounds())) << window.getBounds().toString() << " on " << display.toString();
            EXPECT_GE (window.getWidth(), 850);
            EXPECT_GE (window.getHeight(), 720);

            if (! c.expected.isEmpty())
            {
                EXPECT_EQ (window.getBounds().toString(), c.expected.toString());
            }

            shown = window.getWindowStateAsString();
            opened = window.getBounds();
        }

        const auto reread = Quorvin::readEncryptedXmlFile (stateFile, Quorvin::savedStateKeyText());
        ASSERT_NE (reread, nullptr);
        EXPECT_EQ (reread->getStringAttribute ("window_state"), shown);

        AudioPlayerAppApplication::MainWindow again ("Quorvin");
        QuorvinTest::pumpMessages (100);
        EXPECT_EQ (again.getBounds().toString(), opened.toString()) << "the next start, from " << shown;
    }
}

// What a logout, a shutdown, a service manager or the terminal sends: each ends the program as
// Exit does, its state saved. The change here is a file handed over by a second start, which the
// deck's saved playlist then holds.
TEST (MainWindow, QuitSignalsEndTheProgramWithItsStateSaved)
{
    for (const int signal : { SIGTERM, SIGHUP, SIGINT })
    {
        SCOPED_TRACE (strsignal (signal));
        QuorvinTest::AppProcess app;
        const auto song = app.getHome().getChildFile ("signal song.wav");
        ASSERT_TRUE (QuorvinTest::writeWav (song, { std::vector<float> (4410, 0.25f) }, 44100.0));

        ASSERT_TRUE (app.start());
        ASSERT_TRUE (app.waitUntilRunning (20000));
        const auto handedOver = app.startAgain ({ song.getFullPathName() }, 20000);
        ASSERT_TRUE (handedOver.has_value());
        EXPECT_TRUE (WIFEXITED (*handedOver) && WEXITSTATUS (*handedOver) == 0) << *handedOver;
        juce::Thread::sleep (1000);   // the running instance adds the file on its message thread

        ASSERT_TRUE (app.sendSignal (signal));
        const auto status = app.waitForEnd (20000);
        ASSERT_TRUE (status.has_value()) << "still running 20 s after the signal";
        EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0)
            << (WIFSIGNALED (*status) ? "ended by signal " + std::to_string (WTERMSIG (*status)) : "exit status " + std::to_string (WEXITSTATUS (*status)));

        const auto state = Quorvin::readEncryptedXmlFile (app.getDataFolder().getChildFile ("PreviousState.cfg"),
                                                          Quorvin::savedStateKeyText());
        EXPECT_NE (state, nullptr) << "no saved state";
        EXPECT_TRUE (state != nullptr && state->toString().contains (song.getFullPathName())) << "the handed-over file is not in the saved playlist";
    }
}
